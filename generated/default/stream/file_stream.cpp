// BUFileStream: a console file read through two 32 KiB halves with
// overlapped, unbuffered, sequential requests (one half read ahead while the
// other is the window), and written out one window at a time. Completion
// routines run on the stream's own thread inside its alertable waits.
#include "kiln/logging.h"
#include "kiln/image.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "stream/stream_util.h"
#include "xdk/xdk.h"
#include "xdk/xdk_files.h"

using kiln::memory::Load;
using vel::guest::Call;
using namespace vel::stream;

namespace {

constexpr uint32_t kIdle = 0, kReading = 1, kWriting = 2, kFailed = 4;
constexpr uint32_t kFlagsRead = 0x68000080u;   // overlapped, no buffering, sequential scan, normal
constexpr uint32_t kFlagsWrite = 0x48000080u;  // overlapped, sequential scan, normal

BUFileStream* F(uint8_t* base, uint32_t s) {
  return reinterpret_cast<BUFileStream*>(kiln::memory::Translate(base, s));
}

// Starts a request of `count` bytes at `offset` through half h's record. A
// request the file system refuses fails the half and the stream at once, so
// that no wait is left waiting for it.
void Request(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t h, uint32_t offset, uint32_t count, bool write) {
  BUFileStream* f = F(base, s);
  BUFileRequest& r = f->request[h];
  r.offset = offset;
  r.offsetHigh = 0;
  r.context = s;
  f->requestState[h] = write ? kWriting : kReading;
  uint32_t record = s + offsetof(BUFileStream, request) + h * sizeof(BUFileRequest);
  uint32_t buffer = write ? static_cast<uint32_t>(f->base.window) : static_cast<uint32_t>(f->half[h]);
  uint32_t routine = vel::guest::AddressOf(&vel_BUFileStream_IoCompletion);
  uint32_t ok = Call<uint32_t>(write ? &xdk::WriteFileEx : &xdk::ReadFileEx, ctx, base, static_cast<uint32_t>(f->handle),
                               buffer, count, record, routine);
  if (ok == 0) {
    f = F(base, s);
    f->requestState[h] = kFailed;
    f->base.failed = 1;
    KILN_LOG_WARN(vel, "[file] request of {} bytes at {:#x} refused", count, offset);
  }
}

// Waits, alertably, while half h's state has any of `bits`.
void WaitWhile(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t h, uint32_t bits) {
  while (F(base, s)->requestState[h] & bits) Call(&xdk::SleepEx, ctx, base, 0xFFFFFFFFu, 1u);
}

uint64_t Counter(PPCContext& ctx, uint8_t* base) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Call(&xdk::QueryPerformanceCounter, ctx, base, frame.local(0));
  return Load<uint64_t>(base, frame.local(0));
}

void StartStopwatch(PPCContext& ctx, uint8_t* base, uint32_t s) {
  uint64_t now = Counter(ctx, base);
  BUFileStream* f = F(base, s);
  f->waitStart = now;
  f->waitFlags = f->waitFlags | 1u;
  f->lastWait = 0;
  f->lastWaitStart = now;
}

void StopStopwatch(PPCContext& ctx, uint8_t* base, uint32_t s) {
  if ((F(base, s)->waitFlags & 1u) == 0) return;
  uint64_t now = Counter(ctx, base);
  BUFileStream* f = F(base, s);
  f->waitTotal = f->waitTotal + (now - f->waitStart);
  f->lastWait = f->lastWait + (now - f->lastWaitStart);
  f->waitFlags = f->waitFlags & ~1u;
}

void WaitIdle(PPCContext& ctx, uint8_t* base, uint32_t s) {
  WaitWhile(ctx, base, s, 0, kReading | kWriting);
  WaitWhile(ctx, base, s, 1, kReading | kWriting);
}

}  // namespace

