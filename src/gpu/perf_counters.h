// The renderer's block of timings and counts, and the stack scope that times
// a piece of work into one of its millisecond fields.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace vel::gpu {

// Milliseconds per CPU counter tick; 0 until calibrated. Atomic: every
// thread that times work may be the first to store it.
extern std::atomic<double> g_perf_ms_per_tick;
// Calibrates once (steady clock against the counter over 2 ms), stores the
// result in g_perf_ms_per_tick and returns it.
double PerfMsPerTickSlow();

// The CPU's free-running counter: the time-stamp counter on x86-64, the
// virtual counter on Arm.
inline uint64_t ReadCpuCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#elif defined(__aarch64__)
  uint64_t value;
  asm volatile("mrs %0, cntvct_el0" : "=r"(value));
  return value;
#else
#error "no CPU counter for this processor"
#endif
}

struct GpuCategoryTime {
  double ms = 0;
  uint32_t draws = 0;
};

struct PerfCounters {
  double drawMs = 0, resolveMs = 0, uploadMs = 0, linkMs = 0, psoMs = 0, vtxCopyMs = 0, idxOutsideMs = 0,
         constBindMs = 0, setupMs = 0, psoLookupMs = 0, streamsMs = 0, constMs = 0, recordMs = 0, constFloatMs = 0,
         recordStateMs = 0, recordVbindMs = 0, guestD3dMs = 0;
  uint32_t guestD3dCalls = 0;
  double captureMs = 0, presentWaitMs = 0, workerIdleMs = 0;
  uint32_t idxCacheHits = 0, idxCacheMisses = 0, idxCacheEvictions = 0;
  uint32_t vtxCacheHits = 0, vtxCacheMisses = 0;
  uint32_t vramA = 0, vramB = 0;
  uint32_t constFileHits = 0, maskFast = 0, maskMiss = 0;
  uint32_t psoHot = 0, psoMemo = 0;
  uint32_t vbBindsB = 0, vbBindsA = 0, vbSingleStream = 0;
  uint32_t targetMemo = 0;
  uint32_t sortedA = 0, sortedB = 0;
  uint32_t targetMemoMissG = 0, targetMemoMissW = 0, targetMemoMissS = 0;
  uint32_t ibBindsB = 0, ibBindsA = 0;
  uint32_t fbReuse = 0;
  uint32_t texHitB = 0, texHitA = 0;
  uint32_t psoBinds = 0;
  uint32_t viewportSets = 0, scissorSets = 0;
  uint32_t psoBindHits = 0;
  uint32_t stateSets = 0;
  // A: textures barriered, B: barrier calls.
  uint32_t barriersA = 0, barriersB = 0;
  double acquireMs = 0, submitMs = 0, fenceMs = 0;
  double wallMs = 0;
  double blitMs = 0, houseMs = 0;
  double targetMs = 0;
  double paceMs = 0;
  uint32_t draws = 0, resolves = 0, texturesUploaded = 0, links = 0, pipelinesCreated = 0;
  uint32_t frames = 0;
  uint32_t uploadsNew = 0, uploadsMadeAgain = 0, uploadsChangedMemory = 0, uploadsReloaded = 0;
  uint64_t uploadBlocks = 0;
  double mipChainMs = 0;
  uint32_t worstFrameUploads = 0;
  double worstFrameUploadMs = 0;
  uint32_t loaderLeadUnder50 = 0, loaderLead50to250 = 0, loaderLead250to1000 = 0, loaderLeadOver1000 = 0,
           notAnnounced = 0;
  uint32_t mirrorsFreedByGame = 0;
  uint32_t preloaded = 0;
  uint32_t headersCleared = 0;
  uint32_t resolveCopies = 0;
  uint32_t noopDraws = 0;
  uint32_t twinTransfers = 0;
  uint32_t resolvesHanded = 0, resolvesNoop = 0, resolvesRefresh = 0;
  uint32_t aliasDeferred = 0, aliasCopied = 0;
  uint32_t newHostTextures = 0, newViews = 0, newFramebuffers = 0, parked = 0;
  uint32_t newSurfaceTextures = 0, newMirrorTextures = 0, newGuestTextures = 0, recycledTextures = 0;
  uint32_t liveTextures = 0, liveSurfaces = 0;
  uint32_t evictedMirrors = 0;
  uint32_t poolTextures = 0;
  double aliasScanMs = 0, msaaScanMs = 0;
  double resolveMirrorMs = 0, resolveFbMs = 0, resolveBindMs = 0;
  uint64_t vtxBytes = 0, idxBytes = 0, constBytes = 0;
  uint32_t deadResolves = 0;
  double gpuMs = 0;
  uint32_t gpuFramesCollected = 0;
  std::map<uint32_t, GpuCategoryTime> gpuByCategory;
  uint64_t lastFrameTime = 0;
};

// Times the work of its lifetime into one millisecond field; a null field
// makes it inactive.
class PerfScope {
 public:
  explicit PerfScope(double* accumulator)
      : accumulator_(accumulator), start_(accumulator ? ReadCpuCounter() : 0), inactive_(accumulator == nullptr) {}
  ~PerfScope() {
    if (inactive_) return;
    double ms_per_tick = g_perf_ms_per_tick.load(std::memory_order_relaxed);
    if (!(ms_per_tick > 0)) ms_per_tick = PerfMsPerTickSlow();
    *accumulator_ = std::fma(static_cast<double>(ReadCpuCounter() - start_), ms_per_tick, *accumulator_);
  }
  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  double* accumulator_;
  uint64_t start_;
  bool inactive_;
};

// Calibration over injected sources (tests): reads clock_ns (steady
// nanoseconds) until 2 ms have passed between two counter reads.
double CalibrateMsPerTick(uint64_t (*counter)(), int64_t (*clock_ns)());

}  // namespace vel::gpu
