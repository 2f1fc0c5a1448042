// Guest fixture for the online layer: the engine's memory manager (the kit
// allocates from it), the kit's and the field table's constants, and helpers
// over kit bit buffers.
#pragma once

#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "../support/engine_fixture.h"
#include "kiln/function_registry.h"
#include "netsdk/netsdk.h"
#include "online/online.h"

namespace tavel::test {

// The kit's and the field table's constants as the online tests use them:
// both step limits one value (the owner's rounding then matches the kit's
// reader), the matrix angle range [-pi, pi].
inline constexpr float kOnlineStepLimit = 1048576.0f;
template <typename Fixture>
void SetOnlineConstants(Fixture& f) {
  f.SetTuning("netsdk: ranged float step limit", kOnlineStepLimit);
  f.SetTuning("online: field step limit", kOnlineStepLimit);
  f.SetTuning("online: matrix angle range low", -std::numbers::pi_v<float>);
  f.SetTuning("online: matrix angle range high", std::numbers::pi_v<float>);
}

class OnlineTest : public EngineTest {
 protected:
  static constexpr float kStepLimit = kOnlineStepLimit;

  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    SetOnlineConstants(*this);
  }
  template <typename F>
  friend void SetOnlineConstants(F&);

  uint32_t NewBuffer(bool type_checking) {
    uint32_t b = Alloc(sizeof(NetSdkBitBuffer));
    Call(&NetSdkBitBuffer_Construct, b, uint32_t(type_checking));
    return b;
  }
  NetSdkBitBuffer* Buf(uint32_t b) { return reinterpret_cast<NetSdkBitBuffer*>(base() + b); }

  // The bits written after the buffer's own flag bit, first bit first.
  std::string Bits(uint32_t b) {
    std::string out;
    uint32_t n = Buf(b)->bitCount, data = Buf(b)->data;
    for (uint32_t i = 1; i < n; ++i) out.push_back(((Load<uint8_t>(data + i / 8) >> (i % 8)) & 1) ? '1' : '0');
    return out;
  }

  // A reading buffer over a string of bits (the flag bit first).
  uint32_t ReaderOver(const std::string& bits, bool type_checking) {
    std::string all = std::string(type_checking ? "1" : "0") + bits;
    uint32_t bytes = Alloc(uint32_t(all.size() / 8 + 1));
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == '1') Store<uint8_t>(bytes + uint32_t(i / 8), Load<uint8_t>(bytes + uint32_t(i / 8)) | (1u << (i % 8)));
    uint32_t b = Alloc(sizeof(NetSdkBitBuffer));
    Call(&NetSdkBitBuffer_FromBits, b, bytes, uint32_t(all.size()));
    return b;
  }
  // A reading buffer over what a writing buffer holds.
  uint32_t ReaderOf(uint32_t writer) {
    uint32_t b = Alloc(sizeof(NetSdkBitBuffer));
    Call(&NetSdkBitBuffer_FromBits, b, uint32_t(Buf(writer)->data), uint32_t(Buf(writer)->bitCount));
    return b;
  }

  uint32_t Desc(uint32_t type, uint32_t min = 0, uint32_t max = 0, float precision = 0, float angle = 0,
                uint32_t mode = 1) {
    uint32_t d = Alloc(28);
    Store<uint32_t>(d, type);
    Store<uint32_t>(d + 4, min);
    Store<uint32_t>(d + 8, max);
    Store<float>(d + 12, precision);
    Store<float>(d + 16, angle);
    Store<uint32_t>(d + 20, mode);
    Store<uint8_t>(d + 24, 0x20);
    return d;
  }
  // Puts a double at a function reached by registered name (one that no
  // code of this build registers gets a synthetic address).
  static void DoubleByName(const char* name, PPCFunc* fn) {
    if (uint32_t address = kiln::runtime::GuestAddressOfName(name)) {
      kiln::runtime::SetFunction(address, fn);
    } else {
      kiln::runtime::AssignSyntheticAddress(name, fn);
    }
  }

  // Heaps that answer a request they cannot meet with no block instead of
  // ending the program.
  void HeapsRefuseQuietly() {
    for (uint32_t h : {General(), Small()}) Heap(h)->flags = Heap(h)->flags & ~vel::memory::kHeapFatalWhenExhausted;
  }
  // Heaps with every block taken.
  void ExhaustHeaps() {
    HeapsRefuseQuietly();
    for (uint32_t size = 1u << 20; size >= 16; size /= 2)
      while (vel::memory::Alloc(ctx(), base(), size) != 0) {
      }
  }

  // The image's format of the address texts.
  void SetAddressFormat(const std::string& format) {
    for (size_t i = 0; i <= format.size(); ++i) Store<uint8_t>(0x82069CF4u + uint32_t(i), uint8_t(format.c_str()[i]));
  }
  static uint32_t F(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  }

  // Offsets of a record laid out from (type, size) descriptors; the record
  // size in `size`.
  std::vector<uint32_t> LayOut(uint32_t off, std::initializer_list<std::pair<uint32_t, uint32_t>> fields,
                               uint32_t& size) {
    std::vector<uint32_t> offsets;
    Store<uint32_t>(off, 0);
    for (auto [type, bytes] : fields) {
      uint32_t d = Desc(type, bytes);
      Call(&OLNetField_AlignOffset, off, d);
      offsets.push_back(Load<uint32_t>(off));
      Store<uint32_t>(off, Load<uint32_t>(off) + Call<uint32_t>(&OLNetField_GetSize, d));
    }
    size = Load<uint32_t>(off);
    return offsets;
  }
};

inline uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// The big-endian word at `at` of copied record bytes.
inline uint32_t BeWord(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Bits of a value, least significant first.
inline std::string LsbBits(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(((v >> i) & 1) ? '1' : '0');
  return s;
}

}  // namespace tavel::test
