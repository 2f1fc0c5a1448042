# Render-interface tests: link plume and compile the GLSL test shaders to
# SPIR-V headers at build time.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
set(rhi_shader_dir ${CMAKE_CURRENT_BINARY_DIR}/rhi_shaders)
file(MAKE_DIRECTORY ${rhi_shader_dir})
set(rhi_shader_headers)
foreach(shader position.vert color.frag textured.frag)
  string(REPLACE "." "_" var ${shader})
  set(out ${rhi_shader_dir}/${var}.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.3 --vn k_${var} -o ${out} ${dir}/shaders/${shader}
    DEPENDS ${dir}/shaders/${shader} VERBATIM)
  list(APPEND rhi_shader_headers ${out})
endforeach()
add_custom_target(${target}_shaders DEPENDS ${rhi_shader_headers})
add_dependencies(${target} ${target}_shaders)
target_include_directories(${target} PRIVATE ${rhi_shader_dir})
find_package(X11 REQUIRED)
find_package(SDL2 REQUIRED)
target_link_libraries(${target} PRIVATE plume SDL2::SDL2 X11::X11)
