// Reading a package's resource library chunks: routing the manager's chunk
// ids, the package's library and its entry lists, creating or finding each
// resource, linking the package as one of its users and reading its data.
#include "base/record.h"
#include "base/thread_data.h"
#include "checksum/checksum.h"
#include "files/packages/packages.h"
#include "files/resources/discardable.h"
#include "files/resources/resource_manager.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "resource_types/entry_header.h"
#include "resource_types/resource_classes.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

#include <cstring>

using vel::base::Rec;
using vel::guest::Call;

// The resource type table: per type code {+0 library chunk id, +16 heap id}.
KILN_IMAGE_UNKNOWN("resource type table", vel::resources::kResourceTypeTable, 30 * 20);

namespace vel::resources {
namespace {

uint32_t LibrTypeOfChunk(uint8_t* base, uint32_t chunk_id) {
  for (uint32_t t = 0; t < kLibraryTypes; ++t)
    if (vel::base::Load32(base, kResourceTypeTable + 20 * t) == chunk_id) return t;
  return 0;
}

bool LibrIsResourceChunk(uint32_t id) {
  switch (id) {
    case 5: case 6: case 7: case 8: case 9: case 12: case 13: case 22: case 27: case 28: case 29: case 30:
    case 31: case 32: case 34: case 36: case 39: case 50: case 51: case 52: case 53: case 54: case 55:
    case 57: case 58: case 62:
      return true;
    default:
      return false;
  }
}

uint32_t LibrLibrary(uint8_t* base, uint32_t manager, uint32_t index) {
  return index < kMaxPackageIndex ? static_cast<uint32_t>(Rec<RZResourceMgrBC>(base, manager)->libraries[index]) : 0;
}

// A guest-stack frame holding the reader's three chunk readers and the
// entry header.
struct LibrLocals {
  LDChunk first;
  LDChunk entry;
  LDChunk inner;
  PAKEntryHeader header;
};

void LibrFinished(uint8_t* base, uint32_t chunk) {
  std::memset(kiln::memory::Translate(base, chunk), 0, sizeof(LDChunk));
  Rec<LDChunk>(base, chunk)->finished = 1;
}

uint32_t LibrChunkId(uint8_t* base, uint32_t chunk) { return Rec<LDChunk>(base, chunk)->header.id; }

// The referenced-resource list (5019) of type `type`: one look-up (with its
// reference) per CRC, 0 for a CRC that names no resource.
void LibrReadReferenced(PPCContext& ctx, uint8_t* base, uint32_t manager, uint32_t library, uint32_t type,
                        uint32_t chunk, uint32_t stream) {
  uint32_t bytes = Rec<LDChunk>(base, chunk)->header.size & ~3u;
  uint32_t n = bytes / 4;
  uint32_t list = n != 0 ? vel::memory::Alloc(ctx, base, bytes) : 0;
  if (n != 0 && list == 0) {
    KILN_LOG_ERROR(vel, "[resource] no memory for {} referenced resources of type {}", n, type);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t crc = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    vel::base::Store32(base, list + 4 * i, Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, ctx, base, manager, type, crc));
  }
  if (library == 0) return;
  auto* lib = Rec<RZPackageResourceLibrary>(base, library);
  if (lib->acquired[type] != 0) {
    // A second list of one type in one package: the first one's references go.
    uint32_t old = lib->acquired[type], old_count = lib->acquiredCounts[type];
    for (uint32_t i = 0; i < old_count; ++i)
      if (uint32_t r = vel::base::Load32(base, old + 4 * i)) Call(&vel_RZResource_Release, ctx, base, r);
    vel::memory::FreeUser(ctx, base, old);
  }
  lib = Rec<RZPackageResourceLibrary>(base, library);
  lib->acquired[type] = list;
  lib->acquiredCounts[type] = n;
}

}  // namespace
}  // namespace vel::resources

