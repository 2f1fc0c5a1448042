// The navigation-mesh set of an entity (content 3007): group names, meshes
// with their triangles packed into blocks of about 128 KiB, the octree with
// its child offsets turned into addresses, group values and group data.
// Data that breaks the format's invariants (a size list that disagrees with
// the counts, more than 1000 blocks, more data children than value records,
// lists that do not fit the thread's scratch block) is refused: the set is
// left empty and the reader answers 0.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/record.h"
#include "base/thread_data.h"
#include "checksum/checksum.h"
#include "files/packages/packages.h"
#include "kiln/logging.h"
#include "memory/linear_alloc.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;

namespace vel::packages {
namespace {

constexpr uint32_t kNavTriangleBytes = 88;
constexpr uint32_t kNavHeaderBytes = 24;
constexpr uint32_t kNavBlockBytes = 0x20000;
constexpr uint32_t kNavMaxBlocks = 1000;
constexpr uint32_t kNavOctreeId = 0x0BC3, kNavValuesId = 0x0BC1;
constexpr uint32_t kNavNoGroup = 0xFFFFFFFFu;
constexpr uint32_t kNavNodeBytes = 60;  // flags, centre, half-extents, eight child offsets
constexpr uint32_t kNavMaxDepth = 64;

uint64_t NavPos(uint8_t* base, uint32_t stream) {
  auto* s = Rec<BUStream>(base, stream);
  return static_cast<uint64_t>(s->windowPos) + static_cast<uint32_t>(s->pos);
}

uint32_t NavAlloc(PPCContext& ctx, uint8_t* base, uint64_t bytes, uint32_t heap = kHeapFromTag) {
  if (bytes == 0 || bytes > 0x7FFFFFF0ull) return 0;
  return vel::memory::Alloc(ctx, base, static_cast<uint32_t>(bytes), 16, heap);
}

// A scratch area of the calling thread, taken only when it fits.
class NavScratch {
 public:
  NavScratch(PPCContext& ctx, uint8_t* base, uint32_t bytes) : ctx_(ctx), base_(base), frame_(ctx, base, sizeof(MMScratchPiece)) {
    auto* td = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
    uint32_t rounded = (bytes + 15) & ~15u;
    if (bytes == 0 || td->scratchBase == 0 || rounded < bytes || rounded > td->scratchCapacity - td->scratchUsed) return;
    Call(&vel_MMScratchStack_Alloc, ctx, base, frame_.local(0), bytes);
    address_ = Rec<MMScratchPiece>(base, frame_.local(0))->address;
  }
  ~NavScratch() {
    if (address_ != 0) Call(&vel_MMScratchStack_Release, ctx_, base_, frame_.local(0));
  }
  NavScratch(const NavScratch&) = delete;
  NavScratch& operator=(const NavScratch&) = delete;
  uint32_t address() const { return address_; }

 private:
  PPCContext& ctx_;
  uint8_t* base_;
  vel::guest::StackFrame frame_;
  uint32_t address_ = 0;
};

// Reads c triangles from the file layout into 22-word records at `dest`.
void NavReadTriangles(PPCContext& ctx, uint8_t* base, uint32_t stream, uint32_t dest, uint32_t c) {
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, dest, c * kNavTriangleBytes);
  for (uint32_t t = 0; t < c; ++t) {
    uint32_t* w = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, dest + kNavTriangleBytes * t));
    uint32_t file[9];
    std::memcpy(file, w + 12, sizeof(file));  // three {x, y, z} triples as stored, k-major
    for (uint32_t k = 0; k < 3; ++k) {
      w[12 + k] = file[3 * k];
      w[15 + k] = file[3 * k + 1];
      w[18 + k] = file[3 * k + 2];
    }
  }
}

// Relocates below `node`; offsets outside the block's `size` bytes are
// cleared, and the depth is bounded so a cycle of offsets ends.
void NavRelocate(uint8_t* base, uint32_t block, uint32_t size, uint32_t node, uint32_t depth) {
  if (depth > kNavMaxDepth || node - block > size || size - (node - block) < kNavNodeBytes) return;
  uint32_t flags = Load32(base, node);
  if (flags & 0x100) return;
  for (uint32_t k = 0; k < 8; ++k) {
    if (!(flags & (1u << k))) continue;
    uint32_t offset = Load32(base, node + 28 + 4 * k);
    if (offset > size || size - offset < kNavNodeBytes) {
      Store32(base, node + 28 + 4 * k, 0);
      continue;
    }
    Store32(base, node + 28 + 4 * k, block + offset);
    NavRelocate(base, block, size, block + offset, depth + 1);
  }
}

}  // namespace

