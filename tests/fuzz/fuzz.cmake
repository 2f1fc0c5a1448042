# libFuzzer targets, built only when TAVEL_FUZZ is on (scripts/fuzz.sh, with
# clang): every tests/fuzz/*_fuzz.cc is one target.
file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cc)
foreach(src IN LISTS fuzz_target_sources)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${tavel_default_image_OBJECTS})
  target_link_libraries(${name} PRIVATE tavel_test_support tavel_host kilnruntime GTest::gtest GTest::gmock)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
