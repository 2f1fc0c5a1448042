#include "kiln/function_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "function_registry_state.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"

namespace kiln::runtime {

namespace {

FunctionRegistryState& State() {
  Runtime* runtime = Runtime::instance();
  if (!runtime) {
    // Registration before any runtime exists is a programming error.
    static FunctionRegistryState orphan;
    return orphan;
  }
  return runtime->function_registry();
}

uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Called for an address nothing answers: name it, then end through the
// crash path (abort is what the crash handler reports).
void UnresolvedCall(PPCContext& ctx, uint8_t*) {
  uint32_t target = ctx.resolver_target;
  KILN_LOG_CRITICAL(cpu, "unresolved guest call to {:08X} (no function is registered there)", target);
  FlushLogging();
  std::abort();
}

void FailingAddressCall(PPCContext& ctx, uint8_t*) {
  uint32_t target = ctx.resolver_target;
  std::string what;
  {
    FunctionRegistryState& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.failing.find(target);
    what = it != s.failing.end() ? it->second : "unknown";
  }
  KILN_LOG_CRITICAL(cpu, "guest call to {:08X}: {} is not known in this image", target, what);
  FlushLogging();
  std::abort();
}

PPCFunc** TableSlot(uint8_t* base, const PPCImageInfo& info, uint32_t address) {
  uint32_t x = address - info.code_base;
  if (address < info.code_base || x > info.table_bound()) return nullptr;
  return reinterpret_cast<PPCFunc**>(base + info.table_start() + uint64_t(x) * 2);
}

void RecordNameLocked(FunctionRegistryState& s, uint32_t address, PPCFunc* fn, const std::string& name) {
  if (!name.empty()) {
    s.by_name.emplace(name, fn);
    s.name_of_address.emplace(address, name);
    s.address_of_name.emplace(name, address);
  }
  s.address_of_function.emplace(fn, address);
}

uint32_t AssignSyntheticLocked(FunctionRegistryState& s, std::string_view name) {
  constexpr uint32_t kSlots = memory::Layout::kSyntheticSize / 4;
  // The upper half of the range is kept for failing addresses.
  constexpr uint32_t kNamedSlots = kSlots / 2;
  uint32_t slot = Fnv1a(name) % kNamedSlots;
  for (;;) {
    uint32_t address = memory::Layout::kSyntheticBase + slot * 4;
    if (!s.synthetic.count(address)) return address;
    slot = (slot + 1) % kNamedSlots;
  }
}

}  // namespace

bool BuildFuncMappings(std::span<const GuestFunctionRecord> records, std::vector<PPCFuncMapping>& out,
                       std::string& error) {
  std::vector<const GuestFunctionRecord*> sorted;
  sorted.reserve(records.size());
  for (const auto& r : records) {
    if (r.guest_address != 0) sorted.push_back(&r);
  }
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
    if (a->guest_address != b->guest_address) return a->guest_address < b->guest_address;
    return std::strcmp(a->name, b->name) < 0;
  });
  out.clear();
  out.reserve(sorted.size() + 1);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i]->guest_address == sorted[i - 1]->guest_address) {
      error = fmt::format("guest address {:08X} is defined twice: {} and {}", sorted[i]->guest_address,
                          sorted[i - 1]->name, sorted[i]->name);
      out.clear();
      return false;
    }
    out.push_back({sorted[i]->guest_address, sorted[i]->entry});
  }
  out.push_back({0, nullptr});
  return true;
}

