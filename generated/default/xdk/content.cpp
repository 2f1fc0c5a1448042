// Content packages and storage devices of the development kit over the
// runtime's content devices; enumeration handles; the utility drive; the
// online services, which do not exist here.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "kiln/content.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xobject.h"
#include "vel/be.h"
#include "vel/mem.h"
#include "xdk/overlapped.h"
#include "xdk/support.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"
#include "xdk/xdk_strings.h"
#include "xdk/xdk_system.h"

namespace xdk {

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
namespace content = kiln::content;

constexpr uint32_t kContentUsers = 4;

// An enumeration handle: the records found when it was made (bytes, one item
// after the other), handed out a call's worth at a time.
class XEnumerator : public kiln::system::XObject {
 public:
  XEnumerator(uint32_t item_size, uint32_t items_per_call, std::vector<uint8_t> items)
      : XObject(Type::kEvent), item_size_(item_size), per_call_(items_per_call), items_(std::move(items)) {}
  uint32_t item_size() const { return item_size_; }
  uint32_t per_call() const { return per_call_; }
  // Copies up to max items into guest memory; the number copied.
  uint32_t Take(uint8_t* base, uint32_t buffer, uint32_t max) {
    std::lock_guard lock(mutex_);
    uint32_t left = static_cast<uint32_t>(items_.size() / item_size_) - next_;
    uint32_t n = std::min(left, max);
    for (uint32_t i = 0; i < n * item_size_; ++i) {
      Store<uint8_t>(base, buffer + i, items_[size_t(next_) * item_size_ + i]);
    }
    next_ += n;
    return n;
  }

 protected:
  bool TryAcquireLocked() override { return true; }

 private:
  std::mutex mutex_;
  uint32_t item_size_, per_call_;
  std::vector<uint8_t> items_;
  uint32_t next_ = 0;
};

content::ContentData ReadContentData(uint8_t* base, uint32_t address) {
  uint8_t record[content::kContentDataSize];
  for (uint32_t i = 0; i < sizeof record; ++i) record[i] = Load<uint8_t>(base, address + i);
  return content::DecodeContentData(record);
}

void AppendRecord(std::vector<uint8_t>& out, const content::ContentData& data, bool with_title) {
  uint8_t record[content::kContentDataSize];
  content::EncodeContentData(data, record);
  out.insert(out.end(), std::begin(record), std::end(record));
  if (with_title) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(data.title_id >> shift));
  }
}

// Ends a call: completes the overlapped record when there is one (answering
// 997), else answers the result.
void Finish(PPCContext& ctx, uint32_t overlapped, uint32_t result, uint32_t length = 0) {
  ctx.r3.u64 = overlapped >= 0x1000 ? CompleteOverlapped(overlapped, result, length) : result;
}

// Reads the root name ("save", "save:" alike).
std::string RootName(uint8_t* base, uint32_t address) { return ReadGuestString(base, address, 64); }

// XContentCreate and XContentCreateEx share everything but the overlapped
// record's place.
void CreateContent(PPCContext& ctx, uint8_t* base, uint32_t overlapped) {
  uint32_t user = ctx.r3.u32, root = ctx.r4.u32, data = ctx.r5.u32, flags = ctx.r6.u32;
  uint32_t disposition_out = ctx.r7.u32, license_out = ctx.r8.u32;
  if (user >= kContentUsers || root < 0x1000 || data < 0x1000) return Finish(ctx, overlapped, kErrorInvalidParameter);
  uint32_t created = 0;
  uint32_t result = content::Create(content::CurrentTitleId(), ReadContentData(base, data), RootName(base, root),
                                    flags & 0xF, &created);
  if (result == 0) {
    if (disposition_out >= 0x1000) Store<uint32_t>(base, disposition_out, created);
    if (license_out >= 0x1000) Store<uint32_t>(base, license_out, 0);
  }
  Finish(ctx, overlapped, result);
}

