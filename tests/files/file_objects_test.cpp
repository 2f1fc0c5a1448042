// File objects: drive roots and path resolution, opening, reading, error
// states and block arithmetic.
#include <fmt/format.h>

#include "files/files/files.h"
#include "files_fixture.h"
#include "kiln/vfs.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

namespace fs = std::filesystem;

class FileObjects : public FilesTest {
 protected:
  std::string Resolve(const std::string& path, uint32_t* fit = nullptr) {
    uint32_t dest = Alloc(300);
    uint32_t r = Call<uint32_t>(&vel_STFile_ResolvePath, AllocString(path), dest);
    if (fit) *fit = r;
    return GuestText(dest, 300);
  }
  void SetRoot(char letter, const std::string& root) {
    Call(&vel_STFile_SetDriveRoot, uint32_t(uint8_t(letter)), AllocString(root));
  }
  std::string Root(char letter) {
    uint32_t r = Load<uint32_t>(vel::files::kDriveRoots + 4u * uint32_t(letter - 'A'));
    return r ? GuestText(r) : "<none>";
  }
  // A disk file record (zeroed, size -1, no handle) for a path.
  uint32_t NewFile(const std::string& path) {
    uint32_t f = Alloc(704, 16);
    for (size_t i = 0; i < path.size(); ++i) Store<uint8_t>(f + 8 + uint32_t(i), uint8_t(path[i]));
    Store<uint64_t>(f + 272, ~0ull);
    Store<uint32_t>(f + 512, 0xFFFFFFFFu);
    return f;
  }
  void MountT() {
    fs::create_directories(temp_ / "t");
    ASSERT_TRUE(kiln::vfs::Mount("t", temp_ / "t"));
  }
};

TEST_F(FileObjects, DriveRoots) {
  struct Case {
    char letter;
    std::string root, stored;
    char slot;
  } cases[] = {
      {'d', "game:", "game:/", 'D'},        // lower case: stored for D, '/' added
      {'L', "update:/", "update:/", 'L'},   // '/' kept
      {'S', "", "/", 'S'},
      {'T', std::string(198, 'r'), std::string(198, 'r') + "/", 'T'},  // 198: kept
      {'M', std::string(199, 'r'), "<none>", 'M'},                      // 199: ignored
      {'5', "x:", "<none>", 'F'},                                        // a digit: nothing
  };
  for (const auto& c : cases) {
    SetRoot(c.letter, c.root);
    EXPECT_EQ(Root(c.slot), c.stored) << c.letter;
  }
  // A later root replaces the earlier one; a refused one keeps it.
  SetRoot('D', "disc:");
  EXPECT_EQ(Root('D'), "disc:/");
  SetRoot('D', std::string(200, 'x'));
  EXPECT_EQ(Root('D'), "disc:/");
}

TEST_F(FileObjects, ResolvePath) {
  SetRoot('D', "game/");
  struct Case {
    std::string path, resolved;
  } cases[] = {
      {"d:\\data\\a.pak", "game\\data\\a.pak"}, {"d:data/a.pak", "game\\data\\a.pak"},
      {"D:/data/a.pak", "game\\data\\a.pak"},   {"q:\\x", "q:\\x"},
      {"d", "d"},                               {"", ""},
      {"x/y", "x\\y"},                          {"d:", "game\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.path), c.resolved) << c.path;
  // The result must fit the 260-byte buffer: 259 characters do, 260 do not.
  uint32_t fit = 9;
  std::string tail(259 - 5, 'p');
  EXPECT_EQ(Resolve("d:" + tail, &fit).size(), 259u);
  EXPECT_EQ(fit, 1u);
  EXPECT_EQ(Resolve("d:" + tail + "p", &fit), "");
  EXPECT_EQ(fit, 0u);
}

TEST_F(FileObjects, ErrorStates) {
  uint32_t f = NewFile("x");
  for (auto [error, state] : {std::pair{2u, 2u}, {3u, 2u}, {15u, 2u}, {38u, 4u}, {1u, 3u}, {5u, 3u}, {4u, 3u}, {39u, 3u}}) {
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_SetErrorStatus, f, error), state) << error;
    EXPECT_EQ(Load<uint32_t>(f + 504), state) << error;
  }
}

