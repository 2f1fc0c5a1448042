// The ADPCM decode worker: a job posted the documented way is decoded on the
// worker's thread exactly as the decoder decodes it directly; shutdown with
// an empty queue wakes and joins the thread.
#include <chrono>
#include <thread>

#include "audio_decode/decode_worker.h"
#include "audio_decode/ima_adpcm.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "stream_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

TEST_F(StreamTest, DecodeWorkerDecodesPostedJobsAndShutsDown) {
  uint32_t worker = Alloc(sizeof(AudioDecodeWorker));
  EXPECT_EQ(Call<uint32_t>(&AudioDecodeWorker_Create, worker), worker);
  auto* w = vel::mem::at<AudioDecodeWorker>(worker);
  EXPECT_EQ(uint32_t(w->thread.classTable), vel::audio_decode::kWorkerClass);
  EXPECT_EQ(uint32_t(w->thread.threadId), 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(w->lock.spinCount), 4000u);
  Store<uint32_t>(vel::audio_decode::kWorkerWord, worker);
  Call(&AudioDecodeWorker_Start, worker);
  EXPECT_NE(Call<uint32_t>(&AudioDecodeWorker_GetThreadHandle, worker), 0u);

  // Two jobs: one channel (odd count) and two channels.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(uint8_t(i * 37 + 5));
  uint32_t in = Alloc(64);
  StoreBytes(in, bytes);
  uint32_t out[2] = {Alloc(256), Alloc(256)}, jobs[2] = {Alloc(28), Alloc(28)};
  uint32_t counts[2] = {101, 64};
  for (int k = 0; k < 2; ++k) {
    auto* j = vel::mem::at<AudioDecodeJob>(jobs[k]);
    j->input = in;
    j->output = out[k];
    j->count = counts[k];
    j->predictor[0] = int16_t(-100 * (k + 1));
    j->predictor[1] = 300;
    j->channels = uint16_t(k + 1);
  }
  // The poster: append under the queue lock, then one signal and the count.
  vel::base::Lock(ctx(), base(), worker + 8);
  for (uint32_t job : jobs) {
    auto* j = vel::mem::at<AudioDecodeJob>(job);
    j->previous = w->lastJob;
    if (w->lastJob != 0) vel::mem::at<AudioDecodeJob>(w->lastJob)->next = job;
    else w->firstJob = job;
    w->lastJob = job;
  }
  vel::base::Unlock(ctx(), base(), worker + 8);
  vel::mem::AtomicAdd32(base(), worker + 4, 1);
  Call<uint32_t>(&xdk::ReleaseSemaphore, uint32_t(w->semaphore), 1u, 0u);
  // The done bit is read with acquire ordering: once it is seen, the samples are.
  auto done = [&](uint32_t job) { return vel::base::AcquireLoad16(vel::mem::at<AudioDecodeJob>(job)->flags) & 1; };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done(jobs[1]) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done(jobs[0]), 1);
  ASSERT_EQ(done(jobs[1]), 1);
  EXPECT_EQ(uint32_t(w->lastJob), 0u);
  EXPECT_EQ(Load<uint32_t>(jobs[0] + 20), 0u);

  // The same decoding, directly.
  for (int k = 0; k < 2; ++k) {
    uint32_t ref = Alloc(256), p = Alloc(8), i = Alloc(8);
    Store<uint32_t>(p, uint32_t(-100 * (k + 1)));
    Store<uint32_t>(p + 4, 300);
    Call(k == 0 ? &ImaAdpcm_DecodeBlockA : &ImaAdpcm_DecodeBlockB, ref, in, counts[k], p, i);
    EXPECT_EQ(LoadBytes(out[k], 256), LoadBytes(ref, 256)) << k;
  }
  Call(&AudioDecodeWorker_Shutdown, worker);
  EXPECT_EQ(uint32_t(w->thread.handle), 0u);
  EXPECT_EQ(uint32_t(w->thread.classTable), vel::base::kThreadBaseClass);
  EXPECT_EQ(Call<uint32_t>(&AudioDecodeWorker_DecodeNext, worker), 0u) << "empty queue";
}

}  // namespace
}  // namespace tavel::test
