// Downloadable content records: initialisation, lookup by path, the files
// of a mounted package that name game packages, and the mount and unmount
// steps run once per frame.
#include <algorithm>
#include <string>

#include "files/files/save_games.h"
#include "files/packages/dlc_records.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_strings.h"

KILN_IMAGE_STRING("content root name format", vel::dlc::kRootNameFormat, "dlc_%d");
KILN_IMAGE_STRING("content search pattern", vel::dlc::kSearchFormat, "dlc_%d:\\*");
KILN_IMAGE_STRING("content file path format", vel::dlc::kPathFormat, "dlc_%d:\\%s");

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallAt;

constexpr uint32_t kDlcFindRecordBytes = 320, kDlcFindName = 36;
constexpr uint32_t kDlcPending = 997;
constexpr uint32_t kDlcOpenExisting = 3;
constexpr uint32_t kDlcMountIssued = 1, kDlcCloseIssued = 2;
constexpr uint32_t kDlcHeaderBytes = 32768, kDlcIndexWord = 24;

DLCContentMgr* DlcMgr() { return vel::mem::at<DLCContentMgr>(vel::dlc::kMgr); }
DLCContentRecord* DlcRec(uint32_t r) { return vel::mem::at<DLCContentRecord>(r); }
uint32_t DlcOverlapped(uint32_t r) { return r + uint32_t(offsetof(DLCContentRecord, overlapped)); }

// Names every package of the record's list: its file name, or the given
// name for all of them.
void DlcNamePackages(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t name_or_zero) {
  auto* r = DlcRec(record);
  for (uint32_t i = 0; i < r->fileCount && i < vel::dlc::kMaxFiles; ++i) {
    uint32_t entry = r->files[i];
    if (entry == 0) continue;
    uint32_t name = name_or_zero ? name_or_zero : entry + uint32_t(offsetof(DLCFileEntry, name));
    CallAt(vel::dlc::kSetPackageName, ctx, base, uint32_t(vel::mem::at<DLCFileEntry>(entry)->packageIndex), name);
  }
}

void DlcFreeFiles(PPCContext& ctx, uint8_t* base, uint32_t record) {
  auto* r = DlcRec(record);
  for (uint32_t i = 0; i < vel::dlc::kMaxFiles; ++i) {
    vel::memory::FreeUser(ctx, base, r->files[i]);
    r->files[i] = 0;
  }
  r->fileCount = 0;
}

void DlcEndMount(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t result) {
  auto* r = DlcRec(record);
  r->result = result;
  vel::mem::AtomicStore32(base, record + uint32_t(offsetof(DLCContentRecord, mountState)), 0);
  vel::dlc::Tell(ctx, base, vel::dlc::event::kMountEnded, r->index, result);
}

}  // namespace

namespace vel::dlc {

void FormatName(uint8_t* base, uint32_t format, uint32_t index, uint32_t text, uint32_t out, uint32_t limit) {
  std::string s = xdk::FormatGuest(base, format, [n = 0, index, text]() mutable -> uint64_t {
    return n++ == 0 ? index : text;
  });
  if (s.size() >= limit) s.resize(limit - 1);
  for (size_t i = 0; i < s.size(); ++i) Store<uint8_t>(base, out + uint32_t(i), uint8_t(s[i]));
  Store<uint8_t>(base, out + uint32_t(s.size()), 0);
}

void Tell(PPCContext& ctx, uint8_t* base, uint32_t event, uint32_t first, uint32_t second) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Store<uint32_t>(base, frame.local(0), first);
  Store<uint32_t>(base, frame.local(4), second);
  Call(&vel_DLCContent_Notify, ctx, base, event, frame.local(0));
}

void FreeRecord(PPCContext& ctx, uint8_t* base, uint32_t record) {
  if (record == 0) return;
  DlcFreeFiles(ctx, base, record);
  vel::memory::FreeUser(ctx, base, record);
}
}  // namespace vel::dlc

