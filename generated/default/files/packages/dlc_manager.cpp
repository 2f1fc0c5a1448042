// The downloadable-content manager's per-frame requests: prune, the
// enumeration of installed content, the offer enumeration and the online
// package fetch (both end at once: no online service), the release of a
// fetch, the device check and the shutdown.
#include <algorithm>
#include <cctype>

#include "files/packages/dlc_records.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_system.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallAt;

constexpr uint32_t kDlcNoPackage = 0xFFFF;
constexpr uint32_t kDlcDeviceGone = 1167;
constexpr uint32_t kDlcUsers = 4;
constexpr uint32_t kDlcOnline = 2;

DLCContentMgr* DlcManager() { return vel::mem::at<DLCContentMgr>(vel::dlc::kMgr); }
DLCContentRecord* DlcRecord(uint32_t r) { return vel::mem::at<DLCContentRecord>(r); }

// The request ends: idle, its result stored, its event sent.
void DlcFinish(PPCContext& ctx, uint8_t* base, uint32_t result, uint32_t event, uint32_t first, uint32_t second) {
  auto* m = DlcManager();
  m->state = 0;
  m->result = result;
  vel::dlc::Tell(ctx, base, event, first, second);
}

bool DlcUserBlocked(uint8_t* base, uint32_t user) {
  return (Load<uint32_t>(base, vel::dlc::kUserRecords + 64 * user) & 0x2) != 0;
}

// The type of a storage device (1 hard disk, 2 memory unit), 0 when unknown.
uint32_t DlcDeviceType(PPCContext& ctx, uint8_t* base, uint32_t device) {
  vel::guest::StackFrame frame(ctx, base, 64);
  xdk::FillGuest(base, frame.local(0), 0, 64);
  if (Call<uint32_t>(&xdk::XContentGetDeviceData, ctx, base, device, frame.local(0)) != 0) return 0;
  return Load<uint32_t>(base, frame.local(0));
}

bool DlcSameName(uint8_t* base, uint32_t a, uint32_t b, uint32_t chars) {
  for (uint32_t i = 0; i < chars; ++i) {
    uint16_t x = Load<uint16_t>(base, a + 2 * i), y = Load<uint16_t>(base, b + 2 * i);
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

// An offer belongs to a content when its content id, written in hexadecimal
// (two characters a byte), is the content's file name.
bool DlcOfferOf(const DLCContentRecord& offer, const DLCContentRecord& content) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint32_t n = offer.fileNameLength;
  if (n == 0 || 2 * n != content.fileNameLength) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = uint8_t(offer.fileName[i]);
    char hi = content.fileName[2 * i], lo = content.fileName[2 * i + 1];
    if (toupper(hi) != kDigits[b >> 4] || toupper(lo) != kDigits[b & 15]) return false;
  }
  return true;
}

