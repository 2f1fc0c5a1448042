# The gamma reference script is run from this directory.
target_compile_definitions(${target} PRIVATE TAVEL_RENDERER_TEST_DIR="${dir}")
# Eigen (header-only) is the double-precision reference of the view constants.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
# The screenshot tests decode the Direct3D tests' image fixtures.
target_compile_definitions(${target} PRIVATE TAVEL_RENDERER_IMAGE_DATA="${CMAKE_CURRENT_LIST_DIR}/../d3d/data")
