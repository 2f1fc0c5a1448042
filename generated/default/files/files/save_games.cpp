// The save-game service: select a device, refresh the list of saves, save,
// load, delete, check for another title's save. One operation at a time,
// advanced once per frame; its end is an engine event to the registered
// manager object. A save file is a big-endian CRC-32 of the payload, then the
// payload.
#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "files/files/save_games.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"
#include "xdk/xdk_strings.h"

KILN_IMAGE_STRING("save root name", vel::files::save::kRootName, "save");

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallAt;
namespace save = vel::files::save;

constexpr uint32_t kSaveType = 1;
constexpr uint32_t kSaveListMax = 32;
constexpr uint32_t kSavePending = 997, kSaveFilePending = 0x103;
// The save's file inside its package (the image holds its own name).
constexpr const char* kSaveFileName = "savedata";

STSaveGameMgr* SaveMgr() { return vel::mem::at<STSaveGameMgr>(save::kMgr); }
uint32_t SaveField(size_t offset) { return save::kMgr + uint32_t(offset); }
uint32_t SaveSysRequest() { return SaveField(offsetof(STSaveGameMgr, systemRequest)); }
uint32_t SaveFileRequest() { return SaveField(offsetof(STSaveGameMgr, fileRequest)); }

bool SaveSysPending(uint8_t* base) { return Load<uint32_t>(base, SaveSysRequest()) == kSavePending; }

void SavePost(PPCContext& ctx, uint8_t* base, uint32_t event, uint32_t argument) {
  Call(&vel_STSaveGameMgr_PostEvent, ctx, base, event, argument);
}
void SaveEnd(PPCContext& ctx, uint8_t* base, uint32_t event) {
  SaveMgr()->operation = 0;
  SavePost(ctx, base, event, save::kResultWord);
}

// The system request's result (0 success) and its extended error.
uint32_t SaveSysResult(PPCContext& ctx, uint8_t* base, uint32_t* extended = nullptr) {
  uint32_t r = Call<uint32_t>(&xdk::XGetOverlappedResult, ctx, base, SaveSysRequest(), 0u, 0u);
  if (extended) *extended = Call<uint32_t>(&xdk::XGetOverlappedExtendedError, ctx, base, SaveSysRequest());
  return r;
}
void SaveMapError(PPCContext& ctx, uint8_t* base, uint32_t error) {
  Call(&vel_STSaveGameMgr_SetErrorResult, ctx, base, error);
}
void SaveClear(uint8_t* p, size_t n) { std::fill(p, p + n, uint8_t{0}); }

// The 308-byte content data of the current save, on the caller's frame.
void SaveContentData(uint8_t* base, uint32_t cd, uint32_t display_from) {
  xdk::FillGuest(base, cd, 0, 308);
  auto* m = SaveMgr();
  Store<uint32_t>(base, cd, m->device);
  Store<uint32_t>(base, cd + 4, kSaveType);
  for (uint32_t i = 0; i < 127 && display_from; ++i) {
    uint16_t c = Load<uint16_t>(base, display_from + 2 * i);
    if (!c) break;
    Store<uint16_t>(base, cd + 8 + 2 * i, c);
  }
  for (uint32_t i = 0; i < 42 && m->fileName[i]; ++i) Store<uint8_t>(base, cd + 264 + i, uint8_t(m->fileName[i]));
}

// Copies a guest text into the file-name field, cut to 259 bytes.
void SaveSetName(uint8_t* base, uint32_t name) {
  auto* m = SaveMgr();
  uint32_t i = 0;
  for (; name && i + 1 < sizeof m->fileName; ++i) {
    char c = char(Load<uint8_t>(base, name + i));
    if (!c) break;
    m->fileName[i] = c;
  }
  m->fileName[i] = 0;
}

std::string SaveRoot(uint8_t* base) { return xdk::ReadGuestString(base, save::kRootName, 64); }

