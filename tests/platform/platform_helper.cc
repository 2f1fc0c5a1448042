// Helper program of the platform tests.
//
//   hold-lock         takes the instance lock; prints "acquired" and waits to
//                     be killed, or prints "busy" and exits with 1.
//   restart RECORD …  takes the lock and restarts itself (RelaunchSelf). The
//                     new copy (PLATFORM_HELPER_COPY set) takes the lock and
//                     writes to RECORD, NUL-separated: its working folder,
//                     "1" or "0" for the lock, and its arguments. The first
//                     copy stays alive until RECORD exists, so the new copy
//                     takes the lock while the old one still runs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace {

int HoldLock() {
  if (!vel::platform::AcquireInstanceLock()) {
    std::puts("busy");
    return 1;
  }
  std::puts("acquired");
  std::fflush(stdout);
  for (;;) pause();
}

int Restart(int argc, char** argv) {
  const std::filesystem::path record = argv[2];
  if (!std::getenv("PLATFORM_HELPER_COPY")) {
    setenv("PLATFORM_HELPER_COPY", "1", 1);
    if (!vel::platform::AcquireInstanceLock()) return 3;
    if (!vel::platform::RelaunchSelf()) return 2;
    for (int i = 0; i < 400 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::filesystem::exists(record) ? 0 : 4;
  }
  const bool locked = vel::platform::AcquireInstanceLock();
  const std::filesystem::path temp = record.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    out << std::filesystem::current_path().string() << '\0' << (locked ? "1" : "0") << '\0';
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
  }
  std::filesystem::rename(temp, record);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold-lock") return HoldLock();
  if (mode == "restart" && argc > 2) return Restart(argc, argv);
  std::fprintf(stderr, "usage: %s hold-lock | restart RECORD [args]\n", argv[0]);
  return 64;
}