void CreateEnumerator(PPCContext& ctx, uint8_t* base, bool cross_title) {
  uint32_t user = ctx.r3.u32, device = ctx.r4.u32, type = ctx.r5.u32, items = ctx.r7.u32;
  uint32_t size_out = ctx.r8.u32, handle_out = ctx.r9.u32;
  if (user >= kContentUsers || items == 0 || handle_out < 0x1000) {
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  std::vector<content::ContentData> found;
  uint32_t title = content::CurrentTitleId();
  uint32_t result = cross_title ? content::EnumerateCrossTitle(title, device, type, found)
                                : content::Enumerate(title, device, type, found);
  if (result != 0) {
    ctx.r3.u64 = result;
    return;
  }
  std::vector<uint8_t> bytes;
  for (const auto& d : found) AppendRecord(bytes, d, cross_title);
  uint32_t item_size = cross_title ? kCrossTitleItemSize : kContentDataSize;
  uint32_t handle = Kernel().AddHandle(std::make_shared<XEnumerator>(item_size, items, std::move(bytes)));
  if (handle == 0) {
    ctx.r3.u64 = kErrorNoSystemResources;
    return;
  }
  if (size_out >= 0x1000) Store<uint32_t>(base, size_out, items * item_size);
  Store<uint32_t>(base, handle_out, handle);
  ctx.r3.u64 = 0;
}

// XEnumerate and XEnumerateCrossTitle: as many items as the handle gives per
// call and the buffer holds; 18 when none are left.
void EnumerateNext(PPCContext& ctx, uint8_t* base) {
  uint32_t handle = ctx.r3.u32, buffer = ctx.r4.u32, size = ctx.r5.u32, items_out = ctx.r6.u32, overlapped = ctx.r7.u32;
  auto e = Kernel().LookupAs<XEnumerator>(handle);
  if (!e) return Finish(ctx, overlapped, kErrorInvalidHandle);
  uint32_t max = std::min(e->per_call(), size / e->item_size());
  if (max == 0 || buffer < 0x1000) return Finish(ctx, overlapped, kErrorInvalidParameter);
  uint32_t n = e->Take(base, buffer, max);
  if (items_out >= 0x1000) Store<uint32_t>(base, items_out, n);
  Finish(ctx, overlapped, n == 0 ? kErrorNoMoreFiles : 0, n);
}

void CloseContent(PPCContext& ctx, uint8_t* base) {
  uint32_t root = ctx.r3.u32, overlapped = ctx.r4.u32;
  if (root < 0x1000) return Finish(ctx, overlapped, kErrorInvalidParameter);
  Finish(ctx, overlapped, content::Close(RootName(base, root)));
}

void StoreU64(uint8_t* base, uint32_t address, uint64_t v) {
  if (address >= 0x1000) Store<uint64_t>(base, address, v);
}

// Every online call fails at once (no request is started); the first one
// says why.
void NoOnlineService(PPCContext& ctx) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) KILN_LOG_WARN(core, "[dlc] online services are not available");
  ctx.r3.u64 = kErrorFunctionFailed;
}

}  // namespace

// DWORD XContentCreate(user, root name, XCONTENT_DATA*, flags, disposition
// out, license out, overlapped): creates or opens the package by the
// disposition in the flags' low bits (1 create new, 2 create always, 3 open
// existing, 4 open always) and mounts it as the root name's drive.
KILN_GUEST_FUNCTION(XContentCreate, 0x8224A498) { CreateContent(ctx, base, ctx.r9.u32); }

// DWORD XContentCreateEx(user, root, data, flags, disposition out, license
// out, cache size, content size, overlapped): the overlapped record is the
// ninth argument, in the caller's parameter area.
KILN_GUEST_FUNCTION(XContentCreateEx, 0x8224A358) {
  CreateContent(ctx, base, Load<uint32_t>(base, ctx.r1.u32 + 0x54));
}