uint32_t DlcEnumerate(PPCContext& ctx, uint8_t* base) {
  auto* m = DlcManager();
  uint32_t user = m->user;
  if (user >= kDlcUsers) return 2;
  if ((CallAt<uint32_t>(vel::dlc::kSigninState, ctx, base, user) & 0xFF) == 0 || DlcUserBlocked(base, user)) return 3;
  if (m->contentCount >= vel::dlc::kMaxRecords) return 0;
  vel::guest::StackFrame frame(ctx, base, xdk::kContentDataSize + 16);
  uint32_t item = frame.local(0), size_out = frame.local(xdk::kContentDataSize),
           handle_out = frame.local(xdk::kContentDataSize + 4), count_out = frame.local(xdk::kContentDataSize + 8);
  if (Call<uint32_t>(&xdk::XamContentCreateEnumerator, ctx, base, user, 0u, vel::dlc::kMarketplaceContent, 0u, 1u,
                     size_out, handle_out) != 0) {
    return 2;
  }
  uint32_t handle = Load<uint32_t>(base, handle_out), result = 0;
  while (m->contentCount < vel::dlc::kMaxRecords &&
         Call<uint32_t>(&xdk::XEnumerate, ctx, base, handle, item, xdk::kContentDataSize, count_out, 0u) == 0 &&
         Load<uint32_t>(base, count_out) != 0) {
    uint32_t device = Load<uint32_t>(base, item);
    uint32_t found = 0;
    for (uint32_t i = 0; i < m->contentCount && !found; ++i) {
      uint32_t r = m->content[i];
      if (DlcSameName(base, r + uint32_t(offsetof(DLCContentRecord, displayName)), item + 8, 128)) found = r;
    }
    if (found != 0) {
      // A copy on a hard disk is preferred to one on a memory unit.
      uint32_t held = DlcDeviceType(ctx, base, DlcRecord(found)->device);
      if (held != 1 && (DlcDeviceType(ctx, base, device) == 1 || held == 2)) DlcRecord(found)->device = device;
      continue;
    }
    uint32_t r = vel::memory::Alloc(ctx, base, sizeof(DLCContentRecord), 16);
    if (r == 0) {
      result = 2;  // no record for this content: the enumeration ends
      break;
    }
    xdk::FillGuest(base, r, 0, sizeof(DLCContentRecord));
    uint32_t index = m->contentCount;
    Call(&vel_DLCContent_InitRecord, ctx, base, r, index, item + 8, item + 264, 42u);
    uint32_t length = 0;
    while (length < 42 && Load<uint8_t>(base, item + 264 + length) != 0) ++length;
    DlcRecord(r)->fileNameLength = length;
    DlcRecord(r)->flags = vel::dlc::flag::kPresent | vel::dlc::flag::kInstalled;
    DlcRecord(r)->device = device;
    m->content[index] = r;
    m->contentCount = index + 1;
    for (uint32_t k = 0; k < m->offerCount; ++k) {
      auto* offer = DlcRecord(m->offers[k]);
      if (!DlcOfferOf(*offer, *DlcRecord(r))) continue;
      offer->flags = uint32_t(offer->flags) | vel::dlc::flag::kPresent;
      break;
    }
  }
  Call<uint32_t>(&xdk::CloseHandle, ctx, base, handle);
  return result;
}

// Prune: records not mounted are freed, the mounted ones packed to the front.
void DlcPrune(PPCContext& ctx, uint8_t* base) {
  auto* m = DlcManager();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m->contentCount && i < vel::dlc::kMaxRecords; ++i) {
    uint32_t r = m->content[i];
    if (r != 0 && (uint32_t(DlcRecord(r)->flags) & vel::dlc::flag::kMounted)) {
      m->content[kept++] = r;
    } else {
      vel::dlc::FreeRecord(ctx, base, r);
    }
  }
  for (uint32_t i = kept; i < vel::dlc::kMaxRecords; ++i) m->content[i] = 0;
  m->contentCount = kept;
  m->state = 2;
}

void DlcReleaseFetch(PPCContext& ctx, uint8_t* base) {
  auto* m = DlcManager();
  vel::memory::FreeUser(ctx, base, m->fetchBuffer);
  m->fetchBuffer = 0;
  m->fetchedIndex = kDlcNoPackage;
  m->fetchedSize = 0;
}

}  // namespace

// (): the enumeration of installed content, in one step: one record per
// display name (a hard-disk copy preferred), 32 at most; ends with event
// 111 {result, count}.
KILN_GUEST_FUNCTION(vel_DLCContentMgr_EnumerateInstalled, 0) {
  uint32_t result = DlcEnumerate(ctx, base);
  DlcFinish(ctx, base, result, vel::dlc::event::kEnumerated, result, DlcManager()->contentCount);
}