// (stream, path, mode 1/2/3) -> 1 open, 0 failed.
KILN_GUEST_FUNCTION(vel_BUFileStream_Open, 0x823081B8) {
  uint32_t s = ctx.r3.u32, path = ctx.r4.u32, mode = ctx.r5.u32 & 0xFFFF;
  if (path == 0) {
    F(base, s)->base.failed = 1;
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t access = 0, share = 0, disposition = 0, flags = kFlagsRead;
  switch (mode) {
    case 1: access = xdk::kGenericRead; share = xdk::kFileShareRead; disposition = xdk::kOpenExisting; break;
    case 2: access = xdk::kGenericWrite; share = xdk::kFileShareRead; disposition = xdk::kCreateAlways; flags = kFlagsWrite; break;
    case 3:
      access = xdk::kGenericRead | xdk::kGenericWrite;
      share = xdk::kFileShareRead | xdk::kFileShareWrite;
      disposition = xdk::kCreateAlways;
      flags = kFlagsWrite;
      break;
    default: break;
  }
  uint32_t handle;
  {
    vel::guest::StackFrame frame(ctx, base, kPathLimit);
    Call(&vel_BUFileStream_TranslatePath, ctx, base, frame.local(0), path);
    handle = Call<uint32_t>(&xdk::CreateFileA, ctx, base, frame.local(0), access, share, 0u, disposition, flags, 0u);
  }
  BUFileStream* f = F(base, s);
  f->handle = handle;
  if (handle == xdk::kInvalidHandleValue) {
    f->base.failed = 1;
    ctx.r3.u64 = 0;
    return;
  }
  if (f->rawBuffer == 0) {
    uint32_t raw = GlobalAlloc(ctx, base, kFileBufferSize);
    f = F(base, s);
    if (raw == 0) {
      // No buffer: the stream cannot work; close the file again.
      KILN_LOG_ERROR(vel, "[file] no memory for a file stream's buffer");
      Call(&xdk::CloseHandle, ctx, base, handle);
      f = F(base, s);
      f->handle = 0;
      f->base.failed = 1;
      ctx.r3.u64 = 0;
      return;
    }
    f->rawBuffer = raw;
    f->half[0] = (raw + 0xFFFu) & ~0xFFFu;
    f->half[1] = f->half[0] + kHalfSize;
  }
  f->requestState[0] = kIdle;
  f->requestState[1] = kIdle;
  if (mode == 1) {
    uint32_t size = Call<uint32_t>(&xdk::GetFileSize, ctx, base, handle, 0u);
    f = F(base, s);
    f->base.size = size;
    f->base.windowPos = 0;
    f->base.window = 0;
    f->base.end = 0;
    f->base.pos = 0;
    f->halfIndex = 0;
    if (size != 0) Request(ctx, base, s, 0, 0, kHalfSize, false);
    if (size > kHalfSize) Request(ctx, base, s, 1, kHalfSize, kHalfSize, false);
  } else {
    f->base.size = 0;
    f->base.windowPos = 0;
    f->halfIndex = 0;
    f->base.pos = 0;
    f->base.end = kHalfSize;
    f->base.window = static_cast<uint32_t>(f->half[0]);
  }
  F(base, s)->base.mode = static_cast<uint16_t>(mode);
  ctx.r3.u64 = 1;
}

// Slot 2: move the window to the next half; the consumed half reads ahead.
KILN_GUEST_FUNCTION(vel_BUFileStream_UpdateBuf, 0x823083D8) {
  uint32_t s = ctx.r3.u32;
  BUFileStream* f = F(base, s);
  uint64_t next = f->base.windowPos + uint64_t(f->base.end);
  uint64_t size = f->base.size;
  if (next >= size) return;
  if (f->base.window == 0) {
    WaitWhile(ctx, base, s, f->halfIndex, kReading);
    return;
  }
  uint32_t consumed = f->halfIndex;
  f->base.windowPos = next;
  f->base.end = kHalfSize;
  if (next + kHalfSize < size) {
    Request(ctx, base, s, consumed, static_cast<uint32_t>(next + kHalfSize), kHalfSize, false);
  } else if (next + kHalfSize > size) {
    F(base, s)->base.end = static_cast<uint32_t>(size - next);
  }
  uint32_t other = consumed ^ 1u;
  F(base, s)->halfIndex = other;
  StartStopwatch(ctx, base, s);
  WaitWhile(ctx, base, s, other, kReading);
  if (F(base, s)->requestState[other] & kFailed) return;
  StopStopwatch(ctx, base, s);
  f = F(base, s);
  f->base.window = static_cast<uint32_t>(f->half[other]);
  f->base.pos = 0;
}

// Slot 4: (stream, 64-bit position) -> new position. Reads the aligned half
// that holds the position (and the one after it) and waits for the first.
KILN_GUEST_FUNCTION(vel_BUFileStream_SetPos, 0x823085F8) {
  uint32_t s = ctx.r3.u32;
  uint64_t position = ctx.r4.u64;
  uint64_t aligned = position & ~uint64_t(kHalfSize - 1);
  BUFileStream* f = F(base, s);
  f->base.windowPos = aligned;
  uint32_t handle = f->handle;
  Call(&xdk::SetFilePointer, ctx, base, handle, static_cast<uint32_t>(aligned), 0u, 0u);
  f = F(base, s);
  uint64_t size = f->base.size;
  f->base.end = aligned >= size ? 0u : static_cast<uint32_t>(std::min<uint64_t>(kHalfSize, size - aligned));
  WaitIdle(ctx, base, s);
  f = F(base, s);
  uint32_t cur = f->halfIndex, other = cur ^ 1u;
  f->base.window = static_cast<uint32_t>(f->half[cur]);
  Request(ctx, base, s, cur, static_cast<uint32_t>(aligned), kHalfSize, false);
  if (aligned + kHalfSize < size) {
    StartStopwatch(ctx, base, s);
    WaitWhile(ctx, base, s, other, kReading);
    Request(ctx, base, s, other, static_cast<uint32_t>(aligned + kHalfSize), kHalfSize, false);
  }
  StartStopwatch(ctx, base, s);
  WaitWhile(ctx, base, s, cur, kReading);
  StopStopwatch(ctx, base, s);
  f = F(base, s);
  if (f->requestState[cur] & kFailed) {
    f->base.failed = 1;
  } else {
    f->base.pos = static_cast<uint32_t>(position - aligned);
  }
  ctx.r3.u64 = f->base.windowPos + uint64_t(f->base.pos);
}

// Slot 3: writes the window's bytes out and makes the other half the window.
KILN_GUEST_FUNCTION(vel_BUFileStream_FlushBuf, 0x823089E8) {
  uint32_t s = ctx.r3.u32;
  BUFileStream* f = F(base, s);
  if ((f->base.mode & 2) == 0) return;
  uint32_t n = std::min<uint32_t>(f->base.pos, f->base.end);
  uint32_t old = f->halfIndex;
  Request(ctx, base, s, old, static_cast<uint32_t>(f->base.windowPos), n, true);
  f = F(base, s);
  f->base.windowPos = f->base.windowPos + n;
  f->base.end = kHalfSize;
  uint32_t now = old ^ 1u;
  f->halfIndex = now;
  WaitWhile(ctx, base, s, now, kWriting);
  WaitWhile(ctx, base, s, old, kWriting);
  f = F(base, s);
  f->base.size = f->base.size + n;
  f->base.window = static_cast<uint32_t>(f->half[now]);
  f->base.pos = 0;
}

// Closes the file (after writing the window out); the buffer stays.
KILN_GUEST_FUNCTION(vel_BUFileStream_Close, 0x82307E18) {
  uint32_t s = ctx.r3.u32;
  if (F(base, s)->base.mode & 2) FlushBuf(ctx, base, s, 1);
  uint32_t handle = F(base, s)->handle;
  if (handle != 0) {
    WaitIdle(ctx, base, s);
    Call(&xdk::CloseHandle, ctx, base, handle);
  }
  BUFileStream* f = F(base, s);
  f->handle = 0;
  f->base.window = 0;
  f->base.windowPos = 0;
  f->base.end = 0;
  f->base.pos = 0;
  f->base.size = 0;
  f->base.failed = 0;
  f->base.mode = 0;
}

KILN_GUEST_FUNCTION(vel_BUFileStream_BUFileStream_dtor, 0x82308BA8) {
  uint32_t s = ctx.r3.u32;
  F(base, s)->base.vtable = kFileStreamTable;
  if (F(base, s)->base.mode & 2) Call(&vel_BUFileStream_FlushBuf, ctx, base, s, 1u);
  uint32_t handle = F(base, s)->handle;
  if (handle != 0) {
    WaitIdle(ctx, base, s);
    Call(&xdk::CloseHandle, ctx, base, handle);
  }
  uint32_t raw = F(base, s)->rawBuffer;
  if (raw != 0) Call(&vel_MMMemoryMgr_FreeArray, ctx, base, raw);
  F(base, s)->handle = 0;
  Call(&vel_BUStream_BUStream_dtor, ctx, base, s);
}

KILN_GUEST_FUNCTION(vel_BUFileStream_DeletingDtor, 0x820B9268) {
  uint32_t s = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_BUFileStream_BUFileStream_dtor, ctx, base, s);
  if ((flags & 1) && s != 0) Call(&vel_MMMemoryMgr_FreeArray, ctx, base, s);
  ctx.r3.u64 = s;
}

