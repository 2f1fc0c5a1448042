// Library entry headers of versions 3, 4 and 5 written by the chunk writer;
// versions 2 and 6 read nothing.
#include <cstring>

#include "resource_fixture.h"
#include "resource_types/chunk.h"
#include "resource_types/entry_header.h"

namespace tavel::test {
namespace {

class EntryHeaderTest : public ResourceTest {
 protected:
  // Reads the chunk's header, then the entry header from its payload with the
  // reader's preset (+0 = 0, +4 = 0, +8 = all ones, name byte 0 = 0).
  uint32_t ReadEntry(const std::string& script, uint32_t selected) {
    uint32_t s = MemStream(WriteChunks(script));
    uint32_t chunk = Alloc(32), package = Alloc(256);
    record_ = Alloc(sizeof(PAKEntryHeader));
    std::memset(vel::mem::at<uint8_t>(record_), 0x77, sizeof(PAKEntryHeader));
    H()->nameCrc = 0;
    H()->second = 0;
    H()->languageMask = 0xFFFFFFFFu;
    H()->name[0] = 0;
    Store<uint32_t>(package + 152, selected);
    EXPECT_EQ(Call<uint32_t>(&vel_LDChunk_Read, chunk, s), 1u);
    uint32_t r = Call<uint32_t>(&vel_PAK_ReadEntryHeader, record_, chunk, s, package);
    end_ = StreamPos(s);
    return r;
  }
  PAKEntryHeader* H() { return vel::mem::at<PAKEntryHeader>(record_); }
  uint32_t record_ = 0;
  uint64_t end_ = 0;
};

TEST_F(EntryHeaderTest, Version3) {
  EXPECT_EQ(ReadEntry("chunk 0x20 3\nu32 0x1111 0x2222 0x8888 0x4 0x5555 0x6666\ntext rock 64\nend\n", 4), 1u);
  EXPECT_EQ(H()->nameCrc, 0x1111u);
  EXPECT_EQ(H()->second, 0x2222u);
  EXPECT_EQ(H()->extra, 0x8888u);
  EXPECT_EQ(H()->languageMask, 4u);
  EXPECT_EQ(H()->fourth, 0x5555u);
  EXPECT_EQ(H()->fifth, 0x6666u);
  EXPECT_EQ(H()->dataWord, 0xFFFFFFFFu);
  EXPECT_STREQ(H()->name, "rock");
  EXPECT_EQ(end_, 12u + 88u);
}

TEST_F(EntryHeaderTest, Version4) {
  EXPECT_EQ(ReadEntry("chunk 0x20 4\nu32 0x1111 0x2222 0x3 0x4444 0x5555\ntext tree 64\nend\n", 2), 1u);
  EXPECT_EQ(H()->nameCrc, 0x1111u);
  EXPECT_EQ(H()->languageMask, 3u);
  EXPECT_EQ(H()->fifth, 0x5555u);
  EXPECT_EQ(H()->dataWord, 0xFFFFFFFFu);
  EXPECT_EQ(H()->extra, 0u);
  EXPECT_STREQ(H()->name, "tree");
  EXPECT_EQ(end_, 12u + 84u);
}

TEST_F(EntryHeaderTest, Version5KeepsItsDataWord) {
  EXPECT_EQ(ReadEntry("chunk 0x20 5\nu32 0x1111 0x2222 0x1 0x4444 0x5555 0xABCD\ntext lake 64\nend\n", 1), 1u);
  EXPECT_EQ(H()->dataWord, 0xABCDu);
  EXPECT_EQ(H()->fourth, 0x4444u);
  EXPECT_EQ(H()->extra, 0u);
  EXPECT_STREQ(H()->name, "lake");
  EXPECT_EQ(end_, 12u + 88u);
}

// The language answer: masks 0 and all ones against selections.
TEST_F(EntryHeaderTest, LanguageMasks) {
  const char* kMask0 = "chunk 0x20 4\nu32 1 2 0 4 5\nfill 64\nend\n";
  const char* kMaskAll = "chunk 0x20 4\nu32 1 2 0xFFFFFFFF 4 5\nfill 64\nend\n";
  for (uint32_t selected : {1u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ReadEntry(kMask0, selected), 0u) << selected;
    EXPECT_EQ(ReadEntry(kMaskAll, selected), 1u) << selected;
  }
  EXPECT_EQ(ReadEntry(kMaskAll, 0), 0u);  // no language selected
  EXPECT_EQ(ReadEntry("chunk 0x20 4\nu32 1 2 0x10 4 5\nfill 64\nend\n", 0x08), 0u);
  EXPECT_EQ(ReadEntry("chunk 0x20 4\nu32 1 2 0x10 4 5\nfill 64\nend\n", 0x18), 1u);
}

// Versions 2 and 6 leave the preset record and the stream alone and answer
// from the preset mask.
TEST_F(EntryHeaderTest, OtherVersionsReadNothing) {
  for (int version : {2, 6}) {
    std::string script = "chunk 0x20 " + std::to_string(version) + "\nu32 9 9 0 9 9 9\nfill 64\nend\n";
    EXPECT_EQ(ReadEntry(script, 1), 1u) << version;
    EXPECT_EQ(H()->nameCrc, 0u);
    EXPECT_EQ(H()->languageMask, 0xFFFFFFFFu);
    EXPECT_EQ(H()->dataWord, 0x77777777u);
    EXPECT_EQ(end_, 12u);
  }
}

}  // namespace
}  // namespace tavel::test
