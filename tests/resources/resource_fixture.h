// Fixture for the resource core: the engine's memory manager over a fresh
// region, the pools' start-up, guest threads for the concurrent cases, and
// the chunk writer of tests/support run at test time.
#pragma once

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chunk_stream.h"
#include "engine_fixture.h"
#include "files/resources/resource.h"
#include "memory/pool_row.h"
#include "stream/bu_stream.h"

namespace tavel::test {

class ResourceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
  }

  vel::memory::BUPool* Pool(const vel::memory::PoolRow& row) { return vel::base::Rec<vel::memory::BUPool>(base(), row.descriptor); }
  vel::memory::BUPoolPage* Page(uint32_t page) { return vel::base::Rec<vel::memory::BUPoolPage>(base(), page); }
  void StartUp(const vel::memory::PoolRow& row, uint32_t initial, uint32_t growth) {
    // Static construction: lock with spin count 4000, counters zero, bit 7 clear.
    auto* p = Pool(row);
    std::memset(static_cast<void*>(&p->lock), 0, sizeof(p->lock));
    p->lock.spinCount = 4000;
    p->usedCount = 0;
    p->capacity = 0;
    p->flags = 0;
    vel::memory::StartUpPool(ctx(), base(), row, initial, growth);
  }
  uint32_t PoolAlloc(const vel::memory::PoolRow& row) { return CallAt<uint32_t>(row.alloc); }
  void PoolFree(const vel::memory::PoolRow& row, uint32_t element) { CallAt(row.free, element); }

  // Runs fn on a new guest thread.
  template <typename Fn>
  static std::thread Guest(Fn fn) {
    return std::thread([fn] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "resources");
      fn(th->context(), kiln::memory::VirtualMembase());
      kiln::system::XThread::UnbindCurrent();
    });
  }

  // The handle table as its static initialiser leaves it (serials 1, every
  // slot free) and the registry as the manager's construction leaves it
  // (193 empty buckets).
  void InitRegistry() {
    using namespace vel::resources;
    auto* t = vel::mem::at<RZResourceHandleTable>(kHandleTable);
    std::memset(static_cast<void*>(t), 0, sizeof(*t));
    t->lock.spinCount = 4000;
    for (auto& s : t->slots) s.serial = 1;
    t->freeCount = kHandleSlots;
    auto* reg = vel::mem::at<RZResourceRegistry>(kRegistry);
    std::memset(static_cast<void*>(reg), 0, sizeof(*reg));
    reg->buckets = Alloc(193 * 4);
    reg->bucketCount = 193;
    reg->lock.spinCount = 4000;
  }
  RZResource* R(uint32_t r) { return vel::mem::at<RZResource>(r); }
  uint32_t NewBase(uint32_t type_code, uint32_t crc) {
    uint32_t r = Alloc(128);
    Call(&vel_RZResource_Construct, r, type_code, crc);
    return r;
  }

  // A fixed memory stream open for reading over a copy of `bytes`.
  uint32_t MemStream(const std::vector<uint8_t>& bytes) {
    uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()) + 16);
    if (!bytes.empty()) std::memcpy(vel::mem::at<uint8_t>(data), bytes.data(), bytes.size());
    uint32_t s = Alloc(sizeof(BUMemStream));
    LayoutMemStream(s, data, static_cast<uint32_t>(bytes.size()));
    return s;
  }
  uint64_t StreamPos(uint32_t s) {
    auto* st = vel::mem::at<BUStream>(s);
    return uint64_t(st->windowPos) + st->pos;
  }

  // Runs tests/support/chunk_writer.py with a script of chunk commands and
  // returns the bytes it wrote.
  std::vector<uint8_t> WriteChunks(const std::string& script) { return tavel::test::WriteChunks(script); }
};

}  // namespace tavel::test
