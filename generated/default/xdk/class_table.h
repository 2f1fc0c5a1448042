// Class tables that this port lays out itself, for guest objects whose class
// is not image data (the console libraries' objects, the classes a Part
// leaves to the implementer): the slots' guest addresses in guest memory,
// laid out once per guest memory at first use.
#pragma once

#include <cstdint>
#include <span>

#include "kiln/ppc_context.h"

namespace xdk {

struct OwnClassTableCache {
  uint32_t table = 0;
  uint8_t* base = nullptr;
};

// The class table of `slots` (in slot order); `cache` is the caller's static.
// Thread-safe.
uint32_t OwnClassTable(uint8_t* base, std::span<PPCFunc* const> slots, OwnClassTableCache* cache);

}  // namespace xdk
