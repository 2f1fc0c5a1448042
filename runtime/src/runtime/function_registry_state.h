// Host-side state of the function registry, owned by the runtime (its guest
// tables live in the runtime's guest memory, so both go away together).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kiln/image.h"

namespace kiln::runtime {

struct FunctionRegistryState {
  std::mutex mutex;
  std::deque<PPCImageInfo> images;
  std::unordered_map<uint32_t, PPCFunc*> synthetic;  // addresses outside every image table
  std::unordered_map<uint32_t, std::string> failing;  // addresses that fail loudly, with what they stand for
  std::unordered_map<std::string, PPCFunc*> by_name;
  std::unordered_map<std::string, uint32_t> address_of_name;
  std::unordered_map<uint32_t, std::string> name_of_address;
  std::unordered_map<PPCFunc*, uint32_t> address_of_function;
};

}  // namespace kiln::runtime
