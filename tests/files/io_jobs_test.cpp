// I/O jobs and request queues: order, gate, hold-back, block-by-block reads,
// cancels, failures, compressed packages and a worker on a real thread.
#include <atomic>

#include "io_fixture.h"
#include "stream/compressed_block.h"

namespace tavel::test {
namespace {

class IoJobs : public IoTest {};

TEST_F(IoJobs, QueueOrderAndPriorityZeroHeldWhileAPackageMounts) {
  uint32_t q = Queue(0);
  std::vector<uint32_t> jobs;
  for (int32_t priority : {0, 0, 0, 40, 40}) {
    jobs.push_back(NewJob(0, priority, 9, 0, 0));
    Call(&vel_STIOQueue_Enqueue, q, jobs.back());
  }
  EXPECT_EQ(Listed(q), (std::vector<uint32_t>{jobs[3], jobs[4], jobs[0], jobs[1], jobs[2]}));
  EXPECT_EQ(Load<uint32_t>(q + 28), 5u);  // one wake-up each
  EXPECT_EQ(Call<uint32_t>(&vel_STWorkerQueue_PickNext, q), jobs[3]);
  EXPECT_EQ(Call<uint32_t>(&vel_STWorkerQueue_PickNext, q), jobs[4]);
  // Priority 0 first: held while a package mounts or a package load runs.
  struct Case {
    uint32_t mounting;
    uint8_t busy;
    bool held;
  } cases[] = {{1, 0, true}, {0, 1, true}, {0, 0, false}};
  for (auto c : cases) {
    Store<uint32_t>(vel::files::kMountingPackage, c.mounting);
    Store<uint8_t>(vel::files::kPackageLoadBusy, c.busy);
    uint32_t got = Call<uint32_t>(&vel_STWorkerQueue_PickNext, q);
    EXPECT_EQ(got, c.held ? 0u : jobs[0]) << c.mounting << int(c.busy);
  }
  EXPECT_EQ(Listed(q), (std::vector<uint32_t>{jobs[1], jobs[2]}));
}

TEST_F(IoJobs, TheSequentialPreferenceTakesTheJobThatContinues) {
  WriteFile(temp_ / "t" / "s.bin", Pattern(4 * 32768));
  uint32_t f = OpenDiskFile("s.bin");
  uint32_t q = Queue(0);
  // Block 0 is held by one of the file's records (the header read): a job
  // there continues too, so the first job reads a block nobody holds.
  uint32_t a = NewJob(f, 5, vel::files::job::kRead, NewRecord(), 3 * 32768 + 5);
  uint32_t b = NewJob(f, 5, vel::files::job::kRead, NewRecord(), 65536 + 100);
  Call(&vel_STIOQueue_Enqueue, q, a);
  Call(&vel_STIOQueue_Enqueue, q, b);
  Store<uint32_t>(q + 56, f);
  Store<uint64_t>(q + 64, 65536);
  ASSERT_EQ(Call<uint32_t>(&vel_STWorkerQueue_PickNext, q), b);
  // Another last file: the first job.
  Call(&vel_STIOQueue_Enqueue, q, b);
  Store<uint32_t>(q + 56, 0x1000);
  EXPECT_EQ(Call<uint32_t>(&vel_STWorkerQueue_PickNext, q), a);
  // A job whose offset lies in a record the file holds continues as well.
  uint32_t held = NewJob(f, 5, vel::files::job::kRead, NewRecord(), 100);
  Call(&vel_STIOQueue_Enqueue, q, held);  // behind b
  Store<uint32_t>(q + 56, f);
  Store<uint64_t>(q + 64, 7);
  EXPECT_EQ(Call<uint32_t>(&vel_STWorkerQueue_PickNext, q), held);
}

TEST_F(IoJobs, GateBits) {
  WriteFile(temp_ / "t" / "g.bin", "x");
  uint32_t f = OpenDiskFile("g.bin");
  struct Case {
    uint32_t gate;
    bool served;
  } cases[] = {{3, false}, {1, true}, {8, false}, {7, true}, {0, true}, {2, true}, {11, false}, {15, false}};
  for (auto c : cases) {
    uint32_t request = NewRecord();
    uint32_t j = NewJob(f, 1, 9, request, 0);  // a kind no worker handles
    Call(&vel_STIOQueue_Enqueue, Queue(0), j);
    Store<uint32_t>(vel::files::kIoGate, c.gate);
    Call(&vel_STIOQueue_ServeOne, Queue(0));
    EXPECT_EQ(Listed(Queue(0)).empty(), c.served) << c.gate;
    if (c.served) {
      // Result 6: the request wakes with no data and the name is reported.
      EXPECT_EQ(Load<uint32_t>(request + 28), 0u);
      EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(request + 4), 0u), 0u);
    } else {
      Store<uint32_t>(vel::files::kIoGate, 0);
      Call(&vel_STIOQueue_ServeOne, Queue(0));
    }
  }
  EXPECT_EQ(ReportedReadErrors().size(), 8u);
  EXPECT_EQ(ReportedReadErrors()[0], "t:\\g.bin");
  EXPECT_EQ(Load<uint32_t>(f + 296), 1u);  // every job gave its reference back
}

