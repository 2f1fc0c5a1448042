#pragma once
// Audio output of the runtime: where the console audio library's processing
// thread hands its mixed passes. The library renders passes of kPassFrames
// frames of interleaved 32-bit float at kSampleRate; an output takes them at
// real-time pace (SDL, or the null output that discards them), on request
// (the manual output of tests), or does not exist ("none").
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::audio {

inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kPassFrames = 256;
inline constexpr uint32_t kMaxChannels = 8;

// Device roles as the console library reports them: the default device holds
// every role, a named device none.
inline constexpr uint32_t kRoleDefaultDevice = 0xF;
inline constexpr uint32_t kRoleNone = 0;

struct DeviceInfo {
  std::string name;           // shown name (UTF-8)
  std::u16string identifier;  // the name in UTF-16, what the library reports as device id
  uint32_t role = kRoleNone;
  uint32_t channels = 2;
};

// What WaitForPass answers.
enum class PassWait {
  kRender,  // render the next pass now
  kStop,    // the output is stopping: leave the processing loop
  kLost,    // the device stopped under the output (unplugged, server gone)
};

class Output {
 public:
  virtual ~Output() = default;
  // Channel count of the passes Submit takes.
  virtual uint32_t channels() const = 0;
  // Passes the output holds before they are heard (what a caller adds when it
  // counts passes instead of time).
  virtual uint32_t latency_passes() const = 0;
  // Blocks on the processing thread until the output wants the next pass.
  virtual PassWait WaitForPass() = 0;
  // Takes one pass: kPassFrames * channels() interleaved floats.
  virtual void Submit(const float* samples) = 0;
  // Makes every present and later WaitForPass answer kStop (any thread).
  virtual void Stop() = 0;
};

// The runtime setting audio_output: "" the default device (SDL), "null" mix
// and discard at real-time pace, "none" no output at all.
std::string OutputSetting();

// The devices the setting offers, the default first: SDL's default device
// (role kRoleDefaultDevice) then SDL's named devices (role 0) for ""; one
// "null" device for "null"; none for "none" (and none when SDL has no audio).
std::vector<DeviceInfo> EnumerateDevices(std::string_view setting);

// Opens device `index` of EnumerateDevices(setting) for `channels` channels
// (1..kMaxChannels), or returns null (logged) when it cannot be opened.
std::unique_ptr<Output> OpenOutput(std::string_view setting, uint32_t index, uint32_t channels);

// A time source for the null output, so its pacing can be tested without
// sleeping. Times in nanoseconds from any fixed origin.
class PaceClock {
 public:
  virtual ~PaceClock() = default;
  virtual int64_t NowNs() = 0;
  // Waits until NowNs() >= deadline or Wake() is called.
  virtual void SleepUntilNs(int64_t deadline) = 0;
  virtual void Wake() = 0;
};
std::unique_ptr<PaceClock> MakeSteadyPaceClock();

// The null output: takes each pass when its time has come (one pass every
// kPassFrames / kSampleRate seconds, `lead_passes` ahead) and discards it.
std::unique_ptr<Output> MakeNullOutput(uint32_t channels, std::unique_ptr<PaceClock> clock,
                                       uint32_t lead_passes = 2);

}  // namespace kiln::audio
