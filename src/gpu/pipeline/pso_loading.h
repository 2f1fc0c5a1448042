// Boot precache, package loads and loading screens: which recorded pipelines
// are queued when, how long a package is reported as loading while its
// pipelines build (at most 60 s), and the periodic statistics line.
//
// The package marks (last package loaded, last level package, whether a
// blocking loading screen is up) are atomics: package hooks write them on
// guest threads while the render thread and the workers read them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vel::gpu {

struct PsoLoadingMarks {
  std::atomic<uint32_t> lastPackage{0};
  std::atomic<uint32_t> levelPackage{0};
  std::atomic<bool> inScreen{false};
};

PsoLoadingMarks& psoLoadingMarks();

inline constexpr uint32_t kLevelKnownRows = 32;
inline constexpr double kPackageHoldLimitMs = 60000.0;
inline constexpr uint64_t kPsoStatsFrames = 600;

// Boot: configure capture, start the workers, route compiled-in then local rows.
void PsoCachePrecache();
void PsoCacheOnPackageLoad(uint32_t package, bool isLevel);
// True while the package must still be reported as loading.
bool PsoCacheHoldPackage(uint32_t package);
void PsoCacheSetLoadingScreen(bool up);
bool PsoCacheInLoadingScreen();
bool PsoCacheWaitsAllowed();
bool PsoCacheLevelKnown();
// Capture flush every call; statistics at most once per 600 frames unless
// final; the template usage file on the final call.
void PsoCacheFlushIfDirty(bool final);

// Tests: the clock of the package holds (steady milliseconds; null: the
// steady clock), and a fresh loading state.
using PsoLoadingClock = double (*)();
void SetPsoLoadingClockForTesting(PsoLoadingClock clock);
void ResetPsoLoadingForTesting();

}  // namespace vel::gpu