// (): the offer enumeration. A user above 3, or not signed in online, or
// refused by its record gives 4; 32 offers give 0; otherwise the console's
// offer enumerator is asked for, which the online service gives here only
// as a failure (2). Ends with event 142 {result, offer count}.
KILN_GUEST_FUNCTION(vel_DLCContentMgr_EnumerateOffers, 0) {
  auto* m = DlcManager();
  uint32_t user = m->user, result;
  if (user >= kDlcUsers || (CallAt<uint32_t>(vel::dlc::kSigninState, ctx, base, user) & 0xFF) != kDlcOnline ||
      DlcUserBlocked(base, user)) {
    result = 4;
  } else if (m->offerCount >= vel::dlc::kMaxRecords) {
    result = 0;
  } else {
    vel::guest::StackFrame frame(ctx, base, 16);
    uint32_t handle_out = frame.local(0), size_out = frame.local(4);
    Store<uint32_t>(base, size_out, 512);
    uint32_t r = CallAt<uint32_t>(vel::dlc::kCreateOfferEnumerator, ctx, base, user, 2u, 0u, 0u, vel::dlc::kOfferList,
                                  handle_out, size_out);
    result = 2;
    if (r == 0) Call<uint32_t>(&xdk::CloseHandle, ctx, base, Load<uint32_t>(base, handle_out));
  }
  DlcFinish(ctx, base, result, vel::dlc::event::kOffersEnded, result, m->offerCount);
}

// (): the start of the online package fetch: the user is checked, the
// server path of the title's fixed file built and the storage enumeration
// of that path started (pending). A failure ends the fetch with event 144
// {6, 0xFFFF}: result 2 for a user above 3, a path that cannot be built or
// an enumeration that does not start; 4 for a user not signed in online
// (or refused by its record).
KILN_GUEST_FUNCTION(vel_DLCContentMgr_StartFetch, 0x82222C18) {
  auto* m = DlcManager();
  uint32_t user = m->user;
  uint32_t failure = 2;
  if (user < kDlcUsers && ((CallAt<uint32_t>(vel::dlc::kSigninState, ctx, base, user) & 0xFF) != kDlcOnline ||
                           DlcUserBlocked(base, user))) {
    failure = 4;
  } else if (user < kDlcUsers) {
    uint32_t context = vel::memory::Alloc(ctx, base, sizeof(DLCFetchContext), 16);
    if (context != 0) {
      xdk::FillGuest(base, context, 0, sizeof(DLCFetchContext));
      m->requestContext = context;
      auto* c = vel::mem::at<DLCFetchContext>(context);
      c->pathLength = vel::dlc::kFetchPathChars;
      uint32_t path = context + uint32_t(offsetof(DLCFetchContext, path));
      uint32_t built = vel::guest::CallByName<uint32_t>("XStorageBuildServerPath", ctx, base, user, 2u, 0u, 0u,
                                                        vel::dlc::kFetchedName, path,
                                                        context + uint32_t(offsetof(DLCFetchContext, pathLength)));
      if (built == 0) {
        c->results = vel::memory::Alloc(ctx, base, vel::dlc::kFetchResultBytes, 16);
        uint32_t started = c->results == 0 ? 0 : CallAt<uint32_t>(vel::dlc::kStorageEnumerate, ctx, base, user, path, 0u, 1u,
                                                                 vel::dlc::kFetchResultBytes, uint32_t(c->results),
                                                                 context + uint32_t(offsetof(DLCFetchContext, overlapped)));
        if (started == kDlcPending) return;
      }
    }
  }
  Call(&vel_DLCContentMgr_FreeFetchContext, ctx, base);
  DlcFinish(ctx, base, failure, vel::dlc::event::kFetchEnded, 6, kDlcNoPackage);
}

namespace {

// A fetch ends without a package: the context and the download go.
void DlcFetchFails(PPCContext& ctx, uint8_t* base, uint32_t result, uint32_t code) {
  Call(&vel_DLCContentMgr_FreeFetchContext, ctx, base);
  DlcReleaseFetch(ctx, base);
  DlcFinish(ctx, base, result, vel::dlc::event::kFetchEnded, code, kDlcNoPackage);
}

// The end chosen by a request's extended error: no more items is a missing
// file, anything else a failed request.
void DlcFetchError(PPCContext& ctx, uint8_t* base, uint32_t extended) {
  if (extended == vel::dlc::kNoMoreItems) {
    DlcFetchFails(ctx, base, 2, 4);
  } else {
    DlcFetchFails(ctx, base, 5, 6);
  }
}

}  // namespace

