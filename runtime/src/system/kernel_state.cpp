#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "kiln/filesystem.h"
#include "kiln/function_registry.h"
#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/system/crt_heap.h"

namespace kiln::system {

KernelState* kernel_state() {
  Runtime* runtime = Runtime::instance();
  return runtime ? &runtime->kernel_state() : nullptr;
}

KernelState::KernelState(memory::Memory& memory) : memory_(memory), tls_used_(kTlsSlotCount, false) {}

KernelState::~KernelState() {
  // Guest threads that have finished are joined here, while guest memory still
  // exists; one still running cannot be stopped, so it is kept (never freed)
  // and reported.
  std::vector<std::shared_ptr<XThread>> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // A thread that was told to stop just before may still be on its way out:
  // give the unfinished ones a short while to end before giving up on them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& thread : threads) {
    while (!thread->finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (thread->finished()) {
      thread->Join();
    } else {
      KILN_LOG_ERROR(core, "[kernel] guest thread {:08X} still runs while the kernel shuts down", thread->thread_id());
      static auto* abandoned = new std::vector<std::shared_ptr<XThread>>();
      abandoned->push_back(thread);
    }
  }
}

void KernelState::AdoptThread(std::shared_ptr<XThread> thread) {
  std::lock_guard lock(mutex_);
  // Drop threads that have ended and been joined by now.
  std::erase_if(threads_, [](const std::shared_ptr<XThread>& t) { return t->finished() && t.use_count() == 1 && t->TryJoin(); });
  threads_.push_back(std::move(thread));
}

void KernelState::set_crt_heap(std::unique_ptr<CrtHeap> heap) { crt_heap_ = std::move(heap); }

uint32_t KernelState::AddHandle(std::shared_ptr<XObject> object) {
  std::lock_guard lock(mutex_);
  if (handles_.size() >= kMaxHandles) return 0;
  uint32_t handle;
  do {
    handle = next_handle_;
    next_handle_ += 4;
    if (next_handle_ == 0 || next_handle_ == 0xFFFFFFFFu) next_handle_ = 0xF8000000u;
  } while (handles_.count(handle));
  object->set_handle(handle);
  handles_.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<XObject> KernelState::LookupHandle(uint32_t handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  return it != handles_.end() ? it->second : nullptr;
}

bool KernelState::RemoveHandle(uint32_t handle) {
  std::shared_ptr<XObject> dropped;
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  dropped = std::move(it->second);
  handles_.erase(it);
  return true;
}

size_t KernelState::handle_count() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

uint32_t KernelState::AllocateTlsSlot() {
  std::lock_guard lock(mutex_);
  for (uint32_t i = 0; i < tls_used_.size(); ++i) {
    if (!tls_used_[i]) {
      tls_used_[i] = true;
      return i;
    }
  }
  return 0xFFFFFFFFu;
}

bool KernelState::FreeTlsSlot(uint32_t slot) {
  std::lock_guard lock(mutex_);
  if (slot >= tls_used_.size() || !tls_used_[slot]) return false;
  tls_used_[slot] = false;
  return true;
}

uint32_t KernelState::NextThreadId() {
  std::lock_guard lock(mutex_);
  uint32_t id = next_thread_id_;
  next_thread_id_ += 4;
  if (next_thread_id_ == 0) next_thread_id_ = 4;
  return id;
}

namespace {
// Guest paths are case-insensitive, may carry a drive ("game:\") and either
// separator; compare them in one normal form.
std::string NormaliseGuestPath(std::string_view path) {
  size_t colon = path.find(':');
  if (colon != std::string_view::npos) path.remove_prefix(colon + 1);
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    char ch = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ch == '/' && (out.empty() || out.back() == '/')) continue;
    out.push_back(ch);
  }
  return out;
}
}  // namespace

