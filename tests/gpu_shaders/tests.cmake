# Guest shader tests: the helper shaders' SPIR-V headers serve as round-trip
# inputs for the stream codec.
target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/gpu_shaders)
add_dependencies(${target} tavel_gpu_shaders)

# Fixture modules: compiled with the translator's entry-point name, for SPIR-V
# 1.0 (the rewrite adds the float-controls extension) and 1.5.
set(shader_fixture_out ${CMAKE_CURRENT_BINARY_DIR}/gpu_shader_fixtures)
file(MAKE_DIRECTORY ${shader_fixture_out})
set(shader_fixture_headers)
foreach(spec "precise.frag;g_precise_spv10;vulkan1.0" "precise.frag;g_precise_spv15;vulkan1.2"
             "plain.vert;g_plain_spv15;vulkan1.2")
  list(GET spec 0 src)
  list(GET spec 1 var)
  list(GET spec 2 env)
  add_custom_command(OUTPUT ${shader_fixture_out}/${var}.h
    COMMAND ${TAVEL_GLSLANG} -V -e shaderMain --source-entrypoint main --target-env ${env} --vn ${var}
            -o ${shader_fixture_out}/${var}.h ${dir}/glsl/${src}
    DEPENDS ${dir}/glsl/${src} VERBATIM)
  list(APPEND shader_fixture_headers ${shader_fixture_out}/${var}.h)
endforeach()
add_custom_target(tests_gpu_shaders_fixtures DEPENDS ${shader_fixture_headers})
add_dependencies(${target} tests_gpu_shaders_fixtures)
target_include_directories(${target} PRIVATE ${shader_fixture_out})

# Hand-written pipeline-record files.
target_compile_definitions(${target} PRIVATE TAVEL_PSO_FIXTURES="${dir}/../data/pso")
