# The gamma reference script is run from this directory.
target_compile_definitions(${target} PRIVATE TAVEL_RENDERER_TEST_DIR="${dir}")
# Eigen (header-only) is the double-precision reference of the view constants.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