TEST_F(FileObjects, OpenModes) {
  MountT();
  WriteFile(temp_ / "t" / "in.bin", std::string(100, 'a'));
  uint32_t f = NewFile("t:\\in.bin");
  // Mode 1 opens for reading: size, position 0, write time from the file.
  ASSERT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, f, 1u), 0u);
  EXPECT_NE(Load<uint32_t>(f + 512), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint64_t>(f + 272), 100u);
  EXPECT_NE(Load<uint32_t>(f + 516) | Load<uint32_t>(f + 520), 0u);
  Call(&vel_STDiskFile_Close, f);
  EXPECT_EQ(Load<uint32_t>(f + 512), 0xFFFFFFFFu);

  // Mode 2 creates (and empties), mode 3 opens or creates.
  uint32_t w = NewFile("t:\\out.bin");
  ASSERT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, w, 2u), 0u);
  EXPECT_TRUE(fs::exists(temp_ / "t" / "out.bin"));
  Call(&vel_STDiskFile_Close, w);
  uint32_t rw = NewFile("t:\\both.bin");
  ASSERT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, rw, 3u), 0u);
  Call(&vel_STDiskFile_Close, rw);

  // A missing file: 0x41 fails quietly with 5; 1 takes the system error (2).
  uint32_t missing = NewFile("t:\\missing.bin");
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, missing, 0x41u), 5u);
  EXPECT_EQ(Load<uint32_t>(missing + 504), 5u);
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, missing, 1u), 2u);
  EXPECT_EQ(Load<uint32_t>(missing + 504), 2u);
  EXPECT_EQ(logs_.Count("is not mounted"), 0u);

  // A drive nobody mounted: status 2 and a line naming the drive.
  uint32_t nowhere = NewFile("nowhere:\\a.bin");
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, nowhere, 1u), 2u);
  EXPECT_TRUE(logs_.Contains("[file] nowhere:\\a.bin: the drive nowhere: is not mounted"));
}

TEST_F(FileObjects, ReadsClampToTheEndAndKeepThePosition) {
  MountT();
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(char('a' + i % 26));
  WriteFile(temp_ / "t" / "r.bin", bytes);
  uint32_t f = NewFile("t:\\r.bin");
  uint32_t buf = Alloc(2048), size = Alloc(4);
  // Without a handle: 3.
  Store<uint32_t>(size, 10);
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_Read, f, buf, uint64_t(0), size), 3u);
  EXPECT_EQ(Load<uint32_t>(f + 504), 3u);
  ASSERT_EQ(Call<uint32_t>(&vel_STFile_OpenCore, f, 1u), 0u);
  struct Step {
    uint64_t at;
    uint32_t want, got;
    uint64_t position_after;
  } steps[] = {
      {10, 5, 5, 15},        // a seek, then 5 bytes
      {15, 10, 10, 25},      // continues where it stopped
      {990, 100, 10, 1000},  // past the end: clamped
      {1000, 10, 0, 1000},   // at the end: 0 bytes, position kept
      {0, 0, 0, 0},
  };
  for (const auto& s : steps) {
    Store<uint32_t>(size, s.want);
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_Read, f, buf, s.at, size), 0u) << s.at;
    EXPECT_EQ(Load<uint32_t>(size), s.got) << s.at;
    EXPECT_EQ(Load<uint64_t>(f + 280), s.position_after) << s.at;
    EXPECT_EQ(GuestText(buf, s.got), bytes.substr(s.at, s.got)) << s.at;
  }
  Call(&vel_STDiskFile_Close, f);
}

TEST_F(FileObjects, PlainBlocks) {
  uint32_t f = NewFile("x");
  Store<uint64_t>(f + 272, 100000);
  struct Case {
    uint64_t position, start, length;
  } cases[] = {
      {0, 0, 32768},          {32767, 0, 32768},        {32768, 32768, 32768}, {65535, 32768, 32768},
      {98303, 98304 - 32768, 32768},                     {98304, 98304, 100000 - 98304},
      {99999, 98304, 100000 - 98304},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call<uint64_t>(&vel_STFile_GetBlockStart, f, c.position), c.start) << c.position;
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_GetBlockLength, f, c.start), c.length) << c.position;
  }
  // 67232 + 32768 = 100000 exactly: still a whole block.
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_GetBlockLength, f, uint64_t(67232)), 32768u);
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_GetBlockLength, f, uint64_t(67233)), 32767u);
}