// The list entry of the current file name, or 0.
uint32_t SaveFindEntry(uint8_t* base) {
  auto* m = SaveMgr();
  std::string wanted(m->fileName);
  for (uint32_t i = 0; i < m->listCount; ++i) {
    uint32_t e = Load<uint32_t>(base, uint32_t(m->list) + 4 * i);
    if (e && xdk::ReadGuestString(base, e, 260) == wanted) return e;
  }
  return 0;
}

bool SaveBadUser() { return SaveMgr()->user > 3; }

uint32_t SaveOpenFile(PPCContext& ctx, uint8_t* base, uint32_t access, uint32_t creation, uint32_t flags) {
  vel::guest::StackFrame frame(ctx, base, 128);
  std::string path = SaveRoot(base) + ":\\" + kSaveFileName;
  uint32_t p = frame.local(0);
  for (size_t i = 0; i <= path.size(); ++i) Store<uint8_t>(base, p + uint32_t(i), i < path.size() ? uint8_t(path[i]) : 0);
  return Call<uint32_t>(&xdk::CreateFileA, ctx, base, p, access, 0u, 0u, creation, flags, 0u);
}

void SaveClosePackage(PPCContext& ctx, uint8_t* base) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Call<uint32_t>(&xdk::XContentClose, ctx, base, save::kRootName, 0u);
}

void SaveCloseFile(PPCContext& ctx, uint8_t* base) {
  auto* m = SaveMgr();
  if (m->handle != 0xFFFFFFFFu) Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(m->handle));
  m->handle = 0xFFFFFFFFu;
}

// Frees the list of saves.
void SaveFreeList(PPCContext& ctx, uint8_t* base) {
  auto* m = SaveMgr();
  for (uint32_t i = 0; m->list != 0 && i < m->listCount; ++i) {
    vel::memory::FreeUser(ctx, base, Load<uint32_t>(base, uint32_t(m->list) + 4 * i));
  }
  vel::memory::FreeUser(ctx, base, m->list);
  m->list = 0;
  m->listCount = 0;
}

// Ends the existence check: event 85, the enumeration closed.
void SaveEndExistsCheck(PPCContext& ctx, uint8_t* base) {
  auto* m = SaveMgr();
  SavePost(ctx, base, 85, save::kResultWord);
  if (m->enumHandle != 0xFFFFFFFFu) Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(m->enumHandle));
  m->enumHandle = 0xFFFFFFFFu;
  m->wantedTitle = 0;
  m->operation = 0;
}

}  // namespace

// (system error): the result word for a system error; storage errors also
// set the device status to 6.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_SetErrorResult, 0x821BEB10) {
  uint32_t e = ctx.r3.u32 & 0xFFFF;
  auto* m = SaveMgr();
  switch (e) {
    case 3: case 21: case 29: case 30: case 31: case 1110: case 1167: case 1617: m->result = 6; break;
    case 5: m->result = 4; break;
    case 8: case 14: case 112: m->result = 2; m->deviceStatus = 6; break;
    case 1392: m->result = 3; break;
    default: m->result = 2; break;
  }
}

// (event, argument): an engine event to the logic instance of the object
// registered at +8 (-1 or 0x80000006: nobody; 0x80000001: the calling
// thread's current instance's object).
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_PostEvent, 0x821BD528) {
  vel::files::NotifyListener(ctx, base, SaveMgr()->listener, ctx.r3.u32, ctx.r4.u32);
}

namespace vel::files {

void NotifyListener(PPCContext& ctx, uint8_t* base, uint32_t handle, uint32_t event, uint32_t argument) {
  if (handle == 0xFFFFFFFFu || handle == 0x80000006u) return;
  uint32_t object = 0;
  if (handle == 0x80000001u) {
    uint32_t instance = CallAt<uint32_t>(save::kCurrentInstance, ctx, base);
    object = instance ? Load<uint32_t>(base, instance + 4) : 0;
  } else {
    object = CallAt<uint32_t>(save::kResolveHandle, ctx, base, handle, 0u, 0u, 264u, 0u);
  }
  if (object == 0) return;
  if (uint32_t instance = Load<uint32_t>(base, object + 20)) CallAt(save::kDispatchEvent, ctx, base, instance, event, argument);
}

}  // namespace vel::files