void KernelState::RegisterRecompiledModule(const std::string& module_name, const std::string& guest_path,
                                           const std::string& library_name) {
  std::lock_guard lock(mutex_);
  for (auto& m : modules_) {
    if (NormaliseGuestPath(m.guest_path) == NormaliseGuestPath(guest_path)) {
      m.module_name = module_name;
      m.library_name = library_name;
      return;
    }
  }
  modules_.push_back({module_name, guest_path, library_name});
}

uint32_t KernelState::LoadRecompiledModule(std::string_view guest_path) {
  std::string wanted = NormaliseGuestPath(guest_path);
  std::lock_guard load_lock(load_mutex_);
  std::unique_lock lock(mutex_);
  ModuleDeclaration* decl = nullptr;
  for (auto& m : modules_) {
    std::string declared = NormaliseGuestPath(m.guest_path);
    std::string name = NormaliseGuestPath(m.module_name);
    if (wanted == declared || (wanted.size() >= declared.size() &&
                               wanted.compare(wanted.size() - declared.size(), declared.size(), declared) == 0 &&
                               (wanted.size() == declared.size() || wanted[wanted.size() - declared.size() - 1] == '/')) ||
        wanted == name) {
      decl = &m;
      break;
    }
  }
  if (!decl) return 0;
  if (decl->handle) return decl->handle;

  std::filesystem::path folder = Runtime::instance() ? Runtime::instance()->config().module_folder : std::filesystem::path();
  if (folder.empty()) folder = filesystem::GetExecutableFolder();
  std::filesystem::path file = folder / ("lib" + decl->library_name + ".so");
  // dlopen of a library that is already open (the program opens it early)
  // yields the same handle.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    KILN_LOG_ERROR(core, "[module] cannot open {} for {}: {}", file.string(), decl->module_name, dlerror());
    return 0;
  }
  using GetImageInfo = const PPCImageInfo* (*)();
  using RegisterFn = void (*)(runtime::IModuleRegistrar*);
  auto get_info = reinterpret_cast<GetImageInfo>(dlsym(library, "KilnModule_GetImageInfo"));
  auto register_fn = reinterpret_cast<RegisterFn>(dlsym(library, "KilnModule_Register"));
  if (!get_info || !register_fn) {
    KILN_LOG_ERROR(core, "[module] {} lacks KilnModule_GetImageInfo or KilnModule_Register", file.string());
    dlclose(library);
    return 0;
  }
  const PPCImageInfo* info = get_info();
  decl->library = library;
  decl->image = *info;
  std::string module_name = decl->module_name;
  lock.unlock();

  std::string error;
  if (!runtime::RegisterImage(*info, error)) {
    KILN_LOG_ERROR(core, "[module] cannot register {}: {}", module_name, error);
    return 0;
  }
  struct Registrar final : runtime::IModuleRegistrar {
    void Register(uint32_t guest_address, PPCFunc* function) override {
      runtime::RegisterFunction(guest_address, function);
    }
  } registrar;
  register_fn(&registrar);

  // The module handle is the guest address of its image, as on the console.
  lock.lock();
  decl->handle = info->image_base;
  KILN_LOG_INFO(core, "[module] {} loaded from {}", module_name, file.string());
  return decl->handle;
}

void* KernelState::ModuleLibrary(uint32_t module_handle) {
  std::lock_guard lock(mutex_);
  for (auto& m : modules_) {
    if (m.handle == module_handle && module_handle) return m.library;
  }
  return nullptr;
}

const PPCImageInfo* KernelState::ModuleImage(uint32_t module_handle) {
  std::lock_guard lock(mutex_);
  for (auto& m : modules_) {
    if (m.handle == module_handle && module_handle) return &m.image;
  }
  return nullptr;
}

void KernelState::TerminateTitle(int exit_code) {
  KILN_LOG_INFO(core, "[runtime] title terminated with code {}", exit_code);
  FlushLogging();
  std::_Exit(exit_code);
}

}  // namespace kiln::system