TEST_F(FileObjects, FindReadAheadWindow) {
  uint32_t f = NewFile("x");
  uint32_t a = f + 416, b = f + 456, out = Alloc(4);
  struct Case {
    uint64_t a_offset, b_offset;
    uint32_t a_valid, b_valid, a_seq, b_seq;
    uint64_t wanted;
    uint32_t found, record;
  } cases[] = {
      {0, 32768, 32768, 32768, 1, 2, 40000, 1, b},
      {0, 32768, 32768, 32768, 1, 2, 32767, 1, a},
      {0, 0, 32768, 32768, 5, 2, 100, 1, a},           // both hold it: the first
      {0, 32768, 32768, 100, 5, 2, 32868, 0, b},       // one past the valid bytes: least recently used
      {0, 32768, 32768, 32768, 3, 3, ~0ull, 0, a},     // -1 never matches; a tie takes the first
      {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 7, 4, ~0ull, 0, b},
  };
  for (const auto& c : cases) {
    Store<uint64_t>(a + 16, c.a_offset);
    Store<uint64_t>(b + 16, c.b_offset);
    Store<uint32_t>(a + 28, c.a_valid);
    Store<uint32_t>(b + 28, c.b_valid);
    Store<uint32_t>(a + 8, c.a_seq);
    Store<uint32_t>(b + 8, c.b_seq);
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_FindReadAheadWindow, f, out, c.wanted), c.found) << c.wanted;
    EXPECT_EQ(Load<uint32_t>(out), c.record) << c.wanted;
  }
}

TEST_F(FileObjects, CompressedBlocksFollowTheWrittenTables) {
  fs::path pkz = temp_ / "f.pkz", raw = temp_ / "f.raw";
  Run(fmt::format("python3 {}/write_pkz.py '{}' '{}' 300000 3", STREAMS_TEST_DIR, pkz.string(), raw.string()));
  std::string file = ReadFile(pkz);
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
           uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
  };
  uint32_t page = be32(4), first = be32(8), pages = be32(16), total = be32(24);
  uint32_t windows = (total + page - 1) / page;
  ASSERT_GT(pages, 3u);
  uint32_t f = NewFile("x.pkz");
  Store<uint8_t>(f + 292, 1);
  for (uint32_t i = 0; i < 7; ++i) Store<uint32_t>(f + 304 + 4 * i, be32(4 * i));
  uint32_t shares = Alloc(4 * pages), seeks = Alloc(4 * windows);
  std::vector<uint32_t> share(pages);
  for (uint32_t i = 0; i < pages; ++i) Store<uint32_t>(shares + 4 * i, share[i] = be32(28 + 4 * i));
  for (uint32_t k = 0; k < windows; ++k) Store<uint32_t>(seeks + 4 * k, be32(28 + 4 * pages + 4 * k));
  Store<uint32_t>(f + 304 + 32, shares);
  Store<uint32_t>(f + 304 + 36, seeks);
  // Every page's first and last byte, and the bytes either side of its edges.
  std::vector<uint64_t> offsets{0, 1, total - 1};
  for (uint32_t i = 0; i + 1 < pages; ++i) {
    offsets.insert(offsets.end(), {uint64_t(share[i]) - 1, share[i], uint64_t(share[i]) + 1});
  }
  for (uint64_t at : offsets) {
    uint32_t i = 0;
    while (share[i] <= at) ++i;  // the page whose share holds the byte
    uint32_t start = i == 0 ? 0 : share[i - 1];
    EXPECT_EQ(Call<uint64_t>(&vel_STFile_MapPackagePos, f + 304, at), uint64_t(first) + uint64_t(i) * page) << at;
    EXPECT_EQ(Call<uint64_t>(&vel_STFile_GetBlockStart, f, at), start) << at;
    EXPECT_EQ(Call<uint32_t>(&vel_STFile_GetBlockLength, f, at), share[i] - start) << at;
  }
}

TEST_F(FileObjects, CachePathsAndExistence) {
  struct Case {
    std::string name, cache;
  } cases[] = {{"game\\data\\a.pak", "Z:\\a.pak"}, {"game/data/b.pak", "Z:/b.pak"}, {"plain.pak", "Z:\\plain.pak"}};
  for (const auto& c : cases) {
    uint32_t out = Alloc(300);
    Call(&vel_STFile_GetCachePath, AllocString(c.name), out);
    EXPECT_EQ(GuestText(out), c.cache);
  }
  MountT();
  WriteFile(temp_ / "t" / "here.bin", "x");
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_IsSameFile, 0u, AllocString("t:\\here.bin")), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_IsSameFile, 0u, AllocString("t:\\gone.bin")), 0u);
  uint32_t f = NewFile("x");
  EXPECT_EQ(Call<uint32_t>(&vel_STFile_GetLastWriteDate, f), f + 516);
}

}  // namespace
}  // namespace tavel::test
