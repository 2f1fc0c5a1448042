// Process-wide state of the emulated console kernel: the handle table,
// thread-local slot allocation, recompiled modules and the title.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiln/image.h"
#include "kiln/system/xobject.h"

namespace kiln::memory {
class Memory;
}

namespace kiln::system {

class CrtHeap;

class KernelState {
 public:
  explicit KernelState(memory::Memory& memory);
  ~KernelState();

  memory::Memory& memory() { return memory_; }

  // ---- Handles ------------------------------------------------------------
  // Gives the object a handle; 0 when the table is full.
  uint32_t AddHandle(std::shared_ptr<XObject> object);
  std::shared_ptr<XObject> LookupHandle(uint32_t handle);
  template <typename T>
  std::shared_ptr<T> LookupAs(uint32_t handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
  }
  bool RemoveHandle(uint32_t handle);
  size_t handle_count();

  // ---- Thread-local slots -------------------------------------------------
  // 0xFFFFFFFF when every slot is taken.
  uint32_t AllocateTlsSlot();
  bool FreeTlsSlot(uint32_t slot);
  static constexpr uint32_t kTlsSlotCount = 64;

  // Unique guest thread ids, never 0.
  uint32_t NextThreadId();

  // Keeps a started guest thread alive for the kernel's life, so its host
  // thread can always be joined before guest memory goes away.
  void AdoptThread(std::shared_ptr<class XThread> thread);

  // ---- Recompiled modules -------------------------------------------------
  // Declares that loading `module_name` (guest path `guest_path`) opens the
  // host library `library_name` instead of guest code.
  void RegisterRecompiledModule(const std::string& module_name, const std::string& guest_path,
                                const std::string& library_name);
  // Loads the module declared for a guest path (case-insensitive, any drive
  // prefix, either separator); returns its module handle or 0.
  uint32_t LoadRecompiledModule(std::string_view guest_path);
  // Host library handle of a loaded module (dlopen handle), or null.
  void* ModuleLibrary(uint32_t module_handle);
  // Image description of a loaded module, or null.
  const PPCImageInfo* ModuleImage(uint32_t module_handle);

  // ---- Guest C-runtime heap (kiln::kernel::crt::InitHeap) -----------------
  CrtHeap* crt_heap() { return crt_heap_.get(); }
  void set_crt_heap(std::unique_ptr<CrtHeap> heap);

  // ---- Title ----------------------------------------------------------------
  uint32_t title_id() const { return title_id_; }
  void set_title_id(uint32_t id) { title_id_ = id; }
  // Ends the title: the application's quit path, or the process.
  [[noreturn]] void TerminateTitle(int exit_code = 0);

 private:
  memory::Memory& memory_;
  std::mutex mutex_;
  std::unordered_map<uint32_t, std::shared_ptr<XObject>> handles_;
  std::vector<std::shared_ptr<class XThread>> threads_;
  uint32_t next_handle_ = 0xF8000000u;
  std::vector<bool> tls_used_;
  uint32_t next_thread_id_ = 0xF9000004u;
  struct ModuleDeclaration {
    std::string module_name;
    std::string guest_path;
    std::string library_name;
    void* library = nullptr;
    uint32_t handle = 0;
    PPCImageInfo image{};
  };
  std::deque<ModuleDeclaration> modules_;
  std::mutex load_mutex_;  // one module load at a time
  uint32_t title_id_ = 0;
  std::unique_ptr<CrtHeap> crt_heap_;
};

// The current runtime's kernel state (null without a runtime).
KernelState* kernel_state();

// Handle value limits of the handle table.
inline constexpr size_t kMaxHandles = 0x10000;

}  // namespace kiln::system
