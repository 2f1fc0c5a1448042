# A helper program for the process tests: holds the instance lock, or restarts
# itself and records how the new copy was started. It is built from the
# platform layer's own sources, not from the whole host library.
add_executable(tests_platform_helper ${dir}/platform_helper.cc
               ${PROJECT_SOURCE_DIR}/src/platform/folders.cpp
               ${PROJECT_SOURCE_DIR}/src/platform/instance_lock.cpp
               ${PROJECT_SOURCE_DIR}/src/platform/process.cpp)
target_include_directories(tests_platform_helper PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tests_platform_helper PRIVATE kilnruntime)
set_target_properties(tests_platform_helper PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}"
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(${target} tests_platform_helper)
target_compile_definitions(${target} PRIVATE PLATFORM_HELPER="$<TARGET_FILE:tests_platform_helper>")