// (record, index, display name, file name, length): index stored; list
// count, track description, flags, mount state, result, the system request
// and both bytes cleared; the display name copied (at most 1024 characters,
// the rest zero); the file name cut to 42 bytes and terminated.
KILN_GUEST_FUNCTION(vel_DLCContent_InitRecord, 0x82221430) {
  uint32_t record = ctx.r3.u32, index = ctx.r4.u32, display = ctx.r5.u32, name = ctx.r6.u32, length = ctx.r7.u32;
  auto* r = DlcRec(record);
  r->index = index;
  r->fileCount = 0;
  for (auto& w : r->track) w = 0;
  r->flags = 0;
  r->mountState = 0;
  r->result = 0;
  std::fill(std::begin(r->overlapped), std::end(r->overlapped), uint8_t{0});
  r->issued = 0;
  std::fill(std::begin(r->overlappedTail), std::end(r->overlappedTail), uint8_t{0});
  r->mounted = 0;
  r->readThroughMemory = 0;
  bool ended = display == 0;
  for (uint32_t i = 0; i < 1024; ++i) {
    uint16_t c = ended ? 0 : Load<uint16_t>(base, display + 2 * i);
    ended = ended || c == 0;
    r->displayName[i] = c;
  }
  if (name != 0) {
    uint32_t n = std::min<uint32_t>(length, sizeof r->fileName);
    for (uint32_t i = 0; i < n; ++i) r->fileName[i] = char(Load<uint8_t>(base, name + i));
    Store<uint8_t>(base, record + uint32_t(offsetof(DLCContentRecord, fileName)) + n, 0);
    r->fileNameLength = n;
  }
}

// (event, parameter block): to the listener whose handle the manager keeps.
KILN_GUEST_FUNCTION(vel_DLCContent_Notify, 0x82221650) {
  vel::files::NotifyListener(ctx, base, DlcMgr()->listener, ctx.r3.u32, ctx.r4.u32);
}

// (path) -> the content record whose index the path's root name carries, or
// 0 when the path has none or it is not below the content count.
KILN_GUEST_FUNCTION(vel_DLCContent_FindByPath, 0x82222FD8) {
  uint32_t path = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t index_out = frame.local(0);
  Store<uint32_t>(base, index_out, 0xFFFFFFFFu);
  if (path != 0) Call<int32_t>(&xdk::sscanf, ctx, base, path, vel::dlc::kRootNameFormat, index_out);
  uint32_t index = Load<uint32_t>(base, index_out);
  auto* m = DlcMgr();
  ctx.r3.u64 = index < m->contentCount && index < vel::dlc::kMaxRecords ? uint32_t(m->content[index]) : 0;
}

// (record) -> 1 when it is mounted (flag 0x2 and the mounted byte).
KILN_GUEST_FUNCTION(vel_DLCContent_IsMounted, 0x822221A8) {
  auto* r = DlcRec(ctx.r3.u32);
  ctx.r3.u64 = (uint32_t(r->flags) & vel::dlc::flag::kMounted) && r->mounted ? 1 : 0;
}

