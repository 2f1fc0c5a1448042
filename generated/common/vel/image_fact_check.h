// Facts of one image that cover the same bytes must agree: many subsystems
// declare words of the shared constant pool, and two declarations of one word
// with different values would make the synthetic image depend on link order.
// Used by registration (which stops the program) and by the test fixture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "kiln/image.h"

namespace vel::image {

namespace fact_check_detail {

// What a fact says of its byte at offset i: -1 unknown value, -2 a class
// table slot, else the byte.
inline int FactByte(const kiln::ImageFactRecord& f, uint32_t i) {
  switch (f.kind) {
    case kiln::ImageFactKind::kKnown:
    case kiln::ImageFactKind::kString:
      return static_cast<const uint8_t*>(f.data)[i];
    case kiln::ImageFactKind::kZero:
      return 0;
    case kiln::ImageFactKind::kUnknown:
      return -1;
    case kiln::ImageFactKind::kClassTable:
      return -2;
  }
  return -1;
}

inline bool SameClassTable(const kiln::ImageFactRecord& a, const kiln::ImageFactRecord& b) {
  if (a.address != b.address || a.count != b.count) return false;
  auto* sa = static_cast<const kiln::ImageClassSlot*>(a.data);
  auto* sb = static_cast<const kiln::ImageClassSlot*>(b.data);
  for (uint32_t i = 0; i < a.count; ++i) {
    if (sa[i].function != sb[i].function || sa[i].address != sb[i].address) return false;
  }
  return true;
}

// True when the two facts say the same of every byte they share: equal
// bytes, or both unknown; a class table agrees only with the same table.
inline bool Agree(const kiln::ImageFactRecord& a, const kiln::ImageFactRecord& b) {
  const uint64_t start = std::max(a.address, b.address);
  const uint64_t end = std::min(uint64_t(a.address) + a.size, uint64_t(b.address) + b.size);
  const bool a_table = a.kind == kiln::ImageFactKind::kClassTable;
  const bool b_table = b.kind == kiln::ImageFactKind::kClassTable;
  if (a_table || b_table) return a_table && b_table && SameClassTable(a, b);
  for (uint64_t at = start; at < end; ++at) {
    if (FactByte(a, uint32_t(at - a.address)) != FactByte(b, uint32_t(at - b.address))) return false;
  }
  return true;
}

}  // namespace fact_check_detail

// False, with a message naming both facts and the address, when two facts
// that cover the same bytes disagree.
inline bool CheckFactOverlaps(std::span<const kiln::ImageFactRecord> facts, std::string& error) {
  std::vector<const kiln::ImageFactRecord*> sorted;
  sorted.reserve(facts.size());
  for (const auto& f : facts) {
    if (f.size != 0) sorted.push_back(&f);
  }
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->address < b->address; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& a = *sorted[i];
    const uint64_t a_end = uint64_t(a.address) + a.size;
    for (size_t j = i + 1; j < sorted.size() && sorted[j]->address < a_end; ++j) {
      const auto& b = *sorted[j];
      if (!fact_check_detail::Agree(a, b)) {
        char where[16];
        std::snprintf(where, sizeof where, "%08X", std::max(a.address, b.address));
        error = std::string("image facts \"") + a.name + "\" and \"" + b.name + "\" disagree at 0x" + where;
        return false;
      }
    }
  }
  return true;
}

}  // namespace vel::image