// (manager, package index) -> library: made (616 bytes, zeroed but for the
// word at +604) when the package has none.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_GetPackageTable, 0x82176778) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32;
  if (index >= kMaxPackageIndex) {
    KILN_LOG_ERROR(vel, "[resource] package index {} has no library slot", index);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t library = Rec<RZResourceMgrBC>(base, manager)->libraries[index];
  if (library == 0) {
    library = vel::memory::Alloc(ctx, base, sizeof(RZPackageResourceLibrary));
    if (library != 0) {
      uint8_t* p = kiln::memory::Translate(base, library);
      std::memset(p, 0, offsetof(RZPackageResourceLibrary, untouched));
      std::memset(p + offsetof(RZPackageResourceLibrary, loadRecordCount), 0, 8);
      Rec<RZResourceMgrBC>(base, manager)->libraries[index] = library;
    } else {
      KILN_LOG_ERROR(vel, "[resource] no memory for package {}'s resource library", index);
    }
  }
  ctx.r3.u64 = library;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_GetPackageLibrary, vel_RZResourceMgrBC_GetPackageTable);

// (manager, package index, type code, count): the type's entry list, made
// once with `count` zeroed entries; an existing list stays.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReserveUsers, 0x82176580) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32, type = ctx.r5.u32, count = ctx.r6.u32;
  if (count == 0 || type >= kLibraryTypes) return;
  uint32_t library = Call<uint32_t>(&vel_RZResourceMgrBC_GetPackageTable, ctx, base, manager, index);
  if (library == 0 || Rec<RZPackageResourceLibrary>(base, library)->entries[type] != 0) return;
  uint64_t bytes = uint64_t(count) * sizeof(RZPackageResourceEntry);
  uint32_t list = bytes > 0xFFFFFFFFu ? 0 : vel::memory::Alloc(ctx, base, static_cast<uint32_t>(bytes));
  if (list == 0) {
    KILN_LOG_ERROR(vel, "[resource] no memory for {} entries of type {} in package {}", count, type, index);
    return;
  }
  std::memset(kiln::memory::Translate(base, list), 0, static_cast<size_t>(bytes));
  auto* lib = Rec<RZPackageResourceLibrary>(base, library);
  lib->entries[type] = list;
  lib->counts[type] = count;
  lib->capacities[type] = count;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_AllocLibraryEntries, vel_RZResourceMgrBC_ReserveUsers);

// (manager, resource, type code, package index, ordinal, entry header):
// fills entry `ordinal` of the type's list, links it at the head of the
// resource's package references (with a reference), and acquires the
// resource's data at priority 2 when the header asks for a load.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_AddPackageUser, 0x82178308) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32, resource = ctx.r4.u32, type = ctx.r5.u32, index = ctx.r6.u32;
  uint32_t ordinal = ctx.r7.u32, header = ctx.r8.u32;
  auto* h = Rec<PAKEntryHeader>(base, header);
  uint32_t package = index, value = h->fourth;
  auto* r = Rec<RZResource>(base, resource);
  if ((Call<uint32_t>(&vel_RZResource_TypeTakesDataWord, ctx, base, type) & 0xFF) != 0 &&
      static_cast<uint32_t>(h->dataWord) != vel::base::Load32(base, resource + 76) && r->packageRefs != 0) {
    auto* first = Rec<RZPackageResourceEntry>(base, r->packageRefs);
    package = first->package;
    value = first->dataOffset;
  }
  uint32_t library = LibrLibrary(base, manager, index);
  if (library == 0 || type >= kLibraryTypes) return;
  auto* lib = Rec<RZPackageResourceLibrary>(base, library);
  if (lib->entries[type] == 0 || ordinal >= lib->capacities[type]) {
    KILN_LOG_ERROR(vel, "[resource] package {} has no entry {} of type {}", index, ordinal, type);
    return;
  }
  uint32_t entry = lib->entries[type] + ordinal * static_cast<uint32_t>(sizeof(RZPackageResourceEntry));
  auto* e = Rec<RZPackageResourceEntry>(base, entry);
  uint32_t load = static_cast<uint32_t>(h->extra);
  e->resource = resource;
  e->dataOffset = value;
  e->package = static_cast<uint16_t>(package);
  e->held = static_cast<uint16_t>(type == 12 ? 0 : (load & 0xFF));
  vel::mem::AtomicAdd32(base, resource + static_cast<uint32_t>(offsetof(RZResource, refCount)), 1);
  if ((Call<uint32_t>(&vel_RZResource_LockUsers, ctx, base, resource) & 0xFF) != 0) {
    Rec<RZPackageResourceEntry>(base, entry)->next = Rec<RZResource>(base, resource)->packageRefs;
    Rec<RZResource>(base, resource)->packageRefs = entry;
    uint32_t held = 1;
    vel::mem::CompareExchange32(base, resource + static_cast<uint32_t>(offsetof(RZResource, unloadClaim)), held, 0);
  }
  if (load != 0 && type != 12) Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, ctx, base, resource, 2u, 0u);
}