// DWORD XContentClose(root name, overlapped) and XamContentClose: unmounts.
KILN_GUEST_FUNCTION(XContentClose, 0) { CloseContent(ctx, base); }
KILN_GUEST_FUNCTION(XamContentClose, 0) { CloseContent(ctx, base); }

// DWORD XContentDelete(user, data, overlapped).
KILN_GUEST_FUNCTION(XContentDelete, 0) {
  uint32_t user = ctx.r3.u32, data = ctx.r4.u32, overlapped = ctx.r5.u32;
  if (user >= kContentUsers || data < 0x1000) return Finish(ctx, overlapped, kErrorInvalidParameter);
  Finish(ctx, overlapped, content::Delete(content::CurrentTitleId(), ReadContentData(base, data)));
}

// DWORD XContentGetCreator(user, data, BOOL* is creator, XUID* creator,
// overlapped): one offline profile made everything: creator 1, XUID 0.
KILN_GUEST_FUNCTION(XContentGetCreator, 0) {
  uint32_t user = ctx.r3.u32, data = ctx.r4.u32, is_creator = ctx.r5.u32, creator = ctx.r6.u32, overlapped = ctx.r7.u32;
  if (user >= kContentUsers || data < 0x1000) return Finish(ctx, overlapped, kErrorInvalidParameter);
  auto d = ReadContentData(base, data);
  if (content::DeviceState(d.device) != 0) return Finish(ctx, overlapped, content::kErrorDeviceNotConnected);
  if (!content::Exists(content::CurrentTitleId(), d)) return Finish(ctx, overlapped, content::kErrorFileNotFound);
  if (is_creator >= 0x1000) Store<uint32_t>(base, is_creator, 1);
  StoreU64(base, creator, 0);
  Finish(ctx, overlapped, 0);
}

// DWORD XContentCreateEnumerator(user, device (0 any), type, flags, items per
// call, buffer size out, handle out): the packages of the type, by device
// then name, as 308-byte records.
KILN_GUEST_FUNCTION(XContentCreateEnumerator, 0) { CreateEnumerator(ctx, base, false); }
KILN_GUEST_FUNCTION(XamContentCreateEnumerator, 0) { CreateEnumerator(ctx, base, false); }
// The same over the other titles' folders: 312-byte items, title last.
KILN_GUEST_FUNCTION(XContentCreateCrossTitleEnumerator, 0) { CreateEnumerator(ctx, base, true); }

// DWORD XEnumerate(handle, buffer, size, items out, overlapped).
KILN_GUEST_FUNCTION(XEnumerate, 0) { EnumerateNext(ctx, base); }
KILN_GUEST_FUNCTION(XEnumerateCrossTitle, 0) { EnumerateNext(ctx, base); }

// DWORD XContentGetDeviceData(device, XDEVICE_DATA*): id, type, total and
// free bytes (u64), name (27 units, left empty).
KILN_GUEST_FUNCTION(XContentGetDeviceData, 0) {
  uint32_t device = ctx.r3.u32, out = ctx.r4.u32;
  content::DeviceData data;
  uint32_t result = content::GetDeviceData(device, data);
  if (result == 0 && out >= 0x1000) {
    FillGuest(base, out, 0, 80);
    Store<uint32_t>(base, out, device);
    Store<uint32_t>(base, out + 4, data.type);
    Store<uint64_t>(base, out + 8, data.total_bytes);
    Store<uint64_t>(base, out + 16, data.free_bytes);
  }
  ctx.r3.u64 = result;
}

// DWORD XShowDeviceSelectorUI(user, type, flags, bytes, device out,
// overlapped): no interface to show; the hard disk is chosen at once.
KILN_GUEST_FUNCTION(XShowDeviceSelectorUI, 0x82247A68) {
  uint32_t user = ctx.r3.u32, device_out = ctx.r7.u32, overlapped = ctx.r8.u32;
  if (user >= kContentUsers || device_out < 0x1000) return Finish(ctx, overlapped, kErrorInvalidParameter);
  uint32_t result = content::DeviceState(content::kHardDiskDevice);
  if (result == 0) Store<uint32_t>(base, device_out, content::kHardDiskDevice);
  Finish(ctx, overlapped, result);
}

