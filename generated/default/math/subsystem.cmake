# Builds the fused-maths files a second time with the FMA instruction.
include(${CMAKE_CURRENT_LIST_DIR}/fused_build.cmake)