// (manager, library chunk, stream, package index): one resource library.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReadResourceLibrary, 0x82177630) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, index = ctx.r6.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(LibrLocals));
  const uint32_t locals = frame.local(0);
  const uint32_t first = locals + offsetof(LibrLocals, first), entry = locals + offsetof(LibrLocals, entry),
                 inner = locals + offsetof(LibrLocals, inner), header = locals + offsetof(LibrLocals, header);
  for (uint32_t c : {first, entry, inner}) LibrFinished(base, c);
  uint32_t package = index < kMaxPackageIndex ? vel::base::Load32(base, vel::packages::kPackageTable + 4 * index) : 0;
  uint32_t type = LibrTypeOfChunk(base, LibrChunkId(base, chunk));

  uint32_t n = 0;
  if ((Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, first, stream) & 0xFF) != 0)
    n = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  if (n == 0) {
    ctx.r3.u64 = Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, stream);
    return;
  }
  uint32_t thread_data = vel::base::ThreadData(ctx, base);
  uint32_t heap = vel::base::Load32(base, kResourceTypeTable + 20 * type + 16);
  bool pushed = false;
  if (heap != 0xFFFFFFFFu) {
    uint32_t depth = Rec<MTStaticThreadData>(base, thread_data)->tagCount;
    vel::base::PushTag(base, thread_data, static_cast<uint8_t>(heap));
    pushed = Rec<MTStaticThreadData>(base, thread_data)->tagCount != depth;
  }
  Call(&vel_RZResourceMgrBC_ReserveUsers, ctx, base, manager, index, type, n);
  uint32_t library = LibrLibrary(base, manager, index);
  uint32_t capacity = library != 0 ? static_cast<uint32_t>(Rec<RZPackageResourceLibrary>(base, library)->capacities[type]) : 0;

  uint32_t k = 0;
  while ((Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, entry, stream) & 0xFF) != 0) {
    uint32_t id = LibrChunkId(base, entry);
    if (id == kReferencedListChunk) {
      LibrReadReferenced(ctx, base, manager, library, type, entry, stream);
      break;
    }
    if (id != kLibraryEntryChunk) break;
    bool matches = false;
    if ((Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, inner, stream) & 0xFF) != 0) {
      std::memset(kiln::memory::Translate(base, header), 0, sizeof(PAKEntryHeader));
      matches = package == 0 || (Call<uint32_t>(&vel_PAK_ReadEntryHeader, ctx, base, header, inner, stream, package) & 0xFF) != 0;
    }
    if (!matches) {
      Call<uint32_t>(&vel_LDChunk_End, ctx, base, entry, stream);
      continue;
    }
    uint32_t crc = Rec<PAKEntryHeader>(base, header)->nameCrc;
    if (k >= capacity) {
      // The list was made for the first chunk's count of this type: an entry
      // beyond it has no place to go.
      KILN_LOG_ERROR(vel, "[resource] package {}: entry {} of type {} (CRC {:#x}) beyond the {} the library holds: skipped",
                     index, k, type, crc, capacity);
      Call<uint32_t>(&vel_LDChunk_End, ctx, base, entry, stream);
      continue;
    }
    bool more = (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, inner, stream) & 0xFF) != 0;
    uint32_t resource = Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, ctx, base, manager, type, crc);
    if (resource != 0) {
      Call(&vel_RZResourceMgrBC_AddPackageUser, ctx, base, manager, resource, type, index, k, header);
      Call<uint32_t>(&vel_LDChunk_End, ctx, base, entry, stream);
      Call(&vel_RZResource_Release, ctx, base, resource);
      ++k;
      continue;
    }
    uint32_t handle = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle, ctx, base);
    resource = type >= 1 && type <= 28 ? vel::guest::CallAt<uint32_t>(kFactoryCreateByType, ctx, base, crc, type - 1) : 0;
    if (resource == 0) {
      KILN_LOG_ERROR(vel, "[resource] package {}: no resource of type {} for CRC {:#x}: entry skipped", index, type, crc);
      if (handle != kNoHandle) Call(&vel_RZResourceMgrBC_FreeHandle, ctx, base, handle);
      Call<uint32_t>(&vel_LDChunk_End, ctx, base, entry, stream);
      continue;
    }
    BindHandle(base, handle, resource);
    Rec<RZResource>(base, resource)->handle = handle;
    if ((Call<uint32_t>(&vel_RZResource_TypeTakesDataWord, ctx, base, type) & 0xFF) != 0)
      vel::base::Store32(base, resource + 76, Rec<PAKEntryHeader>(base, header)->dataWord);
    if (more && LibrChunkId(base, inner) == kDependencyListChunk) {
      Call(&vel_RZRefArray_Read, ctx, base, resource + static_cast<uint32_t>(offsetof(RZResource, state)), inner, stream,
           type, crc);
      more = (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, inner, stream) & 0xFF) != 0;
    }
    if (more && (Call<uint32_t>(&vel_SharedDataBlock_Read, ctx, base, inner, stream, 0u,
                                resource + static_cast<uint32_t>(offsetof(RZResource, sharedData))) & 0xFF) != 0) {
      more = (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, inner, stream) & 0xFF) != 0;
    }
    Call(&vel_RZResourceMgrBC_AddPackageUser, ctx, base, manager, resource, type, index, k, header);
    vel::guest::CallVirtual(ctx, base, resource, slot::kLoad, inner, stream);
    Call<uint32_t>(&vel_LDChunk_End, ctx, base, entry, stream);
    ++k;
  }
  if (library != 0) Rec<RZPackageResourceLibrary>(base, library)->counts[type] = k;
  if (pushed) vel::base::PopTag(base, thread_data);
  ctx.r3.u64 = Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, stream);
}

// The manager's class slot 1: (manager, chunk reader, stream, package).
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_ReadLibraryChunk, 0x82176820) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32;
  uint32_t index = static_cast<uint32_t>(Rec<PKPackage>(base, package)->index);
  Call<uint32_t>(&vel_RZResourceMgrBC_GetPackageTable, ctx, base, manager, index);
  uint32_t id = LibrChunkId(base, chunk);
  if (LibrIsResourceChunk(id)) {
    ctx.r3.u64 = Call<uint32_t>(&vel_RZResourceMgrBC_ReadResourceLibrary, ctx, base, manager, chunk, stream, index);
    return;
  }
  if (id != kContainerChunk) {
    ctx.r3.u64 = Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, chunk, stream);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk));
  uint32_t sub = frame.local(0);
  LibrFinished(base, sub);
  uint32_t result = vel::resource_types::kChunkSeekFailed;
  while ((Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub, stream) & 0xFF) != 0)
    result = Call<uint32_t>(&vel_RZResourceMgrBC_ReadResourceLibrary, ctx, base, manager, sub, stream, index);
  ctx.r3.u64 = result;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_ReadResourceChunk, vel_RZResourceMgrBC_ReadResourceLibrary);
