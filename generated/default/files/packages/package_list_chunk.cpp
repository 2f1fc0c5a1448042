// The package-list chunk (56): one sub-chunk per package description
// {u32 index, 128-byte name, u32 dependency count, 8 x u16 dependencies}.
// The manager is the chunk reader registered for it.
#include <cstring>
#include <string>

#include "base/record.h"
#include "files/packages/packages.h"
#include "kiln/cvar.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

// How a listed package's file name is made from the containing package's
// path prefix and the entry's name: the first "%s" takes the prefix, the
// second the name (game data; "%%" is a percent sign, nothing else is
// formatted).
KILN_DEFINE_string(vel_package_path_format, "%s%s", "Package path from the path prefix and an entry name",
                   "HollowClock/Game");

using vel::base::Rec;
using vel::guest::Call;

namespace vel::packages {
namespace {

constexpr uint32_t kPkgNameBytes = 128;
constexpr uint32_t kPkgSuffixChars = 8;  // the containing name without its last 8 characters is the prefix

std::string PkgFormatPath(const std::string& format, const std::string& prefix, const std::string& name) {
  std::string out;
  int arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        out += arg == 0 ? prefix : arg == 1 ? name : std::string();
        ++arg;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::string PkgGuestText(uint8_t* base, uint32_t address, uint32_t limit) {
  const char* p = reinterpret_cast<const char*>(kiln::memory::Translate(base, address));
  return std::string(p, strnlen(p, limit));
}

}  // namespace
}  // namespace vel::packages

// (manager, chunk, stream, package) -> 0: stores one description per entry.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_ReadChunk, 0) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32;
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  std::string prefix;
  uint32_t own = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, package)->index));
  if (uint32_t d = own < kMaxPackages ? static_cast<uint32_t>(m->descriptions[own]) : 0u) {
    std::string name = PkgGuestText(base, d, kPkgNameBytes);
    if (name.size() > kPkgSuffixChars) prefix = name.substr(0, name.size() - kPkgSuffixChars);
  }
  vel::guest::StackFrame frame(ctx, base, 32 + kPkgNameBytes + 16);
  uint32_t sub = frame.local(0), entry_name = frame.local(32);
  std::memset(kiln::memory::Translate(base, sub), 0, 32);
  while (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub, stream) != 0) {
    uint32_t index = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    std::memset(kiln::memory::Translate(base, entry_name), 0, kPkgNameBytes);
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, entry_name, kPkgNameBytes);
    uint32_t count = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    uint8_t deps[16] = {};
    uint32_t dep_buffer = frame.local(32 + kPkgNameBytes);
    std::memset(kiln::memory::Translate(base, dep_buffer), 0, 16);
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, dep_buffer, 16u);
    std::memcpy(deps, kiln::memory::Translate(base, dep_buffer), 16);
    if (index >= kMaxPackages) {
      KILN_LOG_ERROR(vel, "[package] package list names index {}: entry skipped", index);
      continue;
    }
    uint32_t d = vel::memory::Alloc(ctx, base, sizeof(PKPackageDesc), 16);
    if (d == 0) {
      KILN_LOG_ERROR(vel, "[package] no memory for the description of package {}: entry skipped", index);
      continue;
    }
    auto* desc = Rec<PKPackageDesc>(base, d);
    std::memset(static_cast<void*>(desc), 0, sizeof(PKPackageDesc));
    std::string path = PkgFormatPath(*FLAGS_vel_package_path_format_storage_(), prefix,
                                     PkgGuestText(base, entry_name, kPkgNameBytes));
    std::strncpy(desc->name, path.c_str(), kPkgNameBytes - 1);
    desc->dependencyCount = count < kMaxDependencies ? count : kMaxDependencies;
    desc->loadFlags = 0;
    std::memcpy(desc->dependencies, deps, sizeof(deps));
    // Replaced, never freed while the manager lives: a reader on another
    // thread holds either the old or the new description.
    // Stored through the word's guest address: the word is 4-byte aligned
    // there, so the store is a plain atomic instruction on every compiler.
    auto* word = reinterpret_cast<uint32_t*>(
        kiln::memory::Translate(base, manager + uint32_t(offsetof(PKPackageMgrBC, descriptions)) + 4u * index));
    __atomic_store_n(word, __builtin_bswap32(d), __ATOMIC_RELEASE);
  }
  ctx.r3.u64 = 0;
}
