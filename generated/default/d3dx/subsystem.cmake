# Builds the fused-maths files a second time with the FMA instruction.
include(${CMAKE_CURRENT_LIST_DIR}/../math/fused_build.cmake)
# The texture-file routines decode and encode with the host libpng and libjpeg.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(${name}_headers INTERFACE PNG::PNG JPEG::JPEG)
