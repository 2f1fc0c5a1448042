// Pipeline precache workers: a small pool of threads that build pipelines
// from records ahead of the draws that need them. Work goes into three
// lanes by urgency, each key is built at most once (the known table keeps
// every key ever offered), and holders of a compile token learn when the
// work they queued is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "gpu/pipeline/pipeline_cache.h"

namespace vel::gpu {

struct VideoState;
struct PsoRecord;

// Urgency of a work item; workers take from the lowest non-empty lane.
enum class PsoLane : uint8_t { kRecorded = 0, kPrio = 1, kBg = 2 };
inline constexpr uint32_t kPsoLaneCount = 3;

// Items queued under the token and not yet finished or dropped.
struct CompileToken {
  std::atomic<uint32_t> pending{0};
};
using CompileTokenRef = std::shared_ptr<CompileToken>;

struct PsoPrecacheStats {
  uint32_t queuedTotal = 0;
  uint32_t built = 0, existing = 0, skipped = 0, failed = 0;
  uint32_t pendingRecorded = 0, pendingPrio = 0, pendingBg = 0;
  uint32_t workerCount = 0;
};

// Workers for a machine: 1 below 4 physical cores, else cores - 2, at most 8.
uint32_t PsoWorkerCountFor(uint32_t physicalCores);

void PsoPrecacheStart();
// Drops all queued work (releasing its tokens) and joins the workers; every
// later enqueue is refused.
void PsoPrecacheStop();
// True when queued. A key already built, or queued on the same or a more
// urgent lane, is refused without touching any token.
bool PsoPrecacheEnqueue(const PsoRecord& record, PsoSource source, PsoLane lane, CompileTokenRef token);

// The loading screen's token: lane 0 and 1 work queued while it is open counts in it.
void PsoPrecacheSetLoading(bool loading);
CompileTokenRef PsoPrecacheScreenToken();

// The calling thread's load token.
void PsoPrecacheBeginLoad();
CompileTokenRef PsoPrecacheCurrentToken();
bool PsoPrecacheWaitLoad(uint32_t milliseconds);
void PsoPrecacheEndLoad();

// Whether the key hash was ever offered; when so and source is given, the
// source now stored for it.
bool PsoPrecacheKnown(uint64_t hash, PsoSource* source);
PsoPrecacheStats PsoPrecacheGetStats();

// Tests: enter a key as offered on the background lane without queuing it.
void PsoPrecacheRemember(uint64_t hash, PsoSource source);
// Tests: the build the workers run (null: BuildPipelineFromRecord), the core
// count the start uses (0: the machine's), and a fresh, unstarted pool.
using PsoBuildFunction = uint32_t (*)(VideoState& video, const PsoRecord& record, PsoSource source);
void SetPsoBuildFunctionForTesting(PsoBuildFunction build);
void SetPsoCoreCountForTesting(uint32_t cores);
void ResetPsoPrecacheForTesting();

}  // namespace vel::gpu
