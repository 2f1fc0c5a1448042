// The runtime: guest memory, the function registry and the kernel state of one
// run of the game. One instance at a time (Runtime::instance()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kiln/image.h"

namespace kiln::memory {
class Memory;
}
namespace kiln::runtime {
struct FunctionRegistryState;
}
namespace kiln::system {
class KernelState;
class XThread;
}  // namespace kiln::system

namespace kiln {

// The five roots of a run and the profile's settings file.
struct PathConfig {
  std::filesystem::path game_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path update_data_root;
  std::filesystem::path cache_root;
  std::filesystem::path metadata_root;
  std::filesystem::path config_path;
};

struct RuntimeConfig {
  // Size of the heap behind XPhysicalAlloc.
  uint32_t physical_heap_bytes = 256u << 20;
  // Folder searched for recompiled module libraries (empty: the executable's).
  std::filesystem::path module_folder;
};

// Status codes: failure when either top bit is set.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr uint32_t kStatusNotImplemented = 0xC0000002u;
inline constexpr uint32_t kStatusNoSuchFile = 0xC000000Fu;
inline constexpr bool StatusFailed(uint32_t status) { return (status & 0xC0000000u) != 0; }

class Runtime {
 public:
  explicit Runtime(PathConfig paths);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime* instance();

  // Reserves guest memory, builds the kernel and registers the main image.
  uint32_t Setup(const PPCImageInfo& image, const RuntimeConfig& config);
  // Loads a console executable (XEX2) into guest memory.
  uint32_t LoadXexImage(const std::filesystem::path& path);
  // Entry point of an image that was laid out in guest memory without the
  // executable loader (a synthetic image): the guest function the main thread
  // starts in and that thread's stack size. 0 clears it.
  void SetEntryPoint(uint32_t entry_address, uint32_t stack_size = 0x40000);
  // The guest main thread, created suspended at the image's entry point and
  // ready to resume; null when there is no image with an entry point.
  system::XThread* PrepareModuleLaunch();

  // Host address of guest 0; null before memory exists.
  uint8_t* virtual_membase() const;
  const PathConfig& paths() const { return paths_; }
  const RuntimeConfig& config() const { return config_; }
  memory::Memory& memory() { return *memory_; }
  system::KernelState& kernel_state() { return *kernel_; }
  runtime::FunctionRegistryState& function_registry() { return *functions_; }
  const PPCImageInfo* main_image() const { return has_main_image_ ? &main_image_ : nullptr; }

 private:
  PathConfig paths_;
  RuntimeConfig config_;
  std::unique_ptr<memory::Memory> memory_;
  std::unique_ptr<runtime::FunctionRegistryState> functions_;
  std::unique_ptr<system::KernelState> kernel_;
  PPCImageInfo main_image_{};
  bool has_main_image_ = false;
  uint32_t entry_address_ = 0;
  uint32_t entry_stack_size_ = 0;
  std::shared_ptr<system::XThread> main_thread_;
};

}  // namespace kiln
