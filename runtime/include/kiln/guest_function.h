// Macros that define guest functions, host replacements and image facts.
//
//   KILN_GUEST_FUNCTION(vel_MMMemoryMgr_Alloc, 0x82081D10) { ...body... }
//
// defines, in one translation unit:
//   - the body under the body-only name vel_MMMemoryMgr_Alloc_body,
//   - the weak entry vel_MMMemoryMgr_Alloc, which calls the body,
//   - a registration record (address, entry, body, name) in the image's
//     section "kiln_guest_functions".
// Use 0 as the address for a function whose guest address is not known; it
// then gets a synthetic address at registration.
//
//   KILN_GUEST_REPLACEMENT(vel_WorkBuf_Unlock, vel::hooks::WorkBuf_Unlock)
//
// defines the strong entry vel_WorkBuf_Unlock forwarding to the host function,
// which wins over the weak entry at link time (guest code is linked as object
// files, never archives), and records the pair for the start-up check.
//
//   KILN_GUEST_ALIAS(vel_OtherClass_OtherName, vel_MMMemoryMgr_Alloc)
//
// makes a function reachable by a second registered name for calls by name
// (see the macro below).
#pragma once

#include "kiln/image.h"
#include "kiln/ppc_context.h"

#define KILN_CONCAT_INNER(a, b) a##b
#define KILN_CONCAT(a, b) KILN_CONCAT_INNER(a, b)
#define KILN_UNIQUE(prefix) KILN_CONCAT(prefix, __COUNTER__)

#define KILN_SECTION_RECORD(section_name) __attribute__((section(section_name), used, retain))

#define KILN_GUEST_DECLARE(name)                       \
  void name(PPCContext& ctx, uint8_t* base);           \
  void name##_body(PPCContext& ctx, uint8_t* base)

#define KILN_GUEST_FUNCTION_IMPL(name, address, record)                                     \
  void name##_body(PPCContext& ctx, uint8_t* base);                                         \
  __attribute__((weak)) void name(PPCContext& ctx, uint8_t* base) { name##_body(ctx, base); } \
  KILN_SECTION_RECORD("kiln_guest_functions")                                               \
  const ::kiln::GuestFunctionRecord record{(address), 0, &name, &name##_body, #name};      \
  void name##_body([[maybe_unused]] PPCContext& ctx, [[maybe_unused]] uint8_t* base)

#define KILN_GUEST_FUNCTION(name, address) \
  KILN_GUEST_FUNCTION_IMPL(name, address, KILN_UNIQUE(kiln_guest_record_))

// A second registered name for a guest function of the same image, for calls
// by name (`vel::guest::CallByName`) and name lookups; it adds no function
// record and no address, so the function keeps one body, one address and its
// own name. The alias is a name only, no symbol: code calls the function.
//
//   KILN_GUEST_ALIAS(vel_OtherClass_OtherName, vel_Class_Method);
#define KILN_GUEST_ALIAS_IMPL(alias, name, record) \
  KILN_SECTION_RECORD("kiln_guest_aliases")        \
  const ::kiln::GuestAliasRecord record{&name, #alias, #name, 0}

#define KILN_GUEST_ALIAS(alias, name) KILN_GUEST_ALIAS_IMPL(alias, name, KILN_UNIQUE(kiln_guest_alias_))

#define KILN_GUEST_REPLACEMENT_IMPL(name, replacement, record)                  \
  void name(PPCContext& ctx, uint8_t* base) { replacement(ctx, base); }          \
  KILN_SECTION_RECORD("kiln_guest_replacements")                                 \
  const ::kiln::GuestReplacementRecord record{&name, &replacement, #name, #replacement}

#define KILN_GUEST_REPLACEMENT(name, replacement) \
  KILN_GUEST_REPLACEMENT_IMPL(name, replacement, KILN_UNIQUE(kiln_replacement_record_))

// ---- Image facts ------------------------------------------------------------
// Each fact names the guest address the code reads and what is known of it.

#define KILN_IMAGE_FACT_IMPL(record, label, addr, sz, kind_, cnt, ptr)  \
  KILN_SECTION_RECORD("kiln_image_facts")                               \
  const ::kiln::ImageFactRecord record{(addr), (sz), (kind_), (cnt), (ptr), label}

#define KILN_IMAGE_FACT(label, addr, sz, kind_, cnt, ptr) \
  KILN_IMAGE_FACT_IMPL(KILN_UNIQUE(kiln_image_fact_), label, addr, sz, kind_, cnt, ptr)

// A 32-bit word whose value is known.
#define KILN_IMAGE_U32(label, addr, value)                                                  \
  static const uint8_t KILN_CONCAT(kiln_fact_bytes_, __LINE__)[4] = {                       \
      uint8_t(uint32_t(value) >> 24), uint8_t(uint32_t(value) >> 16), uint8_t(uint32_t(value) >> 8), \
      uint8_t(uint32_t(value))};                                                            \
  KILN_IMAGE_FACT(label, addr, 4, ::kiln::ImageFactKind::kKnown, 0, KILN_CONCAT(kiln_fact_bytes_, __LINE__))

// A 32-bit float whose value is known (given as its IEEE bit pattern).
#define KILN_IMAGE_F32_BITS(label, addr, bits) KILN_IMAGE_U32(label, addr, bits)

// A value the code reads whose contents are not known here.
#define KILN_IMAGE_UNKNOWN(label, addr, size) \
  KILN_IMAGE_FACT(label, addr, size, ::kiln::ImageFactKind::kUnknown, 0, nullptr)

// A text of the image, with a stand-in wording.
#define KILN_IMAGE_STRING(label, addr, text) \
  KILN_IMAGE_FACT(label, addr, sizeof(text), ::kiln::ImageFactKind::kString, 0, text)

// A zero-initialised static of the image.
#define KILN_IMAGE_ZERO(label, addr, size) \
  KILN_IMAGE_FACT(label, addr, size, ::kiln::ImageFactKind::kZero, 0, nullptr)

// A class table: slots are {function, 0} or {nullptr, address}; {nullptr, 0} is unknown.
#define KILN_IMAGE_CLASS_TABLE(label, addr, slots)                                   \
  KILN_IMAGE_FACT(label, addr, uint32_t(sizeof(slots) / sizeof(slots[0]) * 4),       \
                  ::kiln::ImageFactKind::kClassTable, uint32_t(sizeof(slots) / sizeof(slots[0])), slots)
