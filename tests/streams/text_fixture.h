// Fixture for the string-table tests: a scratch stack for the test thread,
// UTF-16 strings and argument lists in guest memory, and a package with one
// string table served by a stand-in of the package lookup.
#pragma once

#include <bit>
#include <string>
#include <vector>

#include "base/thread_data.h"
#include "stream_fixture.h"
#include "text/string_table.h"

namespace tavel::test {

class TextTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    uint32_t record = vel::base::ThreadData(ctx(), base());
    uint32_t scratch = Alloc(0x40000);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchCapacity), 0x40000);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchUsed), 0);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchBase), scratch);
    record_ = record;
  }
  uint32_t ScratchUsed() { return Load<uint32_t>(record_ + offsetof(MTStaticThreadData, scratchUsed)); }

  uint32_t Wide(const std::u16string& s) {
    uint32_t a = Alloc(2 * uint32_t(s.size()) + 2);
    StoreWide(a, s);
    return a;
  }
  void StoreWide(uint32_t a, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) Store<uint16_t>(a + 2 * uint32_t(i), s[i]);
    Store<uint16_t>(a + 2 * uint32_t(s.size()), 0);
  }
  std::u16string ReadWide(uint32_t a, uint32_t limit = 40000) {
    std::u16string s;
    for (uint32_t i = 0; i < limit; ++i) {
      uint16_t c = Load<uint16_t>(a + 2 * i);
      if (c == 0) break;
      s.push_back(char16_t(c));
    }
    return s;
  }
  // An argument list of 8-byte slots.
  uint32_t Args(const std::vector<uint64_t>& slots) {
    uint32_t a = Alloc(8 * uint32_t(slots.size()) + 8);
    for (size_t i = 0; i < slots.size(); ++i) Store<uint64_t>(a + 8 * uint32_t(i), slots[i]);
    return a;
  }
  static uint64_t D(double v) { return std::bit_cast<uint64_t>(v); }

  // Slot `slot` holds the given lines (times i and i + 0.5 for line i).
  void SetSlot(uint32_t slot, const std::vector<std::u16string>& lines) {
    std::u16string all;
    uint32_t index = Alloc(4 + 12 * uint32_t(lines.size()));
    Store<uint32_t>(index, uint32_t(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
      Store<uint32_t>(index + 4 + 12 * uint32_t(i), uint32_t(all.size()));
      Store<float>(index + 8 + 12 * uint32_t(i), float(i));
      Store<float>(index + 12 + 12 * uint32_t(i), float(i) + 0.5f);
      all += lines[i];
      all.push_back(0);
    }
    uint32_t text = Alloc(2 * uint32_t(all.size()) + 2);
    for (size_t i = 0; i < all.size(); ++i) Store<uint16_t>(text + 2 * uint32_t(i), all[i]);
    Store<uint32_t>(vel::text::kSlotLineIndexes + 4 * slot, index);
    Store<uint32_t>(vel::text::kSlotTexts + 4 * slot, text);
  }

  // Mounts package `number` with one string table (table 0) of the given
  // lines, each with `sub` sub-strings; the package lookup stand-in returns
  // line texts by index (variant ignored) and 0 out of range.
  uint32_t MountPackage(uint32_t number, const std::vector<std::u16string>& lines, uint32_t sub = 2) {
    uint32_t package = Alloc(512), table = Alloc(24), entries = Alloc(12 * uint32_t(lines.size()) + 12);
    Store<uint32_t>(package + vel::text::kPackageTableCount, 1);
    Store<uint32_t>(package + vel::text::kPackageTableRecords, table);
    Store<uint32_t>(table, entries);
    Store<uint32_t>(table + 12, uint32_t(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
      Store<uint32_t>(entries + 12 * uint32_t(i), Wide(lines[i]));
      Store<uint32_t>(entries + 12 * uint32_t(i) + 4, sub);
    }
    Store<uint32_t>(vel::text::kPackageTable + 4 * number, package);
    Double(vel::text::kPackageFindString, +[](PPCContext& c, uint8_t* b) {
      uint32_t package = c.r3.u32, table = c.r4.u32, line = c.r5.u32;
      auto load = [&](uint32_t a) { return kiln::memory::Load<uint32_t>(b, a); };
      uint32_t record = load(package + vel::text::kPackageTableRecords) + 24 * table;
      c.r3.u64 = table < load(package + vel::text::kPackageTableCount) && line < load(record + 12)
                     ? load(load(record) + 12 * line)
                     : 0;
    });
    return package;
  }

  std::u16string Resolve(uint32_t handle, uint32_t line, uint32_t args = 0, bool narrow = false, bool no_args = false,
                         uint32_t* length = nullptr, uint8_t* expanded = nullptr) {
    uint32_t dest = Alloc(0x8000), flag = Alloc(4);
    uint32_t before = ScratchUsed();
    uint32_t n = Call<uint32_t>(&vel_StringTable_ResolveHandle, dest, handle, line, uint32_t(narrow),
                                uint32_t(no_args), args, flag);
    EXPECT_EQ(ScratchUsed(), before) << "scratch blocks given back";
    if (length) *length = n;
    if (expanded) *expanded = Load<uint8_t>(flag);
    std::u16string s = ReadWide(dest);
    EXPECT_EQ(n, s.size());
    return s;
  }
  uint32_t record_ = 0;
};

}  // namespace tavel::test