// (record): every file of the mounted root (names not starting with '.')
// of at least 28 bytes names a game package by its big-endian word at byte
// 24; each becomes an entry of the record's list, 64 at most. An index of
// 4096 or more names no package and is skipped.
KILN_GUEST_FUNCTION(vel_DLCContent_ReadPackageList, 0x82221F28) {
  uint32_t record = ctx.r3.u32;
  auto* r = DlcRec(record);
  vel::guest::StackFrame frame(ctx, base, 260 + kDlcFindRecordBytes + 256 + 16);
  uint32_t pattern = frame.local(0), find = frame.local(260), path = frame.local(260 + kDlcFindRecordBytes);
  uint32_t got = frame.local(260 + kDlcFindRecordBytes + 256);
  vel::dlc::FormatName(base, vel::dlc::kSearchFormat, r->index, 0, pattern, 260);
  uint32_t search = Call<uint32_t>(&xdk::FindFirstFileA, ctx, base, pattern, find);
  if (search == 0xFFFFFFFFu) return;
  uint32_t buffer = vel::memory::Alloc(ctx, base, kDlcHeaderBytes, 16);
  do {
    uint32_t name = find + kDlcFindName;
    if (Load<uint8_t>(base, name) == '.' || buffer == 0) continue;
    vel::dlc::FormatName(base, vel::dlc::kPathFormat, r->index, name, path, 256);
    uint32_t file = Call<uint32_t>(&xdk::CreateFileA, ctx, base, path, 0x80000000u, 1u, 0u, 3u, 0x80u, 0u);
    if (file == 0xFFFFFFFFu) continue;
    Store<uint32_t>(base, got, 0);
    bool read = Call<uint32_t>(&xdk::ReadFile, ctx, base, file, buffer, kDlcHeaderBytes, got, 0u) != 0;
    Call<uint32_t>(&xdk::CloseHandle, ctx, base, file);
    if (!read || Load<uint32_t>(base, got) < kDlcIndexWord + 4) continue;
    uint32_t index = Load<uint32_t>(base, buffer + kDlcIndexWord);
    if (index >= vel::dlc::kPackageNames) continue;
    uint32_t entry = vel::memory::Alloc(ctx, base, sizeof(DLCFileEntry), 16);
    if (entry == 0) continue;
    xdk::FillGuest(base, entry, 0, sizeof(DLCFileEntry));
    auto* e = vel::mem::at<DLCFileEntry>(entry);
    e->packageIndex = index;
    for (uint32_t i = 0; i + 1 < sizeof e->path && Load<uint8_t>(base, path + i); ++i) e->path[i] = char(Load<uint8_t>(base, path + i));
    for (uint32_t i = 0; i + 1 < sizeof e->name && Load<uint8_t>(base, name + i); ++i) e->name[i] = char(Load<uint8_t>(base, name + i));
    uint32_t n = r->fileCount;
    r->files[n] = entry;
    r->fileCount = n + 1;
  } while (r->fileCount < vel::dlc::kMaxFiles && Call<uint32_t>(&xdk::FindNextFileA, ctx, base, search, find) != 0);
  vel::memory::FreeUser(ctx, base, buffer);
  Call<uint32_t>(&xdk::FindClose, ctx, base, search);
}

// (record): one step of a mount. A record not present ends with 6. The
// first step opens the content (open-existing) under its root name with
// the system request; later steps wait for it. A failed open ends with 2;
// a finished one marks the record mounted (read through memory on a memory
// unit), reads its package list, names its packages and ends with 0. Every
// end sends event 112 {index, result}.
KILN_GUEST_FUNCTION(vel_DLCContent_MountStep, 0x822221D0) {
  uint32_t record = ctx.r3.u32;
  auto* r = DlcRec(record);
  if ((uint32_t(r->flags) & vel::dlc::flag::kPresent) == 0) {
    DlcEndMount(ctx, base, record, 6);
    return;
  }
  uint32_t overlapped = DlcOverlapped(record);
  if (r->issued != kDlcMountIssued) {
    vel::guest::StackFrame frame(ctx, base, xdk::kContentDataSize + 32);
    uint32_t data = frame.local(0), root = frame.local(xdk::kContentDataSize);
    xdk::FillGuest(base, data, 0, xdk::kContentDataSize);
    Store<uint32_t>(base, data, r->device);
    Store<uint32_t>(base, data + 4, vel::dlc::kMarketplaceContent);
    for (uint32_t i = 0; i < 128; ++i) Store<uint16_t>(base, data + 8 + 2 * i, r->displayName[i]);
    for (uint32_t i = 0; i < sizeof r->fileName; ++i) Store<uint8_t>(base, data + 264 + i, uint8_t(r->fileName[i]));
    xdk::FillGuest(base, overlapped, 0, 28);
    vel::dlc::FormatName(base, vel::dlc::kRootNameFormat, r->index, 0, root, 32);
    uint32_t started = Call<uint32_t>(&xdk::XContentCreate, ctx, base, uint32_t(DlcMgr()->user), root, data,
                                      kDlcOpenExisting, 0u, 0u, overlapped);
    if (started != kDlcPending && started != 0) {
      DlcEndMount(ctx, base, record, 2);
      return;
    }
    r->issued = kDlcMountIssued;
  }
  if (Load<uint32_t>(base, overlapped) == kDlcPending) return;
  r->issued = 0;
  if (Call<uint32_t>(&xdk::XGetOverlappedResult, ctx, base, overlapped, 0u, 0u) != 0) {
    DlcEndMount(ctx, base, record, 2);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 64);
  uint32_t device_data = frame.local(0);
  xdk::FillGuest(base, device_data, 0, 64);
  Call<uint32_t>(&xdk::XContentGetDeviceData, ctx, base, uint32_t(r->device), device_data);
  r->mounted = 1;
  r->readThroughMemory = Load<uint32_t>(base, device_data) == 2 ? 1 : 0;
  Call(&vel_DLCContent_ReadPackageList, ctx, base, record);
  r->flags = uint32_t(r->flags) | vel::dlc::flag::kMounted;
  DlcNamePackages(ctx, base, record, 0);
  DlcEndMount(ctx, base, record, 0);
}

