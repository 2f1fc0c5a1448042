// The precache pool: lanes of work items, the worker threads, the known-key
// table and the loading-screen token. Three mutexes (pool, known table,
// screen token), never held together; builds run outside all of them.
#include "gpu/pipeline/pso_precache.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gpu/diag.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

namespace {

struct PrecacheItem {
  PsoRecord record;
  PsoSource source;
  PsoLane lane;
  uint64_t hash;
  CompileTokenRef token;
  CompileTokenRef screenToken;
};

struct KnownEntry {
  PsoSource source;
  PsoLane lane;
  bool built;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<PrecacheItem>> lanes[kPsoLaneCount];
  std::vector<std::thread> workers;
  bool started = false;
  bool stopping = false;

  std::mutex screenMutex;
  CompileTokenRef screenToken;

  std::mutex knownMutex;
  std::unordered_map<uint64_t, KnownEntry> known;

  std::atomic<uint32_t> queuedTotal{0};
  std::atomic<uint32_t> results[4] = {};

  ~Pool() { PoolStop(); }
  void PoolStop();
};

std::atomic<PsoBuildFunction> g_psoBuild{nullptr};
std::atomic<uint32_t> g_psoCoresForTesting{0};
thread_local CompileTokenRef t_loadToken;

std::unique_ptr<Pool>& poolHolder() {
  static std::unique_ptr<Pool> holder = std::make_unique<Pool>();
  return holder;
}

Pool& pool() { return *poolHolder(); }

void ReleaseTokens(const PrecacheItem& item) {
  if (item.token) item.token->pending.fetch_sub(1, std::memory_order_acq_rel);
  if (item.screenToken) item.screenToken->pending.fetch_sub(1, std::memory_order_acq_rel);
}

void WorkerLoop(Pool& p) {
  for (;;) {
    std::unique_ptr<PrecacheItem> item;
    {
      std::unique_lock lock(p.mutex);
      p.wake.wait(lock, [&] {
        return p.stopping || !p.lanes[0].empty() || !p.lanes[1].empty() || !p.lanes[2].empty();
      });
      for (auto& lane : p.lanes) {
        if (lane.empty()) continue;
        item = std::move(lane.front());
        lane.pop_front();
        break;
      }
      if (!item) return;  // stopping with every lane empty
    }
    bool superseded = false;
    {
      std::lock_guard lock(p.knownMutex);
      auto it = p.known.find(item->hash);
      if (it != p.known.end() && it->second.lane != item->lane) {
        superseded = true;
      } else if (it != p.known.end()) {
        // Marked before building: a later offer of the key is refused
        // whatever this build's outcome.
        it->second.built = true;
      }
    }
    if (!superseded) {
      PsoBuildFunction build = g_psoBuild.load(std::memory_order_acquire);
      const uint32_t r = build ? build(state(), item->record, item->source)
                               : BuildPipelineFromRecord(state(), item->record, item->source);
      if (r <= kPsoFailed) p.results[r].fetch_add(1, std::memory_order_relaxed);
    }
    ReleaseTokens(*item);
  }
}

void Pool::PoolStop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex);
    if (!started) return;
    stopping = true;
    for (auto& lane : lanes) {
      for (const auto& item : lane) ReleaseTokens(*item);
      lane.clear();
    }
    threads.swap(workers);
  }
  wake.notify_all();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  std::lock_guard lock(mutex);
  started = false;
}

}  // namespace

uint32_t PsoWorkerCountFor(uint32_t physicalCores) {
  const uint32_t n = physicalCores < 4 ? 1 : physicalCores - 2;
  return std::min<uint32_t>(n, 8);
}

void PsoPrecacheStart() {
  Pool& p = pool();
  uint32_t n = 0, cores = 0;
  {
    std::lock_guard lock(p.mutex);
    if (p.started) return;
    p.started = true;
    const uint32_t forced = g_psoCoresForTesting.load(std::memory_order_relaxed);
    cores = forced ? forced : PhysicalCoreCount();
    n = PsoWorkerCountFor(cores);
    // Workers started after a stop find the stopping flag and end at once.
    for (uint32_t i = 0; i < n; ++i) p.workers.emplace_back(WorkerLoop, std::ref(p));
  }
  KILN_LOG_INFO(vel, "[pso] {} pipeline worker thread(s) for {} physical cores", n, cores);
}

