// Fixed voice formats, pre-created platform voices and their teardown
// (voice_formats.h).
#include "voices/voice_formats.h"

#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/voice_commands.h"
#include "xdk/xaudio2/records.h"
#include "xdk/xdk.h"

KILN_IMAGE_UNKNOWN("audio: float sub-format identifier", vel::voices::kFloatSubFormat, 16);
KILN_IMAGE_UNKNOWN("audio: PCM sub-format identifier", vel::voices::kPcmSubFormat, 16);
KILN_IMAGE_UNKNOWN("audio: plain PCM sub-format identifier", vel::voices::kPlainSubFormat, 16);
KILN_IMAGE_ZERO("audio: voice format table", vel::voices::kFormatTable, 4 * vel::voices::kFormatCount);
KILN_IMAGE_ZERO("audio: voice manager record", 0x824C2548u, 0x824C3BF4u - 0x824C2548u);

namespace {

namespace av = vel::voices;
using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using xdk::xaudio2::GuestWaveFormat;

constexpr uint32_t kXmaSize = sizeof(Xma2WaveFormat), kExtensibleSize = sizeof(GuestWaveFormat);
constexpr uint32_t kSubFormatAt = offsetof(GuestWaveFormat, subFormatData1);

uint32_t Record(uint8_t* base, uint32_t index) { return Load32(base, av::kFormatTable + 4 * index); }

uint32_t NewRecord(PPCContext& ctx, uint8_t* base, uint32_t index, uint32_t size, uint32_t copy_of) {
  const uint32_t r = vel::memory::Alloc(ctx, base, size, 16);
  Store32(base, av::kFormatTable + 4 * index, r);
  std::memset(vel::mem::at<uint8_t>(r), 0, size);
  if (copy_of != 0xFFFFFFFFu) std::memcpy(vel::mem::at<uint8_t>(r), vel::mem::at<uint8_t>(Record(base, copy_of)), size);
  return r;
}

void SetHead(uint8_t* base, uint32_t r, uint16_t tag, uint16_t channels, uint32_t avg, uint16_t align, uint16_t bits,
             uint16_t extra) {
  auto* f = Rec<GuestWaveFormat>(base, r);
  f->formatTag = tag;
  f->channels = channels;
  f->samplesPerSec = av::kMixRate;
  f->avgBytesPerSec = avg;
  f->blockAlign = align;
  f->bitsPerSample = bits;
  f->extraSize = extra;
}

void CopySubFormat(uint8_t* base, uint32_t r, uint32_t from) {
  std::memcpy(vel::mem::at<uint8_t>(r + kSubFormatAt), vel::mem::at<uint8_t>(from), 16);
}

}  // namespace

// (): the three XMA2 records, then the float and PCM records.
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_CreateVoiceFormats, 0) {
  struct Xma {
    uint16_t channels;
    uint32_t avg;
    uint16_t align;
    uint16_t streams;
    uint32_t mask;
  } const xma[3] = {{1, 96000, 2, 1, 0}, {2, 192000, 4, 1, 0}, {6, 576000, 12, 3, 0x3F}};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t r = NewRecord(ctx, base, i, kXmaSize, i == 0 ? 0xFFFFFFFFu : 0);
    SetHead(base, r, 0x166, xma[i].channels, xma[i].avg, xma[i].align, 16, 34);
    auto* x = Rec<Xma2WaveFormat>(base, r);
    x->numStreams = xma[i].streams;
    x->channelMask = xma[i].mask;
    x->bytesPerBlock = 65536u;
    x->encoderVersion = 4;
    x->blockCount = 2;
  }
  vel::guest::Call(&vel_ADAudioMgrImp_CreatePcmVoiceFormats, ctx, base);
}

// (): records 3-5 (32-bit float, extensible) and 6-8 (16-bit PCM).
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_CreatePcmVoiceFormats, 0) {
  struct Pcm {
    uint16_t tag, channels;
    uint32_t avg;
    uint16_t align, bits, extra, valid;
    uint32_t mask;
  } const pcm[6] = {
      {0xFFFE, 1, 192000, 4, 32, 22, 32, 0},     {0xFFFE, 2, 384000, 8, 32, 22, 32, 0},
      {0xFFFE, 6, 1152000, 24, 32, 22, 32, 0x3F}, {1, 1, 96000, 2, 16, 0, 0, 0},
      {1, 2, 192000, 4, 16, 0, 0, 0},             {0xFFFE, 6, 576000, 12, 16, 22, 16, 0x3F},
  };
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t index = 3 + i;
    const uint32_t r = NewRecord(ctx, base, index, kExtensibleSize, i < 3 ? i : index - 3);
    const Pcm& p = pcm[i];
    SetHead(base, r, p.tag, p.channels, p.avg, p.align, p.bits, p.extra);
    auto* f = Rec<GuestWaveFormat>(base, r);
    f->validBitsPerSample = p.valid;
    f->channelMask = p.mask;
    CopySubFormat(base, r, i < 3 ? av::kFloatSubFormat : i < 5 ? av::kPlainSubFormat : av::kPcmSubFormat);
  }
}

