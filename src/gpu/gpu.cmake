# The GPU backend's build additions to the host code: it draws through plume,
# and its helper-pass shaders are compiled from GLSL at build time, checked
# with spirv-val and embedded as g_*_spirv arrays.
target_link_libraries(tavel_host PUBLIC plume)

find_program(TAVEL_GLSLANG glslangValidator REQUIRED)
find_program(TAVEL_SPIRV_VAL spirv-val REQUIRED)
set(gpu_shader_src ${CMAKE_CURRENT_SOURCE_DIR}/src/gpu/helper_shaders)
set(gpu_shader_out ${CMAKE_CURRENT_BINARY_DIR}/gpu_shaders)
file(MAKE_DIRECTORY ${gpu_shader_out}/gpu)
set(gpu_shader_headers)

# gpu_helper_shader(<array name> <source> [defines...])
function(gpu_helper_shader name source)
  set(spv ${gpu_shader_out}/${name}.spv)
  set(header ${gpu_shader_out}/gpu/${name}.h)
  set(defines)
  foreach(d IN LISTS ARGN)
    list(APPEND defines -D${d})
  endforeach()
  add_custom_command(OUTPUT ${header}
    COMMAND ${TAVEL_GLSLANG} -V --target-env vulkan1.3 ${defines} -o ${spv} ${gpu_shader_src}/${source}
    COMMAND ${TAVEL_SPIRV_VAL} --target-env vulkan1.3 ${spv}
    COMMAND ${TAVEL_GLSLANG} -V --target-env vulkan1.3 ${defines} --vn ${name} -o ${header} ${gpu_shader_src}/${source}
    DEPENDS ${gpu_shader_src}/${source} ${gpu_shader_src}/helper_common.glsl
    COMMENT "helper shader ${name}" VERBATIM)
  set(gpu_shader_headers ${gpu_shader_headers} ${header} PARENT_SCOPE)
endfunction()

gpu_helper_shader(g_copy_vs_spirv copy.vert)
gpu_helper_shader(g_blit_ps_spirv blit.frag)
gpu_helper_shader(g_copy_depth_ps_spirv copy_depth.frag)
foreach(n 2 4 8)
  gpu_helper_shader(g_resolve_msaa_color_${n}x_ps_spirv resolve_color.frag SAMPLES=${n})
  gpu_helper_shader(g_resolve_msaa_depth_${n}x_ps_spirv resolve_depth.frag SAMPLES=${n})
endforeach()
add_custom_target(tavel_gpu_shaders DEPENDS ${gpu_shader_headers})
add_dependencies(tavel_host tavel_gpu_shaders)
target_include_directories(tavel_host PRIVATE ${gpu_shader_out})

# The embedded shader cache: zstd-compressed streams keyed by XXH3-64.
find_library(TAVEL_ZSTD_LIB zstd REQUIRED)
find_library(TAVEL_XXHASH_LIB xxhash REQUIRED)
target_link_libraries(tavel_host PUBLIC ${TAVEL_ZSTD_LIB} ${TAVEL_XXHASH_LIB})
