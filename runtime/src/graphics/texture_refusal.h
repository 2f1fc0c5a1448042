// The log line of a texture description or layout this runtime refuses.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiln::graphics {

enum class TextureRefusal : uint32_t {
  kUnknownFormat,
  kZeroSize,
  kZeroTiledPitch,
  kPitchBelowWidth,
  kTiledBlockSize,
  kExtentAbove4GB,
  kEndAbove4GB,
  kCount,
};

// Logs "[texture] refused: <what>" (with the format number): at warning level
// the first time for each kind of refusal, at debug level afterwards, since a
// refused header is met again at every lookup.
void LogTextureRefusal(TextureRefusal kind, uint32_t format, std::string_view what);

}  // namespace kiln::graphics