// (announce) -> 1 started (or a running refresh told to announce), 2 busy.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_BeginRefresh, 0x821BD5E0) {
  bool announce = (ctx.r3.u32 & 0xFF) != 0;
  auto* m = SaveMgr();
  if (m->operation == 0) {
    m->operation = 6;
    m->deviceStatus = 0;
    m->handle = 0xFFFFFFFFu;
    m->result = 1;
    ctx.r3.u64 = 1;
  } else if (m->operation == 6 && announce) {
    m->flags = m->flags & ~1u;
    ctx.r3.u64 = 1;
  } else {
    m->result = 2;
    ctx.r3.u64 = 2;
  }
}

// (file name, display name, data, size, argument) -> 1 started, 2 busy or bad
// user, 5 not possible for this user, 6 no device. Names are cut to their
// fields.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_BeginSave, 0x821BD810) {
  uint32_t name = ctx.r3.u32, display = ctx.r4.u32, data = ctx.r5.u32, size = ctx.r6.u32, argument = ctx.r7.u32;
  auto* m = SaveMgr();
  if (m->operation != 0 || SaveBadUser()) {
    m->result = 2;
    ctx.r3.u64 = 2;
    return;
  }
  uint32_t user = m->user;
  if ((Call<uint32_t>(&vel_Engine_GetSigninState, ctx, base, user) & 0xFF) == 0 ||
      (Load<uint32_t>(base, save::kUserWords + 64 * user) & 2)) {
    ctx.r3.u64 = 5;
    return;
  }
  if (m->device == 0) {
    m->result = 6;
    m->deviceStatus = 1;
    ctx.r3.u64 = 6;
    return;
  }
  SaveSetName(base, name);
  uint32_t i = 0;
  for (; display && i + 1 < 130; ++i) {
    uint16_t c = Load<uint16_t>(base, display + 2 * i);
    if (!c) break;
    m->displayName[i] = c;
  }
  m->displayName[i] = 0;
  vel::memory::FreeUser(ctx, base, m->saveBuffer);
  m->saveBuffer = 0;
  m->saveSize = 0;
  if (size != 0) {
    uint32_t crc = CallAt<uint32_t>(save::kCrc32, ctx, base, data, size);
    uint32_t buffer = vel::memory::Alloc(ctx, base, size + 4, 16);
    Store<uint32_t>(base, buffer, crc);
    xdk::CopyGuest(base, buffer + 4, data, size);
    m->saveBuffer = buffer;
    m->saveSize = size + 4;
  }
  m->argument = argument;
  vel::guest::StackFrame frame(ctx, base, 320);
  uint32_t cd = frame.local(0);
  SaveContentData(base, cd, SaveField(offsetof(STSaveGameMgr, displayName)));
  SaveClear(m->systemRequest, sizeof m->systemRequest);
  Call<uint32_t>(&xdk::XContentCreate, ctx, base, user, save::kRootName, cd, 2u,
                 SaveField(offsetof(STSaveGameMgr, disposition)), 0u, SaveSysRequest());
  m->operation = 1;
  m->deviceStatus = 0;
  m->saveStep = 1;
  m->handle = 0xFFFFFFFFu;
  m->result = 1;
  ctx.r3.u64 = 1;
}

