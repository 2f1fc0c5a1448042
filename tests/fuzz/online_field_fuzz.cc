// libFuzzer target: peer bytes through the kit bit buffer's reads and
// through the network field reader, with the descriptor taken from the
// input. Guard bytes around the destination record catch any write outside
// it; the reads must never pass the end of the data.
#include <cstdlib>
#include <cstring>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "netsdk/netsdk.h"
#include "online/online.h"

namespace {

constexpr uint32_t kFieldGuard = 32;
constexpr uint32_t kFieldRecord = 64;

tavel::fuzz::Environment& FieldEnv() {
  static auto* env = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    return e;
  }();
  return *env;
}

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& env = FieldEnv();
  static uint32_t desc = env.Alloc(28);
  static uint32_t record = env.Alloc(kFieldRecord + 2 * kFieldGuard);
  static uint32_t buffer = env.Alloc(sizeof(NetSdkBitBuffer));
  static uint32_t bytes = env.Alloc(0x10000);
  static uint32_t out = env.Alloc(8);
  if (size < 18 || size > 0x10000 + 18) return 0;
  // Descriptor: type, min, max, precision, angle precision; text and block
  // sizes kept within the record.
  const uint32_t type = data[0] % 21;
  uint32_t min = Word(data + 1), max = Word(data + 5);
  if (type == 13 || type == 14) min %= kFieldRecord + 1;
  env.Store<uint32_t>(desc, type);
  env.Store<uint32_t>(desc + 4, min);
  env.Store<uint32_t>(desc + 8, max);
  env.Store<uint32_t>(desc + 12, Word(data + 9));
  env.Store<uint32_t>(desc + 16, Word(data + 13));
  env.Store<uint32_t>(desc + 20, 1);
  const uint8_t mode = data[17];
  data += 18, size -= 18;
  for (uint32_t i = 0; i < kFieldRecord + 2 * kFieldGuard; ++i) env.Store<uint8_t>(record + i, 0xA5);
  env.StoreBytes(bytes, data, size);
  const uint32_t bits = uint32_t(size) * 8 - (mode & 7);
  env.Run(&NetSdkBitBuffer_FromBits, buffer, bytes, size == 0 ? 0u : bits);
  const uint32_t dest = record + kFieldGuard;
  if (mode & 0x80) {
    // The bit buffer's own reads, in an order chosen by the input.
    for (int i = 0; i < 64 && !env.Load<uint8_t>(buffer + 32); ++i) {
      switch ((mode + i) % 9) {
        case 0: env.Run<bool>(&NetSdkBitBuffer_readBool, buffer, out); break;
        case 1: env.Run<bool>(&NetSdkBitBuffer_readUInt8, buffer, out); break;
        case 2: env.Run<bool>(&NetSdkBitBuffer_readUInt32, buffer, out); break;
        case 3: env.Run<bool>(&NetSdkBitBuffer_readRangedInt32, buffer, out, int32_t(min), int32_t(max)); break;
        case 4: env.Run<bool>(&NetSdkBitBuffer_readRangedUInt32, buffer, out, min, max, 1u); break;
        case 5: {
          float lo, hi;
          std::memcpy(&lo, &min, 4), std::memcpy(&hi, &max, 4);
          env.Run<bool>(&NetSdkBitBuffer_readRangedFloat32, buffer, out, lo, hi, 0.01f);
          break;
        }
        case 6: {
          uint32_t length = dest + kFieldRecord - 4;  // scratch length word inside the record
          env.Store<uint32_t>(length, 16);
          env.Run<bool>(&NetSdkBitBuffer_readBlob, buffer, dest, length);
          break;
        }
        case 7: env.Run<bool>(&NetSdkBitBuffer_readString, buffer, dest, 16u, out); break;
        default: env.Run<bool>(&NetSdkBitBuffer_readBits, buffer, dest, uint32_t(i * 7 % 65)); break;
      }
    }
  } else {
    env.Run(&OLNetField_Read, dest, desc, buffer);
  }
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), buffer));
  if (b->readPos > b->bitCount) std::abort();
  for (uint32_t i = 0; i < kFieldGuard; ++i) {
    if (env.Load<uint8_t>(record + i) != 0xA5 || env.Load<uint8_t>(dest + kFieldRecord + i) != 0xA5) std::abort();
  }
  env.Run(&NetSdkBitBuffer_Destruct, buffer);
  return 0;
}
