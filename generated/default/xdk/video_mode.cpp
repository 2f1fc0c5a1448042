// The console's video mode as the renderer asks for it, from the runtime
// settings video_mode_width / video_mode_height (0: 1280 x 720).
#include "kiln/cvar.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

KILN_DECLARE_int32(video_mode_width);
KILN_DECLARE_int32(video_mode_height);

namespace xdk {

// void XGetVideoMode(XVIDEO_MODE*): a 48-byte record: width +0, height +4,
// interlaced +8, wide screen +0xC, high definition +0x10, refresh rate (f32)
// +0x14, video standard +0x18. Wide when width x 3 > height x 4; high
// definition from 720 lines; progressive at 60 Hz, standard 1 (NTSC).
KILN_GUEST_FUNCTION(XGetVideoMode, 0) {
  const uint32_t mode = ctx.r3.u32;
  int32_t w = *FLAGS_video_mode_width_storage_();
  int32_t h = *FLAGS_video_mode_height_storage_();
  if (w <= 0 || h <= 0) {
    w = 1280;
    h = 720;
  }
  FillGuest(base, mode, 0, 48);
  kiln::memory::Store<uint32_t>(base, mode + 0x00, uint32_t(w));
  kiln::memory::Store<uint32_t>(base, mode + 0x04, uint32_t(h));
  kiln::memory::Store<uint32_t>(base, mode + 0x08, 0);
  kiln::memory::Store<uint32_t>(base, mode + 0x0C, int64_t(w) * 3 > int64_t(h) * 4 ? 1u : 0u);
  kiln::memory::Store<uint32_t>(base, mode + 0x10, h >= 720 ? 1u : 0u);
  kiln::memory::Store<float>(base, mode + 0x14, 60.0f);
  kiln::memory::Store<uint32_t>(base, mode + 0x18, 1);
}

}  // namespace xdk
