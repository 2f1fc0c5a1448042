# The gamma reference script is run from this directory.
target_compile_definitions(${target} PRIVATE TAVEL_RENDERER_TEST_DIR="${dir}")
