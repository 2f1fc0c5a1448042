// Shared by the two images' registration files: gathers the records that the
// guest-function macros left in this module's linker sections.
//
// Include this from exactly one file per image; the section bounds are
// resolved per module (hidden), so each image sees only its own records.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "kiln/function_registry.h"
#include "kiln/image.h"
#include "vel/image_fact_check.h"

extern "C" {
extern const kiln::GuestFunctionRecord __start_kiln_guest_functions[] __attribute__((weak, visibility("hidden")));
extern const kiln::GuestFunctionRecord __stop_kiln_guest_functions[] __attribute__((weak, visibility("hidden")));
extern const kiln::GuestReplacementRecord __start_kiln_guest_replacements[]
    __attribute__((weak, visibility("hidden")));
extern const kiln::GuestReplacementRecord __stop_kiln_guest_replacements[]
    __attribute__((weak, visibility("hidden")));
extern const kiln::GuestAliasRecord __start_kiln_guest_aliases[] __attribute__((weak, visibility("hidden")));
extern const kiln::GuestAliasRecord __stop_kiln_guest_aliases[] __attribute__((weak, visibility("hidden")));
extern const kiln::ImageFactRecord __start_kiln_image_facts[] __attribute__((weak, visibility("hidden")));
extern const kiln::ImageFactRecord __stop_kiln_image_facts[] __attribute__((weak, visibility("hidden")));
}

namespace vel::image {
namespace {

inline std::span<const kiln::GuestFunctionRecord> FunctionRecords() {
  if (!__start_kiln_guest_functions) return {};
  return {__start_kiln_guest_functions, __stop_kiln_guest_functions};
}

inline std::span<const kiln::GuestReplacementRecord> ReplacementRecords() {
  if (!__start_kiln_guest_replacements) return {};
  return {__start_kiln_guest_replacements, __stop_kiln_guest_replacements};
}

inline std::span<const kiln::GuestAliasRecord> AliasRecords() {
  if (!__start_kiln_guest_aliases) return {};
  return {__start_kiln_guest_aliases, __stop_kiln_guest_aliases};
}

inline std::span<const kiln::ImageFactRecord> FactRecords() {
  if (!__start_kiln_image_facts) return {};
  return {__start_kiln_image_facts, __stop_kiln_image_facts};
}

// Builds the image's sorted mapping array and completes its description. A
// duplicate guest address stops the program (two functions claim one slot),
// and so does an alias that names no function of the image or takes a name
// already given, and two image facts that disagree on bytes they share.
inline void BuildImage(kiln::PPCImageInfo& info, std::vector<kiln::PPCFuncMapping>& mappings) {
  std::string error;
  if (!kiln::runtime::BuildFuncMappings(FunctionRecords(), mappings, error) ||
      !kiln::runtime::CheckAliases(FunctionRecords(), AliasRecords(), error) ||
      !CheckFactOverlaps(FactRecords(), error)) {
    std::fprintf(stderr, "fatal: %s\n", error.c_str());
    std::abort();
  }
  info.func_mappings = mappings.data();
  info.records = FunctionRecords().data();
  info.record_count = static_cast<uint32_t>(FunctionRecords().size());
  info.aliases = AliasRecords().data();
  info.alias_count = static_cast<uint32_t>(AliasRecords().size());
}

inline void RegisterAll(kiln::runtime::IModuleRegistrar* registrar, const kiln::PPCImageInfo& info) {
  for (const kiln::PPCFuncMapping* m = info.func_mappings; m && (m->guest != 0 || m->host); ++m) {
    registrar->Register(static_cast<uint32_t>(m->guest), m->host);
  }
}

}  // namespace
}  // namespace vel::image
