// The float-constant shadows: each file keeps what it last uploaded in the
// current upload-ring epoch, and a draw reuses that upload unless a pending
// block really changed.
#include "gpu/draw/float_constants.h"

#include <atomic>
#include <cstring>

#include "gpu/draw/device_view.h"
#include "gpu/settings.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

constexpr uint32_t kFloatFileBytes = 256 * 16;
constexpr uint32_t kFloatBlockBytes = 64;
constexpr uint32_t kMaxMaskWarnings = 24;

struct FloatFileShadow {
  uint8_t bytes[kFloatFileBytes];
  UploadAlloc alloc;
  uint64_t epoch = 0;
  uint32_t registers = 0;  // 0: nothing uploaded yet
};

struct ZeroBlock {
  bool valid = false;
  UploadAlloc alloc;
  uint64_t epoch = 0;
};

struct ConstantUploadState {
  FloatFileShadow files[2];
  ZeroBlock zero[kFrameSlotCount];
  int verify = -1;  // vel_fast_setters_verify, read once
  uint32_t maskWarnings = 0;
};

ConstantUploadState& Uploads() {
  static ConstantUploadState uploads;
  return uploads;
}

// Counters the performance report reads and zeroes on another thread.
template <typename T>
void CountPerf(T& counter, T n = 1) {
  std::atomic_ref<T>(counter).fetch_add(n, std::memory_order_relaxed);
}

bool BlockDiffers(const uint8_t* a, const uint8_t* b, uint32_t block, uint32_t bytes) {
  const uint32_t begin = block * kFloatBlockBytes;
  const uint32_t end = begin + kFloatBlockBytes < bytes ? begin + kFloatBlockBytes : bytes;
  return std::memcmp(a + begin, b + begin, end - begin) != 0;
}

uint64_t ChangedBlocks(const uint8_t* src, const uint8_t* shadow, uint64_t blocks, uint32_t bytes) {
  uint64_t changed = 0;
  for (uint64_t rest = blocks; rest; rest &= rest - 1) {
    const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(rest));
    if (BlockDiffers(src, shadow, k, bytes)) changed |= 1ull << k;
  }
  return changed;
}

}  // namespace

bool UploadFloatFile(VideoState& video, const DeviceView& view, uint32_t baseOffset, uint32_t file,
                     uint32_t registers, uint64_t pending, UploadAlloc* alloc) {
  ConstantUploadState& s = Uploads();
  if (s.verify < 0) s.verify = Settings::FastSettersVerify() ? 1 : 0;
  const uint32_t n = registers < 16 ? 16 : (registers > 256 ? 256 : registers);
  const uint32_t bytes = 16 * n;
  const uint8_t* src = view.Bytes(baseOffset, bytes);
  if (!src) return false;
  const uint64_t covered = registers > 252 ? ~0ull : ((1ull << ((bytes + 63) / 64)) - 1);
  FloatFileShadow& shadow = s.files[file & 1];
  const uint64_t epoch = UploadRingEpoch();

  const bool valid = shadow.registers != 0 && shadow.epoch == epoch && shadow.registers >= n;
  bool wholeRange = !valid;
  uint64_t changed = 0;
  if (valid) {
    if (pending == ~0ull) {
      wholeRange = std::memcmp(src, shadow.bytes, bytes) != 0;
    } else if (pending == 0) {
      *alloc = shadow.alloc;
      CountPerf<uint32_t>(video.perf.constFileHits);
      CountPerf<uint32_t>(video.perf.maskFast);
      return true;
    } else {
      changed = ChangedBlocks(src, shadow.bytes, pending & covered, bytes);
      if (s.verify == 1) {
        const uint64_t outside = ChangedBlocks(src, shadow.bytes, covered & ~pending, bytes);
        if (outside) {
          if (s.maskWarnings < kMaxMaskWarnings) {
            ++s.maskWarnings;
            KILN_LOG_WARN(vel,
                          "[draw] float file {} changed outside its pending mask: mask {:#018x} changed {:#018x} "
                          "(regs {})",
                          file, pending, changed | outside, n);
          }
          CountPerf<uint32_t>(video.perf.maskMiss);
          changed |= outside;
        }
      }
    }
    if (!wholeRange && changed == 0) {
      *alloc = shadow.alloc;
      shadow.registers = n;
      CountPerf<uint32_t>(video.perf.constFileHits);
      return true;
    }
  }

  UploadAlloc upload;
  if (!UploadAllocate(bytes, 256, &upload)) return false;
  // The device block is big-endian; the host shaders read host-order floats.
  uint32_t* dst = reinterpret_cast<uint32_t*>(upload.mapped);
  for (uint32_t i = 0; i < n * 4; ++i) {
    uint32_t w;
    std::memcpy(&w, src + 4 * i, 4);
    dst[i] = __builtin_bswap32(w);
  }
  if (wholeRange) {
    std::memcpy(shadow.bytes, src, bytes);
  } else {
    for (uint64_t rest = changed; rest; rest &= rest - 1) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(rest));
      const uint32_t begin = k * kFloatBlockBytes;
      const uint32_t end = begin + kFloatBlockBytes < bytes ? begin + kFloatBlockBytes : bytes;
      std::memcpy(shadow.bytes + begin, src + begin, end - begin);
    }
  }
  shadow.alloc = upload;
  shadow.epoch = epoch;
  shadow.registers = n;
  *alloc = upload;
  CountPerf<uint64_t>(video.perf.constBytes, bytes);
  return true;
}

bool UploadZeroBuffer(VideoState& video, UploadAlloc* alloc) {
  ZeroBlock& zero = Uploads().zero[video.currentSlot % kFrameSlotCount];
  const uint64_t epoch = UploadRingEpoch();
  if (zero.valid && zero.epoch == epoch) {
    *alloc = zero.alloc;
    return true;
  }
  UploadAlloc upload;
  if (!UploadAllocate(kZeroBufferBytes, 16, &upload)) return false;
  std::memset(upload.mapped, 0, kZeroBufferBytes);
  zero.valid = true;
  zero.alloc = upload;
  zero.epoch = epoch;
  *alloc = upload;
  return true;
}

void ResetConstantUploadsForTesting() {
  ConstantUploadState& s = Uploads();
  for (FloatFileShadow& f : s.files) f = FloatFileShadow{};
  for (ZeroBlock& z : s.zero) z = ZeroBlock{};
  s.verify = -1;
  s.maskWarnings = 0;
}

}  // namespace vel::gpu
