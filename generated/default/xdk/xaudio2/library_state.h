#pragma once
// Host state behind the library's guest objects (guest_library.h): one
// `Library` per engine object, found by the number the object holds, with its
// mixer, output, processing thread and the guest callback objects it calls.
// Numbers are never reused, so an object of a released engine finds nothing
// and its call fails with a log line instead of touching freed state.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kiln/audio/output.h"
#include "kiln/ppc_context.h"
#include "xdk/xaudio2/guest_library.h"
#include "xdk/xaudio2/mixer.h"

namespace kiln::system {
class XThread;
}

namespace xdk::xaudio2 {

// A guest IXAudio2VoiceCallback: each notification is a call through the
// object's class table (0 pass start, 1 pass end, 2 stream end, 3 buffer
// start, 4 buffer end, 5 loop end, 6 voice error) on the calling guest thread.
class GuestVoiceCallbacks final : public VoiceCallbacks {
 public:
  explicit GuestVoiceCallbacks(uint32_t object) : object_(object) {}
  void OnPassStart(uint32_t bytes_required) override;
  void OnPassEnd() override;
  void OnStreamEnd() override;
  void OnBufferStart(uint32_t context) override;
  void OnBufferEnd(uint32_t context) override;
  void OnLoopEnd(uint32_t context) override;
  void OnVoiceError(uint32_t context, int32_t error) override;

 private:
  uint32_t object_;
};

// The engine callbacks registered with RegisterForCallbacks, each called
// through its class table (0 pass start, 1 pass end, 2 critical error).
class GuestEngineCallbacks final : public EngineCallbacks {
 public:
  void Register(uint32_t object);
  void Unregister(uint32_t object);
  void OnPassStart() override;
  void OnPassEnd() override;
  void OnCriticalError(int32_t error) override;

 private:
  std::vector<uint32_t> Objects();
  std::mutex lock_;
  std::vector<uint32_t> objects_;
};

struct VoiceEntry {
  uint32_t object = 0;  // the guest voice object
  GuestVoiceKind kind = GuestVoiceKind::kSource;
  uint32_t effect = 0;  // submix: the reverb effect object of its chain
  bool effect_enabled = false;
  ReverbParameters reverb;  // the parameters last set (kept while disabled)
};

struct Library {
  uint32_t number = 0;
  uint32_t object = 0;
  uint32_t processor = 0;  // hardware thread of the processing thread
  Mixer mixer;
  GuestEngineCallbacks engine_callbacks;
  std::string setting;
  std::vector<kiln::audio::DeviceInfo> devices;

  std::mutex lock;  // guards what follows
  std::unique_ptr<kiln::audio::Output> output;
  std::shared_ptr<kiln::system::XThread> thread;
  std::map<uint32_t, std::unique_ptr<GuestVoiceCallbacks>> voice_callbacks;  // by guest object
  std::map<VoiceId, VoiceEntry> voices;
  uint32_t references = 1;
  uint32_t debug_trace_mask = 0;
  uint32_t debug_break_mask = 0;
};

// The output an engine's mastering voice opens (the installed opener, else
// kiln::audio::OpenOutput).
std::unique_ptr<kiln::audio::Output> OpenLibraryOutput(std::string_view setting, uint32_t index, uint32_t channels);

// A new library with a fresh number; the object is set by the caller.
std::shared_ptr<Library> MakeLibrary();
// The library of a number, or null (logged once per call site with `what`)
// when it was released or never existed.
std::shared_ptr<Library> FindLibrary(uint32_t number, const char* what);
void ForgetLibrary(uint32_t number);

// Guest memory for the library's objects (the virtual heap).
uint32_t GuestAlloc(uint32_t size);
void GuestFree(uint32_t address);

uint32_t EngineClassTable(uint8_t* base);
uint32_t VoiceClassTable(uint8_t* base, GuestVoiceKind kind);
uint32_t EffectClassTable(uint8_t* base);

// Starts the processing thread over the library's output (a guest thread on
// the library's hardware thread); stops it and waits for it.
void StartProcessing(Library& library);
void StopProcessing(Library& library);

// The mixer's send list of a guest XAUDIO2_VOICE_SENDS (0: the mastering
// voice); false when a destination is not a voice of this library.
bool ReadSends(uint8_t* base, Library& library, uint32_t sends, std::vector<Send>* out);

// Applies a submix's effect state to the mixer: the kept reverb parameters
// while the effect is enabled, the same with WetDryMix 0 (the dry signal
// passes) while it is not.
int32_t ApplySubmixEffect(Library& library, VoiceId voice, uint32_t operation_set);
// Gives the effect object one more reference (take) or drops one, deleting
// it at none.
void HoldEffect(uint8_t* base, uint32_t effect, bool take);

// The voice a guest voice object stands for, with its library; false (and a
// log line naming `what`) when the voice was destroyed or its engine released.
bool FindVoice(uint8_t* base, uint32_t object, const char* what, std::shared_ptr<Library>* library, VoiceId* voice);

}  // namespace xdk::xaudio2
