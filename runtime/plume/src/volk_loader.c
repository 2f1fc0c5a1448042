// volk, the Vulkan meta-loader, compiled once into plume.
#include <volk.c>
