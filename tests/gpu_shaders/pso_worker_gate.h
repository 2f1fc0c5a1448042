// A build function for the precache workers that tests can hold shut: it
// waits while the gate is closed and records the keys it was given in order.
// With one worker (two physical cores) builds run in queue order.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_records.h"

namespace tavel::test {

inline std::atomic<bool> g_psoGateOpen{true};
inline std::mutex g_psoBuiltMutex;
inline std::vector<uint64_t> g_psoBuilt;
inline std::vector<vel::gpu::PipelineState> g_psoBuiltStates;

inline uint32_t GatedPsoBuild(vel::gpu::VideoState&, const vel::gpu::PsoRecord& record, vel::gpu::PsoSource) {
  while (!g_psoGateOpen.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard lock(g_psoBuiltMutex);
  g_psoBuilt.push_back(record.state.vsHash);
  g_psoBuiltStates.push_back(record.state);
  return vel::gpu::kPsoBuilt;
}

inline vel::gpu::PsoRecord GateRecord(uint64_t vsHash) {
  vel::gpu::PsoRecord r;
  vel::gpu::InitPsoRecord(r);
  r.state.vsHash = vsHash;
  r.state.sampleCount = 1;
  return r;
}

// A fresh pool with one worker building through the gate.
inline void UseGatedPsoWorkers() {
  g_psoGateOpen = true;  // a worker held at the gate must finish before the reset joins it
  vel::gpu::ResetPsoPrecacheForTesting();
  vel::gpu::SetPsoBuildFunctionForTesting(&GatedPsoBuild);
  vel::gpu::SetPsoCoreCountForTesting(2);
  std::lock_guard lock(g_psoBuiltMutex);
  g_psoBuilt.clear();
  g_psoBuiltStates.clear();
}

inline void ReleaseGatedPsoWorkers() {
  g_psoGateOpen = true;
  vel::gpu::ResetPsoPrecacheForTesting();
  vel::gpu::SetPsoBuildFunctionForTesting(nullptr);
  vel::gpu::SetPsoCoreCountForTesting(0);
}

// Holds the single worker inside the build of key 0xF00; true once it is there.
inline bool BlockPsoWorker() {
  g_psoGateOpen = false;
  if (!vel::gpu::PsoPrecacheEnqueue(GateRecord(0xF00), vel::gpu::PsoSource::kCompiledIn, vel::gpu::PsoLane::kRecorded,
                                    nullptr))
    return false;
  for (int i = 0; i < 2000 && vel::gpu::PsoPrecacheGetStats().pendingRecorded != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return vel::gpu::PsoPrecacheGetStats().pendingRecorded == 0;
}

inline void WaitPsoToken(const vel::gpu::CompileTokenRef& token) {
  for (int i = 0; i < 5000 && token && token->pending.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline std::vector<vel::gpu::PipelineState> GatedPsoBuiltStates() {
  std::lock_guard lock(g_psoBuiltMutex);
  return g_psoBuiltStates;
}

// Opens the gate and waits until the workers have built n keys in all.
inline void DrainPsoWorkers(uint32_t n) {
  g_psoGateOpen = true;
  for (int i = 0; i < 5000 && vel::gpu::PsoPrecacheGetStats().built < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline std::vector<uint64_t> GatedPsoBuilt() {
  std::lock_guard lock(g_psoBuiltMutex);
  return g_psoBuilt;
}

}  // namespace tavel::test