// () -> 1, or 0 when a platform voice could not be made (the voices made so
// far are destroyed; the caller runs without audio output).
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_CreateVoicePools, 0) {
  for (const av::PooledTable& t : av::kPooledTables) {
    std::memset(vel::mem::at<uint8_t>(t.address), 0, t.entries * sizeof(PooledVoiceEntry));
  }
  Store32(base, av::kSendList, 1);
  Store32(base, av::kSendList + 4, av::kSendDescriptor);
  Store32(base, av::kSendDescriptor, 0);
  Store32(base, av::kSendDescriptor + 4, Load32(base, av::kMasteringVoice));
  for (const av::PooledTable& t : av::kPooledTables) {
    for (uint32_t i = 0; i < t.entries; ++i) {
      const uint32_t entry = t.address + i * static_cast<uint32_t>(sizeof(PooledVoiceEntry));
      vel::guest::Call<int32_t>(&vel_ADAudioMgrImp_CreateSourceVoice, ctx, base, entry + 4, Record(base, t.format),
                                t.flags, av::kVoiceCallback, av::kSendList);
      if (Load32(base, entry + 4) == 0) {
        KILN_LOG_WARN(core, "audio: a pre-created voice of format record {} could not be made; no audio output",
                      t.format);
        for (const av::PooledTable& u : av::kPooledTables) {
          for (uint32_t j = 0; j < u.entries; ++j) {
            const uint32_t voice = Load32(base, u.address + 8 * j + 4);
            if (voice != 0) vel::guest::CallVirtual(ctx, base, voice, av::slot::kDestroyVoice);
          }
          std::memset(vel::mem::at<uint8_t>(u.address), 0, u.entries * sizeof(PooledVoiceEntry));
        }
        ctx.r3.u64 = 0;
        return;
      }
    }
  }
  for (const av::PooledTable& t : av::kPooledTables) {
    for (uint32_t i = 0; i < t.entries; ++i) Rec<PooledVoiceEntry>(base, t.address + 8 * i)->available = 1;
  }
  ctx.r3.u64 = 1;
}

// (): frees the formats, destroys the pre-created voices, and clears every
// hardware voice record (destroying a platform voice it owns outright,
// closing its record lock's semaphore).
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_ShutdownVoices, 0x820A2AD0) {
  for (uint32_t i = 0; i < av::kFormatCount; ++i) {
    vel::memory::FreeUser(ctx, base, Record(base, i));
    Store32(base, av::kFormatTable + 4 * i, 0);
  }
  for (const av::PooledTable& t : av::kPooledTables) {
    for (uint32_t i = 0; i < t.entries; ++i) {
      const uint32_t voice = Load32(base, t.address + 8 * i + 4);
      if (voice != 0) vel::guest::CallVirtual(ctx, base, voice, av::slot::kDestroyVoice);
    }
    std::memset(vel::mem::at<uint8_t>(t.address), 0, t.entries * sizeof(PooledVoiceEntry));
  }
  for (auto [group, count] : {std::pair{av::kGroupA, av::kGroupACount}, std::pair{av::kGroupB, av::kGroupBCount}}) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t record = group + i * static_cast<uint32_t>(sizeof(HardwareVoice));
      const HardwareVoice* h = Rec<HardwareVoice>(base, record);
      // A voice taken from a pre-created table was destroyed with its table.
      if (h->platformVoice != 0u && h->poolEntry == 0u) {
        vel::guest::CallVirtual(ctx, base, h->platformVoice, av::slot::kDestroyVoice);
      }
      vel::base::CloseLockSemaphore(ctx, base, record + offsetof(HardwareVoice, recordLock));
      std::memset(vel::mem::at<uint8_t>(record), 0, sizeof(HardwareVoice));
    }
  }
}

KILN_GUEST_ALIAS(vel_ADVoiceMgr_Shutdown, vel_ADAudioMgrImp_ShutdownVoices);
KILN_GUEST_ALIAS(vel_ADAudioMgrImp_CreatePooledVoices, vel_ADAudioMgrImp_CreateVoicePools);
