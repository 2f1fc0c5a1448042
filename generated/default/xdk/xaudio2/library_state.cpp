// Host state of the library's guest objects: the engine registry, guest
// allocations and class tables, the guest callback objects, the processing
// thread and the reading of send lists.
#include "xdk/xaudio2/library_state.h"

#include <cstring>

#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/system/kernel_state.h"
#include "kiln/logging.h"
#include "kiln/system/xthread.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xaudio2/records.h"

namespace xdk::xaudio2 {

namespace {

struct Registry {
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::shared_ptr<Library>> live;
  OutputOpener opener;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Runs a guest callback on the calling guest thread's context. The library
// calls back only on its processing thread, which is a guest thread; a call
// from a host thread without a guest context cannot reach guest code.
template <typename... Args>
void CallGuestSlot(uint32_t object, uint32_t slot, Args... args) {
  kiln::system::XThread* thread = kiln::system::XThread::GetCurrent();
  uint8_t* base = kiln::memory::VirtualMembase();
  if (thread == nullptr || base == nullptr) {
    KILN_LOG_ERROR(core, "audio: callback slot {} of {:#010x} called off a guest thread; skipped", slot, object);
    return;
  }
  vel::guest::CallVirtual(thread->context(), base, object, slot, args...);
}

}  // namespace

void SetOutputOpener(OutputOpener opener) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  r.opener = std::move(opener);
}

std::unique_ptr<kiln::audio::Output> OpenLibraryOutput(std::string_view setting, uint32_t index, uint32_t channels) {
  OutputOpener opener;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    opener = r.opener;
  }
  return opener ? opener(setting, index, channels) : kiln::audio::OpenOutput(setting, index, channels);
}

uint32_t LiveEngineCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  return static_cast<uint32_t>(r.live.size());
}

uint32_t LiveVoiceCount() {
  std::vector<std::shared_ptr<Library>> libraries;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (auto& [number, library] : r.live) libraries.push_back(library);
  }
  uint32_t count = 0;
  for (auto& library : libraries) {
    std::lock_guard lock(library->lock);
    count += static_cast<uint32_t>(library->voices.size());
  }
  return count;
}

std::shared_ptr<Library> MakeLibrary() {
  auto library = std::make_shared<Library>();
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  library->number = r.next++;
  r.live[library->number] = library;
  return library;
}

std::shared_ptr<Library> FindLibrary(uint32_t number, const char* what) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  auto it = r.live.find(number);
  if (it != r.live.end()) return it->second;
  KILN_LOG_WARN(core, "audio: {} on an object of a released audio engine ({}); refused", what, number);
  return nullptr;
}

void ForgetLibrary(uint32_t number) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  r.live.erase(number);
}

uint32_t GuestAlloc(uint32_t size) {
  const uint32_t address = xdk::Kernel().memory().virtual_heap().Alloc(size);
  if (address != 0) std::memset(kiln::memory::Translate(kiln::memory::VirtualMembase(), address), 0, size);
  return address;
}

void GuestFree(uint32_t address) {
  if (address != 0) xdk::Kernel().memory().virtual_heap().Free(address);
}

void GuestVoiceCallbacks::OnPassStart(uint32_t bytes_required) { CallGuestSlot(object_, 0, bytes_required); }
void GuestVoiceCallbacks::OnPassEnd() { CallGuestSlot(object_, 1); }
void GuestVoiceCallbacks::OnStreamEnd() { CallGuestSlot(object_, 2); }
void GuestVoiceCallbacks::OnBufferStart(uint32_t context) { CallGuestSlot(object_, 3, context); }
void GuestVoiceCallbacks::OnBufferEnd(uint32_t context) { CallGuestSlot(object_, 4, context); }
void GuestVoiceCallbacks::OnLoopEnd(uint32_t context) { CallGuestSlot(object_, 5, context); }
void GuestVoiceCallbacks::OnVoiceError(uint32_t context, int32_t error) { CallGuestSlot(object_, 6, context, error); }