// Empties a set, freeing what it holds (the record stays).
void ClearNavMeshSet(PPCContext& ctx, uint8_t* base, uint32_t set) {
  Call(&vel_PAK_FreeEntityVolume, ctx, base, set);
  auto* s = Rec<NavMeshSet>(base, set);
  s->meshCount = 0;
  s->blockCount = 0;
  s->meshes = 0;
  s->meshMap = {};
  s->groupMap = {};
  s->meshMap.flags = 1;
  s->groupMap.flags = 1;
  s->groupCount = 0;
  s->groupSlots = 0;
}

}  // namespace vel::packages

// (set, stream, mesh count, size list or 0) -> 1, or 0 when the data breaks
// the format: lays out the triangle blocks and reads every mesh.
namespace vel::packages {
namespace {
bool NavReadMeshes(PPCContext& ctx, uint8_t* base, uint32_t set, uint32_t stream, uint32_t m, uint32_t sizes) {
  auto* s = Rec<NavMeshSet>(base, set);
  // Sizing: the same rule as the reading below.
  std::vector<uint64_t> blocks(1, 0);
  uint64_t start = NavPos(base, stream);
  for (uint32_t i = 0; i < m; ++i) {
    uint64_t bytes;
    if (sizes != 0) {
      bytes = Load32(base, sizes + 4 * i);
    } else {
      uint64_t at = NavPos(base, stream) + kNavHeaderBytes;
      Call<uint64_t>(&vel_BUStream_SetPos, ctx, base, stream, at, 0u);
      uint32_t c = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
      bytes = uint64_t(c) * kNavTriangleBytes;
      Call<uint64_t>(&vel_BUStream_SetPos, ctx, base, stream, NavPos(base, stream) + bytes, 0u);
    }
    if (blocks.back() + bytes > kNavBlockBytes && blocks.back() != 0) blocks.push_back(0);
    blocks.back() += bytes;
    if (blocks.size() > kNavMaxBlocks || blocks.back() > 0x7FFFFFF0ull) {
      KILN_LOG_ERROR(vel, "[package] navigation mesh set needs more than {} triangle blocks: refused", kNavMaxBlocks);
      return false;
    }
  }
  if (sizes == 0) Call<uint64_t>(&vel_BUStream_SetPos, ctx, base, stream, start, 0u);
  uint32_t count = static_cast<uint32_t>(blocks.size());
  uint32_t table = NavAlloc(ctx, base, 4ull * count, 0);
  if (table == 0) return false;
  s = Rec<NavMeshSet>(base, set);
  s->blockTable = table;
  s->blockCount = count;
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t block = blocks[b] != 0 ? NavAlloc(ctx, base, blocks[b], 0) : 0u;
    Store32(base, table + 4 * b, block);
    if (block == 0 && blocks[b] != 0) return false;
  }
  // Reading: every array goes where the sizing counted it, and never past it.
  uint32_t b = 0;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t mesh = Rec<NavMeshSet>(base, set)->meshes + sizeof(NavMeshRecord) * i;
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, mesh, kNavHeaderBytes);
    uint32_t c = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    uint64_t bytes = uint64_t(c) * kNavTriangleBytes;
    if (sizes != 0 && bytes != Load32(base, sizes + 4 * i)) {
      KILN_LOG_ERROR(vel, "[package] navigation mesh {} holds {} triangles, its size list says {} bytes: refused", i, c,
                     Load32(base, sizes + 4 * i));
      return false;
    }
    if (offset + bytes > blocks[b] && offset != 0) {
      ++b;
      offset = 0;
    }
    if (b >= count || offset + bytes > blocks[b]) return false;  // the two passes disagree: the data changed
    auto* rec = Rec<NavMeshRecord>(base, mesh);
    rec->triangleCount = c & 0xFFFF;
    rec->triangles = c != 0 ? Load32(base, table + 4 * b) + static_cast<uint32_t>(offset) : 0u;
    if (c != 0) NavReadTriangles(ctx, base, stream, rec->triangles, c);
    offset += bytes;
  }
  return true;
}
}  // namespace
}  // namespace vel::packages