TEST_F(IoJobs, OneJobReadsAHundredThousandBytesInFourRuns) {
  std::string data = Pattern(131072);
  WriteFile(temp_ / "t" / "big.bin", data);
  uint32_t f = OpenDiskFile("big.bin");
  EXPECT_EQ(Load<uint32_t>(f + 288), 32768u);  // a plain file's header span
  uint32_t request = NewRecord();
  uint32_t dest = Alloc(100000 + 16, 4096) + 1;  // not 4 KiB aligned
  uint32_t j = NewJob(f, 0, vel::files::job::kRead, request, 0);
  AddOutput(j, dest, 100000);
  Call(&xdk::ResetEvent, Load<uint32_t>(request + 4));
  Call(&vel_STRequest_Submit, j);
  std::vector<uint32_t> left;
  int runs = 0;
  while (!Listed(Queue(0)).empty()) {
    ASSERT_EQ(Listed(Queue(0)), std::vector<uint32_t>{j});
    if (runs < 4) {
      EXPECT_EQ(Load<uint64_t>(j + 96), uint64_t(32768) * runs) << runs;
    }
    Call(&vel_STIOQueue_ServeOne, Queue(0));
    ++runs;
    ASSERT_LE(runs, 4);
    if (runs < 4) left.push_back(Load<uint32_t>(j + 52));
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(left, (std::vector<uint32_t>{100000 - 32768, 100000 - 65536, 100000 - 98304}));
  EXPECT_EQ(Bytes(dest, 100000), data.substr(0, 100000));
  EXPECT_EQ(Load<uint32_t>(request + 28), 32768u);  // the last block read was whole
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(request + 4), 0u), 0u);
  EXPECT_EQ(Load<uint32_t>(f + 296), 1u);
}

TEST_F(IoJobs, LastBlockOfAPlainFileAndADirectReadIntoAnAlignedDestination) {
  std::string data = Pattern(70000);
  WriteFile(temp_ / "t" / "d.bin", data);
  uint32_t f = OpenDiskFile("d.bin");
  uint32_t request = NewRecord();
  uint32_t dest = Alloc(70000, 4096);
  uint32_t j = NewJob(f, 0, vel::files::job::kRead, request, 0);
  AddOutput(j, dest, 70000);
  Call(&vel_STRequest_Submit, j);
  while (!Listed(Queue(0)).empty()) Call(&vel_STIOQueue_ServeOne, Queue(0));
  EXPECT_EQ(Bytes(dest, 70000), data);
  EXPECT_EQ(Load<uint32_t>(request + 28), 70000u - 65536u);  // size - offset
}

std::atomic<uint32_t> g_cancel_job{0};
void ReadThenCancel(PPCContext& ctx, uint8_t* base) {
  vel::guest::Call(&vel_STFile_ReadBlockCached, ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u64);
  uint32_t result = ctx.r3.u32;
  kiln::memory::Store<uint32_t>(base, g_cancel_job.load() + 88, vel::files::job::kCancelled);
  ctx.r3.u64 = result;
}