// (bytes needed u64, force, manage) -> 1, or 2 when busy or the user is bad.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_BeginSelectDevice, 0) {
  uint64_t bytes = ctx.r3.u64;
  uint8_t force = ctx.r4.u32 & 0xFF, manage = ctx.r5.u32 & 0xFF;
  auto* m = SaveMgr();
  if (m->operation != 0 || SaveBadUser()) {
    m->result = 2;
    ctx.r3.u64 = 2;
    return;
  }
  m->bytesNeeded = bytes ? Call<uint64_t>(&xdk::XContentCalculateSize, ctx, base, bytes, 0u) : 0;
  SaveClear(m->systemRequest, sizeof m->systemRequest);
  m->forceSelector = force;
  m->manageStorage = manage;
  uint32_t flags = (force ? 0x200u : 0) | (manage ? 0x100u : 0);
  uint32_t r = Call<uint32_t>(&xdk::XShowDeviceSelectorUI, ctx, base, uint32_t(m->user), kSaveType, flags,
                              uint64_t(m->bytesNeeded), SaveField(offsetof(STSaveGameMgr, device)), SaveSysRequest());
  m->selectorShown = r == kSavePending;
  m->deviceStatus = 0;
  m->operation = 4;
  m->result = 1;
  ctx.r3.u64 = 1;
}

namespace {
// The shared start of a load and a deletion: the entry of the name, or 0
// with the result stored.
uint32_t SaveBeginOnEntry(uint8_t* base, uint32_t name, uint32_t no_device_result) {
  auto* m = SaveMgr();
  if (m->operation != 0 || SaveBadUser()) {
    m->result = 2;
    return 0;
  }
  if (m->device == 0) {
    m->result = no_device_result;
    m->deviceStatus = 1;
    return 0;
  }
  SaveSetName(base, name);
  uint32_t entry = SaveFindEntry(base);
  if (entry == 0) m->result = 2;
  return entry;
}

void SaveAskCreator(PPCContext& ctx, uint8_t* base, uint32_t display_from) {
  auto* m = SaveMgr();
  vel::guest::StackFrame frame(ctx, base, 320);
  uint32_t cd = frame.local(0);
  SaveContentData(base, cd, display_from);
  SaveClear(m->systemRequest, sizeof m->systemRequest);
  Call<uint32_t>(&xdk::XContentGetCreator, ctx, base, uint32_t(m->user), cd, SaveField(offsetof(STSaveGameMgr, isCreator)),
                 SaveField(offsetof(STSaveGameMgr, creator)), SaveSysRequest());
}
}  // namespace

// (file name) -> 1 started, 2 busy, bad user or not listed, 6 no device.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_BeginLoad, 0) {
  if (SaveBeginOnEntry(base, ctx.r3.u32, 6) != 0) {
    SaveAskCreator(ctx, base, SaveField(offsetof(STSaveGameMgr, displayName)));
    auto* m = SaveMgr();
    m->operation = 2;
    m->deviceStatus = 0;
    m->loadStep = 1;
    m->handle = 0xFFFFFFFFu;
    m->result = 1;
  }
  ctx.r3.u64 = SaveMgr()->result;
}

// (file name) -> 1 started, else 2.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_BeginDelete, 0) {
  uint32_t entry = SaveBeginOnEntry(base, ctx.r3.u32, 2);
  auto* m = SaveMgr();
  if (entry != 0) {
    // The entry's display name (bytes) back to 16-bit characters.
    for (uint32_t i = 0; i < 128; ++i) m->displayName[i] = Load<uint8_t>(base, entry + 260 + i);
    m->displayName[128] = 0;
    SaveAskCreator(ctx, base, SaveField(offsetof(STSaveGameMgr, displayName)));
    m->operation = 3;
    m->deleteStep = 1;
    m->result = 1;
  }
  ctx.r3.u64 = m->result;
}