// ULONGLONG XContentCalculateSize(bytes, folders): the room the data takes on
// a device of 16 KiB blocks, one block more for each folder.
KILN_GUEST_FUNCTION(XContentCalculateSize, 0) {
  constexpr uint64_t kBlock = 16384;
  uint64_t bytes = ctx.r3.u64, folders = ctx.r4.u32;
  ctx.r3.u64 = (bytes + kBlock - 1) / kBlock * kBlock + folders * kBlock;
}

// DWORD XGetOverlappedResult(overlapped, DWORD* length, BOOL wait): the
// request's result (996 while it is pending), its length stored.
KILN_GUEST_FUNCTION(XGetOverlappedResult, 0) {
  uint32_t overlapped = ctx.r3.u32, length_out = ctx.r4.u32;
  if (overlapped < 0x1000) {
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  auto* o = vel::mem::at<XOverlapped>(overlapped);
  uint32_t result = o->result;
  if (result == kErrorIoPending) {
    ctx.r3.u64 = kErrorIoIncomplete;
    return;
  }
  if (length_out >= 0x1000) Store<uint32_t>(base, length_out, o->length);
  ctx.r3.u64 = result;
}

// DWORD XGetOverlappedExtendedError(overlapped).
KILN_GUEST_FUNCTION(XGetOverlappedExtendedError, 0) {
  uint32_t overlapped = ctx.r3.u32;
  ctx.r3.u64 = overlapped < 0x1000 ? kErrorInvalidParameter : uint32_t(vel::mem::at<XOverlapped>(overlapped)->extendedError);
}

// DWORD XMountUtilityDrive(format clean, bytes per cluster, file cache
// bytes): mounts the cache folder as the utility drive (the format and sizes
// belong to the console's drive and change nothing here).
KILN_GUEST_FUNCTION(XMountUtilityDrive, 0) {
  ctx.r3.u64 = content::MountUtilityDrive() ? 0 : kErrorFunctionFailed;
}

// DWORD XFlushUtilityDrive().
KILN_GUEST_FUNCTION(XFlushUtilityDrive, 0) {
  ctx.r3.u64 = content::FlushUtilityDrive() ? 0 : kErrorFunctionFailed;
}

// BOOL GetDiskFreeSpaceExA(path, free to caller, total, total free): the
// drive's host folder, capped where the device or the utility drive says.
KILN_GUEST_FUNCTION(GetDiskFreeSpaceExA, 0) {
  uint32_t path = ctx.r3.u32;
  uint32_t free_out = ctx.r4.u32, total_out = ctx.r5.u32, total_free_out = ctx.r6.u32;
  auto space = path >= 0x1000 ? content::QueryDriveSpace(ReadGuestString(base, path, 4096)) : std::nullopt;
  if (!space) {
    SetLastError(kErrorPathNotFound);
    ctx.r3.u64 = 0;
    return;
  }
  StoreU64(base, free_out, space->free_to_caller);
  StoreU64(base, total_out, space->total);
  StoreU64(base, total_free_out, space->free);
  ctx.r3.u64 = 1;
}

// The online services: no service is reachable, so each call fails at once
// without starting a request; its caller takes its failure path.
KILN_GUEST_FUNCTION(XMarketplaceCreateOfferEnumerator, 0x82311CB8) { NoOnlineService(ctx); }
KILN_GUEST_FUNCTION(XStorageEnumerate, 0x823115C0) { NoOnlineService(ctx); }
KILN_GUEST_FUNCTION(XStorageBuildServerPath, 0) { NoOnlineService(ctx); }
KILN_GUEST_FUNCTION(XStorageDownloadToMemory, 0) { NoOnlineService(ctx); }

}  // namespace xdk
