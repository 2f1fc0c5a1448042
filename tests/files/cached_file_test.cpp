// Cached files end to end: two runs of the file layer over one utility
// drive, the first copying and marking blocks and saving the index, the
// second serving marked blocks from the copy; the cache mount's failure
// paths and the package stream cache.
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/engine.h"
#include "io_fixture.h"
#include "base/record.h"
#include "base/thread.h"
#include "kiln/cvar.h"
#include "stream/bu_stream.h"
#include "xdk/xdk_content.h"

KILN_DECLARE_int32(utility_drive_free_kib);

namespace tavel::test {
namespace {

class CachedFiles : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    kiln::PathConfig paths;
    paths.cache_root = temp_ / "cache";
    paths.user_data_root = temp_ / "hdd";
    kiln::content::InitializeDevices(paths);
    ASSERT_TRUE(kiln::vfs::Mount("t", temp_ / "t"));
  }
  void TearDown() override {
    if (running_) EndRun();
    *FLAGS_utility_drive_free_kib_storage_() = 0;
    IoTest::TearDown();
  }

  // One run of the file layer: the manager as the engine constructs it, the
  // three workers, and the cache mount (called here rather than on its thread).
  void StartRun(bool mount = true) {
    Call(&vel_STFileMgr_Construct, vel::files::kFileMgr);
    for (uint32_t q = 0; q < 3; ++q) {
      Call(&vel_STWorkerQueue_Construct, Queue(q));
      ASSERT_EQ(Call<uint32_t>(&vel_Thread_Create, Queue(q), 0u, 0x10000u + 172, 0u), 1u);
    }
    if (mount) Call(&vel_STFileMgr_MountCache, vel::files::kFileMgr);
    running_ = true;
  }
  // The engine's shutdown of the file layer: the workers stopped (their
  // listed jobs cancelled), then the files at reference 0 deleted and the
  // index freed. The saver is joined first: the engine thread teardown
  // changes the object's class before it joins, which a saver that has not
  // reached its run function yet would read.
  void EndRun() {
    vel::base::AtomicStore8(&Mgr()->saverThread.stop, 1);
    Call(&vel_ThreadHandle_WaitAndClose, vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, saverThread)));
    for (uint32_t q = 0; q < 3; ++q) Call(&vel_STWorkerQueue_DeletingDestructor, Queue(q), 0u);
    Call(&vel_STFileMgr_ReleaseRequests);
    running_ = false;
  }
  // Waits (bounded) until the jobs let a closed cached file go and its
  // copy's writes are done.
  void Settle(uint32_t file) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vel::mem::AtomicLoad32(base(), file + 296) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(vel::mem::AtomicLoad32(base(), file + 296), 0u);
    auto* c = vel::mem::at<STCachedFile>(file);
    for (uint32_t i = 0; c->cacheStream.records != 0 && i < c->cacheStream.recordCount; ++i) {
      uint32_t r = Load<uint32_t>(c->cacheStream.records + 4 * i);
      ASSERT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(r + 4), 10000u), 0u);
    }
  }
  STFileMgr* Mgr() { return vel::mem::at<STFileMgr>(vel::files::kFileMgr); }

  uint32_t OpenStream(const std::string& path, uint32_t flags) {
    uint32_t s = Alloc(96);
    Call(&vel_STIOStream_SetWindow, s, 0u, 2u);
    EXPECT_EQ(Call<uint32_t>(&vel_Stream_Open, s, AllocString(path), flags, 1u, 1u), 1u);
    return s;
  }
  // The whole file through a stream that may cache it; the stream is closed
  // afterwards, which waits for the copy's writes (the file's buffers go).
  std::string ReadWhole(const std::string& path, uint32_t* file_out = nullptr) {
    uint32_t s = OpenStream(path, 0x09);
    uint32_t n = uint32_t(Load<uint64_t>(s + 8));
    uint32_t dest = Alloc(n + 16);
    EXPECT_EQ(Call<uint32_t>(&vel_BUStream_Read, s, dest, n), n);
    uint32_t file = Load<uint32_t>(s + 88);
    if (file_out) *file_out = file;
    Call(&vel_STIOStream_Close, s);
    if (Load<uint32_t>(file) == vel::files::CachedFileClass()) Settle(file);
    return Bytes(dest, n);
  }
  std::string Catalogue() {
    fs::path dir = temp_ / "cache";
    return Run("python3 " FILES_TEST_DIR "/cache_index.py '" + (dir / "cache.idx").string() + "' '" +
               (dir / "cache.bmp").string() + "' 8");
  }
  // The source rewritten with other bytes of the same length; its write time
  // kept unless told otherwise.
  void Rewrite(const fs::path& path, const std::string& bytes, bool keep_time) {
    auto time = fs::last_write_time(path);
    WriteFile(path, bytes);
    fs::last_write_time(path, keep_time ? time : time + std::chrono::seconds(5));
  }

  bool running_ = false;
};

