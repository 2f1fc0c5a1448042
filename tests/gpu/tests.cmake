# GPU backend tests: a raw SDL window with Vulkan support for device creation.
find_package(SDL2 REQUIRED)
target_link_libraries(${target} PRIVATE SDL2::SDL2)
