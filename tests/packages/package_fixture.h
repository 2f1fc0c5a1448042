// Fixture for the package manager: the engine's memory manager, a zeroed
// manager record constructed at its guest address, the asynchronous queue's
// lock, and doubles for the neighbours the package routines reach by
// address. Doubles that run on the test thread record through the call
// recorder; the mount double runs on mount threads and only counts.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstring>
#include <string>

#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "call_recorder.h"
#include "chunk_stream.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "files/files/files.h"
#include "files/packages/packages.h"
#include "kiln/function_registry.h"
#include "stream/bu_stream.h"
#include "files/resources/request_queue.h"
#include "memory/pool_row.h"
#include "resource_types/chunk.h"
#include "kiln/cvar.h"
#include "vel/mem.h"

KILN_DECLARE_string(vel_main_package_name);
KILN_DECLARE_string(vel_package_path_format);

namespace tavel::test {

namespace pkg_test {
namespace pk = vel::packages;
// What the mount double does on the mount thread: waits while `hold` is set,
// counts the mount, then sets the package flags in `set_flags`.
struct MountControl {
  std::atomic<bool> hold{false};
  std::atomic<int> mounts{0};
  std::atomic<uint32_t> set_flags{0};
};
inline MountControl g_mount;
inline void MountDouble(PPCContext&, uint8_t* base, uint32_t package) {
  while (g_mount.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_mount.mounts.fetch_add(1);
  if (uint32_t bits = g_mount.set_flags.load()) pk::OrFlags(base, package, bits);
}
}  // namespace pkg_test

// The string-id map {buckets, count, entries} with 31 empty buckets in the
// 620 bytes at `buckets`, and its node pool started.
inline void LayOutStringIdMap(PPCContext& ctx, uint8_t* base, uint32_t buckets) {
  for (uint32_t b = 0; b < 31; ++b) {
    kiln::memory::Store<uint32_t>(base, buckets + 20 * b, buckets + 20 * b);
    kiln::memory::Store<uint32_t>(base, buckets + 20 * b + 4, buckets + 20 * b);
  }
  kiln::memory::Store<uint32_t>(base, pkg_test::pk::kStringIdMap, buckets);
  kiln::memory::Store<uint32_t>(base, pkg_test::pk::kStringIdMap + 4, 31);
  kiln::memory::Store<uint32_t>(base, pkg_test::pk::kStringIdMap + 8, 0);
  vel::memory::PoolRow row = vel::resources::pools::kStringIdPool;
  row.grow = kiln::runtime::GuestAddressOfName("vel_StringIdPool_Grow");
  auto* pool = vel::mem::at<vel::memory::BUPool>(row.descriptor);
  std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
  pool->lock.spinCount = 4000;
  vel::memory::StartUpPool(ctx, base, row, 8, 8);
}

class PackageTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    g_recorder = &rec_;
    using namespace pkg_test;
    g_mount.hold = false;
    g_mount.mounts = 0;
    g_mount.set_flags = 0;
    *FLAGS_vel_main_package_name_storage_() = "main.pak";
    *FLAGS_vel_package_path_format_storage_() = "%s%s";
    for (uint32_t a : {pk::kExtActivate, pk::kExtDeactivate, pk::kExtAssetLoaded, pk::kReleaseContentsEntry,
                       pk::kExtObjectKill, pk::kExtHandleResolve, pk::kExtCurrentLogicInstance}) {
      DoubleRecorded(a);
    }
    Double(pk::kMountEntry, +[](PPCContext& c, uint8_t* b) { MountDouble(c, b, c.r3.u32); });
    vel::base::InitLock(ctx(), base(), pk::kAsyncQueue + 24, 4000);
    std::memset(vel::mem::at<uint8_t>(pk::kManager), 0, sizeof(PKPackageMgrBC));
    Store<float>(pk::kFrameTimeCap, 0.1f);
    auto* engine = vel::mem::at<GEEngineMgr>(vel::engine::kEngineMgr);
    engine->frameTime = 0.02f;
    engine->timeScale = 1.0f;
    for (const vel::memory::PoolRow* row : {&vel::resources::pools::kPKPackagePool}) {
      auto* pool = vel::mem::at<vel::memory::BUPool>(row->descriptor);
      std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
      pool->lock.spinCount = 4000;
      vel::memory::StartUpPool(ctx(), base(), *row, 4, 4);
    }
    // The streams' failed test (class slot 1, not known in the image tables
    // yet) answers the stream's failed byte, as the stream base does.
    for (uint32_t table : {vel::files::kStreamClass, vel::stream::kMemStreamTable}) {
      Store<uint32_t>(table + 4, vel::guest::AddressOf(&vel_BUStream_Fail));
    }
    Call(&vel_PKPackageMgrBC_Construct, pk::kManager);
  }
  void TearDown() override {
    pkg_test::g_mount.hold = false;
    // Mount threads still running are joined before the memory goes.
    for (uint32_t p = M()->first; p != 0; p = P(p)->next) {
      if (uint32_t t = P(p)->mountThread) Call(&vel_ThreadHandle_WaitAndClose, t);
    }
    g_recorder = nullptr;
    EngineTest::TearDown();
  }