bool CheckReplacements(std::span<const GuestFunctionRecord> functions,
                       std::span<const GuestReplacementRecord> replacements, std::string& error) {
  for (const auto& rep : replacements) {
    const GuestFunctionRecord* found = nullptr;
    for (const auto& f : functions) {
      if (std::strcmp(f.name, rep.name) == 0) {
        found = &f;
        break;
      }
    }
    if (!found) {
      error = fmt::format("replacement {} replaces {}, which is not a guest function of this image",
                          rep.replacement_name, rep.name);
      return false;
    }
    if (found->entry != rep.entry) {
      error = fmt::format("replacement {} for {} is not what the function's address dispatches to",
                          rep.replacement_name, rep.name);
      return false;
    }
    if (found->guest_address != 0) {
      PPCFunc* dispatched = FindFunction(found->guest_address);
      if (Runtime::instance() && dispatched != rep.entry) {
        error = fmt::format("replacement {} for {} at {:08X} is not in the function table",
                            rep.replacement_name, rep.name, found->guest_address);
        return false;
      }
    }
  }
  return true;
}

bool CheckAliases(std::span<const GuestFunctionRecord> functions, std::span<const GuestAliasRecord> aliases,
                  std::string& error) {
  for (size_t i = 0; i < aliases.size(); ++i) {
    const GuestAliasRecord& alias = aliases[i];
    bool target_found = false;
    for (const auto& f : functions) {
      if (std::strcmp(f.name, alias.alias) == 0) {
        error = fmt::format("alias {} of {} is already the name of a guest function", alias.alias, alias.name);
        return false;
      }
      target_found |= f.entry == alias.entry;
    }
    if (!target_found) {
      error = fmt::format("alias {} names {}, which is not a guest function of this image", alias.alias, alias.name);
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (std::strcmp(aliases[j].alias, alias.alias) == 0) {
        error = fmt::format("alias {} is given twice: for {} and for {}", alias.alias, aliases[j].name, alias.name);
        return false;
      }
    }
  }
  return true;
}

bool RegisterImage(const PPCImageInfo& info, std::string& error) {
  std::span<const GuestFunctionRecord> records(info.records, info.records ? info.record_count : 0);
  Runtime* runtime = Runtime::instance();
  if (!runtime || !runtime->memory().virtual_membase()) {
    error = "no runtime memory to register the image into";
    return false;
  }
  memory::Memory& mem = runtime->memory();
  uint8_t* base = mem.virtual_membase();
  std::span<const GuestAliasRecord> aliases(info.aliases, info.aliases ? info.alias_count : 0);
  FunctionRegistryState& s = State();
  {
    std::lock_guard lock(s.mutex);
    for (const PPCImageInfo& other : s.images) {
      if (other.image_base == info.image_base) {
        error = fmt::format("an image at {:08X} is already registered", info.image_base);
        return false;
      }
    }
    // An alias must not take over a name another image registered.
    for (const auto& alias : aliases) {
      if (s.by_name.count(alias.alias)) {
        error = fmt::format("alias {} of {}: the name is already registered", alias.alias, alias.name);
        return false;
      }
    }
  }
  if (!mem.image_heap().AllocFixed(info.image_base, info.image_size) ||
      !mem.image_heap().AllocFixed(info.table_start(), info.table_size())) {
    error = fmt::format("cannot reserve the image range {:08X} and its function table", info.image_base);
    return false;
  }
  std::memset(memory::Translate(base, info.table_start()), 0, info.table_size());
  {
    std::lock_guard lock(s.mutex);
    s.images.push_back(info);
  }
  // Fill the table from the mapping array, then record every function.
  if (info.func_mappings) {
    for (const PPCFuncMapping* m = info.func_mappings; m->guest != 0 || m->host != nullptr; ++m) {
      RegisterFunction(static_cast<uint32_t>(m->guest), m->host);
    }
  }
  std::vector<const GuestFunctionRecord*> unaddressed;
  {
    std::lock_guard lock(s.mutex);
    for (const auto& r : records) {
      if (r.guest_address != 0) {
        RecordNameLocked(s, r.guest_address, r.entry, r.name);
      } else {
        unaddressed.push_back(&r);
      }
    }
  }
  std::sort(unaddressed.begin(), unaddressed.end(),
            [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
  for (const auto* r : unaddressed) AssignSyntheticAddress(r->name, r->entry);
  // Aliases: a second name for the function and its address, no second
  // address record, so the address keeps its own name.
  std::lock_guard lock(s.mutex);
  for (const auto& alias : aliases) {
    s.by_name.emplace(alias.alias, alias.entry);
    auto address = s.address_of_function.find(alias.entry);
    if (address != s.address_of_function.end()) s.address_of_name.emplace(alias.alias, address->second);
  }
  return true;
}

void RegisterFunction(uint32_t guest_address, PPCFunc* function) { SetFunction(guest_address, function); }

void SetFunction(uint32_t guest_address, PPCFunc* function) {
  FunctionRegistryState& s = State();
  uint8_t* base = memory::VirtualMembase();
  std::lock_guard lock(s.mutex);
  for (const PPCImageInfo& info : s.images) {
    if (PPCFunc** slot = base ? TableSlot(base, info, guest_address) : nullptr) {
      std::memcpy(slot, &function, sizeof(function));
      s.address_of_function.emplace(function, guest_address);
      return;
    }
  }
  s.synthetic[guest_address] = function;
  s.address_of_function.emplace(function, guest_address);
}

PPCFunc* FindFunction(uint32_t guest_address) {
  FunctionRegistryState& s = State();
  uint8_t* base = memory::VirtualMembase();
  std::lock_guard lock(s.mutex);
  for (const PPCImageInfo& info : s.images) {
    if (PPCFunc** slot = base ? TableSlot(base, info, guest_address) : nullptr) {
      PPCFunc* fn;
      std::memcpy(&fn, slot, sizeof(fn));
      return fn;
    }
  }
  auto it = s.synthetic.find(guest_address);
  return it != s.synthetic.end() ? it->second : nullptr;
}

PPCFunc* ResolveIndirectFunction(uint32_t guest_address) {
  if (PPCFunc* fn = FindFunction(guest_address)) return fn;
  {
    FunctionRegistryState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.failing.count(guest_address)) return &FailingAddressCall;
  }
  KILN_LOG_CRITICAL(cpu, "ResolveIndirectFunction: nothing is registered at guest address {:08X}", guest_address);
  return &UnresolvedCall;
}

PPCFunc* FindFunctionByName(std::string_view name) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.by_name.find(std::string(name));
  return it != s.by_name.end() ? it->second : nullptr;
}