// (text) -> the result word: whether another title (its identifier in the
// text, hexadecimal) has a save on the device.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_BeginExistsCheck, 0) {
  uint32_t text = ctx.r3.u32;
  auto* m = SaveMgr();
  if (m->operation != 0 || SaveBadUser()) {
    m->result = 2;
    ctx.r3.u64 = 2;
    return;
  }
  m->wantedTitle = uint32_t(std::strtoul(xdk::ReadGuestString(base, text, 64).c_str(), nullptr, 16));
  if (m->device == 0) {
    m->deviceStatus = 1;
    ctx.r3.u64 = 2;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t r = Call<uint32_t>(&xdk::XContentCreateCrossTitleEnumerator, ctx, base, uint32_t(m->user), uint32_t(m->device),
                              kSaveType, 0u, 1u, frame.local(0), SaveField(offsetof(STSaveGameMgr, enumHandle)));
  if (r != 0) {
    m->result = 2;
    ctx.r3.u64 = 2;
    return;
  }
  m->operation = 10;
  m->result = 1;
  Call(&vel_STSaveGameMgr_ContinueExistsCheck, ctx, base, 1u);
  ctx.r3.u64 = m->result;
}

KILN_GUEST_FUNCTION(vel_STSaveGameMgr_ContinueSave, 0x821BDFF0) {
  auto* m = SaveMgr();
  switch (uint32_t(m->saveStep)) {
    case 1: {
      if (SaveSysPending(base)) return;
      uint32_t extended = 0;
      if (SaveSysResult(ctx, base, &extended) != 0) {
        if (extended == xdk::kErrorFunctionFailed) {
          SaveMapError(ctx, base, extended);
        } else {
          m->result = 5;
        }
        m->saveStep = 0;
        SaveEnd(ctx, base, 9);
        return;
      }
      m->handle = SaveOpenFile(ctx, base, xdk::kGenericWrite, xdk::kCreateNew, 0x40000080u);
      if (m->handle == 0xFFFFFFFFu) {
        SaveMapError(ctx, base, Call<uint32_t>(&xdk::GetLastError, ctx, base));
        SaveClosePackage(ctx, base);
        m->saveStep = 3;
        return;
      }
      SaveClear(m->fileRequest, sizeof m->fileRequest);
      Store<uint32_t>(base, SaveFileRequest(), kSaveFilePending);
      Call<uint32_t>(&xdk::WriteFile, ctx, base, uint32_t(m->handle), uint32_t(m->saveBuffer), uint32_t(m->saveSize), 0u,
                     SaveFileRequest());
      m->saveStep = 2;
      return;
    }
    case 2: {
      if (Load<uint32_t>(base, SaveFileRequest()) == kSaveFilePending) return;
      vel::guest::StackFrame frame(ctx, base, 16);
      uint32_t handle = m->handle;
      bool ok = Call<uint32_t>(&xdk::GetOverlappedResult, ctx, base, handle, SaveFileRequest(), frame.local(0), 1u) != 0;
      uint32_t error = ok ? 0 : Call<uint32_t>(&xdk::GetLastError, ctx, base);
      SaveCloseFile(ctx, base);
      if (ok) {
        m->result = 0;
      } else {
        SaveMapError(ctx, base, error);
      }
      SaveClosePackage(ctx, base);
      m->saveStep = 3;
      return;
    }
    case 3:
      m->operation = 0;
      m->lastUser = m->user;
      SavePost(ctx, base, 9, save::kResultWord);
      m->saveStep = 0;
      m->flags = m->flags | 1u;
      Call<uint32_t>(&vel_STSaveGameMgr_BeginRefresh, ctx, base, 0u);
      return;
    default:
      return;
  }
}

