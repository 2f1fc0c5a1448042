// The entry header at the start of every package library entry, in its one
// in-memory form (stored versions 3, 4 and 5).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct PAKEntryHeader {
  vel::be<uint32_t> nameCrc;
  vel::be<uint32_t> second;
  vel::be<uint32_t> languageMask;  // bit i: the entry exists for language i
  vel::be<uint32_t> fourth;
  vel::be<uint32_t> fifth;
  vel::be<uint32_t> dataWord;  // the resource library copies it to the resource's +76
  char name[64];
  vel::be<uint32_t> extra;  // stored by version 3 only
};
static_assert(sizeof(PAKEntryHeader) == 92);
static_assert(offsetof(PAKEntryHeader, languageMask) == 8);
static_assert(offsetof(PAKEntryHeader, dataWord) == 20);
static_assert(offsetof(PAKEntryHeader, name) == 24);
static_assert(offsetof(PAKEntryHeader, extra) == 88);

namespace vel::resource_types {
inline constexpr uint32_t kPackageLanguageMask = 152;  // PKPackage: the selected language mask
}  // namespace vel::resource_types

// (header record, entry chunk header, stream, package) -> 1 when the entry is
// for the package's selected language
KILN_GUEST_DECLARE(vel_PAK_ReadEntryHeader);