// (record) -> 0 when nothing is pending. A record not present gives its
// packages the default name and ends with 0. Otherwise the first step gives
// the packages the default name, frees the list and closes the content root
// with the system request; a later step takes its result: a failure ends
// with 6 (the record stays mounted), a success clears the mount. Every end
// sends event 113 {index, result}.
KILN_GUEST_FUNCTION(vel_DLCContent_UnmountStep, 0x82221C50) {
  uint32_t record = ctx.r3.u32;
  auto* r = DlcRec(record);
  uint32_t overlapped = DlcOverlapped(record);
  auto end = [&](uint32_t result) {
    r->result = result;
    vel::mem::AtomicStore32(base, record + uint32_t(offsetof(DLCContentRecord, mountState)), 0);
    vel::dlc::Tell(ctx, base, vel::dlc::event::kUnmountEnded, r->index, result);
    ctx.r3.u64 = 0;
  };
  auto unmounted = [&] {
    r->readThroughMemory = 0;
    r->mounted = 0;
    r->flags = uint32_t(r->flags) & ~vel::dlc::flag::kMounted;
    end(0);
  };
  if ((uint32_t(r->flags) & vel::dlc::flag::kPresent) == 0) {
    DlcNamePackages(ctx, base, record, vel::dlc::kDefaultPackageName);
    end(0);
    return;
  }
  if (r->issued == 0) {
    DlcNamePackages(ctx, base, record, vel::dlc::kDefaultPackageName);
    DlcFreeFiles(ctx, base, record);
    for (auto& w : r->track) w = 0;
    xdk::FillGuest(base, overlapped, 0, 28);
    if (!r->mounted) {
      unmounted();
      return;
    }
    vel::guest::StackFrame frame(ctx, base, 32);
    uint32_t root = frame.local(0);
    vel::dlc::FormatName(base, vel::dlc::kRootNameFormat, r->index, 0, root, 32);
    uint32_t started = Call<uint32_t>(&xdk::XamContentClose, ctx, base, root, overlapped);
    if (started != kDlcPending && started != 0) {
      end(6);
      return;
    }
    r->issued = kDlcCloseIssued;
    ctx.r3.u64 = 1;
    return;
  }
  if (r->issued != kDlcCloseIssued) {
    ctx.r3.u64 = 0;
    return;
  }
  if (Load<uint32_t>(base, overlapped) == kDlcPending) {
    ctx.r3.u64 = 1;
    return;
  }
  r->issued = 0;
  if (Call<uint32_t>(&xdk::XGetOverlappedResult, ctx, base, overlapped, 0u, 0u) != 0) {
    end(6);
    return;
  }
  unmounted();
}
