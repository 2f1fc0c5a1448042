// libFuzzer target: the SPIR-V stream decoder on arbitrary bytes. Every read
// must stay inside the input (the fuzz build has AddressSanitizer), the size
// read first must bound the output, and whatever decodes must re-encode to a
// stream that decodes to the same words.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpu/shaders/smolv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel::gpu;
  std::vector<uint8_t> in(data, data + size);  // exact-size copy so ASan sees overruns
  uint32_t n = SmolvDecodedSize(in.data(), in.size());
  if (n == 0) return 0;
  if (n > kSmolvMaxDecoded || n > 20 + 4 * size) std::abort();
  std::vector<uint8_t> out(n);
  if (!SmolvDecode(in.data(), in.size(), out.data(), out.size())) return 0;
  std::vector<uint32_t> words(n / 4);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = uint32_t(out[4 * i]) | uint32_t(out[4 * i + 1]) << 8 | uint32_t(out[4 * i + 2]) << 16 |
               uint32_t(out[4 * i + 3]) << 24;
  std::vector<uint8_t> again = SmolvEncode(words);
  std::vector<uint8_t> back(n);
  if (!SmolvDecode(again.data(), again.size(), back.data(), back.size()) || back != out) std::abort();
  return 0;
}
