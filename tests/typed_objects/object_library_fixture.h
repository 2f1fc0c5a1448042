// Fixture for the object library reader: the typed-object fixture with the
// object-name table, a scratch stack, a package record and the manager's
// class table, every neighbour the reader reaches by name doubled and
// recorded, and chunk-4 payloads read through the engine's memory stream and
// chunk reader, entered through the manager's chunk-loader slot.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/chunk_stream.h"
#include "files/packages/packages.h"
#include "logic/object_library.h"
#include "resource_types/chunk.h"
#include "typed_fixture.h"

namespace tavel::test {

namespace objlib_test {
// Tags of the by-name neighbours' doubles.
constexpr uint32_t kTagLink = 1, kTagPhysNew = 2, kTagPhysConstruct = 3, kTagPrimitives = 4, kTagMass = 5,
                   kTagItems = 6, kTag3dNew = 7, kTag3dConstruct = 8, kTagShadow = 9, kTagFindRecord = 10,
                   kTagFindHandle = 11;
// Neighbours at their guest addresses.
constexpr uint32_t kActivate = 0x820F0F98u, kDeactivate = 0x820F1048u, kAutoDeact = 0x820F2028u,
                   kCreateLogic = 0x820DACD8u, kSharedRead = 0x820DEB48u, kUsedRead = 0x820F1DE8u,
                   kMaterialGate = 0x820AECD8u;
constexpr uint32_t kMgrClassTable = 0x820686BCu;
constexpr uint32_t kPackageIndex = 3;
namespace gob = vel::logic::gobj;

// zlib's CRC-32 (reflected, polynomial 0xEDB88320), as the package tools name entries.
inline uint32_t Crc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    c ^= ch;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}


class ObjectLibraryTest : public TypedObjectTest {
 protected:
  void SetUp() override {
    TypedObjectTest::SetUp();
    LayOutNameTable();
    StartUp(vel::logic::pools::kLight, 2, 1);
    StartUp(vel::logic::pools::kCamera, 2, 1);
    auto* t = Rec<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(4096);
    t->scratchCapacity = 4096;
    t->scratchUsed = 0;
    t->scratchNotOwned = 1;
    package_ = Alloc(sizeof(PKPackage));
    P()->languageMask = 1;
    P()->index = kPackageIndex;
    Store<uint32_t>(gob::kManager, kMgrClassTable);
    Recording();  // lays out the recording class table the physics objects use
    Name("vel_PKPackage_LinkResources", &RecordRoutine<kTagLink>);
    Name("vel_PSObject_New", &RecordRoutine<kTagPhysNew>);
    Name("vel_PSObject_ConstructFull", &RecordRoutine<kTagPhysConstruct>);
    Name("vel_PSObject_InstanciatePrimitives", &RecordRoutine<kTagPrimitives>);
    Name("vel_PSBody_InitMassProperties", &RecordRoutine<kTagMass>);
    Name("vel_3dObj_ApplyRecordItems", &RecordRoutine<kTagItems>);
    Name("vel_3dObj_New", &RecordRoutine<kTag3dNew>);
    Name("vel_3dObj_Construct", &RecordRoutine<kTag3dConstruct>);
    Name("vel_3dObj_SetShadowParams", &RecordRoutine<kTagShadow>);
    Name("vel_RZResourceMgrBC_FindRecord", &RecordRoutine<kTagFindRecord>);
    Name("vel_RZResourceMgrBC_FindHandleByTypeCRC", &RecordRoutine<kTagFindHandle>);
    DoubleAll<kActivate, kDeactivate, kAutoDeact, kCreateLogic, kSharedRead, kUsedRead, kMaterialGate>();
    rec_.effects[kTagFindRecord] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };
    rec_.effects[kTagFindHandle] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0xFFFFFFFFu; };
    rec_.effects[kTagPhysNew] = [this](PPCContext& c, uint8_t*) {
      uint32_t p = Alloc(0x400);
      Store<uint32_t>(p, recording_table_);
      c.r3.u64 = p;
    };
    // The distances are read while the caller's pair is alive.
    rec_.effects[kAutoDeact] = [this](PPCContext& c, uint8_t*) {
      distances_.push_back({c.r3.u32, Load<float>(c.r4.u32), Load<float>(c.r4.u32 + 4)});
    };
  }
  static void Name(const char* name, PPCFunc* fn) {
    Synthetic(name, fn);
    kiln::runtime::SetFunction(kiln::runtime::GuestAddressOfName(name), fn);
  }
  static std::string Tag(uint32_t target) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", target);
    return text;
  }

  PKPackage* P() { return Rec<PKPackage>(package_); }

  // Writes `entries` inside chunk 4 (after its first u32 sub-chunk) and reads
  // it through the manager's class slot 1, as the package's contents walk does.
  void Read(const std::string& entries) {
    std::vector<uint8_t> bytes = WriteChunks("chunk 4\nchunk 0\nu32 7\nend\n" + entries + "end\n");
    ASSERT_FALSE(bytes.empty());
    ReadBytes(bytes);
  }
  // Reads chunk 4 (header included) from `bytes`.
  void ReadBytes(const std::vector<uint8_t>& bytes) {
    // The buffers are kept from read to read (test memory is never given back).
    if (bytes.size() > data_capacity_) {
      data_capacity_ = std::max<uint32_t>(static_cast<uint32_t>(bytes.size()), 0x1000);
      data_ = Alloc(data_capacity_);
    }
    if (stream_ == 0) stream_ = Alloc(sizeof(BUMemStream)), reader_ = Alloc(sizeof(LDChunk));
    std::memcpy(vel::mem::at<uint8_t>(data_), bytes.data(), bytes.size());
    std::memset(vel::mem::at<uint8_t>(stream_), 0, sizeof(BUMemStream));
    std::memset(vel::mem::at<uint8_t>(reader_), 0, sizeof(LDChunk));
    size_ = static_cast<uint32_t>(bytes.size());
    LayoutMemStream(stream_, data_, size_);
    if (Call<uint32_t>(&vel_LDChunk_Read, reader_, stream_) != 1u) return;
    vel::guest::CallVirtual(ctx(), base(), gob::kManager, 1, reader_, stream_, package_);
  }
  uint32_t StreamPos() { return Rec<BUStream>(stream_)->pos; }
  std::vector<uint32_t> Objects() {
    std::vector<uint32_t> out;
    for (uint32_t o = P()->objects; o != 0; o = G(o)->next) out.push_back(o);
    return out;
  }
  uint32_t HandleNamed(const std::string& name) {
    return Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 264u, Crc(name), 0u);
  }
  uint32_t InstancesInUse() { return Load<uint32_t>(vel::logic::pools::kInstance.descriptor + 0x30); }

  struct Distances {
    uint32_t object;
    float first, second;
  };
  std::vector<Distances> distances_;
  uint32_t package_ = 0, stream_ = 0, reader_ = 0, data_ = 0, data_capacity_ = 0, size_ = 0;
};

}  // namespace objlib_test
}  // namespace tavel::test
