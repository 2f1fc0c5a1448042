#include "kiln/system/xthread.h"

#include <cstring>

#include "kiln/arch/exception_handler.h"
#include "kiln/fpcr.h"
#include "kiln/guest_memory.h"
#include "kiln/function_registry.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "kiln/system/kernel_state.h"

namespace kiln::system {

constinit thread_local XThread* detail::current_thread = nullptr;

namespace {
thread_local std::shared_ptr<XThread> t_bound;
}  // namespace

XThread::XThread() : XObject(Type::kThread), context_(std::make_unique<PPCContext>()) {
  std::memset(context_.get(), 0, sizeof(PPCContext));
  if (KernelState* kernel = kernel_state()) thread_id_ = kernel->NextThreadId();
  context_->thread_id = thread_id_;
  tls_.assign(KernelState::kTlsSlotCount, 0);
}

XThread::~XThread() {
  if (host_thread_.joinable()) {
    if (host_thread_.get_id() == std::this_thread::get_id()) {
      host_thread_.detach();
    } else {
      host_thread_.join();
    }
  }
  if (stack_base_) {
    if (Runtime* runtime = Runtime::instance()) runtime->memory().stack_heap().Free(stack_base_);
  }
}

void XThread::AllocateStack(uint32_t size) {
  size = (std::max<uint32_t>(size, 0x4000) + 0xFFF) & ~0xFFFu;
  Runtime* runtime = Runtime::instance();
  if (!runtime) return;
  stack_base_ = runtime->memory().stack_heap().Alloc(size, 0x1000);
  if (!stack_base_) return;
  stack_size_ = size;
  // The stack grows down from its top; keep the first frame 16-byte aligned
  // with room for a back chain.
  context_->r1.u64 = stack_base_ + stack_size_ - 0x80;
}

std::shared_ptr<XThread> XThread::BindCurrent(uint32_t stack_size, const char* name) {
  auto thread = std::make_shared<XThread>();
  thread->params_.name = name;
  thread->AllocateStack(stack_size);
  thread->context_->fpcr = ppc::ReadHostFpcr();
  detail::current_thread = thread.get();
  t_bound = thread;
  return thread;
}

void XThread::UnbindCurrent() {
  detail::current_thread = nullptr;
  t_bound.reset();
}

std::shared_ptr<XThread> XThread::Prepare(const CreateParams& params) {
  auto thread = std::make_shared<XThread>();
  thread->params_ = params;
  thread->AllocateStack(params.stack_size);
  if (!thread->stack_base_) return nullptr;
  thread->suspend_count_ = params.suspended ? 1 : 0;
  thread->context_->r3.u64 = params.start_context;
  return thread;
}

void XThread::Start() {
  if (host_thread_.joinable() || finished_.load()) return;
  // The kernel keeps the object alive until it has joined the host thread, so
  // the object is never destroyed on its own thread or under a running one.
  if (KernelState* kernel = kernel_state()) {
    kernel->AdoptThread(std::static_pointer_cast<XThread>(shared_from_this()));
  }
  host_thread_ = std::thread([this] { Main(); });
}

std::shared_ptr<XThread> XThread::Create(const CreateParams& params) {
  std::shared_ptr<XThread> thread = Prepare(params);
  if (thread) thread->Start();
  return thread;
}

void XThread::Main() {
  {
    std::unique_lock lock(start_mutex_);
    start_cv_.wait(lock, [this] { return suspend_count_ <= 0; });
  }
  detail::current_thread = this;
  // Faults on this thread are reported from an alternate signal stack, so a
  // host stack overflow can be reported too.
  arch::ExceptionHandler::EnsureThreadSignalStack();
  context_->fpcr = ppc::ReadHostFpcr();
  uint8_t* base = memory::VirtualMembase();
  PPCFunc* fn = runtime::FindFunction(params_.start_address);
  if (!fn) {
    context_->resolver_target = params_.start_address;
    fn = runtime::ResolveIndirectFunction(params_.start_address);
  }
  fn(*context_, base);
  detail::current_thread = nullptr;
  // The guest stack is not used once the body has returned.
  if (Runtime* runtime = Runtime::instance(); runtime && stack_base_) {
    runtime->memory().stack_heap().Free(stack_base_);
    stack_base_ = 0;
  }
  Exit(context_->r3.u32);
  host_done_.store(true);
}

bool XThread::TryJoin() {
  if (!host_done_.load()) return false;
  Join();
  return true;
}

void XThread::Exit(uint32_t code) {
  exit_code_.store(code);
  {
    std::lock_guard lock(mutex_);
    finished_.store(true);
  }
  NotifyWaiters(true);
}

uint32_t XThread::Resume() {
  std::lock_guard lock(start_mutex_);
  int previous = suspend_count_;
  if (suspend_count_ > 0) --suspend_count_;
  start_cv_.notify_all();
  return static_cast<uint32_t>(previous);
}

void XThread::Join() {
  if (host_thread_.joinable() && host_thread_.get_id() != std::this_thread::get_id()) host_thread_.join();
}

void XThread::SetTlsValue(uint32_t slot, uint32_t value) {
  if (slot < tls_.size()) tls_[slot] = value;
}

void XThread::QueueCompletion(std::function<void()> routine) {
  {
    std::lock_guard lock(completion_mutex_);
    completions_.push_back(std::move(routine));
  }
  completion_cv_.notify_all();
}

void XThread::QueueGuestCompletion(uint32_t routine_address, uint32_t arg0, uint32_t arg1, uint32_t arg2) {
  QueueCompletion([this, routine_address, arg0, arg1, arg2] {
    PPCFunc* fn = runtime::FindFunction(routine_address);
    PPCContext copy = *context_;
    if (!fn) {
      copy.resolver_target = routine_address;
      fn = runtime::ResolveIndirectFunction(routine_address);
    }
    copy.r3.u64 = arg0;
    copy.r4.u64 = arg1;
    copy.r5.u64 = arg2;
    fn(copy, memory::VirtualMembase());
  });
}

int XThread::RunPendingCompletions() {
  int ran = 0;
  for (;;) {
    std::function<void()> routine;
    {
      std::lock_guard lock(completion_mutex_);
      if (completions_.empty()) return ran;
      routine = std::move(completions_.front());
      completions_.pop_front();
    }
    routine();
    ++ran;
  }
}

bool XThread::HasPendingCompletions() {
  std::lock_guard lock(completion_mutex_);
  return !completions_.empty();
}

bool XThread::AlertableSleep(uint32_t timeout_ms) {
  if (RunPendingCompletions() > 0) return true;
  {
    std::unique_lock lock(completion_mutex_);
    auto queued = [this] { return !completions_.empty(); };
    if (timeout_ms == kInfinite) {
      completion_cv_.wait(lock, queued);
    } else if (!completion_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), queued)) {
      return false;
    }
  }
  return RunPendingCompletions() > 0;
}

}  // namespace kiln::system