// (): one frame of the online package fetch: started, then polled; the
// finished enumeration starts the download of the first file into a buffer
// of its size; the finished download names the package whose index the
// file's word at byte 24 holds (at least 28 bytes, an index below 4096),
// else the fetch ends as bad data ({2, 0xFFFF}).
KILN_GUEST_FUNCTION(vel_DLCContentMgr_FetchStep, 0) {
  auto* m = DlcManager();
  uint32_t context = m->requestContext;
  if (context == 0) {
    Call(&vel_DLCContentMgr_StartFetch, ctx, base);
    return;
  }
  auto* c = vel::mem::at<DLCFetchContext>(context);
  uint32_t overlapped = context + uint32_t(offsetof(DLCFetchContext, overlapped));
  if (Load<uint32_t>(base, overlapped) == kDlcPending) return;
  if (uint32_t extended = Call<uint32_t>(&xdk::XGetOverlappedExtendedError, ctx, base, overlapped)) {
    DlcFetchError(ctx, base, extended);
    return;
  }
  if (m->fetchBuffer == 0) {
    if (Call<uint32_t>(&xdk::XGetOverlappedResult, ctx, base, overlapped, 0u, 1u) != 0) {
      DlcFetchError(ctx, base, Call<uint32_t>(&xdk::XGetOverlappedExtendedError, ctx, base, overlapped));
      return;
    }
    xdk::FillGuest(base, overlapped, 0, 28);
    uint32_t results = c->results;
    uint32_t items = Load<uint32_t>(base, results + 8);
    if (Load<uint32_t>(base, results + 4) == 0 || items == 0) {
      DlcFetchFails(ctx, base, 2, 4);  // no such file
      return;
    }
    uint32_t size = std::max(Load<uint32_t>(base, items), Load<uint32_t>(base, items + 4));
    m->fetchedSize = size;
    m->fetchBuffer = vel::memory::Alloc(ctx, base, size == 0 ? 16 : size, 16);
    uint32_t started = m->fetchBuffer == 0 ? 0 : vel::guest::CallByName<uint32_t>(
        "XStorageDownloadToMemory", ctx, base, uint32_t(m->user), context + uint32_t(offsetof(DLCFetchContext, path)),
        size, uint32_t(m->fetchBuffer), context + uint32_t(offsetof(DLCFetchContext, download)), overlapped);
    if (started != kDlcPending) DlcFetchFails(ctx, base, 2, 6);
    return;
  }
  if (Call<uint32_t>(&xdk::XGetOverlappedResult, ctx, base, overlapped, 0u, 1u) != 0) return;
  uint32_t got = c->download[0];
  Call(&vel_DLCContentMgr_FreeFetchContext, ctx, base);
  m->fetchedSize = got;
  uint32_t buffer = m->fetchBuffer;
  uint32_t index = got >= 28 ? Load<uint32_t>(base, buffer + 24) : vel::dlc::kPackageNames;
  if (index >= vel::dlc::kPackageNames) {
    DlcFetchFails(ctx, base, 2, 2);
    return;
  }
  m->fetchedIndex = index;
  vel::guest::StackFrame frame(ctx, base, 16);
  Store<uint32_t>(base, frame.local(0), 0);
  Store<uint32_t>(base, frame.local(4), index);
  Call(&vel_DLCContentMgr_FinishFetch, ctx, base, 0u, frame.local(0));
}

// (result, parameter block {code, package index}): the end of a fetch. A
// success names the package under the fetched-package name and marks its
// descriptor as an in-memory image (mount flags 0x80, a word store). Idle,
// the result stored, event 144 with the block.
KILN_GUEST_FUNCTION(vel_DLCContentMgr_FinishFetch, 0x82221818) {
  uint32_t result = ctx.r3.u32, block = ctx.r4.u32;
  uint32_t index = Load<uint32_t>(base, block + 4);
  if (result == 0 && index < vel::dlc::kPackageNames) {
    CallAt(vel::dlc::kSetPackageName, ctx, base, index, vel::dlc::kFetchedName);
    if (uint32_t descriptor = Load<uint32_t>(base, vel::dlc::kDescriptorTable + 4 * index)) {
      Store<uint32_t>(base, descriptor + 0x94, 0x80);
    }
  }
  auto* m = DlcManager();
  m->state = 0;
  m->result = result;
  Call(&vel_DLCContent_Notify, ctx, base, vel::dlc::event::kFetchEnded, block);
}

