// The file layer's read streams for the streamed-voice tests: worker queues
// running, file classes laid out, a content folder mounted as t:.
#pragma once

#include "../files/io_fixture.h"
#include "stream/bu_stream.h"

namespace tavel::test {

class StreamFileTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    Store<uint32_t>(vel::files::kFileMgr + 0x1C, 1);
    Double(vel::stream::kAllocSaveGameData,
           +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
    for (uint32_t q = 0; q < 3; ++q) ASSERT_EQ(Call<uint32_t>(&vel_Thread_Create, Queue(q), 0u, 0x10000u + 172, 0u), 1u);
  }
  void TearDown() override {
    for (uint32_t q = 0; q < 3; ++q) Call(&vel_STWorkerQueue_DeletingDestructor, Queue(q), 0u);
    IoTest::TearDown();
  }
};

}  // namespace tavel::test
