# The texture-file tests read their image fixtures (tests/d3d/data) and check
# saved JPEG files with djpeg.
target_compile_definitions(${target} PRIVATE TAVEL_D3D_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