KILN_GUEST_FUNCTION(vel_NavMeshSet_ReadMeshes, 0) {
  ctx.r3.u64 = vel::packages::NavReadMeshes(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32) ? 1 : 0;
}

// (set, chunk record of content 3007, stream) -> 1, or 0 when the set was
// refused (it is then empty).
KILN_GUEST_FUNCTION(vel_PAK_LoadEntityVolume, 0x822232F0) {
  using namespace vel::packages;
  uint32_t set = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, 2 * sizeof(LDChunk));
  uint32_t child = frame.local(0), inner = frame.local(sizeof(LDChunk));
  std::memset(kiln::memory::Translate(base, child), 0, 2 * sizeof(LDChunk));
  bool ok = false;
  auto refuse = [&](const char* why) {
    KILN_LOG_ERROR(vel, "[package] navigation mesh set: {}; the set is refused", why);
  };
  do {
    // 1. Group names.
    if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, child, stream) == 0) break;
    uint32_t n = Rec<LDChunk>(base, child)->header.size / 4;
    NavScratch names(ctx, base, 4 * n);
    if (n != 0 && names.address() == 0) {
      refuse("its group names do not fit the scratch block");
      break;
    }
    uint32_t slots = 0, map = 0;
    if (n != 0) {
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, names.address(), 4 * n);
      slots = NavAlloc(ctx, base, 8ull * n);
      map = NavAlloc(ctx, base, 8ull * n);
      if (slots == 0 || map == 0) {
        if (slots != 0) vel::memory::FreeUser(ctx, base, slots);
        if (map != 0) vel::memory::FreeUser(ctx, base, map);
        refuse("no room for its groups");
        break;
      }
      std::vector<std::pair<uint32_t, uint32_t>> entries;
      for (uint32_t k = 0; k < n; ++k) {
        entries.emplace_back(Load32(base, names.address() + 4 * k), k);
        Store32(base, slots + 8 * k, kNavNoGroup);
        Store32(base, slots + 8 * k + 4, 0);
      }
      std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (uint32_t k = 0; k < n; ++k) {
        Store32(base, map + 8 * k, entries[k].first);
        Store32(base, map + 8 * k + 4, entries[k].second);
      }
    }
    auto* s = Rec<NavMeshSet>(base, set);
    s->groupCount = n;
    s->groupSlots = slots;
    s->groupMap.entries = map;
    s->groupMap.count = static_cast<uint16_t>(n);
    s->groupMap.capacity = static_cast<uint16_t>(n);
    s->groupMap.flags = 1;
    // 2. Meshes.
    if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, child, stream) == 0) {
      ok = true;
      break;
    }
    uint16_t version = Rec<LDChunk>(base, child)->header.Version();
    uint32_t m = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
    uint32_t meshes = NavAlloc(ctx, base, uint64_t(sizeof(NavMeshRecord)) * m);
    uint32_t mesh_map = NavAlloc(ctx, base, 8ull * m);
    if (m != 0 && (meshes == 0 || mesh_map == 0)) {
      if (meshes != 0) vel::memory::FreeUser(ctx, base, meshes);
      if (mesh_map != 0) vel::memory::FreeUser(ctx, base, mesh_map);
      refuse("no room for its meshes");
      break;
    }
    if (meshes != 0) std::memset(kiln::memory::Translate(base, meshes), 0, sizeof(NavMeshRecord) * m);
    s = Rec<NavMeshSet>(base, set);
    s->meshCount = m;
    s->meshes = meshes;
    NavScratch size_list(ctx, base, version >= 3 ? 4 * m : 0);
    if (version >= 3 && m != 0) {
      if (size_list.address() == 0) {
        refuse("its size list does not fit the scratch block");
        break;
      }
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, size_list.address(), 4 * m);
    }
    if (mesh_map != 0) Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, mesh_map, 8 * m);
    s = Rec<NavMeshSet>(base, set);
    s->meshMap.entries = mesh_map;
    s->meshMap.count = static_cast<uint16_t>(m);
    s->meshMap.capacity = static_cast<uint16_t>(m);
    s->meshMap.flags = 1;
    if (m != 0 && Call<uint32_t>(&vel_NavMeshSet_ReadMeshes, ctx, base, set, stream, m,
                                 version >= 3 ? size_list.address() : 0u) == 0) {
      refuse("its meshes break the format");
      break;
    }
    // 3. Octree.
    std::memset(kiln::memory::Translate(base, child), 0, sizeof(LDChunk));
    bool more = Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, child, stream) != 0;
    if (more && Rec<LDChunk>(base, child)->header.id == kNavOctreeId) {
      uint32_t size = Rec<LDChunk>(base, child)->header.size;
      uint32_t block = NavAlloc(ctx, base, size);
      if (block != 0) {
        Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block, size);
        Rec<NavMeshSet>(base, set)->octree = block;
        NavRelocate(base, block, size, block, 0);  // bounded by the block: the offsets are data
      }
      more = Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, child, stream) != 0;
    }
    // 4. Group values and their data.
    if (more && Rec<LDChunk>(base, child)->header.id == kNavValuesId) {
      uint32_t p = Rec<LDChunk>(base, child)->header.size / 8;
      NavScratch values(ctx, base, 8 * p);
      NavScratch index(ctx, base, 4 * p);
      if (p != 0 && (values.address() == 0 || index.address() == 0)) {
        refuse("its group values do not fit the scratch block");
        break;
      }
      if (p != 0) Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, values.address(), 8 * p);
      for (uint32_t i = 0; i < p; ++i) {
        uint32_t crc = Load32(base, values.address() + 8 * i), group = kNavNoGroup;
        for (uint32_t k = 0; k < n; ++k) {
          if (Load32(base, names.address() + 4 * k) != crc) continue;
          group = k;
          Store32(base, slots + 8 * k, Load32(base, values.address() + 8 * i + 4));
          break;
        }
        Store32(base, index.address() + 4 * i, group);
      }
      bool bad = false;
      if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, child, stream) != 0) {
        std::memset(kiln::memory::Translate(base, inner), 0, sizeof(LDChunk));
        for (uint32_t i = 0; Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, child, inner, stream) != 0; ++i) {
          if (i >= p) {
            bad = true;
            break;
          }
          uint32_t group = Load32(base, index.address() + 4 * i);
          if (group == kNavNoGroup) continue;
          uint32_t slot_data = slots + 8 * group + 4;
          if (Load32(base, slot_data) != 0) CallAt(kExtDestroySharedBlock, ctx, base, Load32(base, slot_data));
          Store32(base, slot_data, 0);
          Call<uint32_t>(&vel_SharedDataBlock_Read, ctx, base, inner, stream, 1u, slot_data);
        }
      }
      if (bad) {
        refuse("its group data holds more blocks than it has values");
        break;
      }
    }
    // 5. Triangles name a group only when that group has data.
    s = Rec<NavMeshSet>(base, set);
    for (uint32_t i = 0; i < s->meshCount; ++i) {
      auto* rec = Rec<NavMeshRecord>(base, s->meshes + sizeof(NavMeshRecord) * i);
      for (uint32_t t = 0; t < rec->triangleCount; ++t) {
        uint32_t word = rec->triangles + kNavTriangleBytes * t + 4 * 21;
        uint32_t g = Load32(base, word);
        uint32_t block = g < n ? Load32(base, slots + 8 * g + 4) : 0u;
        if (block == 0 || Rec<SharedDataBlock>(base, block)->data == 0) Store32(base, word, kNavNoGroup);
      }
    }
    ok = true;
  } while (false);
  if (!ok) ClearNavMeshSet(ctx, base, set);
  ctx.r3.u64 = ok ? 1 : 0;
}

// (address of the word holding the block's base, node): turns the present
// children's offsets into addresses, recursively. The caller vouches for the
// block; the set reader relocates its own blocks within their size.
KILN_GUEST_FUNCTION(vel_PAK_RelocateOctree, 0x82223288) {
  using namespace vel::packages;
  uint32_t block = Load32(base, ctx.r3.u32);
  NavRelocate(base, block, 0u - block, ctx.r4.u32, 0);
}

KILN_GUEST_ALIAS(vel_NavMeshSet_Read, vel_PAK_LoadEntityVolume);
KILN_GUEST_ALIAS(vel_NavMeshSet_RelocateOctree, vel_PAK_RelocateOctree);