KILN_GUEST_FUNCTION(vel_STSaveGameMgr_ContinueLoad, 0) {
  auto* m = SaveMgr();
  switch (uint32_t(m->loadStep)) {
    case 1: {
      if (SaveSysPending(base)) return;
      uint32_t extended = 0;
      if (SaveSysResult(ctx, base, &extended) != 0) {
        SaveMapError(ctx, base, extended);
        m->loadStep = 0;
        SaveEnd(ctx, base, 10);
        return;
      }
      if (m->isCreator == 0 || SaveBadUser()) {
        m->result = 4;
        m->lastUser = 0xFFFFFFFFu;
        m->loadStep = 0;
        SaveEnd(ctx, base, 10);
        return;
      }
      m->lastUser = m->user;
      vel::guest::StackFrame frame(ctx, base, 320);
      uint32_t cd = frame.local(0);
      SaveContentData(base, cd, SaveField(offsetof(STSaveGameMgr, displayName)));
      SaveClear(m->systemRequest, sizeof m->systemRequest);
      Call<uint32_t>(&xdk::XContentCreate, ctx, base, uint32_t(m->user), save::kRootName, cd, 3u,
                     SaveField(offsetof(STSaveGameMgr, disposition)), 0u, SaveSysRequest());
      m->loadStep = 2;
      return;
    }
    case 2: {
      if (SaveSysPending(base)) return;
      uint32_t extended = 0;
      if (SaveSysResult(ctx, base, &extended) != 0) {
        SaveMapError(ctx, base, extended);
        if (m->result == 2 && extended == xdk::kErrorFunctionFailed) m->result = 5;
        m->loadStep = 0;
        SaveEnd(ctx, base, 10);
        return;
      }
      m->handle = SaveOpenFile(ctx, base, xdk::kGenericRead, xdk::kOpenExisting, 0x40000001u);
      if (m->handle == 0xFFFFFFFFu) {
        m->result = 4;
        SaveClosePackage(ctx, base);
        m->loadStep = 4;
        return;
      }
      uint32_t size = Call<uint32_t>(&xdk::GetFileSize, ctx, base, uint32_t(m->handle), 0u);
      vel::memory::FreeUser(ctx, base, m->loadBuffer);
      m->loadBuffer = vel::memory::Alloc(ctx, base, std::max<uint32_t>(size, 4), 16);
      m->loadSize = size;
      SaveClear(m->fileRequest, sizeof m->fileRequest);
      Store<uint32_t>(base, SaveFileRequest(), kSaveFilePending);
      Call<uint32_t>(&xdk::ReadFile, ctx, base, uint32_t(m->handle), uint32_t(m->loadBuffer), size, 0u, SaveFileRequest());
      m->loadStep = 3;
      return;
    }
    case 3: {
      if (Load<uint32_t>(base, SaveFileRequest()) == kSaveFilePending) return;
      vel::guest::StackFrame frame(ctx, base, 16);
      uint32_t got = frame.local(0);
      Store<uint32_t>(base, got, 0);
      bool ok = Call<uint32_t>(&xdk::GetOverlappedResult, ctx, base, uint32_t(m->handle), SaveFileRequest(), got, 1u) != 0;
      uint32_t error = ok ? 0 : Call<uint32_t>(&xdk::GetLastError, ctx, base);
      SaveCloseFile(ctx, base);
      m->result = 0;
      if (!ok) SaveMapError(ctx, base, error);
      SaveClosePackage(ctx, base);
      m->loadStep = 4;
      if (!ok) return;
      // The payload follows its CRC; a file too short to hold the CRC is
      // damaged like one whose CRC differs.
      uint32_t size = Load<uint32_t>(base, got);
      uint32_t buffer = m->loadBuffer;
      if (size < 4 || CallAt<uint32_t>(save::kCrc32, ctx, base, buffer + 4, size - 4) != Load<uint32_t>(base, buffer)) {
        m->result = 3;
        m->loadSize = size;
        return;
      }
      xdk::CopyGuest(base, buffer, buffer + 4, size - 4);
      m->loadSize = size - 4;
      return;
    }
    case 4:
      m->loadStep = 0;
      SaveEnd(ctx, base, 10);
      return;
    default:
      return;
  }
}