void PsoPrecacheStop() { pool().PoolStop(); }

bool PsoPrecacheEnqueue(const PsoRecord& record, PsoSource source, PsoLane lane, CompileTokenRef token) {
  Pool& p = pool();
  const uint64_t hash = HashPipelineState(record.state);
  {
    std::lock_guard lock(p.knownMutex);
    auto [it, inserted] = p.known.try_emplace(hash, KnownEntry{source, lane, false});
    if (!inserted) {
      if (it->second.built || uint8_t(lane) >= uint8_t(it->second.lane)) return false;
      it->second.lane = lane;  // promoted: the older item is dropped when a worker reaches it
      it->second.source = source;
    }
  }
  PsoPrecacheStart();
  CompileTokenRef screen = lane == PsoLane::kBg ? nullptr : PsoPrecacheScreenToken();
  if (token) token->pending.fetch_add(1, std::memory_order_acq_rel);
  if (screen) screen->pending.fetch_add(1, std::memory_order_acq_rel);
  auto item = std::make_unique<PrecacheItem>();
  std::memcpy(&item->record, &record, sizeof(PsoRecord));
  item->source = source;
  item->lane = lane;
  item->hash = hash;
  item->token = std::move(token);
  item->screenToken = std::move(screen);
  {
    std::lock_guard lock(p.mutex);
    if (p.stopping) {
      ReleaseTokens(*item);
      return false;
    }
    p.lanes[uint8_t(lane)].push_back(std::move(item));
  }
  p.queuedTotal.fetch_add(1, std::memory_order_relaxed);
  p.wake.notify_one();
  return true;
}

void PsoPrecacheSetLoading(bool loading) {
  Pool& p = pool();
  std::lock_guard lock(p.screenMutex);
  p.screenToken = loading ? std::make_shared<CompileToken>() : nullptr;
}

CompileTokenRef PsoPrecacheScreenToken() {
  Pool& p = pool();
  std::lock_guard lock(p.screenMutex);
  return p.screenToken;
}

void PsoPrecacheBeginLoad() { t_loadToken = std::make_shared<CompileToken>(); }
CompileTokenRef PsoPrecacheCurrentToken() { return t_loadToken; }
void PsoPrecacheEndLoad() { t_loadToken.reset(); }

bool PsoPrecacheWaitLoad(uint32_t milliseconds) {
  if (!t_loadToken) return true;
  const auto start = std::chrono::steady_clock::now();
  while (t_loadToken->pending.load(std::memory_order_acquire) != 0) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool PsoPrecacheKnown(uint64_t hash, PsoSource* source) {
  Pool& p = pool();
  std::lock_guard lock(p.knownMutex);
  auto it = p.known.find(hash);
  if (it == p.known.end()) return false;
  if (source) *source = it->second.source;
  return true;
}

PsoPrecacheStats PsoPrecacheGetStats() {
  Pool& p = pool();
  PsoPrecacheStats s;
  s.queuedTotal = p.queuedTotal.load(std::memory_order_relaxed);
  s.built = p.results[kPsoBuilt].load(std::memory_order_relaxed);
  s.existing = p.results[kPsoExisting].load(std::memory_order_relaxed);
  s.skipped = p.results[kPsoSkipped].load(std::memory_order_relaxed);
  s.failed = p.results[kPsoFailed].load(std::memory_order_relaxed);
  std::lock_guard lock(p.mutex);
  s.pendingRecorded = uint32_t(p.lanes[0].size());
  s.pendingPrio = uint32_t(p.lanes[1].size());
  s.pendingBg = uint32_t(p.lanes[2].size());
  s.workerCount = uint32_t(p.workers.size());
  return s;
}

void PsoPrecacheRemember(uint64_t hash, PsoSource source) {
  Pool& p = pool();
  std::lock_guard lock(p.knownMutex);
  p.known.try_emplace(hash, KnownEntry{source, PsoLane::kBg, false});
}

void SetPsoBuildFunctionForTesting(PsoBuildFunction build) { g_psoBuild.store(build, std::memory_order_release); }
void SetPsoCoreCountForTesting(uint32_t cores) { g_psoCoresForTesting.store(cores, std::memory_order_relaxed); }

void ResetPsoPrecacheForTesting() {
  poolHolder()->PoolStop();
  poolHolder() = std::make_unique<Pool>();
}

}  // namespace vel::gpu
