// RenderFormat: sizes and Vulkan equivalents.
#include <plume/plume_vulkan.h>

namespace plume {

namespace {

struct FormatInfo {
  VkFormat vk;
  uint8_t size;   // bytes per texel or per 4x4 block
  uint8_t block;  // texels per block edge
};

constexpr FormatInfo kFormats[] = {
    {VK_FORMAT_UNDEFINED, 0, 1},
    {VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1}, {VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1},
    {VK_FORMAT_R32G32B32A32_UINT, 16, 1}, {VK_FORMAT_R32G32B32A32_SINT, 16, 1},
    {VK_FORMAT_R32G32B32_SFLOAT, 12, 1}, {VK_FORMAT_R32G32B32_SFLOAT, 12, 1},
    {VK_FORMAT_R32G32B32_UINT, 12, 1}, {VK_FORMAT_R32G32B32_SINT, 12, 1},
    {VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1}, {VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1},
    {VK_FORMAT_R16G16B16A16_UNORM, 8, 1}, {VK_FORMAT_R16G16B16A16_UINT, 8, 1},
    {VK_FORMAT_R16G16B16A16_SNORM, 8, 1}, {VK_FORMAT_R16G16B16A16_SINT, 8, 1},
    {VK_FORMAT_R32G32_SFLOAT, 8, 1}, {VK_FORMAT_R32G32_SFLOAT, 8, 1},
    {VK_FORMAT_R32G32_UINT, 8, 1}, {VK_FORMAT_R32G32_SINT, 8, 1},
    {VK_FORMAT_R8G8B8A8_UNORM, 4, 1}, {VK_FORMAT_R8G8B8A8_UNORM, 4, 1},
    {VK_FORMAT_R8G8B8A8_UINT, 4, 1}, {VK_FORMAT_R8G8B8A8_SNORM, 4, 1}, {VK_FORMAT_R8G8B8A8_SINT, 4, 1},
    {VK_FORMAT_B8G8R8A8_UNORM, 4, 1},
    {VK_FORMAT_R16G16_SFLOAT, 4, 1}, {VK_FORMAT_R16G16_SFLOAT, 4, 1}, {VK_FORMAT_R16G16_UNORM, 4, 1},
    {VK_FORMAT_R16G16_UINT, 4, 1}, {VK_FORMAT_R16G16_SNORM, 4, 1}, {VK_FORMAT_R16G16_SINT, 4, 1},
    {VK_FORMAT_R32_SFLOAT, 4, 1}, {VK_FORMAT_D32_SFLOAT, 4, 1}, {VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1},
    {VK_FORMAT_R32_SFLOAT, 4, 1}, {VK_FORMAT_R32_UINT, 4, 1}, {VK_FORMAT_R32_SINT, 4, 1},
    {VK_FORMAT_R8G8_UNORM, 2, 1}, {VK_FORMAT_R8G8_UNORM, 2, 1}, {VK_FORMAT_R8G8_UINT, 2, 1},
    {VK_FORMAT_R8G8_SNORM, 2, 1}, {VK_FORMAT_R8G8_SINT, 2, 1},
    {VK_FORMAT_R16_SFLOAT, 2, 1}, {VK_FORMAT_R16_SFLOAT, 2, 1}, {VK_FORMAT_D16_UNORM, 2, 1},
    {VK_FORMAT_R16_UNORM, 2, 1}, {VK_FORMAT_R16_UINT, 2, 1}, {VK_FORMAT_R16_SNORM, 2, 1}, {VK_FORMAT_R16_SINT, 2, 1},
    {VK_FORMAT_R8_UNORM, 1, 1}, {VK_FORMAT_R8_UNORM, 1, 1}, {VK_FORMAT_R8_UINT, 1, 1},
    {VK_FORMAT_R8_SNORM, 1, 1}, {VK_FORMAT_R8_SINT, 1, 1},
    {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4}, {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4}, {VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, 4},
    {VK_FORMAT_BC2_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC2_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC2_SRGB_BLOCK, 16, 4},
    {VK_FORMAT_BC3_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC3_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC3_SRGB_BLOCK, 16, 4},
    {VK_FORMAT_BC4_UNORM_BLOCK, 8, 4}, {VK_FORMAT_BC4_UNORM_BLOCK, 8, 4}, {VK_FORMAT_BC4_SNORM_BLOCK, 8, 4},
    {VK_FORMAT_BC5_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC5_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC5_SNORM_BLOCK, 16, 4},
    {VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4}, {VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4}, {VK_FORMAT_BC6H_SFLOAT_BLOCK, 16, 4},
    {VK_FORMAT_BC7_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC7_UNORM_BLOCK, 16, 4}, {VK_FORMAT_BC7_SRGB_BLOCK, 16, 4},
};
static_assert(std::size(kFormats) == static_cast<size_t>(RenderFormat::COUNT));

const FormatInfo& Info(RenderFormat format) {
  const auto i = static_cast<size_t>(format);
  return i < std::size(kFormats) ? kFormats[i] : kFormats[0];
}

}  // namespace

VkFormat ToVk(RenderFormat format) { return Info(format).vk; }
uint32_t RenderFormatSize(RenderFormat format) { return Info(format).size; }
uint32_t RenderFormatBlockWidth(RenderFormat format) { return Info(format).block; }
bool RenderFormatIsDepth(RenderFormat format) {
  return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT || format == RenderFormat::D16_UNORM;
}
bool RenderFormatHasStencil(RenderFormat format) { return format == RenderFormat::D32_FLOAT_S8_UINT; }

}  // namespace plume