// The completion routine of every request: (error, bytes, request record).
KILN_GUEST_FUNCTION(vel_BUFileStream_IoCompletion, 0x82308198) {
  uint32_t error = ctx.r3.u32, bytes = ctx.r4.u32, record = ctx.r5.u32;
  uint32_t s = Load<uint32_t>(base, record + offsetof(BUFileRequest, context));
  Call(&vel_BUFileStream_OnRequestDone, ctx, base, s, error, bytes, record);
}

// (stream, error, bytes, record): marks the half idle or failed; the first
// read after opening sets up the window.
KILN_GUEST_FUNCTION(vel_BUFileStream_OnRequestDone, 0x82308110) {
  uint32_t s = ctx.r3.u32, error = ctx.r4.u32, record = ctx.r6.u32;
  BUFileStream* f = F(base, s);
  uint32_t h = record == s + offsetof(BUFileStream, request) + sizeof(BUFileRequest) ? 1u : 0u;
  if (error != 0) {
    f->requestState[h] = kFailed;
    f->base.failed = 1;
    return;
  }
  if (f->base.window == 0) {
    f->base.window = static_cast<uint32_t>(f->half[f->halfIndex]);
    f->base.end = f->base.size < kHalfSize ? static_cast<uint32_t>(f->base.size) : kHalfSize;
  }
  f->requestState[h] = kIdle;
}

namespace {
const kiln::ImageClassSlot kFileStreamSlots[] = {{nullptr, 0},
                                                 {nullptr, 0},
                                                 {&vel_BUFileStream_UpdateBuf, 0},
                                                 {&vel_BUFileStream_FlushBuf, 0},
                                                 {&vel_BUFileStream_SetPos, 0},
                                                 {nullptr, 0},
                                                 {nullptr, 0},
                                                 {&vel_BUStream_ReadNotInline, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("BUFileStream", kFileStreamTable, kFileStreamSlots);
