// Construction of a package record (vel_PKPackage_Construct).
#include <cstring>

#include "base/record.h"
#include "files/files/files.h"
#include "files/packages/packages.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

// (record) -> record: every field 0 except render-camera mask 15, priority
// class 2, index -1, owner -1, string-library offset -1, reference count 1,
// time scale 1.0, the package lock (spin count 4000) and a new read stream
// (priority 20, 2 request records; null when no memory).
KILN_GUEST_FUNCTION(vel_PKPackage_Construct, 0) {
  uint32_t record = ctx.r3.u32;
  auto* p = vel::base::Rec<PKPackage>(base, record);
  std::memset(static_cast<void*>(p), 0, sizeof(PKPackage));
  p->renderCamMask = 15;
  p->priorityClass = 2;
  p->index = -1;
  p->owner = vel::packages::kNoHandle;
  p->stringLibraryOffset = ~0ull;
  p->refCount = 1;
  p->timeScale = 1.0f;
  vel::base::InitLock(ctx, base, record + offsetof(PKPackage, lock));
  uint32_t stream = vel::memory::Alloc(ctx, base, sizeof(STIOStream), 16);
  if (stream != 0) vel::guest::Call<uint32_t>(&vel_STIOStream_SetWindow, ctx, base, stream, 20u, 2u);
  p->stream = stream;
  ctx.r3.u64 = record;
}
