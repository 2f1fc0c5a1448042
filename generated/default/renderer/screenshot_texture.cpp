// A screenshot kept as a texture: the encoded image (PNG or JPEG in guest
// memory) decoded by D3DX into a console texture whose colour channels are
// sampled as gamma, recorded with its size and mip count in the
// screenshot's texture record.
#include <cstring>

#include "base/record.h"
#include "d3d/d3d.h"
#include "renderer/gfx_context.h"
#include "renderer/screenshot_texture.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kScreenshotDefaultSize = 0xFFFFFFFEu, kScreenshotLibraryDefault = 0xFFFFFFFFu;
constexpr uint32_t kScreenshotPool = 1, kScreenshotMipFilterBox = 5;
constexpr uint32_t kScreenshotInfoBytes = 32, kScreenshotDescBytes = 48;
constexpr uint32_t kScreenshotDescWidth = 24, kScreenshotDescHeight = 28;
constexpr uint32_t kScreenshotFetchWord0 = 28, kScreenshotFetchWord4 = 44;
constexpr uint32_t kScreenshotSignFields[] = {0x0Cu, 0x30u, 0xC0u};  // X, Y, Z set to gamma
constexpr uint32_t kScreenshotRecordWord = 12;
constexpr uint32_t kCreateTextureFromFileInMemory = 0x8225B960u;  // D3DXCreateTextureFromFileInMemoryEx

struct ScreenshotTextureRecord {
  be<uint32_t> word0;
  be<uint32_t> texture;      // +4
  be<uint32_t> word8;        // +8
  be<uint32_t> width;        // +12
  be<uint32_t> height;       // +16
  be<uint32_t> levels;       // +20
  uint8_t unused24[96 - 24];
  be<uint32_t> word96;       // +96
};
static_assert(offsetof(ScreenshotTextureRecord, levels) == 20 && offsetof(ScreenshotTextureRecord, word96) == 96);

}  // namespace

KILN_GUEST_FUNCTION(vel_GRScreenshotTextureImp_LoadTextureFromMemory, 0x8210E3D0) {
  const uint32_t object = ctx.r3.u32, image = ctx.r4.u32, size = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, kScreenshotInfoBytes + kScreenshotDescBytes + 16);
  const uint32_t info = frame.local(0), desc = frame.local(kScreenshotInfoBytes);
  const uint32_t texture_out = frame.local(kScreenshotInfoBytes + kScreenshotDescBytes);
  std::memset(frame.host(0), 0, kScreenshotInfoBytes + kScreenshotDescBytes + 16);
  const uint32_t device = Rec<GfxContext>(base, kGfxContext)->device;
  const int32_t status = vel::guest::CallAt<int32_t>(
      kCreateTextureFromFileInMemory, ctx, base, device, image, size, kScreenshotDefaultSize,
      kScreenshotDefaultSize, kScreenshotLibraryDefault, 0u, kScreenshotLibraryDefault, kScreenshotPool, kScreenshotLibraryDefault, kScreenshotMipFilterBox, 0u, info,
      0u, texture_out);
  if (status < 0) {
    ctx.r3.u64 = uint64_t(int64_t(status));
    return;
  }
  const uint32_t texture = vel::base::Load32(base, texture_out);
  vel::guest::CallByName("D3DTexture_GetLevelDesc", ctx, base, texture, 0u, desc);
  for (uint32_t bits : kScreenshotSignFields) {
    vel::base::Store32(base, texture + kScreenshotFetchWord0, vel::base::Load32(base, texture + kScreenshotFetchWord0) | bits);
  }
  auto* r = Rec<ScreenshotTextureRecord>(base, vel::base::Load32(base, object + kScreenshotRecordWord));
  r->texture = texture;
  r->width = vel::base::Load32(base, desc + kScreenshotDescWidth);
  r->height = vel::base::Load32(base, desc + kScreenshotDescHeight);
  r->levels = ((vel::base::Load32(base, texture + kScreenshotFetchWord4) >> 6) & 0xFu) + 1;
  r->word8 = 0u;
  r->word96 = 0u;
  ctx.r3.u64 = uint64_t(int64_t(status));
}