TEST_F(IoJobs, ACancelBetweenReadAndCopyLeavesTheOutputsUntouched) {
  WriteFile(temp_ / "t" / "c.bin", Pattern(40000));
  uint32_t f = OpenDiskFile("c.bin");
  kiln::runtime::AssignSyntheticAddress("test read then cancel", &ReadThenCancel);
  Store<uint32_t>(class_ + 44, kiln::runtime::GuestAddressOfName("test read then cancel"));
  uint32_t request = NewRecord();
  uint32_t dest = Alloc(1000);
  for (uint32_t i = 0; i < 1000; ++i) Store<uint8_t>(dest + i, 0xEE);
  uint32_t j = NewJob(f, 0, vel::files::job::kRead, request, 0);
  AddOutput(j, dest, 1000);
  g_cancel_job = j;
  Call(&xdk::ResetEvent, Load<uint32_t>(request + 4));
  Call(&vel_STRequest_Submit, j);
  Call(&vel_STIOQueue_ServeOne, Queue(0));
  EXPECT_EQ(Bytes(dest, 1000), std::string(1000, char(0xEE)));
  EXPECT_EQ(Load<uint32_t>(request + 28), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(request + 4), 0u), 0u);
  EXPECT_TRUE(ReportedReadErrors().empty());
}

TEST_F(IoJobs, AFailedReadWakesTheReaderWithNoData) {
  WriteFile(temp_ / "t" / "f.bin", Pattern(40000));
  uint32_t f = OpenDiskFile("f.bin");
  Call(&xdk::CloseHandle, Load<uint32_t>(f + 512));
  Store<uint32_t>(f + 512, 0xFFFFFFFFu);  // the handle went: reads fail with 3
  uint32_t request = NewRecord();
  uint32_t j = NewJob(f, 0, vel::files::job::kRead, request, 32768 + 5);  // a block no record holds
  AddOutput(j, Alloc(100), 100);
  Call(&xdk::ResetEvent, Load<uint32_t>(request + 4));
  Call(&vel_STRequest_Submit, j);
  Call(&vel_STIOQueue_ServeOne, Queue(0));
  EXPECT_EQ(Load<uint32_t>(request + 28), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(request + 4), 0u), 0u);
  EXPECT_EQ(ReportedReadErrors(), std::vector<std::string>{"t:\\f.bin"});
}

TEST_F(IoJobs, OpenJobsOpenReadTheHeaderAndGiveTheSize) {
  WriteFile(temp_ / "t" / "o.bin", Pattern(5000));
  uint32_t f = NewDiskFile("o.bin");
  uint32_t request = NewRecord(), size = Alloc(8);
  uint32_t j = NewJob(f, 0, vel::files::job::kOpen, request, 1);
  AddOutput(j, size, 8);
  Call(&xdk::ResetEvent, Load<uint32_t>(request + 4));
  Call(&vel_STRequest_Submit, j);
  Call(&vel_STIOQueue_ServeOne, Queue(0));
  EXPECT_EQ(Load<uint64_t>(size), 5000u);
  EXPECT_EQ(Load<uint8_t>(f + 293), 1u);
  EXPECT_EQ(Load<uint32_t>(f + 288), 32768u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(request + 4), 0u), 0u);
  // A missing file opened quietly: result 5, not reported.
  uint32_t g = NewDiskFile("none.bin");
  uint32_t k = NewJob(g, 0, vel::files::job::kOpen, NewRecord(), 0x41);
  Call(&vel_STRequest_Submit, k);
  Call(&vel_STIOQueue_ServeOne, Queue(0));
  EXPECT_EQ(Load<uint32_t>(g + 504), 5u);
  EXPECT_TRUE(ReportedReadErrors().empty());
}

TEST_F(IoJobs, WriteJobsWriteTheRequest) {
  uint32_t f = NewDiskFile("w.bin");
  ASSERT_EQ(Call<uint32_t>(&vel_STFile_OpenByName, f, 3u), 0u);
  Store<uint8_t>(f + 293, 1);
  uint32_t request = NewRecord();
  std::string text = "written through a job";
  for (size_t i = 0; i < text.size(); ++i) Store<uint8_t>(Load<uint32_t>(request + 32) + uint32_t(i), uint8_t(text[i]));
  Store<uint64_t>(request + 16, 10);
  Store<uint32_t>(request + 28, uint32_t(text.size()));
  uint32_t j = NewJob(f, 0, vel::files::job::kWrite, request, 10);
  Call(&vel_STRequest_Submit, j);
  Call(&vel_STIOQueue_ServeOne, Queue(0));
  Call(&vel_STDiskFile_Close, f);
  EXPECT_EQ(ReadFile(temp_ / "t" / "w.bin"), std::string(10, '\0') + text);
  EXPECT_EQ(Load<uint64_t>(f + 272), 10 + text.size());
}

