// The engine's background IMA ADPCM decode worker: jobs linked into a queue
// under an engine lock, a counting semaphore that wakes the worker's thread,
// and the thread that decodes one job after another and marks it done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "base/thread.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// The worker's thread object: BUThreadImp without its user word.
using AudioDecodeThread = BUThreadHead;

struct AudioDecodeWorker {
  vel::be<uint32_t> semaphore;
  vel::be<uint32_t> pending;  // signals not yet consumed (atomic only)
  BURecursiveLock lock;
  vel::be<uint32_t> lastJob;  // 0 when the queue is empty
  vel::be<uint32_t> firstJob;
  AudioDecodeThread thread;
};
static_assert(sizeof(AudioDecodeWorker) == 60);
static_assert(offsetof(AudioDecodeWorker, lock) == 8);
static_assert(offsetof(AudioDecodeWorker, lastJob) == 28);
static_assert(offsetof(AudioDecodeWorker, firstJob) == 32);
static_assert(offsetof(AudioDecodeWorker, thread) == 36);
static_assert(offsetof(AudioDecodeWorker, thread) + offsetof(AudioDecodeThread, handle) == 52);

struct AudioDecodeJob {
  vel::be<uint32_t> input;   // ADPCM bytes
  vel::be<uint32_t> output;  // 16-bit big-endian samples
  vel::be<uint32_t> count;   // samples for one channel, input bytes for two
  vel::be<int16_t> predictor[2];
  vel::be<uint16_t> channels;  // 1: one channel; anything else: two
  vel::be<uint16_t> flags;     // bit 0: decoded
  vel::be<uint32_t> next;      // toward the last job
  vel::be<uint32_t> previous;
};
static_assert(sizeof(AudioDecodeJob) == 28);
static_assert(offsetof(AudioDecodeJob, predictor) == 12);
static_assert(offsetof(AudioDecodeJob, channels) == 16);
static_assert(offsetof(AudioDecodeJob, flags) == 18);
static_assert(offsetof(AudioDecodeJob, next) == 20);
static_assert(offsetof(AudioDecodeJob, previous) == 24);

namespace vel::audio_decode {
inline constexpr uint32_t kWorkerWord = 0x823A9AF8u;
inline constexpr uint32_t kWorkerClass = 0x8202C600u;
inline constexpr uint32_t kWorkerName = 0x8202C5ECu;
inline constexpr uint32_t kJobDone = 1;
}  // namespace vel::audio_decode

KILN_GUEST_DECLARE(AudioDecodeWorker_Create);             // (worker)
KILN_GUEST_DECLARE(AudioDecodeWorker_Start);              // (worker)
KILN_GUEST_DECLARE(AudioDecodeWorker_GetThreadHandle);    // (worker) -> handle
KILN_GUEST_DECLARE(AudioDecodeWorker_Proc);               // (thread object) -> 0
KILN_GUEST_DECLARE(AudioDecodeWorker_DecodeNext);         // (worker) -> 1 while jobs remain
KILN_GUEST_DECLARE(AudioDecodeWorker_Shutdown);           // (worker)
KILN_GUEST_DECLARE(AudioDecodeWorker_ThreadDeletingDtor); // (thread object, flags)
