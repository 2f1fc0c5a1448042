// Debug text files of the logic API: appending text and creating the folders
// on a path.
#include <cstring>

#include "base_routines/base_routines.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"
#include "xdk/xdk_files.h"

using vel::guest::Call;
using namespace vel::base_routines;

KILN_IMAGE_STRING("debug file append mode", kAppendMode, "at");
KILN_IMAGE_STRING("drive separator", kDriveSeparator, ":\\");
KILN_IMAGE_STRING("one-string format", kOneStringFormat, "%s");

KILN_GUEST_FUNCTION(DebugFile_AppendText, 0x82307CF0) {
  uint32_t path = ctx.r3.u32, text = ctx.r4.u32;
  uint32_t file = Call<uint32_t>(&xdk::fopen, ctx, base, path, kAppendMode);
  if (file == 0) return;  // skipped silently
  Call(&xdk::fprintf, ctx, base, file, kOneStringFormat, text);
  Call(&xdk::fclose, ctx, base, file);
}

KILN_GUEST_FUNCTION(DebugFile_CreateDirectories, 0x82308018) {
  uint32_t path = ctx.r3.u32;
  bool names_file = (ctx.r4.u32 & 0xFF) != 0;
  uint32_t n = 0;
  while (n < kPathBuffer && kiln::memory::Load<uint8_t>(base, path + n) != 0) ++n;
  if (n >= kPathBuffer) {
    // The local copy holds the platform's path limit; a longer path is not cut
    // into folders that were never asked for.
    KILN_LOG_WARN(vel, "[debug file] path of {} or more characters: no folders created", kPathBuffer);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, kPathBuffer);
  uint32_t local = frame.local(0);
  char* p = reinterpret_cast<char*>(frame.host(0));
  std::memcpy(p, kiln::memory::Translate(base, path), n + 1);
  const char* separator = reinterpret_cast<const char*>(kiln::memory::Translate(base, kDriveSeparator));
  const char* found = std::strstr(p, separator);
  uint32_t start = found ? uint32_t(found - p) + uint32_t(std::strlen(separator)) : 0;
  for (uint32_t i = start; i < n; ++i) {
    if (p[i] != '\\') continue;
    p[i] = 0;
    Call<uint32_t>(&xdk::CreateDirectoryA, ctx, base, local, 0u);  // an existing folder is no error
    p[i] = '\\';
  }
  if (!names_file && n > 0 && p[n - 1] != '\\') Call<uint32_t>(&xdk::CreateDirectoryA, ctx, base, local, 0u);
}
