#include "kiln/runtime.h"

#include <atomic>

#include "function_registry_state.h"
#include "kiln/content.h"
#include "kiln/function_registry.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"
#include "kiln/vfs.h"

namespace kiln {

namespace {
std::atomic<Runtime*> g_instance{nullptr};
}

Runtime::Runtime(PathConfig paths)
    : paths_(std::move(paths)),
      memory_(std::make_unique<memory::Memory>()),
      functions_(std::make_unique<runtime::FunctionRegistryState>()) {
  Runtime* expected = nullptr;
  if (!g_instance.compare_exchange_strong(expected, this)) {
    KILN_LOG_CRITICAL(core, "[runtime] a second runtime was constructed while one exists");
    std::abort();
  }
  // The game's drives ("game:", "d:") read from the game data root.
  if (!paths_.game_data_root.empty()) vfs::MountGameData(paths_.game_data_root);
  // The title update's files; content packages and the utility drive are
  // mounted when the title asks for them (kiln/content.h).
  if (!paths_.update_data_root.empty()) vfs::Mount("update:", paths_.update_data_root);
  content::InitializeDevices(paths_);
}

Runtime::~Runtime() {
  vfs::UnmountAll();
  content::ClearDevices();
  main_thread_.reset();  // the kernel joins it with the other guest threads
  kernel_.reset();
  functions_.reset();
  memory_.reset();
  g_instance.store(nullptr);
}

Runtime* Runtime::instance() { return g_instance.load(std::memory_order_acquire); }

uint8_t* Runtime::virtual_membase() const { return memory_ ? memory_->virtual_membase() : nullptr; }

uint32_t Runtime::Setup(const PPCImageInfo& image, const RuntimeConfig& config) {
  config_ = config;
  if (!memory_->virtual_membase() && !memory_->Initialize(config.physical_heap_bytes)) {
    return kStatusUnsuccessful;
  }
  if (!kernel_) kernel_ = std::make_unique<system::KernelState>(*memory_);
  std::string error;
  if (!runtime::RegisterImage(image, error)) {
    KILN_LOG_CRITICAL(core, "[runtime] cannot register the main image: {}", error);
    return kStatusUnsuccessful;
  }
  main_image_ = image;
  has_main_image_ = true;
  return kStatusSuccess;
}

uint32_t Runtime::LoadXexImage(const std::filesystem::path& path) {
  // Loading console executables (XEX2: decryption, decompression, import
  // binding) is not available in this build; say so and fail.
  KILN_LOG_ERROR(core, "[runtime] cannot load {}: loading console executable images is not supported yet",
                 path.string());
  return kStatusNotImplemented;
}

void Runtime::SetEntryPoint(uint32_t entry_address, uint32_t stack_size) {
  entry_address_ = entry_address;
  entry_stack_size_ = stack_size;
}

system::XThread* Runtime::PrepareModuleLaunch() {
  // Only an image with an entry point has a main thread to start.
  if (entry_address_ == 0 || !kernel_) {
    KILN_LOG_ERROR(core, "[runtime] no executable image is loaded; there is no guest main thread to launch");
    return nullptr;
  }
  if (main_thread_) return main_thread_.get();
  system::XThread::CreateParams params;
  params.stack_size = entry_stack_size_;
  params.start_address = entry_address_;
  params.suspended = true;
  params.name = "main";
  std::shared_ptr<system::XThread> thread = system::XThread::Prepare(params);
  if (!thread || kernel_->AddHandle(thread) == 0) {
    KILN_LOG_ERROR(core, "[runtime] cannot create the guest main thread");
    return nullptr;
  }
  // The host thread starts now and waits for Resume.
  thread->Start();
  main_thread_ = std::move(thread);
  return main_thread_.get();
}

}  // namespace kiln