KILN_GUEST_FUNCTION(vel_STSaveGameMgr_ContinueDelete, 0) {
  auto* m = SaveMgr();
  if (SaveSysPending(base)) return;
  if (m->deleteStep == 1) {
    uint32_t extended = 0;
    if (SaveSysResult(ctx, base, &extended) != 0 && extended != 1392) {
      m->result = 2;
      m->deleteStep = 0;
      SaveEnd(ctx, base, 23);
      return;
    }
    if (SaveBadUser()) {
      m->result = 4;
      m->lastUser = 0xFFFFFFFFu;
      m->deleteStep = 0;
      SaveEnd(ctx, base, 23);
      return;
    }
    m->lastUser = m->user;
    if (SaveFindEntry(base) == 0) {
      m->result = 2;
      m->deleteStep = 0;
      SaveEnd(ctx, base, 23);
      return;
    }
    vel::guest::StackFrame frame(ctx, base, 320);
    uint32_t cd = frame.local(0);
    SaveContentData(base, cd, SaveField(offsetof(STSaveGameMgr, displayName)));
    SaveClear(m->systemRequest, sizeof m->systemRequest);
    Call<uint32_t>(&xdk::XContentDelete, ctx, base, uint32_t(m->user), cd, SaveSysRequest());
    m->deleteStep = 2;
  } else if (m->deleteStep == 2) {
    m->result = SaveSysResult(ctx, base) == 0 ? 0 : 2;
    m->deleteStep = 0;
    SaveEnd(ctx, base, 23);
    m->flags = m->flags | 1u;
    Call<uint32_t>(&vel_STSaveGameMgr_BeginRefresh, ctx, base, 0u);
  }
}

KILN_GUEST_FUNCTION(vel_STSaveGameMgr_ContinueSelectDevice, 0) {
  auto* m = SaveMgr();
  if (SaveBadUser()) {
    m->result = 2;
    m->deviceStatus = 1;
    m->operation = 0;
    SavePost(ctx, base, 24, 2);
    return;
  }
  if (!m->selectorShown) {
    uint32_t flags = (m->forceSelector ? 0x200u : 0) | (m->manageStorage ? 0x100u : 0);
    uint32_t r = Call<uint32_t>(&xdk::XShowDeviceSelectorUI, ctx, base, uint32_t(m->user), kSaveType, flags,
                                uint64_t(m->bytesNeeded), SaveField(offsetof(STSaveGameMgr, device)), SaveSysRequest());
    m->selectorShown = r == kSavePending;
    return;
  }
  if (SaveSysPending(base)) return;
  bool ok = SaveSysResult(ctx, base) == 0;
  m->result = ok ? 0 : 2;
  if (!ok) m->deviceStatus = 1;
  m->deviceReady = ok;
  SaveEnd(ctx, base, 24);
}

// (first call): reads the finished request (not on the first call), then
// asks for the next item unless the check has ended.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_ContinueExistsCheck, 0) {
  bool first = (ctx.r3.u32 & 0xFF) != 0;
  auto* m = SaveMgr();
  uint32_t item = SaveField(offsetof(STSaveGameMgr, crossTitleItem));
  if (!first) {
    uint32_t r = SaveSysResult(ctx, base);
    if (r != 0) {
      m->result = r == xdk::kErrorNoMoreFiles ? 7 : 2;
      SaveEndExistsCheck(ctx, base);
      return;
    }
    if (Load<uint32_t>(base, item + 308) == m->wantedTitle) {
      m->result = 0;
      SaveEndExistsCheck(ctx, base);
      return;
    }
  }
  SaveClear(m->systemRequest, sizeof m->systemRequest);
  uint32_t r = Call<uint32_t>(&xdk::XEnumerateCrossTitle, ctx, base, uint32_t(m->enumHandle), item, 312u, 0u, SaveSysRequest());
  if (r == kSavePending) return;
  m->result = r == xdk::kErrorNoMoreFiles ? 7 : 2;
  SaveEndExistsCheck(ctx, base);
}