  void DoubleRecorded(uint32_t address) {
    switch (address) {
#define PKG_TEST_CASE(a) \
  case a: Double(a, &RecordRoutine<a>); break;
      PKG_TEST_CASE(0x821AC9F0u)
      PKG_TEST_CASE(0x821AC8E0u)
      PKG_TEST_CASE(0x821AC700u)
      PKG_TEST_CASE(0x821AA6F8u)
      PKG_TEST_CASE(0x820F4C40u)
      PKG_TEST_CASE(0x820F3130u)
      PKG_TEST_CASE(0x820DDBB0u)
      PKG_TEST_CASE(0x821AAEF0u)
      PKG_TEST_CASE(0x821ACE38u)
      PKG_TEST_CASE(0x8213E8A8u)
      PKG_TEST_CASE(0x821AB250u)
      PKG_TEST_CASE(0x821787A8u)
      PKG_TEST_CASE(0x821AE218u)
      PKG_TEST_CASE(0x821ABA30u)
      PKG_TEST_CASE(0x82178898u)
      PKG_TEST_CASE(0x821762B0u)
      PKG_TEST_CASE(0x820F1F80u)
      PKG_TEST_CASE(0x820DE8D0u)
#undef PKG_TEST_CASE
      default: ADD_FAILURE() << "no recorded double for " << std::hex << address;
    }
  }

  // Gives the test thread a scratch stack, as the engine's threads have.
  void GiveScratch(uint32_t bytes = 0x10000) {
    auto* td = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    if (td->scratchBase != 0) return;
    td->scratchBase = MMAlloc(bytes);
    td->scratchCapacity = bytes;
    td->scratchUsed = 0;
    td->scratchNotOwned = 1;
  }

  // A memory stream over the bytes chunk_writer.py writes for `script`; with
  // `chunk`, the first chunk header is read into a fresh chunk record there.
  uint32_t MemStream(const std::string& script, uint32_t* chunk = nullptr) {
    std::vector<uint8_t> bytes = WriteChunks(script);
    EXPECT_FALSE(bytes.empty());
    uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()) + 16);
    std::memcpy(vel::mem::at<uint8_t>(data), bytes.data(), bytes.size());
    uint32_t stream = Alloc(sizeof(BUMemStream));
    LayoutMemStream(stream, data, static_cast<uint32_t>(bytes.size()));
    if (chunk != nullptr) {
      *chunk = Alloc(sizeof(LDChunk));
      EXPECT_EQ(Call<uint32_t>(&vel_LDChunk_Read, *chunk, stream), 1u);
    }
    return stream;
  }
  // A chunk reader registered for `id` whose class slots all record.
  uint32_t RecordingReader(uint32_t id) {
    uint32_t reader = Alloc(8), table = Alloc(4 * 8);
    FillRecordingTable(base(), table, std::make_index_sequence<8>());
    Store<uint32_t>(reader, table);
    Store<uint32_t>(pkg_test::pk::kChunkReaders + 4 * id, reader);
    return reader;
  }

  PKPackageMgrBC* M() { return vel::mem::at<PKPackageMgrBC>(pkg_test::pk::kManager); }
  PKPackage* P(uint32_t p) { return vel::mem::at<PKPackage>(p); }
  uint32_t Pkg(uint32_t index) { return M()->packages[index]; }
  int32_t Refs(uint32_t index) { return P(Pkg(index))->refCount; }
  uint32_t FlagsOf(uint32_t index) { return P(Pkg(index))->flags; }

  // A description for `index` with the given dependencies.
  void Describe(uint32_t index, std::initializer_list<uint16_t> deps, const char* name = "pkg") {
    uint32_t d = MMAlloc(sizeof(PKPackageDesc));
    auto* desc = vel::mem::at<PKPackageDesc>(d);
    std::memset(static_cast<void*>(desc), 0, sizeof(PKPackageDesc));
    std::strncpy(desc->name, name, 127);
    uint32_t n = 0;
    for (uint16_t dep : deps) desc->dependencies[n++] = dep;
    desc->dependencyCount = n;
    M()->descriptions[index] = d;
  }
  uint32_t LoadPkg(uint32_t index, uint32_t owner = 0xFFFFFFFFu, uint32_t flags = 0, uint32_t priority = 2) {
    return Call<uint32_t>(&vel_PKPackageMgrBC_Load, pkg_test::pk::kManager, index, owner, flags, priority);
  }
  void Unload(uint32_t index) { Call(&vel_PKPackageMgrBC_Unload, pkg_test::pk::kManager, index); }
  // Indexes of the manager's list, in order.
  std::vector<uint32_t> ListIndexes() {
    std::vector<uint32_t> out;
    for (uint32_t p = M()->first; p != 0; p = P(p)->next) out.push_back(static_cast<uint32_t>(P(p)->index));
    return out;
  }
  std::vector<uint32_t> QueueIndexes() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < M()->queueCount; ++i) out.push_back(static_cast<uint32_t>(P(M()->queue[i])->index));
    return out;
  }

  CallRecorder rec_;
};

}  // namespace tavel::test
