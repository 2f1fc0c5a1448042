// Synchronous reads of a file object at a position.
#include <algorithm>

#include "base/record.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;

// Moves the handle to position from the start of the file.
bool FileReadSeek(PPCContext& ctx, uint8_t* base, uint32_t handle, uint64_t position, uint32_t high_word) {
  Store<uint32_t>(base, high_word, static_cast<uint32_t>(position >> 32));
  uint32_t low = Call<uint32_t>(&xdk::SetFilePointer, ctx, base, handle, static_cast<uint32_t>(position), high_word, 0u);
  return low != 0xFFFFFFFFu || Call<uint32_t>(&xdk::GetLastError, ctx, base) == 0;
}

}  // namespace

// (file, buffer, position u64, size pointer): reads up to *size bytes at the
// position; *size becomes the bytes delivered (never past the file's size).
// Result and error state: 0, 3 without a handle, else from the system error.
KILN_GUEST_FUNCTION(vel_STFile_Read, 0x821BCDD0) {
  uint32_t file = ctx.r3.u32, buffer = ctx.r4.u32, size_ptr = ctx.r6.u32;
  uint64_t position = ctx.r5.u64;
  auto* f = vel::mem::at<STDiskFile>(file);
  if (f->handle == vel::files::kNoHandle) {
    vel::base::RelaxedStore(f->file.errorState, vel::files::status::kIoError);
    ctx.r3.u64 = vel::files::status::kIoError;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t high = frame.local(0), got = frame.local(4);
  bool ok = true;
  if (FilePosition(f->file) != position) {
    ok = FileReadSeek(ctx, base, f->handle, position, high);
    if (ok) SetFilePosition(f->file, position);
  }
  if (ok) {
    uint32_t wanted = Load<uint32_t>(base, size_ptr);
    Store<uint32_t>(base, got, 0xFFFFFFFFu);
    ok = Call<uint32_t>(&xdk::ReadFile, ctx, base, uint32_t(f->handle), buffer, wanted, got, 0u) != 0;
    // A file of downloadable content that is still mounting: wait for the
    // mount, reopen for reading and read again.
    if (!ok && vel::files::WaitForContentMount(ctx, base, file)) {
      Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(f->handle));
      f->handle = Call<uint32_t>(&xdk::CreateFileA, ctx, base, file + 8, 0x80000000u, 3u, 0u, 3u, 0x28000080u, 0u);
      vel::guest::StackFrame attributes(ctx, base, 40);
      if (Call<uint32_t>(&xdk::GetFileAttributesExA, ctx, base, file + 8, 0u, attributes.local(0)) != 0) {
        f->writeTime[0] = Load<uint32_t>(base, attributes.local(20));
        f->writeTime[1] = Load<uint32_t>(base, attributes.local(24));
      }
      ok = f->handle != vel::files::kNoHandle && FileReadSeek(ctx, base, f->handle, f->file.position, high) &&
           Call<uint32_t>(&xdk::ReadFile, ctx, base, uint32_t(f->handle), buffer, wanted, got, 0u) != 0;
    }
    if (ok) {
      uint64_t size = f->file.size, at = f->file.position;
      uint64_t left = size > at ? size - at : 0;
      uint32_t delivered = static_cast<uint32_t>(std::min<uint64_t>(Load<uint32_t>(base, got), left));
      Store<uint32_t>(base, size_ptr, delivered);
      SetFilePosition(f->file, at + delivered);
      vel::base::RelaxedStore(f->file.errorState, vel::files::status::kOk);
      ctx.r3.u64 = 0;
      return;
    }
  }
  uint32_t error = Call<uint32_t>(&xdk::GetLastError, ctx, base);
  ctx.r3.u64 = Call<uint32_t>(&vel_STFile_SetErrorStatus, ctx, base, file, error);
}
