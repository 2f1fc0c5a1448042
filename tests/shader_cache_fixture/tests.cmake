# This program links the test shader cache made by the generator in place of
# the product's empty one, and runs the generator's independent Python check.
include(${CMAKE_SOURCE_DIR}/tools/shader_cache_gen/shader_cache_gen.cmake)
target_sources(${target} PRIVATE ${TAVEL_SHADER_CACHE_FIXTURE_CPP})
set_source_files_properties(${TAVEL_SHADER_CACHE_FIXTURE_CPP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
add_dependencies(${target} tavel_shader_cache_fixture)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/shader_cache_gen)
target_compile_definitions(${target} PRIVATE TAVEL_SHADER_FIXTURE_DIR="${TAVEL_SHADER_CACHE_FIXTURE_DIR}")

# The system interpreter: the Debian packages python3-xxhash and
# python3-zstandard are installed for it.
find_program(TAVEL_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAVEL_SYSTEM_PYTHON)
  find_program(TAVEL_SYSTEM_PYTHON NAMES python3 REQUIRED)
endif()
add_test(NAME ShaderCacheGenerator.PythonCheck
         COMMAND ${TAVEL_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tools/shader_cache_gen/check_cache.py
                 ${TAVEL_SHADER_CACHE_FIXTURE_DIR})