std::string Other(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(0xA5 ^ (i * 13));
  return s;
}

// 100,000 bytes: four blocks, the last of 1696 bytes.
constexpr size_t kCachedBytes = 100000;

TEST_F(CachedFiles, TheSecondRunReadsMarkedBlocksFromTheCopy) {
  const std::string first = Pattern(kCachedBytes), second = Other(kCachedBytes);
  WriteFile(temp_ / "t" / "big.bin", first);
  StartRun();
  ASSERT_EQ(Mgr()->cacheEnabled, 1);
  EXPECT_EQ(GuestText(Load<uint32_t>(vel::files::kDriveRoots + 4 * 25)), "cache:/");
  uint32_t file = 0;
  EXPECT_EQ(ReadWhole("t:\\big.bin", &file), first);
  auto* c = vel::mem::at<STCachedFile>(file);
  ASSERT_EQ(Load<uint32_t>(file), vel::files::CachedFileClass());
  EXPECT_EQ(c->blockCount, 4u);
  EXPECT_EQ(Load<uint32_t>(c->bitmap), 0xFu);
  EXPECT_EQ(c->prefix, 4u);
  EXPECT_EQ(c->complete, 1);
  EXPECT_EQ(c->newBlocks, 1);
  EXPECT_EQ(c->disk.file.refs, 0u);  // closed: still listed for the cache
  EXPECT_EQ(ReadFile(temp_ / "cache" / "big.bin"), first);
  // The saver's steps, called directly.
  Call(&vel_STFileMgr_SaveBitmaps);
  EXPECT_EQ(c->newBlocks, 0);
  Call(&vel_STFileMgr_SaveCacheIndex);
  std::string listed = Catalogue();
  EXPECT_NE(listed.find("cache:\\big.bin "), std::string::npos) << listed;
  EXPECT_NE(listed.find(" 4 0000000f"), std::string::npos) << listed;
  EndRun();

  // Run 2: the source holds other bytes under the same write time, so the
  // blocks come from the copy.
  Rewrite(temp_ / "t" / "big.bin", second, true);
  StartRun();
  ASSERT_EQ(Mgr()->cacheEnabled, 1);
  EXPECT_EQ(ReadWhole("t:\\big.bin", &file), first);
  EXPECT_EQ(vel::mem::at<STCachedFile>(file)->complete, 1);
  EXPECT_EQ(Load<uint32_t>(vel::mem::at<STCachedFile>(file)->bitmap), 0xFu);
  EndRun();

  // Run 3: a new write time clears the bitmap; the source is read (and cached again).
  Rewrite(temp_ / "t" / "big.bin", second, false);
  StartRun();
  EXPECT_EQ(ReadWhole("t:\\big.bin", &file), second);
  EXPECT_EQ(ReadFile(temp_ / "cache" / "big.bin"), second);
}

TEST_F(CachedFiles, AFailedMountLeavesPlainDiskFiles) {
  kiln::content::ClearDevices();  // no cache root: the drive cannot be mounted
  ASSERT_TRUE(kiln::vfs::Mount("t", temp_ / "t"));
  WriteFile(temp_ / "t" / "a.bin", Pattern(5000));
  StartRun(false);
  Mgr()->cacheEnabled = 1;
  Call(&vel_STFileMgr_MountCache, vel::files::kFileMgr);
  EXPECT_EQ(Mgr()->cacheEnabled, 0);
  uint32_t s = OpenStream("t:\\a.bin", 0x09);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(s + 88)), vel::files::DiskFileClass());
  Call(&vel_STIOStream_Close, s);
}

TEST_F(CachedFiles, AnIndexOneByteTooLongIsDeletedAndCachingStaysOff) {
  fs::create_directories(temp_ / "cache");
  WriteFile(temp_ / "cache" / "cache.idx", std::string("\0\0\0\1\0\0\0\0\0", 9));
  WriteFile(temp_ / "cache" / "cache.bmp", std::string("\0\0\0\1", 4));
  StartRun();
  EXPECT_EQ(Mgr()->cacheEnabled, 0);
  EXPECT_FALSE(fs::exists(temp_ / "cache" / "cache.idx"));
  EndRun();
  StartRun();  // the next run starts with an empty index
  EXPECT_EQ(Mgr()->cacheEnabled, 1);
  EXPECT_EQ(ReadFile(temp_ / "cache" / "cache.idx"), std::string("\0\0\0\1\0\0\0\0", 8));
}

