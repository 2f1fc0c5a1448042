// Drive roots: the table of 26 roots that turns a drive letter into a
// device path, and path resolution through it.
#include <string>

#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;

// Length of the guest text at address, counted up to limit.
uint32_t DriveRootTextLength(uint8_t* base, uint32_t address, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && Load<uint8_t>(base, address + n) != 0) ++n;
  return n;
}

uint8_t DriveRootUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

}  // namespace

// (letter, root): stores a copy of the root, ending in '/', for the letter
// made upper case; letters outside A-Z and roots of 199 characters or more
// are ignored. The previous root of the letter is freed.
KILN_GUEST_FUNCTION(vel_STFile_SetDriveRoot, 0x821BB2A8) {
  uint8_t letter = DriveRootUpper(static_cast<uint8_t>(ctx.r3.u32));
  uint32_t root = ctx.r4.u32;
  if (letter < 'A' || letter > 'Z' || root == 0) return;
  uint32_t length = DriveRootTextLength(base, root, vel::files::kRootLimit);
  if (length >= vel::files::kRootLimit) return;
  uint32_t slot = vel::files::kDriveRoots + 4u * uint32_t(letter - 'A');
  vel::memory::FreeUser(ctx, base, Load<uint32_t>(base, slot));
  Store<uint32_t>(base, slot, 0);
  uint32_t copy = vel::memory::Alloc(ctx, base, length + 2, 16);
  if (copy == 0) return;
  for (uint32_t i = 0; i < length; ++i) Store<uint8_t>(base, copy + i, Load<uint8_t>(base, root + i));
  uint32_t end = length;
  if (length == 0 || Load<uint8_t>(base, root + length - 1) != '/') Store<uint8_t>(base, copy + end++, '/');
  Store<uint8_t>(base, copy + end, 0);
  Store<uint32_t>(base, slot, copy);
}

// (path, destination): the device path of a game path. A drive letter whose
// root is set is replaced by the root (a separator after the colon is
// dropped); anything else is copied as it is; every '/' becomes '\'. The
// destination is a 260-byte buffer: a result that does not fit leaves it
// empty and answers 0 (the open then fails as "not found"), else 1.
KILN_GUEST_FUNCTION(vel_STFile_ResolvePath, 0x821BB398) {
  uint32_t path = ctx.r3.u32, dest = ctx.r4.u32;
  std::string out;
  const uint32_t length = DriveRootTextLength(base, path, 0x10000);
  uint32_t rest = 0;
  if (length >= 2 && Load<uint8_t>(base, path + 1) == ':') {
    uint8_t letter = DriveRootUpper(Load<uint8_t>(base, path));
    uint32_t root = (letter >= 'A' && letter <= 'Z')
                        ? Load<uint32_t>(base, vel::files::kDriveRoots + 4u * uint32_t(letter - 'A'))
                        : 0;
    if (root != 0) {
      uint32_t n = DriveRootTextLength(base, root, vel::files::kPathBytes);
      for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<char>(Load<uint8_t>(base, root + i)));
      rest = 2;
      if (length >= 3) {
        uint8_t third = Load<uint8_t>(base, path + 2);
        if (third == '\\' || third == '/') rest = 3;
      }
    }
  }
  for (uint32_t i = rest; i < length && out.size() < vel::files::kPathBytes; ++i) {
    out.push_back(static_cast<char>(Load<uint8_t>(base, path + i)));
  }
  if (out.size() >= vel::files::kPathBytes) {
    Store<uint8_t>(base, dest, 0);
    ctx.r3.u64 = 0;
    return;
  }
  for (uint32_t i = 0; i < out.size(); ++i) Store<uint8_t>(base, dest + i, out[i] == '/' ? '\\' : uint8_t(out[i]));
  Store<uint8_t>(base, dest + uint32_t(out.size()), 0);
  ctx.r3.u64 = 1;
}

KILN_GUEST_ALIAS(vel_STFileMgr_SetDriveRoot, vel_STFile_SetDriveRoot);
