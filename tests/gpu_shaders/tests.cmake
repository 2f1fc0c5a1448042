# Guest shader tests: the helper shaders' SPIR-V headers serve as round-trip
# inputs for the stream codec.
target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/gpu_shaders)
add_dependencies(${target} tavel_gpu_shaders)
