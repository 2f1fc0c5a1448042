// The SDL output and the device list: the processing thread queues each pass
// with SDL_QueueAudio and renders the next one once SDL holds less than
// kQueuedPasses; SDL converts the 48 kHz float stream to what the device takes.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kiln/audio/output.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"

KILN_DEFINE_string(audio_output, "",
                   "Audio output: empty for the default device, \"null\" to mix without sound, \"none\" for no audio",
                   "Kiln/Audio");

namespace kiln::audio {
namespace {

constexpr uint32_t kQueuedPasses = 2;       // passes SDL's queue holds ahead
constexpr uint16_t kSdlDeviceFrames = 512;  // SDL's own device buffer

// SDL's audio subsystem, counted: every user inits and quits it once.
class SdlAudioScope {
 public:
  SdlAudioScope() : ok_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (!ok_) KILN_LOG_WARN(core, "audio: SDL audio is not available: {}", SDL_GetError());
  }
  ~SdlAudioScope() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudioScope(const SdlAudioScope&) = delete;
  SdlAudioScope& operator=(const SdlAudioScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6) {
      len = 2;
    } else if ((c >> 4) == 0xE) {
      len = 3;
    } else if ((c >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      if (i + len <= text.size()) {
        cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k) {
          const auto cc = static_cast<unsigned char>(text[i + k]);
          if ((cc >> 6) != 0x2) {
            cp = 0xFFFD;
            len = k;
            break;
          }
          cp = (cp << 6) | (cc & 0x3F);
        }
      } else {
        cp = 0xFFFD;
        len = text.size() - i;
      }
    }
    i += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

DeviceInfo MakeDevice(std::string name, uint32_t role, int channels) {
  DeviceInfo info;
  info.identifier = Utf8ToUtf16(name);
  info.name = std::move(name);
  info.role = role;
  info.channels = channels > 0 ? std::min<uint32_t>(static_cast<uint32_t>(channels), kMaxChannels) : 2;
  return info;
}

std::vector<DeviceInfo> SdlDevices() {
  std::vector<DeviceInfo> devices;
  const int count = SDL_GetNumAudioDevices(0);
  if (count <= 0) return devices;  // no output device: no default either
  char* default_name = nullptr;
  SDL_AudioSpec spec{};
  int default_channels = 0;
  if (SDL_GetDefaultAudioInfo(&default_name, &spec, 0) == 0) default_channels = spec.channels;
  devices.push_back(MakeDevice(default_name ? default_name : "default", kRoleDefaultDevice, default_channels));
  SDL_free(default_name);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    SDL_AudioSpec device_spec{};
    const int channels = SDL_GetAudioDeviceSpec(i, 0, &device_spec) == 0 ? device_spec.channels : 0;
    devices.push_back(MakeDevice(name ? name : "", kRoleNone, channels));
  }
  return devices;
}

class SdlOutput final : public Output {
 public:
  SdlOutput(std::unique_ptr<SdlAudioScope> scope, SDL_AudioDeviceID device, uint32_t channels)
      : scope_(std::move(scope)), device_(device), channels_(channels) {
    SDL_PauseAudioDevice(device_, 0);
  }
  ~SdlOutput() override { SDL_CloseAudioDevice(device_); }

  uint32_t channels() const override { return channels_; }
  uint32_t latency_passes() const override { return kQueuedPasses + kSdlDeviceFrames / kPassFrames; }

  PassWait WaitForPass() override {
    const uint32_t pass_bytes = kPassFrames * channels_ * sizeof(float);
    for (;;) {
      if (stopped_.load(std::memory_order_acquire)) return PassWait::kStop;
      if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return PassWait::kLost;
      const uint32_t queued = SDL_GetQueuedAudioSize(device_);
      if (queued < kQueuedPasses * pass_bytes) return PassWait::kRender;
      // Sleep about the time one queued pass takes to play.
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::microseconds(kPassFrames * 1000000ull / kSampleRate / 2),
                   [&] { return stopped_.load(std::memory_order_acquire); });
    }
  }

  void Submit(const float* samples) override {
    if (SDL_QueueAudio(device_, samples, kPassFrames * channels_ * sizeof(float)) != 0) {
      KILN_LOG_WARN(core, "audio: SDL dropped a pass: {}", SDL_GetError());
    }
  }

  void Stop() override {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);
    cv_.notify_all();
  }

 private:
  std::unique_ptr<SdlAudioScope> scope_;
  SDL_AudioDeviceID device_;
  const uint32_t channels_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

enum class OutputKind { kSdl, kNull, kNone };

OutputKind KindOf(std::string_view setting) {
  if (setting.empty()) return OutputKind::kSdl;
  if (setting == "null") return OutputKind::kNull;
  if (setting == "none") return OutputKind::kNone;
  KILN_LOG_WARN(core, "audio: audio_output \"{}\" is not \"\", \"null\" or \"none\"; using the default device",
                setting);
  return OutputKind::kSdl;
}

}  // namespace

std::string OutputSetting() { return *FLAGS_audio_output_storage_(); }

std::vector<DeviceInfo> EnumerateDevices(std::string_view setting) {
  switch (KindOf(setting)) {
    case OutputKind::kNone:
      return {};
    case OutputKind::kNull:
      return {MakeDevice("null", kRoleDefaultDevice, 2)};
    case OutputKind::kSdl:
      break;
  }
  SdlAudioScope scope;
  if (!scope.ok()) return {};
  return SdlDevices();
}

std::unique_ptr<Output> OpenOutput(std::string_view setting, uint32_t index, uint32_t channels) {
  if (channels == 0 || channels > kMaxChannels) {
    KILN_LOG_ERROR(core, "audio: cannot open an output of {} channels", channels);
    return nullptr;
  }
  const OutputKind kind = KindOf(setting);
  if (kind == OutputKind::kNone) return nullptr;
  if (kind == OutputKind::kNull) {
    if (index != 0) {
      KILN_LOG_ERROR(core, "audio: the null output has no device {}", index);
      return nullptr;
    }
    return MakeNullOutput(channels, MakeSteadyPaceClock());
  }
  auto scope = std::make_unique<SdlAudioScope>();
  if (!scope->ok()) return nullptr;
  const std::vector<DeviceInfo> devices = SdlDevices();
  if (index >= devices.size()) {
    KILN_LOG_ERROR(core, "audio: no output device {} ({} present)", index, devices.size());
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = kSdlDeviceFrames;
  want.callback = nullptr;  // queued: the processing thread pushes passes
  SDL_AudioSpec have{};
  const char* name = index == 0 ? nullptr : devices[index].name.c_str();
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (device == 0) {
    KILN_LOG_ERROR(core, "audio: cannot open output device \"{}\": {}", devices[index].name, SDL_GetError());
    return nullptr;
  }
  KILN_LOG_INFO(core, "audio: output \"{}\" ({} channels, 48000 Hz float)", devices[index].name, channels);
  return std::make_unique<SdlOutput>(std::move(scope), device, channels);
}

}  // namespace kiln::audio