void FailMissingFunction(std::string_view name) {
  KILN_LOG_CRITICAL(cpu, "guest call to {}: no function is registered under that name", name);
  FlushLogging();
  std::abort();
}

uint32_t GuestAddressOf(PPCFunc* function) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.address_of_function.find(function);
  return it != s.address_of_function.end() ? it->second : 0;
}

uint32_t GuestAddressOfName(std::string_view name) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.address_of_name.find(std::string(name));
  return it != s.address_of_name.end() ? it->second : 0;
}

std::string NameOfAddress(uint32_t guest_address) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.name_of_address.find(guest_address);
  return it != s.name_of_address.end() ? it->second : std::string();
}

uint32_t AssignSyntheticAddress(std::string_view name, PPCFunc* function) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  auto known = s.address_of_name.find(std::string(name));
  if (known != s.address_of_name.end()) return known->second;
  uint32_t address = AssignSyntheticLocked(s, name);
  s.synthetic[address] = function;
  RecordNameLocked(s, address, function, std::string(name));
  return address;
}

uint32_t AssignFailingAddress(std::string what) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  uint32_t address = memory::Layout::kSyntheticBase + memory::Layout::kSyntheticSize / 2 +
                     static_cast<uint32_t>(s.failing.size()) * 4;
  s.failing.emplace(address, std::move(what));
  return address;
}

const PPCImageInfo* ImageOfAddress(uint32_t guest_address) {
  FunctionRegistryState& s = State();
  std::lock_guard lock(s.mutex);
  for (const PPCImageInfo& info : s.images) {
    if (guest_address >= info.code_base && guest_address - info.code_base < info.code_size) return &info;
  }
  return nullptr;
}

}  // namespace kiln::runtime
