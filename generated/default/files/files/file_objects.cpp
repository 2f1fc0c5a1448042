// Construction and destruction of file objects and their block buffers.
#include <atomic>
#include <cstring>

#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "stream/compressed_block.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;

std::atomic<uint32_t> g_disk_file_class{0};

STFile* ObjFile(uint32_t f) { return vel::mem::at<STFile>(f); }

}  // namespace

namespace vel::files {

uint32_t DiskFileClass() { return g_disk_file_class.load(std::memory_order_acquire); }

uint32_t LayOutFileClass(PPCContext& ctx, uint8_t* base, PPCFunc* const (&slots)[kFileClassSlots]) {
  uint32_t table = vel::memory::Alloc(ctx, base, 4 * kFileClassSlots, 16);
  for (uint32_t i = 0; i < kFileClassSlots; ++i) Store<uint32_t>(base, table + 4 * i, vel::guest::AddressOf(slots[i]));
  return table;
}

void LayOutFileClasses(PPCContext& ctx, uint8_t* base) {
  PPCFunc* const slots[kFileClassSlots] = {&vel_STDiskFile_DeletingDtor,
                              &vel_STFile_Read,
                              &vel_STFile_Write,
                              &vel_STFile_OpenByName,
                              &vel_STDiskFile_Close,
                              &vel_STDiskFile_Cancel,
                              &vel_STFile_FreeReadAheadWindows,
                              &vel_STFile_AllocRequestBuffers,
                              &vel_STFile_GetLastWriteDate,
                              &vel_STFile_IsSameFile,
                              &vel_STFile_ReadHeaderBase,
                              &vel_STFile_ReadBlockCached,
                              &vel_STFile_WriteInternal,
                              &vel_STDiskFile_IsCachedFile};
  g_disk_file_class.store(LayOutFileClass(ctx, base, slots), std::memory_order_release);
  LayOutCachedFileClass(ctx, base);
}

}  // namespace vel::files

// (file, name) -> file: size -1, header span 0, may grow, sequence 1, the
// two block records idle (reference 1, event set, offset 0xFFFFFFFF) with
// 32 KiB buffers, a third event unsignalled. The name is cut to 259 bytes.
KILN_GUEST_FUNCTION(vel_STFile_Construct, 0) {
  uint32_t file = ctx.r3.u32, name = ctx.r4.u32;
  uint8_t* host = kiln::memory::Translate(base, file);
  std::memset(host, 0, sizeof(STFile));
  auto* f = ObjFile(file);
  uint32_t i = 0;
  for (; name != 0 && i + 1 < vel::files::kPathBytes; ++i) {
    uint8_t c = Load<uint8_t>(base, name + i);
    if (!c) break;
    f->name[i] = char(c);
  }
  f->size = ~0ull;
  f->mayGrow = 1;
  for (auto& r : f->requests) {
    r.refs = 1;
    r.event = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 1u, 0u);
    r.offset = 0xFFFFFFFFull;
    r.capacity = vel::files::kBlockBytes;
  }
  f->thirdEvent = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 0u, 0u);
  f->sequence = 1;
  Call(&vel_STFile_AllocRequestBuffers, ctx, base, file);
  ctx.r3.u64 = file;
}

// (file, name, queue index) -> file.
KILN_GUEST_FUNCTION(vel_STDiskFile_Construct, 0) {
  uint32_t file = ctx.r3.u32, name = ctx.r4.u32, queue = ctx.r5.u32;
  Call(&vel_STFile_Construct, ctx, base, file, name);
  auto* d = vel::mem::at<STDiskFile>(file);
  d->file.classTable = vel::files::DiskFileClass();
  d->handle = vel::files::kNoHandle;
  d->writeTime[0] = 0;
  d->writeTime[1] = 0;
  d->next = 0;
  d->queueIndex = queue;
  ctx.r3.u64 = file;
}

// (file): waits for both block records and frees their buffers (buffer,
// valid length, offset and sequence cleared).
KILN_GUEST_FUNCTION(vel_STFile_FreeReadAheadWindows, 0x821B7158) {
  auto* f = ObjFile(ctx.r3.u32);
  for (auto& r : f->requests) {
    if (r.event != 0) Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(r.event), 0xFFFFFFFFu);
    vel::memory::FreeUser(ctx, base, r.buffer);
    r.buffer = 0;
    SetRecordValid(r, 0);
    SetRecordOffset(r, 0);
    r.sequence = 0;
  }
}

// (file): gives each block record without one a buffer of its capacity,
// 4 KiB aligned.
KILN_GUEST_FUNCTION(vel_STFile_AllocRequestBuffers, 0) {
  auto* f = ObjFile(ctx.r3.u32);
  for (auto& r : f->requests) {
    if (r.buffer != 0) continue;
    if (r.capacity == 0) r.capacity = vel::files::kBlockBytes;
    r.buffer = vel::memory::Alloc(ctx, base, r.capacity, 4096, 0);
  }
}

// (reader): ends its inflate stream when it was set up and frees its tables
// (the output word only ever lends a block record's buffer: not freed).
KILN_GUEST_FUNCTION(vel_STFile_FreePackageMap, 0x821B7D08) {
  uint32_t reader = ctx.r3.u32;
  auto* r = vel::mem::at<CompressedBlockReader>(reader);
  if (r->shareTable != 0) Call(&CompressedBlock_EndInflate, ctx, base, reader);
  for (auto* word : {&r->shareTable, &r->seekTable}) {
    vel::memory::FreeUser(ctx, base, *word);
    *word = 0;
  }
  r->output = 0;  // a record's buffer, lent for one page
}

// (file, flags): closes the handle, frees the block buffers, closes the
// three events and frees the .pkz state; with bit 0 of flags the object goes
// back to the disk-file pool.
KILN_GUEST_FUNCTION(vel_STDiskFile_DeletingDtor, 0) {
  uint32_t file = ctx.r3.u32, flags = ctx.r4.u32;
  auto* d = vel::mem::at<STDiskFile>(file);
  if (d->handle != vel::files::kNoHandle) Call(&vel_STDiskFile_Close, ctx, base, file);
  Call(&vel_STFile_FreeReadAheadWindows, ctx, base, file);
  for (auto* e : {&d->file.requests[0].event, &d->file.requests[1].event, &d->file.thirdEvent}) {
    if (*e != 0) Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(*e));
    *e = 0;
  }
  Call(&vel_STFile_FreePackageMap, ctx, base, file + uint32_t(offsetof(STFile, reader)));
  if (flags & 1) vel::guest::CallAt(vel::files::kDiskFilePool.free, ctx, base, file);
  ctx.r3.u64 = file;
}

// (file): class slot 5. A disk file's reads and writes are single system
// calls that run to their end; the job that made them sees its cancel when
// they return, so there is no transfer to stop here.
KILN_GUEST_FUNCTION(vel_STDiskFile_Cancel, 0) {}
