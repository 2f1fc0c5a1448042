// The choice between a package file and its compressed twin ("x.pak" and
// "x.pkz"): the twin is opened unless the package itself is later.
#include <cstring>

#include "base/record.h"
#include "base_routines/base_routines.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "xdk/xdk_files.h"
#include "xdk/xdk_strings.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::base_routines;

namespace {

// The console's standard file information record (GetFileAttributesExA).
struct FileAttributeData {
  vel::be<uint32_t> attributes;
  vel::be<uint32_t> creation[2];
  vel::be<uint32_t> lastAccess[2];
  vel::be<uint32_t> lastWrite[2];
  vel::be<uint32_t> sizeHigh;
  vel::be<uint32_t> sizeLow;
};
static_assert(sizeof(FileAttributeData) == 36);
static_assert(offsetof(FileAttributeData, lastWrite) == 20);

uint32_t Length(uint8_t* base, uint32_t s) {
  uint32_t n = 0;
  while (kiln::memory::Load<uint8_t>(base, s + n) != 0) ++n;
  return n;
}

void CopyString(uint8_t* base, uint32_t dest, uint32_t src) {
  uint32_t n = Length(base, src);
  std::memmove(kiln::memory::Translate(base, dest), kiln::memory::Translate(base, src), n + 1);
}

bool Exists(PPCContext& ctx, uint8_t* base, uint32_t translated, uint32_t path) {
  Call(&vel_BUFileStream_TranslatePath, ctx, base, translated, path);
  return Call<uint32_t>(&xdk::GetFileAttributesA, ctx, base, translated) != xdk::kInvalidFileAttributes;
}

}  // namespace

KILN_IMAGE_STRING("package extension", kPackageExtension, ".pak");

KILN_GUEST_FUNCTION(FileCheck_PkzName, 0x8230AE70) {
  uint32_t path = ctx.r3.u32, dest = ctx.r4.u32;
  uint32_t n = Length(base, path);
  if (n <= 4 || Call<int32_t>(&xdk::_stricmp, ctx, base, path + n - 4, kPackageExtension) != 0) {
    ctx.r3.u64 = 0;
    return;
  }
  CopyString(base, dest, path);
  std::memcpy(kiln::memory::Translate(base, dest + n - 3), "pkz", 3);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(FileCheck_GetWriteTime, 0x8230AF20) {
  uint32_t record = ctx.r3.u32, path = ctx.r4.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(FileAttributeData));
  uint32_t data = frame.local(0);
  std::memset(frame.host(0), 0, sizeof(FileAttributeData));
  Call<uint32_t>(&xdk::GetFileAttributesExA, ctx, base, path, 0u, data);
  auto* d = Rec<FileAttributeData>(base, data);
  auto* r = Rec<FileTimeRecord>(base, record);
  r->low = uint32_t(d->lastWrite[0]);
  r->high = uint32_t(d->lastWrite[1]);
  r->kind = kFileSystemTime;
}

KILN_GUEST_FUNCTION(FileCheck_IsNewer, 0x8230AF90) {
  uint32_t a = ctx.r3.u32, b = ctx.r4.u32;
  auto* ra = Rec<FileTimeRecord>(base, a);
  auto* rb = Rec<FileTimeRecord>(base, b);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t copy = frame.local(0);
  vel::base::Store32(base, copy, rb->low);
  vel::base::Store32(base, copy + 4, rb->high);
  if (ra->kind != rb->kind) {
    auto* convert = ra->kind == kLocalTime ? &xdk::FileTimeToLocalFileTime : &xdk::LocalFileTimeToFileTime;
    Call<uint32_t>(convert, ctx, base, copy, copy);
  }
  ctx.r3.u64 = Call<int32_t>(&xdk::CompareFileTime, ctx, base, a, copy) > 0 ? 1 : 0;
}

KILN_GUEST_FUNCTION(FileCheck_ExistsOrNewer, 0x8230B028) {
  uint32_t path = ctx.r3.u32, dest = ctx.r4.u32;
  if (Call<uint32_t>(&FileCheck_PkzName, ctx, base, path, dest) == 0) {
    CopyString(base, dest, path);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, kPathBuffer + 2 * sizeof(FileTimeRecord));
  uint32_t translated = frame.local(0);
  uint32_t path_time = frame.local(kPathBuffer), twin_time = path_time + sizeof(FileTimeRecord);
  if (!Exists(ctx, base, translated, path)) {
    if (!Exists(ctx, base, translated, dest)) CopyString(base, dest, path);
    return;
  }
  Call(&FileCheck_GetWriteTime, ctx, base, path_time, path);
  Call(&FileCheck_GetWriteTime, ctx, base, twin_time, dest);
  if (Call<uint32_t>(&FileCheck_IsNewer, ctx, base, path_time, twin_time) == 1) CopyString(base, dest, path);
}