// (): the list of saves of the device, one content enumeration of up to 32.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_RefreshList, 0x821BE620) {
  auto* m = SaveMgr();
  if (SaveBadUser()) {
    m->result = 2;
    m->deviceStatus = 1;
    m->operation = 0;
    SavePost(ctx, base, 26, 2);
    return;
  }
  SaveFreeList(ctx, base);
  if (m->device == 0) {
    m->operation = 0;
    m->result = 2;
    m->deviceStatus = 1;
    SavePost(ctx, base, 26, save::kResultWord);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t size = frame.local(0), handle = frame.local(4), count = frame.local(8);
  Store<uint32_t>(base, count, 0);
  if (Call<uint32_t>(&xdk::XContentCreateEnumerator, ctx, base, uint32_t(m->user), uint32_t(m->device), kSaveType, 0u,
                     kSaveListMax, size, handle) == 0) {
    uint32_t records = vel::memory::Alloc(ctx, base, kSaveListMax * 308, 16);
    if (Call<uint32_t>(&xdk::XEnumerate, ctx, base, Load<uint32_t>(base, handle), records, kSaveListMax * 308, count, 0u) != 0) {
      Store<uint32_t>(base, count, 0);
    }
    uint32_t n = std::min(Load<uint32_t>(base, count), kSaveListMax);
    if (n != 0) m->list = vel::memory::Alloc(ctx, base, 4 * n, 16);
    for (uint32_t i = 0; i < n && m->list != 0; ++i) {
      uint32_t record = records + 308 * i;
      uint32_t e = vel::memory::Alloc(ctx, base, save::kListEntrySize, 16);
      xdk::FillGuest(base, e, 0, save::kListEntrySize);
      for (uint32_t k = 0; k < 42; ++k) Store<uint8_t>(base, e + k, Load<uint8_t>(base, record + 264 + k));
      for (uint32_t k = 0; k < 127; ++k) Store<uint8_t>(base, e + 260 + k, uint8_t(Load<uint16_t>(base, record + 8 + 2 * k)));
      Store<uint32_t>(base, uint32_t(m->list) + 4 * i, e);
      m->listCount = i + 1;
    }
    vel::memory::FreeUser(ctx, base, records);
    Call<uint32_t>(&xdk::CloseHandle, ctx, base, Load<uint32_t>(base, handle));
  }
  m->result = 0;
  m->deviceStatus = 0;
  m->operation = 0;
  if (m->flags & 1u) {
    m->flags = m->flags & ~1u;
  } else {
    SavePost(ctx, base, 26, save::kResultWord);
  }
}

// (): one step of the running operation, once per frame.
KILN_GUEST_FUNCTION(vel_STSaveGameMgr_Update, 0x821BE990) {
  auto* m = SaveMgr();
  switch (uint32_t(m->operation)) {
    case 1: Call(&vel_STSaveGameMgr_ContinueSave, ctx, base); break;
    case 2: Call(&vel_STSaveGameMgr_ContinueLoad, ctx, base); break;
    case 3: Call(&vel_STSaveGameMgr_ContinueDelete, ctx, base); break;
    case 4: Call(&vel_STSaveGameMgr_ContinueSelectDevice, ctx, base); break;
    case 6: Call(&vel_STSaveGameMgr_RefreshList, ctx, base); break;
    case 7: {
      if (SaveSysPending(base)) break;
      bool ok = SaveSysResult(ctx, base) == 0;
      m->operation = 0;
      m->result = 0;
      if (ok) {
        m->deviceStatus = 0;
        m->deviceReady = 1;
      } else {
        m->device = 0;
        m->deviceStatus = 1;
        SavePost(ctx, base, 29, 0);
      }
      break;
    }
    case 10:
      if (!SaveSysPending(base)) Call(&vel_STSaveGameMgr_ContinueExistsCheck, ctx, base, 0u);
      break;
    default:
      break;
  }
}
