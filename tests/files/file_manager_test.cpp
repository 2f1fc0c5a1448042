// The file manager: one object per device path, references, the plain
// file's deletion at reference 0, and CreateFile.
#include "io_fixture.h"

namespace tavel::test {
namespace {

class FileManager : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    Store<uint32_t>(vel::files::kFileMgr + 0x1C, 1);  // open serial, as constructed
  }
  uint32_t Open(const std::string& path, uint32_t mode = 0) {
    return Call<uint32_t>(&vel_STFileMgr_OpenFile, AllocString(path), 0u, mode);
  }
  std::vector<uint32_t> OpenList() {
    std::vector<uint32_t> out;
    for (uint32_t f = Load<uint32_t>(vel::files::kFileMgr + 0x18); f; f = Load<uint32_t>(f + 528)) out.push_back(f);
    return out;
  }
};

TEST_F(FileManager, OnePathIsOneObjectAndAPlainFileGoesAtReferenceZero) {
  Call(&vel_STFile_SetDriveRoot, uint32_t('T'), AllocString("t:"));
  uint32_t a = Open("t:\\x.bin", 1);
  uint32_t b = Open("T:/x.bin");  // resolves to the same device path
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Load<uint32_t>(a + 296), 2u);
  EXPECT_EQ(GuestText(a + 8), "t:\\x.bin");
  EXPECT_EQ(Load<uint32_t>(a + 532), 1u);  // the first open's mode is the queue index
  EXPECT_EQ(Load<uint32_t>(a + 300), 2u);  // stamped by the second open
  EXPECT_EQ(Load<uint32_t>(vel::files::kFileMgr + 0x1C), 3u);
  EXPECT_NE(Load<uint32_t>(a + 416 + 32), 0u);  // buffers
  EXPECT_EQ(OpenList(), std::vector<uint32_t>{a});
  auto* pool = vel::base::Rec<vel::memory::BUPool>(base(), vel::files::kDiskFilePool.descriptor);
  EXPECT_EQ(uint32_t(pool->usedCount), 1u);
  Call(&vel_STFile_Release, a);
  EXPECT_EQ(OpenList(), std::vector<uint32_t>{a});
  Call(&vel_STFile_Release, a);
  // A plain file at reference 0 leaves the list and goes back to its pool.
  EXPECT_TRUE(OpenList().empty());
  EXPECT_EQ(uint32_t(pool->usedCount), 0u);
  uint32_t c = Open("t:\\x.bin");
  EXPECT_EQ(Load<uint32_t>(c + 296), 1u);
  EXPECT_EQ(OpenList(), std::vector<uint32_t>{c});
}

TEST_F(FileManager, APakPathFindsItsOpenPkzTwin) {
  uint32_t pkz = Open("t:\\data\\level.pkz");
  EXPECT_EQ(Open("t:\\data\\level.pak"), pkz);
  EXPECT_EQ(Load<uint32_t>(pkz + 296), 2u);
  EXPECT_NE(Open("t:\\data\\level.pk"), pkz);
}

TEST_F(FileManager, CreateFileTellsWhetherTheFileExisted) {
  WriteFile(temp_ / "t" / "old.idx", "12345678");
  uint32_t buffer = Alloc(260), existed = Alloc(1);
  Store<uint8_t>(existed, 7);
  uint32_t f = Call<uint32_t>(&vel_STFile_OpenStream, AllocString("t:\\old.idx"), buffer, existed);
  ASSERT_NE(f, 0u);
  EXPECT_EQ(Load<uint8_t>(existed), 1u);
  EXPECT_EQ(GuestText(buffer), "t:\\old.idx");
  EXPECT_EQ(Load<uint64_t>(f + 272), 8u);
  uint32_t g = Call<uint32_t>(&vel_STFile_OpenStream, AllocString("t:\\new.idx"), buffer, existed);
  ASSERT_NE(g, 0u);
  EXPECT_EQ(Load<uint8_t>(existed), 0u);
  EXPECT_TRUE(fs::exists(temp_ / "t" / "new.idx"));
  // A drive nobody mounted: no file.
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_OpenStream, AllocString("q:\\none.idx"), buffer, existed), 0u);
}

}  // namespace
}  // namespace tavel::test
