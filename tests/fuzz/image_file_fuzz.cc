// libFuzzer target: the D3DX texture-file decoder (PNG through libpng, JPEG
// through libjpeg) on arbitrary bytes. The input is copied into a buffer of
// exactly its size, so a read past the end stops the run under
// AddressSanitizer; a decode that succeeds must give width x height RGBA
// texels within the GPU's largest side.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "d3dx/texture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0, file_format = 0;
  if (xdk::d3dx::DecodeImage(file.data(), file.size(), rgba, width, height, file_format)) {
    if (width == 0 || height == 0 || width > 8192 || height > 8192) std::abort();
    if (rgba.size() != size_t(width) * height * 4) std::abort();
    if (file_format != 1 && file_format != 3) std::abort();
  }
  return 0;
}
