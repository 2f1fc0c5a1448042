// Executable image descriptions and the self-registering records that guest
// code leaves in its image's linker sections.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace kiln::system {
class KernelState;
}

namespace kiln {

// One (guest address, host function) pair; an array of them ends with zeros.
struct PPCFuncMapping {
  uint64_t guest;
  PPCFunc* host;
};

struct GuestFunctionRecord;
struct GuestAliasRecord;

struct PPCImageInfo {
  uint32_t code_base;
  uint32_t code_size;
  uint32_t image_base;
  uint32_t image_size;
  PPCFuncMapping* func_mappings;
  // 1 asks the application frame to set up the guest C-runtime heap after load.
  uint8_t init_crt_heap;
  // Called with the kernel state after runtime set-up, or null.
  void (*register_modules)(system::KernelState* kernel);
  uint8_t options[8];
  // This runtime's addition after the fixed fields: the image's function
  // records, which carry the names and the functions without a guest address.
  const GuestFunctionRecord* records;
  uint32_t record_count;
  // Second registered names of the image's functions (calls by name only).
  const GuestAliasRecord* aliases;
  uint32_t alias_count;

  uint32_t table_start() const { return image_base + image_size; }
  // One 8-byte slot per 4-byte instruction slot of [code base, code base + size + 0x10000).
  uint32_t table_size() const { return (code_size + 0x10000u) / 4u * 8u; }
  // Largest offset from the code base that the table answers.
  uint32_t table_bound() const { return code_size + 0x10000u - 4u; }
};

// Left by the guest-function macro (guest_function.h) in the section
// "kiln_guest_functions" of the image that defines the function.
struct GuestFunctionRecord {
  uint32_t guest_address;  // 0: the function has no known guest address
  uint32_t reserved;
  PPCFunc* entry;  // the entry as linked: a host replacement when there is one
  PPCFunc* body;   // the guest body itself
  const char* name;
};

// Left by the alias macro in the section "kiln_guest_aliases": a second name
// under which calls by name reach a function of the same image. It is no
// function record: the function keeps its one address and its own name there.
struct GuestAliasRecord {
  PPCFunc* entry;     // the function's entry as linked (a replacement when there is one)
  const char* alias;  // the second name
  const char* name;   // the function's own name
  uint64_t reserved;
};
// Section records are read as arrays, so each must be as large as the
// alignment the compiler gives it (32 for 32 bytes; a 24-byte record would be
// padded to 32 inside the section). The other records are 32 bytes too.
static_assert(sizeof(GuestAliasRecord) == 32);

// Left by the replacement macro in the section "kiln_guest_replacements".
struct GuestReplacementRecord {
  PPCFunc* entry;        // the strong entry (the replaced function's symbol)
  PPCFunc* replacement;  // the host function it forwards to
  const char* name;
  const char* replacement_name;
};

// Facts of the image that guest code reads from guest memory (constants,
// strings, class tables, statics), declared beside the code that reads them.
enum class ImageFactKind : uint32_t {
  kKnown = 1,       // bytes known; data points at them (already big-endian)
  kUnknown = 2,     // value not known here; the synthetic image poisons it
  kString = 3,      // a stand-in text; data is a NUL-terminated string
  kClassTable = 4,  // data points at `count` ImageClassSlot entries
  kZero = 5,        // a zero-initialised static
};

struct ImageClassSlot {
  PPCFunc* function;  // null: slot unknown here
  uint32_t address;   // used when function is null and address is not 0
};

struct ImageFactRecord {
  uint32_t address;
  uint32_t size;
  ImageFactKind kind;
  uint32_t count;
  const void* data;
  const char* name;
};

}  // namespace kiln
