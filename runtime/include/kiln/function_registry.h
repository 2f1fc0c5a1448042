// Guest function tables, registration, the indirect-call resolver and
// synthetic function addresses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiln/image.h"

namespace kiln::runtime {

// What an image hands its functions to.
class IModuleRegistrar {
 public:
  virtual void Register(uint32_t guest_address, PPCFunc* function) = 0;

 protected:
  ~IModuleRegistrar() = default;
};

// Turns an image's function records into its sorted mapping array (ended by a
// zero pair). A duplicate guest address fails with an error naming both
// functions. Records without a guest address are not part of the array.
bool BuildFuncMappings(std::span<const GuestFunctionRecord> records, std::vector<PPCFuncMapping>& out,
                       std::string& error);

// Checks that each replacement is what its function's record (and so the
// table) dispatches to; false with an error naming the first that is not.
bool CheckReplacements(std::span<const GuestFunctionRecord> functions,
                       std::span<const GuestReplacementRecord> replacements, std::string& error);

// Checks an image's aliases: each names a function of the image (by its
// entry) and no alias name is a function's name or another alias's; false
// with an error naming the first that is not so.
bool CheckAliases(std::span<const GuestFunctionRecord> functions, std::span<const GuestAliasRecord> aliases,
                  std::string& error);

// Registers an image with the current runtime: reserves its range and table in
// guest memory, fills the table from the mappings, and records every
// function's name and (known or synthetic) address, then each alias: its name
// finds the function and its address, while the address keeps the function's
// own name. Fails when an alias name is already registered for another function.
bool RegisterImage(const PPCImageInfo& info, std::string& error);

// Registers one more function of an already registered image (the registrar path).
void RegisterFunction(uint32_t guest_address, PPCFunc* function);

// The host function for a guest address the table does not answer. Never
// null: an address nothing answers yields a function that logs and ends the
// process through the crash path.
PPCFunc* ResolveIndirectFunction(uint32_t guest_address);

// The function at a guest address, or null.
PPCFunc* FindFunction(uint32_t guest_address);
// The function registered under a name, or null.
PPCFunc* FindFunctionByName(std::string_view name);
// Logs that nothing is registered under a name and ends through the crash path.
[[noreturn]] void FailMissingFunction(std::string_view name);
// The guest address of a registered function (known or synthetic); 0 when the
// function is not registered.
uint32_t GuestAddressOf(PPCFunc* function);
uint32_t GuestAddressOfName(std::string_view name);
// Name of the function at an address, empty when none.
std::string NameOfAddress(uint32_t guest_address);

// Puts a function at a guest address: the image's table slot for an address
// inside a registered image, the synthetic map otherwise. Used for test
// doubles and by the runtime's own services.
void SetFunction(uint32_t guest_address, PPCFunc* function);

// Deterministic synthetic address for a name, in the reserved never-committed
// range. Stable across runs for the same set of registered names.
uint32_t AssignSyntheticAddress(std::string_view name, PPCFunc* function);

// An address that, when called, fails loudly naming `what` (for unknown
// class-table slots in synthetic images).
uint32_t AssignFailingAddress(std::string what);

// The registered image whose code range holds an address, or null.
const PPCImageInfo* ImageOfAddress(uint32_t guest_address);

}  // namespace kiln::runtime
