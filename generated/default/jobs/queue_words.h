// Guest addresses of the main object's shared words, for the atomic access
// the queue's threads use on them (vel::mem::AtomicLoad32 and friends).
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobs/job_queue.h"

namespace vel::jobs::words {
inline constexpr uint32_t At(size_t offset) { return kMainObject + static_cast<uint32_t>(offset); }

inline constexpr uint32_t kWorkers = At(offsetof(EngineMainObject, workers));
inline constexpr uint32_t kWorkerCount = At(offsetof(EngineMainObject, workerCount));
inline constexpr uint32_t kState = At(offsetof(EngineMainObject, state));
inline constexpr uint32_t kActiveWorkers = At(offsetof(EngineMainObject, activeWorkers));
inline constexpr uint32_t kGeneration = At(offsetof(EngineMainObject, generation));
inline constexpr uint32_t kPublishedSource = At(offsetof(EngineMainObject, publishedSource));
inline constexpr uint32_t kSemaphoreRecord = At(offsetof(EngineMainObject, semaphore));
inline constexpr uint32_t kCompletionEvent = At(offsetof(EngineMainObject, completionEvent));
inline constexpr uint32_t kMainThreadId = At(offsetof(EngineMainObject, mainThreadId));
inline constexpr uint32_t kBatchSizeWord = At(offsetof(EngineMainObject, batchSize));

inline constexpr uint32_t WriteCounter(uint32_t ring) { return At(offsetof(EngineMainObject, writeCounters)) + 4 * ring; }
inline constexpr uint32_t ReadCounter(uint32_t ring) { return At(offsetof(EngineMainObject, readCounters)) + 4 * ring; }
inline constexpr uint32_t Ring(uint32_t ring) { return At(offsetof(EngineMainObject, rings)) + 24 * ring; }
}  // namespace vel::jobs::words
