// File objects, jobs and queues laid out for the I/O tests: a disk file over
// a host file with a class table of the built operations, its two block
// records, and the job pool.
#pragma once

#include <fmt/format.h>

#include "files/files/files.h"
#include "files_fixture.h"
#include "kiln/function_registry.h"
#include "kiln/vfs.h"
#include "memory/pool_row.h"
#include "xdk/xdk.h"

namespace tavel::test {

// Read errors reported to the engine (its handler starts the disc-error
// screen; the tests record the names instead).
inline std::vector<std::string>& ReportedReadErrors() {
  static std::vector<std::string> names;
  return names;
}

class IoTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ReportedReadErrors().clear();
    Double(vel::files::kReportReadError, +[](PPCContext& c, uint8_t* b) {
      std::string s;
      for (uint32_t i = 0; uint8_t ch = kiln::memory::Load<uint8_t>(b, c.r3.u32 + i); ++i) s.push_back(char(ch));
      ReportedReadErrors().push_back(s);
    });
    fs::create_directories(temp_ / "t");
    ASSERT_TRUE(kiln::vfs::Mount("t", temp_ / "t"));
    // The pools as the file layer's start-up makes them (descriptors as
    // static construction leaves them).
    for (const auto* row : {&vel::files::kJobPool, &vel::files::kDiskFilePool, &vel::files::kCachedFilePool}) {
      auto* p = vel::base::Rec<vel::memory::BUPool>(base(), row->descriptor);
      std::memset(static_cast<void*>(&p->lock), 0, sizeof(p->lock));
      p->lock.spinCount = 4000;
      p->usedCount = 0;
      p->capacity = 0;
      p->flags = 0;
    }
    vel::files::StartPools(ctx(), base());
    // A class table of the disk file's operations; deletion is recorded.
    class_ = Alloc(4 * 14);
    auto set = [&](uint32_t slot, PPCFunc* fn) { Store<uint32_t>(class_ + 4 * slot, vel::guest::AddressOf(fn)); };
    set(1, &vel_STFile_Read);
    set(2, &vel_STFile_Write);
    set(3, &vel_STFile_OpenByName);
    set(8, &vel_STFile_GetLastWriteDate);
    set(9, &vel_STFile_IsSameFile);
    set(10, &vel_STFile_ReadHeaderBase);
    set(11, &vel_STFile_ReadBlockCached);
    set(12, &vel_STFile_WriteInternal);
    set(13, &vel_STDiskFile_IsCachedFile);
    kiln::runtime::AssignSyntheticAddress("test file delete", +[](PPCContext& c, uint8_t*) { ++Deleted(); c.r3.u64 = c.r3.u32; });
    kiln::runtime::AssignSyntheticAddress("test file free buffers", +[](PPCContext&, uint8_t*) {});
    Store<uint32_t>(class_, kiln::runtime::GuestAddressOfName("test file delete"));
    Store<uint32_t>(class_ + 24, kiln::runtime::GuestAddressOfName("test file free buffers"));
    Deleted() = 0;
    for (uint32_t q = 0; q < 3; ++q) Call(&vel_STWorkerQueue_Construct, Queue(q));
  }
  static int& Deleted() {
    static int n = 0;
    return n;
  }
  static uint32_t Queue(uint32_t q) { return vel::files::kQueues + 72 * q; }

  uint32_t Event(bool set) { return Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, set ? 1u : 0u, 0u); }

  // A block record: reference 1, a set event, offset 0xFFFFFFFF, a 32 KiB buffer.
  void InitRecord(uint32_t r, uint32_t capacity = 0x8000) {
    Store<uint32_t>(r, 1);
    Store<uint32_t>(r + 4, Event(true));
    Store<uint64_t>(r + 16, 0xFFFFFFFFull);
    Store<uint32_t>(r + 24, capacity);
    Store<uint32_t>(r + 32, MMAlloc(capacity, 4096));  // engine heap, as the file layer allocates
  }
  uint32_t NewRecord() {
    uint32_t r = Alloc(40);
    InitRecord(r);
    Store<uint32_t>(r + 28, 0);
    return r;
  }
  // A disk file object on t:\name (not opened): one reference, size -1.
  uint32_t NewDiskFile(const std::string& name) {
    uint32_t f = Alloc(704, 16);
    Store<uint32_t>(f, class_);
    std::string path = "t:\\" + name;
    for (size_t i = 0; i < path.size(); ++i) Store<uint8_t>(f + 8 + uint32_t(i), uint8_t(path[i]));
    Store<uint64_t>(f + 272, ~0ull);
    Store<uint8_t>(f + 294, 1);
    Store<uint32_t>(f + 296, 1);
    InitRecord(f + 416);
    InitRecord(f + 456);
    Store<uint32_t>(f + 500, 1);
    Store<uint32_t>(f + 512, 0xFFFFFFFFu);
    return f;
  }
  // Opens the file and reads its header as an open job would.
  uint32_t OpenDiskFile(const std::string& name) {
    uint32_t f = NewDiskFile(name);
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_OpenByName, f, 1u), 0u);
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_ReadHeaderBase, f), 0u);
    Store<uint8_t>(f + 293, 1);
    return f;
  }
  uint32_t NewJob(uint32_t file, int32_t priority, uint32_t kind, uint32_t request, uint64_t argument) {
    uint32_t j = Call<uint32_t>(&vel_STRequest_Alloc);
    EXPECT_NE(j, 0u);
    Call(&vel_STRequest_Init, j, file, priority, kind, request, argument);
    return j;
  }
  void AddOutput(uint32_t j, uint32_t dest, uint32_t size) {
    uint32_t n = Load<uint32_t>(j + 72);
    Store<uint32_t>(j + 32 + 4 * n, dest);
    Store<uint32_t>(j + 52 + 4 * n, size);
    Store<uint32_t>(j + 72, n + 1);
  }
  // Jobs listed in a queue, in order.
  std::vector<uint32_t> Listed(uint32_t q) {
    std::vector<uint32_t> out;
    for (uint32_t j = Load<uint32_t>(q + 52); j; j = Load<uint32_t>(j + 104)) out.push_back(j);
    return out;
  }
  std::string Bytes(uint32_t address, uint32_t n) {
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = char(Load<uint8_t>(address + i));
    return s;
  }
  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
  }

  uint32_t class_ = 0;
};

}  // namespace tavel::test
