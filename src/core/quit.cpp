#include "core/quit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kiln/logging.h"
#include "platform/process.h"

namespace vel {
namespace {

std::atomic<bool> g_quitting{false};
std::atomic<const char*> g_phase{"start"};
std::atomic<void (*)()> g_renderer_shutdown{nullptr};
std::atomic<bool (*)()> g_relaunch{&vel::platform::RelaunchSelf};

[[noreturn]] void EndProcess(int code) {
  kiln::FlushLogging();
  std::_Exit(code);
}

[[noreturn]] void ParkForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

[[noreturn]] void EndAfterParking(int code, bool relaunch) {
  if (g_quitting.exchange(true)) ParkForever();  // another thread is quitting
  KILN_LOG_INFO(vel, "[quit] shutting down");
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::nanoseconds(3'000'000'000));
    KILN_LOG_WARN(vel, "[quit] stalled in '{}' after {} ms; terminating anyway",
                  g_phase.load(std::memory_order_relaxed), 3000);
    EndProcess(code);
  }).detach();

  g_phase.store("renderer", std::memory_order_relaxed);
  if (auto shutdown = g_renderer_shutdown.load()) shutdown();

  if (relaunch) {
    g_phase.store("relaunch", std::memory_order_relaxed);
    if (!g_relaunch.load()()) {
      KILN_LOG_WARN(vel, "[quit] the restart could not start a new copy; quitting instead");
    }
  }
  g_phase.store("exit", std::memory_order_relaxed);
  EndProcess(code);
}

}  // namespace

void QuitProcess(int code) { EndAfterParking(code, false); }

void RestartProcess() {
  KILN_LOG_INFO(vel, "[quit] restarting");
  EndAfterParking(0, true);
}

namespace quit {
void SetRendererShutdown(void (*shutdown)()) { g_renderer_shutdown.store(shutdown); }
void SetRelaunch(bool (*relaunch)()) { g_relaunch.store(relaunch); }
}  // namespace quit

}  // namespace vel

extern "C" {
__attribute__((visibility("default"))) void vel_quit_process(int code) { vel::QuitProcess(code); }
__attribute__((visibility("default"))) void vel_restart_process() { vel::RestartProcess(); }
}
