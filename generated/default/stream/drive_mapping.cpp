// Path translation for file streams: drive letters mapped to path prefixes,
// paths without a drive placed under the default root, "/" turned into "\".
#include <string>

#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "stream/stream_util.h"
#include "xdk/xdk_strings.h"

using kiln::memory::Load;
using kiln::memory::Store;
using namespace vel::stream;

KILN_IMAGE_ZERO("drive mappings", kDriveMappings, 26 * 4);
// "d:" is the game drive; the string ends before the drive separator at 0x8202C5DC.
KILN_IMAGE_STRING("default root format", kDefaultRootFormat, "d:\\%s");

namespace {

int DriveIndex(uint32_t letter) {
  char c = static_cast<char>(letter);
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

}  // namespace

// (destination, source path). The destination holds kPathLimit bytes; a
// translation that would not fit leaves it empty (opening it then fails).
KILN_GUEST_FUNCTION(vel_BUFileStream_TranslatePath, 0x82307ED8) {
  uint32_t dest = ctx.r3.u32, src = ctx.r4.u32;
  std::string in = xdk::ReadGuestString(base, src, kPathLimit + 1);
  std::string out;
  if (in.find(':') == std::string::npos) {
    uint32_t arg = src;
    bool given = false;
    out = xdk::FormatGuest(base, kDefaultRootFormat, [&]() -> uint64_t {
      if (given) return 0;
      given = true;
      return arg;
    });
  } else {
    int drive = in.size() >= 2 && in[1] == ':' ? DriveIndex(static_cast<uint8_t>(in[0])) : -1;
    uint32_t prefix = drive >= 0 ? Load<uint32_t>(base, kDriveMappings + 4 * drive) : 0;
    if (prefix != 0) {
      size_t rest = 2;
      if (rest < in.size() && (in[rest] == '\\' || in[rest] == '/')) ++rest;
      out = xdk::ReadGuestString(base, prefix, kPathLimit + 1) + in.substr(rest);
    } else {
      out = in;
    }
  }
  if (out.size() >= kPathLimit) {
    KILN_LOG_WARN(vel, "[file] path too long to translate ({} bytes)", out.size());
    out.clear();
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  for (size_t i = 0; i < out.size(); ++i) Store<uint8_t>(base, dest + static_cast<uint32_t>(i), static_cast<uint8_t>(out[i]));
  Store<uint8_t>(base, dest + static_cast<uint32_t>(out.size()), 0);
}

// (letter, path prefix): maps the letter to a copy of the prefix ending in
// "/"; an empty prefix unmaps it; a letter outside A to Z is ignored.
KILN_GUEST_FUNCTION(vel_BUFileStream_SetDriveMapping, 0x82307D50) {
  int drive = DriveIndex(ctx.r3.u32 & 0xFF);
  uint32_t path = ctx.r4.u32;
  if (drive < 0) return;
  uint32_t slot = kDriveMappings + 4 * static_cast<uint32_t>(drive);
  uint32_t old = Load<uint32_t>(base, slot);
  if (old != 0) {
    vel::guest::Call(&vel_MMMemoryMgr_FreeArray, ctx, base, old);
    Store<uint32_t>(base, slot, 0);
  }
  std::string prefix = xdk::ReadGuestString(base, path, kPathLimit);
  if (path == 0 || prefix.empty()) return;
  uint32_t copy = GlobalAlloc(ctx, base, static_cast<uint32_t>(prefix.size()) + 2);
  if (copy == 0) return;
  if (prefix.back() != '/') prefix.push_back('/');
  for (size_t i = 0; i < prefix.size(); ++i) Store<uint8_t>(base, copy + static_cast<uint32_t>(i), static_cast<uint8_t>(prefix[i]));
  Store<uint8_t>(base, copy + static_cast<uint32_t>(prefix.size()), 0);
  Store<uint32_t>(base, slot, copy);
}

KILN_GUEST_FUNCTION(vel_BUFileStream_FreeDriveMappings, 0x82307CB0) {
  for (uint32_t i = 0; i < 26; ++i) {
    uint32_t slot = kDriveMappings + 4 * i;
    uint32_t prefix = Load<uint32_t>(base, slot);
    if (prefix != 0) vel::guest::Call(&vel_MMMemoryMgr_FreeArray, ctx, base, prefix);
    Store<uint32_t>(base, slot, 0);
  }
}
