// The real-time scheduling class for the two frame-critical threads and the
// physical core count. On Linux the class is the deadline policy: 5 ms of
// run time within 12 ms of every 16.67 ms period.
#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "gpu/diag.h"
#include "kiln/logging.h"

namespace vel::gpu {

thread_local bool g_thread_sleeps_precisely = false;

namespace {

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

// The kernel's sched_attr record (its first 48 bytes).
struct ThreadClassSchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
};

int SystemRealtimeCall(const RealtimeRequest& request) {
#ifdef SYS_sched_setattr
  ThreadClassSchedAttr attr{};
  attr.size = sizeof(attr);
  attr.sched_policy = SCHED_DEADLINE;
  attr.sched_runtime = request.computation_ns;
  attr.sched_deadline = request.constraint_ns;
  attr.sched_period = request.period_ns;
  if (syscall(SYS_sched_setattr, 0, &attr, 0) == 0) return 0;
  return errno != 0 ? errno : -1;
#else
  (void)request;
  return ENOSYS;
#endif
}

std::atomic<int (*)(const RealtimeRequest&)> g_realtime_call{&SystemRealtimeCall};

// Distinct (package, core) pairs of the CPU topology; 0 when unreadable.
uint32_t TopologyCoreCount() {
  DIR* dir = opendir("/sys/devices/system/cpu");
  if (!dir) return 0;
  std::set<std::pair<long, long>> cores;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    const std::string base = "/sys/devices/system/cpu/" + name + "/topology/";
    long package = -1, core = -1;
    if (FILE* f = std::fopen((base + "physical_package_id").c_str(), "r")) {
      if (std::fscanf(f, "%ld", &package) != 1) package = -1;
      std::fclose(f);
    }
    if (FILE* f = std::fopen((base + "core_id").c_str(), "r")) {
      if (std::fscanf(f, "%ld", &core) != 1) core = -1;
      std::fclose(f);
    }
    if (core >= 0) cores.emplace(package, core);
  }
  closedir(dir);
  return static_cast<uint32_t>(cores.size());
}

}  // namespace

void SetRealtimeCallForTesting(int (*call)(const RealtimeRequest&)) {
  g_realtime_call.store(call ? call : &SystemRealtimeCall);
}

bool PinThreadToPhysicalCore(uint32_t /*index*/, const char* name) {
  const RealtimeRequest request{16'666'666, 5'000'000, 12'000'000};
  const int result = g_realtime_call.load()(request);
  if (result != 0) {
    KILN_LOG_WARN(vel, "[gpu] {}: the realtime scheduling class was refused ({}); its sleeps will run late", name,
                  result);
    return false;
  }
  g_thread_sleeps_precisely = true;
  KILN_LOG_INFO(vel, "[gpu] {} takes the realtime scheduling class (5 ms of every 16.7, pre-emptible)", name);
  return true;
}

bool ThreadSleepsPrecisely() { return g_thread_sleeps_precisely; }

uint32_t PhysicalCoresFrom(uint32_t topology_cores, uint32_t logical_cores) {
  if (topology_cores > 0) return topology_cores;
  const uint32_t n = logical_cores == 0 ? 1 : logical_cores;
  const uint32_t half = (n + 1) / 2;
  return half < 1 ? 1 : half;
}

uint32_t PhysicalCoreCount() {
  static const uint32_t count = PhysicalCoresFrom(TopologyCoreCount(), std::thread::hardware_concurrency());
  return count;
}

}  // namespace vel::gpu
