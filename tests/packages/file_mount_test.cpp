// Mounting through the file layer: a package file and its .pkz twin (both
// written by the tests' chunk writer) mount with identical records, and a
// missing file fails the load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "../files/io_fixture.h"
#include "package_fixture.h"
#include "files/packages/packages.h"
#include "kiln/cvar.h"
#include "stream/bu_stream.h"
#include "text/string_table.h"
#include "vel/mem.h"


namespace tavel::test {
namespace {

using pkg_test::pk::kManager;
namespace pk = vel::packages;

std::atomic<int> g_pkg_file_ends{0};

class FileMountTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    Store<uint32_t>(vel::files::kFileMgr + 0x1C, 1);
    Double(vel::stream::kAllocSaveGameData, +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
    for (uint32_t q = 0; q < 3; ++q) ASSERT_EQ(Call<uint32_t>(&vel_Thread_Create, Queue(q), 0u, 0x10000u + 172, 0u), 1u);
    for (uint32_t table : {vel::files::kStreamClass, vel::stream::kMemStreamTable}) {
      Store<uint32_t>(table + 4, vel::guest::AddressOf(&vel_BUStream_Fail));
    }
    g_pkg_file_ends = 0;
    Double(pk::kExtEndOfPackage, +[](PPCContext&, uint8_t*) { ++g_pkg_file_ends; });
    Double(pk::kExtOnPackageRead, +[](PPCContext&, uint8_t*) {});
    Store<float>(vel::engine::kK0, 0.5f);
    *FLAGS_vel_main_package_name_storage_() = "main";
    std::memset(vel::mem::at<uint8_t>(pk::kManager), 0, sizeof(PKPackageMgrBC));
    Call(&vel_PKPackageMgrBC_Construct, pk::kManager);
    LayOutStringIdMap(ctx(), base(), Alloc(20 * 31));
    std::string script =
        "header 1 0 0\n"
        "chunk 17\nu32 5 0\ntext level_five 128\ntext second 128\nend\n"
        "chunk 37\nbytes 00112233445566778899AABBCCDDEEFF\nend\n"
        "chunk 59\nchunk 26\ntext alpha 6\ntext beta 5\ntext gamma 6\nend\nend\n"
        "chunk 61\nfill 70000 3\nend\n"
        "chunk 25\nu32 3 4\nend\n"
        // The string library: one table for language 3 (mask 1), one for 4 (mask 2).
        "chunk 18 4\nchunk 1\nu32 1\nend\n"
        "chunk 2\nchunk 3 4\nu32 33 0 1 0 0\ntext three 64\nend\n"
        "chunk 4 4\nchunk 5\nu32 1 700\nu32 1\nu32 1\nu32 0 0\nf32 0\nend\nchunk 6\nutf16 drei\nu16 0\nend\nend\nend\n"
        "chunk 2\nchunk 3 4\nu32 44 0 2 0 0\ntext four 64\nend\n"
        "chunk 4 4\nchunk 5\nu32 1 700\nu32 1\nu32 1\nu32 0 0\nf32 0\nend\nchunk 6\nutf16 vier\nu16 0\nend\nend\nend\n"
        "end\n"
        "chunk 38\nu32 0\nend\n";
    std::string in = (temp_ / "pkg.txt").string();
    std::ofstream(in) << script;
    std::string cmd = "python3 " TAVEL_SUPPORT_DIR "/chunk_writer.py " + in + " " + (temp_ / "t" / "pkg.bin").string() +
                      " " + (temp_ / "t" / "pkg.pkz").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    for (uint32_t q = 0; q < 3; ++q) Call(&vel_STWorkerQueue_DeletingDestructor, Queue(q), 0u);
    IoTest::TearDown();
  }
  // Mounts index 5 under `name` on the test thread; returns the record.
  uint32_t Mount(const std::string& name) {
    uint32_t d = MMAlloc(sizeof(PKPackageDesc));
    std::memset(vel::mem::at<uint8_t>(d), 0, sizeof(PKPackageDesc));
    std::strncpy(vel::mem::at<PKPackageDesc>(d)->name, name.c_str(), 127);
    vel::mem::at<PKPackageMgrBC>(pk::kManager)->descriptions[5] = d;
    uint32_t p = Call<uint32_t>(&vel_PKPackageMgrBC_Load, pk::kManager, 5u, 0xFFFFFFFFu, 0u, 1u);
    Call(&vel_PKPackage_Mount, p);
    return p;
  }
  PKPackage* P(uint32_t p) { return vel::mem::at<PKPackage>(p); }
};

TEST_F(FileMountTest, APackageAndItsPkzTwinMountAlike) {
  std::vector<uint8_t> records[2];
  std::string texts[2];
  int i = 0;
  for (const char* name : {"t:\\pkg.bin", "t:\\pkg.pkz"}) {
    std::memset(vel::mem::at<uint8_t>(pk::kBuildText0), 0, 96);
    uint32_t p = Mount(name);
    EXPECT_STREQ(P(p)->name, "level_five") << name;
    EXPECT_EQ(P(p)->flags & pk::flag::kLoadFailed, 0u) << name;
    EXPECT_NE(P(p)->flags & pk::flag::kContentsRead, 0u) << name;
    EXPECT_EQ(P(p)->header[15], 0xFFu) << name;
    EXPECT_EQ(P(p)->time, 0.5f);
    texts[i] = std::string(vel::mem::at<char>(pk::kBuildText0)) + "|" + vel::mem::at<char>(pk::kBuildText1) + "|" +
               vel::mem::at<char>(pk::kBuildText2);
    // The record up to its stream word, then from the index to the time scale.
    auto* bytes = reinterpret_cast<uint8_t*>(P(p));
    records[i].assign(bytes, bytes + offsetof(PKPackage, stream));
    records[i].insert(records[i].end(), bytes + offsetof(PKPackage, index), bytes + offsetof(PKPackage, objects));
    vel::mem::at<PKPackageMgrBC>(pk::kManager)->packages[5] = 0;  // the next load makes a new record
    ++i;
  }
  EXPECT_EQ(texts[0], "alpha|beta|gamma");
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(records[0], records[1]);
  EXPECT_EQ(g_pkg_file_ends.load(), 2);
}

std::u16string PkgFileText(uint8_t* base, uint32_t address) {
  std::u16string out;
  for (uint32_t a = address; uint16_t u = kiln::memory::Load<uint16_t>(base, a); a += 2) out.push_back(char16_t(u));
  return out;
}

TEST_F(FileMountTest, ALanguageSwitchReloadsTheTablesOfAFreshMountInThatLanguage) {
  Store<uint32_t>(pk::kLanguage, 3);
  uint32_t p = Mount("t:\\pkg.bin");
  ASSERT_EQ(P(p)->stringTableCount, 1u);
  EXPECT_EQ(PkgFileText(base(), Call<uint32_t>(&vel_PKPackage_FindString, p, 0u, 0u, 0u)), u"drei");
  // The library's header offset was kept; switching to 4 reads the chunk again from there.
  Store<uint32_t>(pk::kLanguage, 4);
  Call(&vel_PKPackage_ReselectLanguage, p);
  EXPECT_EQ(P(p)->selectedLanguage, 1u);
  EXPECT_EQ(PkgFileText(base(), Call<uint32_t>(&vel_PKPackage_FindString, p, 0u, 0u, 0u)), u"vier");
  uint32_t reloaded = vel::mem::at<PKStringTable>(P(p)->stringTables)->nameCrc;
  vel::mem::at<PKPackageMgrBC>(pk::kManager)->packages[5] = 0;
  uint32_t fresh = Mount("t:\\pkg.bin");
  EXPECT_EQ(PkgFileText(base(), Call<uint32_t>(&vel_PKPackage_FindString, fresh, 0u, 0u, 0u)), u"vier");
  EXPECT_EQ(vel::mem::at<PKStringTable>(P(fresh)->stringTables)->nameCrc, reloaded);
  // An offset at the end of the file gives no chunk: no table is read.
  P(p)->stringLibraryOffset = std::filesystem::file_size(temp_ / "t" / "pkg.bin");
  Store<uint32_t>(pk::kLanguage, 3);
  Call(&vel_PKPackage_ReselectLanguage, p);
  EXPECT_EQ(P(p)->selectedLanguage, 0u);
  EXPECT_EQ(PkgFileText(base(), Call<uint32_t>(&vel_PKPackage_FindString, p, 0u, 0u, 0u)), u"vier");
}

TEST_F(FileMountTest, AMissingFileFailsTheLoad) {
  uint32_t p = Mount("t:\\missing.bin");
  EXPECT_NE(P(p)->flags & pk::flag::kLoadFailed, 0u);
  EXPECT_EQ(P(p)->flags & (pk::flag::kContentsRead | pk::flag::kReading), 0u);
  EXPECT_EQ(g_pkg_file_ends.load(), 0);
}

}  // namespace
}  // namespace tavel::test