TEST_F(CachedFiles, AFileTheDriveHasNoRoomForIsReadWithoutCaching) {
  WriteFile(temp_ / "t" / "big.bin", Pattern(kCachedBytes));
  StartRun();
  *FLAGS_utility_drive_free_kib_storage_() = 64;  // less than the file, nothing to evict
  uint32_t file = 0;
  EXPECT_EQ(ReadWhole("t:\\big.bin", &file), Pattern(kCachedBytes));
  EXPECT_EQ(vel::mem::at<STCachedFile>(file)->cachingOn, 0);
  EXPECT_EQ(Load<uint32_t>(vel::mem::at<STCachedFile>(file)->bitmap), 0u);
  EXPECT_FALSE(fs::exists(temp_ / "cache" / "big.bin"));
  EXPECT_EQ(Mgr()->cacheEnabled, 0);  // room could not be made: caching goes off
}

TEST_F(CachedFiles, PackageStreamsAreKeptUpToEightAndNeverForAnOpenPath) {
  for (int i = 0; i < 10; ++i) WriteFile(temp_ / "t" / fmt::format("p{}.pak", i), Pattern(1000));
  StartRun();
  ASSERT_EQ(Mgr()->cacheEnabled, 1);
  uint32_t open = OpenStream("t:\\p9.pak", 0x01);
  Call(&vel_STFileMgr_CachePackageStream, AllocString("t:\\p9.pak"));
  EXPECT_EQ(Mgr()->streamCount, 0u);  // already open: nothing
  for (int i = 0; i < 9; ++i) Call(&vel_STFileMgr_CachePackageStream, AllocString(fmt::format("t:\\p{}.pak", i)));
  ASSERT_EQ(Mgr()->streamCount, 8u);  // the ninth does nothing
  uint32_t kept = Mgr()->streams[0];
  uint32_t file = Load<uint32_t>(kept + 88);
  EXPECT_EQ(Load<uint32_t>(file), vel::files::CachedFileClass());
  EXPECT_EQ(Load<uint32_t>(kept + 84), 0u);  // priority 0, one record
  EXPECT_EQ(Load<uint32_t>(kept + 52), 1u);
  // Opening a kept file drops its stream from the cache.
  uint32_t again = OpenStream("t:\\p0.pak", 0x09);
  EXPECT_EQ(Mgr()->streamCount, 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_NE(uint32_t(Mgr()->streams[i]), kept);
  Call(&vel_STIOStream_Close, again);
  Call(&vel_STIOStream_Close, open);
  // Without caching nothing is kept.
  Mgr()->cacheEnabled = 0;
  Call(&vel_STFileMgr_CachePackageStream, AllocString("t:\\p8.pak"));
  EXPECT_EQ(Mgr()->streamCount, 7u);
  Mgr()->cacheEnabled = 1;
  for (uint32_t i = Mgr()->streamCount; i-- > 0;) Call(&vel_STFileMgr_DropCachedStream, Load<uint32_t>(Mgr()->streams[i] + 88));
}

TEST_F(CachedFiles, AWriteThroughTheStreamLandsAtItsOffset) {
  WriteFile(temp_ / "t" / "w.bin", std::string(10, 'x'));
  StartRun(false);
  uint32_t s = OpenStream("t:\\w.bin", 0x23);
  uint32_t src = AllocString("HELLO");
  EXPECT_EQ(Call<uint32_t>(&vel_STIOStream_ReadWindowed, s, src, 5u, uint64_t(3)), 5u);
  // A writing stream's window on the other record: two bytes written,
  // flushed with wait.
  uint32_t r = Load<uint32_t>(Load<uint32_t>(s + 48));
  Store<uint32_t>(s + 68, r);
  if (Load<uint32_t>(r + 32) == 0) Store<uint32_t>(r + 32, MMAlloc(0x8000, 4096));
  Store<uint32_t>(s + 24, Load<uint32_t>(r + 32));
  Store<uint64_t>(s + 16, 8);
  Store<uint8_t>(Load<uint32_t>(r + 32), 'Y');
  Store<uint8_t>(Load<uint32_t>(r + 32) + 1, 'Z');
  Store<uint32_t>(s + 32, 2);
  Call(&vel_STIOStream_FlushBuf, s, 1u);
  EXPECT_EQ(Load<uint64_t>(s + 16), 10u);  // the window follows the bytes written
  EXPECT_EQ(Load<uint32_t>(s + 32), 0u);
  Call(&vel_STIOStream_Close, s);
  EXPECT_EQ(ReadFile(temp_ / "t" / "w.bin"), "xxxHELLOYZ");
}

}  // namespace
}  // namespace tavel::test