void GuestEngineCallbacks::Register(uint32_t object) {
  std::lock_guard lock(lock_);
  for (uint32_t o : objects_) {
    if (o == object) return;
  }
  objects_.push_back(object);
}

void GuestEngineCallbacks::Unregister(uint32_t object) {
  std::lock_guard lock(lock_);
  std::erase(objects_, object);
}

std::vector<uint32_t> GuestEngineCallbacks::Objects() {
  std::lock_guard lock(lock_);
  return objects_;
}

void GuestEngineCallbacks::OnPassStart() {
  for (uint32_t o : Objects()) CallGuestSlot(o, 0);
}
void GuestEngineCallbacks::OnPassEnd() {
  for (uint32_t o : Objects()) CallGuestSlot(o, 1);
}
void GuestEngineCallbacks::OnCriticalError(int32_t error) {
  for (uint32_t o : Objects()) CallGuestSlot(o, 2, error);
}

// (engine number): the processing thread: renders passes into the engine's
// output until it stops or loses its device.
KILN_GUEST_FUNCTION(XAudio2_ProcessingThread, 0) {
  std::shared_ptr<Library> library = FindLibrary(ctx.r3.u32, "the processing thread");
  kiln::audio::Output* output = nullptr;
  if (library) {
    // The hardware thread given at creation, as XSetThreadProcessor would
    // set it (the thread parameters do not carry it into the thread).
    if (kiln::system::XThread* self = kiln::system::XThread::GetCurrent()) self->set_processor(library->processor);
    std::lock_guard lock(library->lock);
    output = library->output.get();
  }
  ctx.r3.u64 = library && output ? static_cast<uint32_t>(RunOutputLoop(library->mixer, *output)) : 0;
}

void StartProcessing(Library& library) {
  kiln::system::XThread::CreateParams params;
  params.stack_size = 0x40000;
  params.start_address = vel::guest::AddressOf(&XAudio2_ProcessingThread);
  params.start_context = library.number;
  params.name = "audio processing";
  library.thread = kiln::system::XThread::Create(params);
}

void StopProcessing(Library& library) {
  std::shared_ptr<kiln::system::XThread> thread;
  {
    std::lock_guard lock(library.lock);
    if (library.output) library.output->Stop();
    thread = std::move(library.thread);
  }
  if (!thread) return;
  if (thread.get() == kiln::system::XThread::GetCurrent()) {
    // Asked from one of its own callbacks: it leaves its loop on return.
    KILN_LOG_WARN(core, "audio: the engine stopped from its processing thread; not waiting for it");
    return;
  }
  thread->Join();
}

bool ReadSends(uint8_t* base, Library& library, uint32_t sends, std::vector<Send>* out) {
  out->clear();
  if (sends == 0) return true;
  const auto* list = reinterpret_cast<const GuestVoiceSends*>(kiln::memory::Translate(base, sends));
  const uint32_t count = list->sendCount;
  if (count > 64 || (count != 0 && list->sends == 0u)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* send = reinterpret_cast<const GuestSendDescriptor*>(
        kiln::memory::Translate(base, list->sends + i * static_cast<uint32_t>(sizeof(GuestSendDescriptor))));
    const uint32_t object = send->outputVoice;
    if (object == 0) return false;
    const auto* voice = reinterpret_cast<const GuestVoiceObject*>(kiln::memory::Translate(base, object));
    if (voice->engine != library.number || voice->voice == 0u) return false;
    out->push_back(Send{voice->voice});
  }
  return true;
}

bool FindVoice(uint8_t* base, uint32_t object, const char* what, std::shared_ptr<Library>* library, VoiceId* voice) {
  const auto* guest = reinterpret_cast<const GuestVoiceObject*>(kiln::memory::Translate(base, object));
  *voice = guest->voice;
  if (*voice == 0) {
    KILN_LOG_WARN(core, "audio: {} on a destroyed voice {:#010x}; refused", what, object);
    return false;
  }
  *library = FindLibrary(guest->engine, what);
  return *library != nullptr;
}

}  // namespace xdk::xaudio2
