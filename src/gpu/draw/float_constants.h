// Uploads of the device block's float-constant files and the zero block that
// draws bind to the stream slots their layout leaves empty. Game render
// thread only.
#pragma once

#include <cstdint>

#include "gpu/upload_ring.h"

namespace vel::gpu {

struct VideoState;
struct DeviceView;

constexpr uint32_t kZeroBufferBytes = 4096;

// Puts a float-constant file (0 vertex, 1 pixel) of `registers` registers,
// read through the view at baseOffset, into `alloc`: the previous upload of
// this upload-ring epoch when none of the pending blocks changed, else a new
// one. pending: bit k means registers 4k..4k+3 may have changed.
bool UploadFloatFile(VideoState& video, const DeviceView& view, uint32_t baseOffset, uint32_t file,
                     uint32_t registers, uint64_t pending, UploadAlloc* alloc);
// 4,096 zero bytes of the current frame slot.
bool UploadZeroBuffer(VideoState& video, UploadAlloc* alloc);

// Tests: forgets the shadows, the zero blocks and the verification setting.
void ResetConstantUploadsForTesting();

}  // namespace vel::gpu
