// The renderer's shutdown over a given state object (the facade's
// Video::BeginShutdown and Video::Shutdown run it on the one state object).
#pragma once

#include <cstdint>

namespace vel::gpu {

struct VideoState;

// How long the drain waits for the render thread and the video mutex.
constexpr int64_t kShutdownDrainBudgetNs = 1'500'000'000;

void BeginShutdownOn(VideoState& video);
void ShutdownOn(VideoState& video);

}  // namespace vel::gpu
