# The test shader cache: the fixture shaders are compiled from GLSL with the
# translator's entry-point name (SPIR-V 1.0 and 1.5) or assembled, and the
# generator tavel_shader_cache_regen turns them into the embedded cache's
# translation unit (TAVEL_SHADER_CACHE_FIXTURE_CPP) plus side files for the
# Python check in TAVEL_SHADER_CACHE_FIXTURE_DIR.
include_guard(GLOBAL)

find_program(TAVEL_GLSLANG glslangValidator REQUIRED)
find_program(TAVEL_SPIRV_VAL spirv-val REQUIRED)
find_program(TAVEL_SPIRV_AS spirv-as REQUIRED)

set(shader_gen_dir ${CMAKE_SOURCE_DIR}/tools/shader_cache_gen)
set(shader_gen_fixtures ${shader_gen_dir}/fixtures)
set(TAVEL_SHADER_CACHE_FIXTURE_DIR ${CMAKE_BINARY_DIR}/shader_cache_fixture)
set(shader_gen_spv ${TAVEL_SHADER_CACHE_FIXTURE_DIR}/spv)
file(MAKE_DIRECTORY ${shader_gen_spv})

add_executable(tavel_shader_cache_regen ${shader_gen_dir}/shader_cache_gen.cpp
               ${CMAKE_SOURCE_DIR}/src/gpu/shaders/smolv_encode.cpp ${CMAKE_SOURCE_DIR}/src/gpu/shaders/strict_math.cpp)
target_include_directories(tavel_shader_cache_regen PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support
                           ${shader_gen_dir})
target_link_libraries(tavel_shader_cache_regen PRIVATE ${TAVEL_ZSTD_LIB} ${TAVEL_XXHASH_LIB})

set(shader_gen_modules)
# shader_gen_glsl(<module> <source> <vulkan1.0|vulkan1.2> [defines...])
function(shader_gen_glsl module source env)
  set(defines)
  foreach(d IN LISTS ARGN)
    list(APPEND defines -D${d})
  endforeach()
  add_custom_command(OUTPUT ${shader_gen_spv}/${module}.spv
    COMMAND ${TAVEL_GLSLANG} -V -e shaderMain --source-entrypoint main --target-env ${env} -I${shader_gen_fixtures}
            ${defines} -o ${shader_gen_spv}/${module}.spv ${shader_gen_fixtures}/${source}
    DEPENDS ${shader_gen_fixtures}/${source} ${shader_gen_fixtures}/host_contract.glsl
    COMMENT "fixture shader ${module}" VERBATIM)
  set(shader_gen_modules ${shader_gen_modules} ${shader_gen_spv}/${module}.spv PARENT_SCOPE)
endfunction()
# shader_gen_asm(<module> <validation env>)
function(shader_gen_asm module env)
  add_custom_command(OUTPUT ${shader_gen_spv}/${module}.spv
    COMMAND ${TAVEL_SPIRV_AS} --target-env spv1.5 -o ${shader_gen_spv}/${module}.spv ${shader_gen_fixtures}/${module}.spvasm
    COMMAND ${TAVEL_SPIRV_VAL} --target-env ${env} ${shader_gen_spv}/${module}.spv
    DEPENDS ${shader_gen_fixtures}/${module}.spvasm
    COMMENT "fixture module ${module}" VERBATIM)
  set(shader_gen_modules ${shader_gen_modules} ${shader_gen_spv}/${module}.spv PARENT_SCOPE)
endfunction()

shader_gen_glsl(ps_basic pixel.frag vulkan1.2)
shader_gen_glsl(ps_precise10 pixel.frag vulkan1.0 PRECISE)
shader_gen_glsl(ps_velocity_base pixel.frag vulkan1.2 SCALE=2.0)
shader_gen_glsl(ps_velocity_vel pixel.frag vulkan1.2 SCALE=2.0 VELOCITY)
shader_gen_glsl(vs_basic vertex.vert vulkan1.2)
shader_gen_glsl(vs_basic_v1 vertex.vert vulkan1.2 EXTRA)
shader_gen_glsl(vs_basic_v2 vertex.vert vulkan1.2 NO_PS)
shader_gen_glsl(vs_basic_vel vertex.vert vulkan1.2 VELOCITY)
shader_gen_glsl(vs_packed vertex.vert vulkan1.2 PACKED)
shader_gen_glsl(vs_table vertex.vert vulkan1.2 SCALE=2.0)
shader_gen_glsl(vs_novel vertex.vert vulkan1.2 SCALE=3.0)
shader_gen_glsl(vs_dup vertex.vert vulkan1.2 SCALE=4.0)
shader_gen_asm(edge_preserve vulkan1.2)
shader_gen_asm(edge_main vulkan1.2)
shader_gen_asm(edge_noentry spv1.5)  # Linkage: not a Vulkan module

set(TAVEL_SHADER_CACHE_FIXTURE_CPP ${TAVEL_SHADER_CACHE_FIXTURE_DIR}/shader_cache_fixture.cpp)
add_custom_command(OUTPUT ${TAVEL_SHADER_CACHE_FIXTURE_CPP} ${TAVEL_SHADER_CACHE_FIXTURE_DIR}/cache.zst
  COMMAND tavel_shader_cache_regen ${shader_gen_spv} ${TAVEL_SHADER_CACHE_FIXTURE_DIR} ${TAVEL_SPIRV_VAL}
          ${TAVEL_SHADER_CACHE_FIXTURE_CPP}
  DEPENDS tavel_shader_cache_regen ${shader_gen_modules} ${shader_gen_dir}/fixture_shaders.h
          ${CMAKE_SOURCE_DIR}/tests/support/shader_container_builder.h
          ${CMAKE_SOURCE_DIR}/tests/support/shader_cache_builder.h
  COMMENT "test shader cache" VERBATIM)
add_custom_target(tavel_shader_cache_fixture DEPENDS ${TAVEL_SHADER_CACHE_FIXTURE_CPP})
