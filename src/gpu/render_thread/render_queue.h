// The render ring's shared queue record (producers and the worker).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gpu/render_thread/render_ring.h"

namespace vel::gpu {

struct VideoState;

struct alignas(64) RenderQueue {
  RenderCommand* slots = nullptr;
  alignas(64) std::atomic<uint64_t> consumed{0};
  alignas(64) std::atomic<uint64_t> published{0};
  alignas(64) std::atomic<uint64_t> presented{0};
  alignas(64) std::atomic<bool> workerIdle{false};
  std::atomic<bool> producerWaiting{false};
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  alignas(64) std::mutex producerMutex;
  std::mutex mutex;
  std::condition_variable workAvailable;
  std::condition_variable spaceAvailable;
  std::condition_variable presentDone;
  // Producer side, touched with producerMutex held.
  uint64_t nextSequence = 1;
  uint64_t committed = 0;
  uint64_t lastPublished = 0;
  uint64_t consumedCache = 0;
  // Start and join (lifeMutex).
  std::mutex lifeMutex;
  std::thread worker;
};

// Made on first use, never destroyed: the worker may outlive every static.
RenderQueue& Queue();
// The worker's body.
void RenderWorkerMain(RenderQueue& q, VideoState& video);

}  // namespace vel::gpu