TEST_F(IoJobs, DestroyingAQueueWithJobsListedSignalsAndFreesThem) {
  WriteFile(temp_ / "t" / "q.bin", "x");
  uint32_t f = OpenDiskFile("q.bin");
  auto* pool = vel::base::Rec<vel::memory::BUPool>(base(), vel::files::kJobPool.descriptor);
  uint32_t used = pool->usedCount;
  std::vector<uint32_t> requests;
  for (int i = 0; i < 2; ++i) {
    requests.push_back(NewRecord());
    Call(&xdk::ResetEvent, Load<uint32_t>(requests.back() + 4));
    Call(&vel_STIOQueue_Enqueue, Queue(1), NewJob(f, 0, 9, requests.back(), 0));
  }
  Call(&vel_STWorkerQueue_DeletingDestructor, Queue(1), 0u);
  for (uint32_t r : requests) {
    EXPECT_EQ(Load<uint32_t>(r + 28), 0u);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(r + 4), 0u), 0u);
    EXPECT_EQ(Load<uint32_t>(r), 1u);  // the jobs' references went back
  }
  EXPECT_EQ(uint32_t(pool->usedCount), used);
  EXPECT_EQ(Load<uint32_t>(f + 296), 1u);
  EXPECT_TRUE(Listed(Queue(1)).empty());
}

TEST_F(IoJobs, ACompressedPackageReadsThroughTheDecompressQueue) {
  Double(vel::stream::kAllocSaveGameData, +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
  fs::path pkz = temp_ / "t" / "p.pkz", raw = temp_ / "p.raw";
  Run(fmt::format("python3 {}/write_pkz.py '{}' '{}' 200000 5", STREAMS_TEST_DIR, pkz.string(), raw.string()));
  std::string data = ReadFile(raw);
  uint32_t f = OpenDiskFile("p.pkz");
  ASSERT_EQ(Load<uint8_t>(f + 292), 1u);
  EXPECT_EQ(Load<uint32_t>(f + 288) % 32768, 0u);
  struct Case {
    uint64_t at;
    uint32_t size;
  } cases[] = {{0, 1000}, {12345, 60000}, {199000, 1000}, {70000, 100000}};
  for (auto c : cases) {
    uint32_t request = NewRecord();
    uint32_t dest = Alloc(c.size + 8) + 3;
    uint32_t j = NewJob(f, 0, vel::files::job::kRead, request, c.at);
    AddOutput(j, dest, c.size);
    Call(&vel_STRequest_Submit, j);
    for (int guard = 0; guard < 100 && !(Listed(Queue(0)).empty() && Listed(Queue(2)).empty()); ++guard) {
      Call(&vel_STIOQueue_ServeOne, Queue(0));
      Call(&vel_STIOQueue_ServeOne, Queue(2));
    }
    EXPECT_EQ(Bytes(dest, c.size), data.substr(c.at, c.size)) << c.at;
  }
  EXPECT_TRUE(ReportedReadErrors().empty());
}

TEST_F(IoJobs, AWorkerOnItsOwnThreadServesAndStops) {
  std::string data = Pattern(50000);
  WriteFile(temp_ / "t" / "r.bin", data);
  uint32_t f = OpenDiskFile("r.bin");
  ASSERT_EQ(Call<uint32_t>(&vel_Thread_Create, Queue(0), 0u, 0x10000u + 172, 0u), 1u);
  uint32_t request = NewRecord(), dest = Alloc(50000);
  uint32_t j = NewJob(f, 0, vel::files::job::kRead, request, 0);
  AddOutput(j, dest, 50000);
  Call(&xdk::ResetEvent, Load<uint32_t>(request + 4));
  Call(&vel_STRequest_Submit, j);
  ASSERT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(request + 4), 10000u), 0u);
  EXPECT_EQ(Bytes(dest, 50000), data);
  Call(&vel_STWorkerQueue_DeletingDestructor, Queue(0), 0u);
  EXPECT_EQ(Load<uint32_t>(Queue(0) + 16), 0u);  // joined, handle closed
  EXPECT_EQ(Load<uint32_t>(Queue(0)), vel::base::kThreadBaseClass);
}

}  // namespace
}  // namespace tavel::test