// (): frees the fetch's request context (its enumeration results and itself).
KILN_GUEST_FUNCTION(vel_DLCContentMgr_FreeFetchContext, 0x82222F68) {
  auto* m = DlcManager();
  if (uint32_t context = m->requestContext) {
    vel::memory::FreeUser(ctx, base, vel::mem::at<DLCFetchContext>(context)->results);
    vel::memory::FreeUser(ctx, base, context);
    m->requestContext = 0;
  }
}

// (): one step per frame: the request of the state word, then a mount or
// unmount step for each content record that asks for one.
KILN_GUEST_FUNCTION(vel_DLCContentMgr_Update, 0x822218B8) {
  auto* m = DlcManager();
  switch (uint32_t(m->state)) {
    case 1: DlcPrune(ctx, base); break;
    case 2: Call(&vel_DLCContentMgr_EnumerateInstalled, ctx, base); break;
    case 3: Call(&vel_DLCContentMgr_EnumerateOffers, ctx, base); break;
    case 4: Call(&vel_DLCContentMgr_FetchStep, ctx, base); break;
    case 5:
      DlcReleaseFetch(ctx, base);
      DlcFinish(ctx, base, 0, vel::dlc::event::kFetchReleased, 0, 0);
      break;
    default: break;
  }
  for (uint32_t i = 0; i < m->contentCount && i < vel::dlc::kMaxRecords; ++i) {
    uint32_t r = m->content[i];
    if (r == 0) continue;
    uint32_t state = vel::mem::AtomicLoad32(base, r + uint32_t(offsetof(DLCContentRecord, mountState)));
    if (state == 1) Call(&vel_DLCContent_MountStep, ctx, base, r);
    if (state == 2) Call<uint32_t>(&vel_DLCContent_UnmountStep, ctx, base, r);
  }
}

// (): after a storage-device change: a mounted content read through memory
// whose device is gone (1167) has its root closed and is no longer mounted;
// the listener hears event 113 {index, 6}.
KILN_GUEST_FUNCTION(vel_DLCContentMgr_CheckDevices, 0x82223048) {
  auto* m = DlcManager();
  for (uint32_t i = 0; i < m->contentCount && i < vel::dlc::kMaxRecords; ++i) {
    uint32_t r = m->content[i];
    if (r == 0) continue;
    auto* c = DlcRecord(r);
    if (!c->readThroughMemory || !(uint32_t(c->flags) & vel::dlc::flag::kMounted) || !c->mounted) continue;
    if (Call<uint32_t>(&xdk::XamContentGetDeviceState, ctx, base, uint32_t(c->device), 0u) != kDlcDeviceGone) continue;
    vel::guest::StackFrame frame(ctx, base, 32);
    vel::dlc::FormatName(base, vel::dlc::kRootNameFormat, c->index, 0, frame.local(0), 32);
    Call<uint32_t>(&xdk::XamContentClose, ctx, base, frame.local(0), 0u);
    c->mounted = 0;
    vel::dlc::Tell(ctx, base, vel::dlc::event::kUnmountEnded, c->index, 6);
  }
}

// (): frees every content and offer record and the fetch buffer.
KILN_GUEST_FUNCTION(vel_DLCContentMgr_Shutdown, 0x82221598) {
  auto* m = DlcManager();
  for (uint32_t i = 0; i < vel::dlc::kMaxRecords; ++i) {
    vel::dlc::FreeRecord(ctx, base, m->content[i]);
    vel::dlc::FreeRecord(ctx, base, m->offers[i]);
    m->content[i] = 0;
    m->offers[i] = 0;
  }
  m->contentCount = 0;
  m->offerCount = 0;
  DlcReleaseFetch(ctx, base);
}
