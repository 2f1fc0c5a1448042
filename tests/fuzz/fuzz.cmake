# libFuzzer targets, built only when TAVEL_FUZZ is on (scripts/fuzz.sh, with
# clang): the .pkz header parser, the string-table reader and the cache index loader.
foreach(name pkz_header_fuzz string_table_fuzz cache_index_fuzz)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cc ${tavel_default_image_OBJECTS})
  target_link_libraries(${name} PRIVATE tavel_test_support tavel_host kilnruntime GTest::gtest GTest::gmock)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
