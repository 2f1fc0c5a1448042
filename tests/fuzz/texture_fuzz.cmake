# The texture utilities are compiled into the target with AddressSanitizer, so
# that a block read or written outside the buffers the layout sizes stops the run.
file(GLOB texture_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/src/graphics/*.cpp)
list(APPEND texture_fuzz_sources ${PROJECT_SOURCE_DIR}/runtime/src/memory/copy_and_swap.cpp)
target_sources(texture_fuzz PRIVATE ${texture_fuzz_sources})
target_include_directories(texture_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/runtime/src/graphics)
target_compile_options(texture_fuzz PRIVATE -fsanitize=address)
target_link_options(texture_fuzz PRIVATE -fsanitize=address)
