// Package language selection: the language list (chunk 25), the selection
// rule (the console language, else language 1, else the first), and the
// string reload of one package or of every loaded package.
#include <cstring>

#include "base/record.h"
#include "files/files/files.h"
#include "files/packages/packages.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;

namespace vel::packages {
namespace {

constexpr uint32_t kPkgListWords = 32;
constexpr uint32_t kPkgLanguageOne = 1;

// Codes 14 and 15 of a language list stand for languages 1 and 2.
uint32_t PkgListCode(uint32_t code) { return code == 14 ? 1 : code == 15 ? 2 : code; }

// The selection rule over the 32 list words: the last position holding the
// console language, else the first holding language 1, else position 0.
void PkgSelect(uint8_t* base, uint32_t package) {
  auto* p = Rec<PKPackage>(base, package);
  p->languageMask = 0;
  p->selectedLanguage = 0;
  uint32_t console = Load32(base, kLanguage);
  int found = -1;
  for (uint32_t k = 0; k < kPkgListWords; ++k) {
    if (p->languageIds[k] == console) found = static_cast<int>(k);
  }
  for (uint32_t k = 0; found < 0 && k < kPkgListWords; ++k) {
    if (p->languageIds[k] == kPkgLanguageOne) found = static_cast<int>(k);
  }
  uint32_t k = found < 0 ? 0 : static_cast<uint32_t>(found);
  p->languageMask = 1u << k;
  p->selectedLanguage = k;
}

}  // namespace
}  // namespace vel::packages

// (package, chunk, stream): reads the language list and selects the
// package's language; a package that offers neither the console language nor
// language 1 makes its first language the engine's and every package reloads.
KILN_GUEST_FUNCTION(vel_PAK_SelectLanguage, 0x821AB250) {
  using namespace vel::packages;
  uint32_t package = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  auto* p = Rec<PKPackage>(base, package);
  p->languageMask = 0;
  p->selectedLanguage = 0;
  uint32_t n = Rec<LDChunk>(base, chunk)->header.size / 4;
  p->languageCount = n;
  uint32_t console = Load32(base, kLanguage);
  uint32_t mask = 0;
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t code = PkgListCode(Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream));
    if (j >= kPkgListWords) continue;
    p = Rec<PKPackage>(base, package);
    p->languageIds[j] = code;
    if (code == console) {
      mask = 1u << j;
      p->languageMask = mask;
      p->selectedLanguage = j;
    }
  }
  Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, stream);
  if (mask != 0) return;
  p = Rec<PKPackage>(base, package);
  uint32_t stored = n < kPkgListWords ? n : kPkgListWords;
  for (uint32_t k = 0; k < stored; ++k) {
    if (p->languageIds[k] != kPkgLanguageOne) continue;
    p->selectedLanguage = k;
    p->languageMask = 1u << k;
    Call(&vel_PKPackage_ReselectLanguage, ctx, base, package);
    if (Rec<PKPackage>(base, package)->languageMask != 0) return;
    break;
  }
  // The fallback switches the whole game's language to this package's first.
  p = Rec<PKPackage>(base, package);
  p->languageMask = 1;
  p->selectedLanguage = 0;
  uint32_t first = p->languageIds[0];
  Store32(base, kLanguage, first);
  Store32(base, kLanguageCopy, first);
  Call(&vel_PKPackageMgrBC_ReselectAllLanguages, ctx, base, 0u);
}

// (package): selects the package's language again and reloads its string
// tables from the library chunk whose header offset the mount recorded.
KILN_GUEST_FUNCTION(vel_PKPackage_ReselectLanguage, 0x821ADF58) {
  using namespace vel::packages;
  uint32_t package = ctx.r3.u32;
  PkgSelect(base, package);
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, package)->index));
  if (index < kMaxPackages) {
    if (uint32_t library = Load32(base, kResourceMgr + 4 + 4 * index)) {
      vel::guest::CallByName(kRelinkAudioCueLanguage, ctx, base, library);
    }
  }
  uint64_t offset = Rec<PKPackage>(base, package)->stringLibraryOffset;
  if (offset == ~0ull) return;
  uint32_t stream = vel::memory::Alloc(ctx, base, sizeof(STIOStream), 16);
  if (stream == 0) return;
  Call<uint32_t>(&vel_STIOStream_SetWindow, ctx, base, stream, 40u, 2u);
  uint32_t d = DescriptionAt(base, index);
  Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, d != 0 ? d : kDefaultPackageName, 1u, 1u, 0xFFFFFFFFu);
  vel::guest::CallVirtual<uint64_t>(ctx, base, stream, 4, offset);
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk));
  uint32_t chunk = frame.local(0);
  std::memset(kiln::memory::Translate(base, chunk), 0, sizeof(LDChunk));
  auto* s = Rec<BUStream>(base, stream);
  if (Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, chunk, 12u) == 12) {
    s = Rec<BUStream>(base, stream);
    uint64_t pos = static_cast<uint64_t>(s->windowPos) + static_cast<uint32_t>(s->pos);
    auto* c = Rec<LDChunk>(base, chunk);
    c->next = pos;
    c->end = pos + static_cast<uint32_t>(c->header.size);
    c->finished = 0;
    Call(&vel_PAK_LoadStringTableLibrary, ctx, base, package, chunk, stream);
  }
  vel::guest::CallVirtual(ctx, base, stream, 5);
  vel::guest::CallVirtual(ctx, base, stream, 0, 1u);
}

// (wait): the same for every package of the manager's list, in list order;
// with wait set, a queued package is first waited for.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_ReselectAllLanguages, 0x821B12E8) {
  using namespace vel::packages;
  bool wait = (ctx.r3.u32 & 0xFF) != 0;
  for (uint32_t p = Rec<PKPackageMgrBC>(base, kManager)->first; p != 0; p = Rec<PKPackage>(base, p)->next) {
    while (wait && (Flags(base, p) & flag::kQueued)) SleepMs(ctx, base, 10);
    Call(&vel_PKPackage_ReselectLanguage, ctx, base, p);
  }
}

KILN_GUEST_ALIAS(vel_PKPackage_ReloadStrings, vel_PKPackage_ReselectLanguage);
KILN_GUEST_ALIAS(vel_PKPackageMgrBC_ReloadAllStrings, vel_PKPackageMgrBC_ReselectAllLanguages);
