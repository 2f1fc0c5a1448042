// The object library reader over chunk-4 payloads written by the shared chunk
// writer, read through the engine's memory stream and chunk reader and
// entered through the game-object manager's chunk-loader slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_library_fixture.h"

namespace tavel::test {
namespace {

using namespace objlib_test;

TEST_F(ObjectLibraryTest, EntriesBecomeObjectsOfThePackageWithNamesHandlesLinksFlagsAndDistances) {
  Read(R"(
objentry Skipped 2
objrecord 257 1 1 none none none
end
objend
objentry Door 1
logicpart 1 DoorClass
physicspart 2 0 2.0 0.0
end
chunk 777
u32 1 2 3
end
objrecord 257 1 0xC2100081 Hinge Pin none x=3 y=6 z=9
end
objend
objentry Twin 1
logicpart 2 TwinClass 42.0
physicspart 3 0 0.0 -1.0 7.5
end
objrecord 257 1 0 0 none none
end
chunk 5009
u32 0
end
objend
objentry Twin 1
objrecord 257 1 1 none none none
end
chunk 5020
u32 0
end
objend
)");
  EXPECT_EQ(StreamPos(), size_);  // chunk 4 finished
  std::vector<uint32_t> objects = Objects();
  ASSERT_EQ(objects.size(), 3u);  // the entry of another language is skipped
  uint32_t twin2 = objects[0], twin1 = objects[1], door = objects[2];  // head first: the last read
  EXPECT_EQ(G(door)->registeredName, Crc("Door"));
  EXPECT_EQ(G(door)->nameCrc, Crc("Door"));
  EXPECT_EQ(G(door)->package, kPackageIndex);
  EXPECT_EQ(HandleNamed("Skipped"), 0xFFFFFFFFu);
  EXPECT_EQ(HandleNamed("Door"), G(door)->handle);
  EXPECT_EQ(HandleNamed("Twin"), G(twin2)->handle);  // the second entry of one name wins
  EXPECT_NE(G(twin1)->handle, G(twin2)->handle);
  EXPECT_EQ(float(G(door)->local[3][0]), 3.0f);
  EXPECT_EQ(float(G(door)->local[3][2]), 9.0f);

  // One parent link: the door's; parent CRC 0 means none.
  ASSERT_EQ(uint32_t(P()->linkCount), 1u);
  auto* link = Rec<PAKParentLink>(P()->linkTable);
  EXPECT_EQ(uint32_t(link->child), uint32_t(G(door)->handle));
  EXPECT_EQ(uint32_t(link->parentCrc), Crc("Hinge"));
  EXPECT_EQ(uint32_t(link->parentBoneCrc), Crc("Pin"));

  // Flags: the stored word's bits outside 0x42100080, the constructed bits inside it.
  uint32_t constructed = G(NewObject())->flags;
  EXPECT_EQ(G(door)->flags & 0xBDEFFF7Fu, 0x80000001u);
  EXPECT_EQ(G(door)->flags & 0x42100080u, constructed & 0x42100080u);
  EXPECT_EQ(Args(kActivate), (std::vector<uint32_t>{door, twin2}));
  ASSERT_EQ(rec_.To(kDeactivate).size(), 1u);
  EXPECT_EQ(rec_.To(kDeactivate)[0].r[0], twin1);
  EXPECT_EQ(rec_.To(kDeactivate)[0].r[1], 1u);

  // Distances: 502 version 1 and 503 version 2 take L; the stored ones otherwise.
  ASSERT_EQ(distances_.size(), 3u);
  EXPECT_EQ(distances_[0].object, door);
  EXPECT_EQ(distances_[0].first, gameobj_test::kOff);
  EXPECT_EQ(distances_[0].second, gameobj_test::kOff);
  EXPECT_EQ(distances_[1].object, twin1);
  EXPECT_EQ(distances_[1].first, 42.0f);
  EXPECT_EQ(distances_[1].second, 7.5f);
  EXPECT_EQ(distances_[2].second, gameobj_test::kOff);

  // Logic instance and physics object attached; limits by the > 0 rule.
  ASSERT_NE(uint32_t(G(door)->logicInstance), 0u);
  EXPECT_EQ(uint32_t(I(G(door)->logicInstance)->object), door);
  EXPECT_EQ(uint32_t(G(twin2)->logicInstance), 0u);
  uint32_t phys = G(door)->physics, phys1 = G(twin1)->physics;
  ASSERT_NE(phys, 0u);
  EXPECT_EQ(Load<float>(phys + 0x38C), 2.0f);
  EXPECT_EQ(Load<float>(phys + 0x390), gameobj_test::kOff);
  EXPECT_EQ(Load<float>(phys1 + 0x390), gameobj_test::kOff);  // -1.0 is not above 0
  EXPECT_EQ(rec_.To(kTagPrimitives).size(), 0u);               // no shape list

  // The shared data block and the used resources go to their readers.
  ASSERT_EQ(rec_.To(kSharedRead).size(), 1u);
  EXPECT_EQ(rec_.To(kSharedRead)[0].r[3], twin1 + 0x114);
  ASSERT_EQ(rec_.To(kUsedRead).size(), 1u);
  EXPECT_EQ(rec_.To(kUsedRead)[0].r[0], twin2);

  // After the entries: resources linked, then per object (head first) used
  // resources of the active ones and the logic objects.
  std::vector<std::string> names = rec_.Names();
  auto at = [&](uint32_t tag) { return std::find(names.begin(), names.end(), Tag(tag)) - names.begin(); };
  EXPECT_LT(at(kTagLink), at(kCreateLogic));
  EXPECT_EQ(Args(kCreateLogic), (std::vector<uint32_t>{uint32_t(G(twin1)->logicInstance), uint32_t(G(door)->logicInstance)}));
  EXPECT_EQ(Args(gob::kAddChildAddr), (std::vector<uint32_t>{twin2, door}));
  EXPECT_EQ(Args(gob::kAddChildAddr, 1), (std::vector<uint32_t>{1u, 1u}));
}

TEST_F(ObjectLibraryTest, AnEntryThatMakesNoObjectFreesItsInstanceAndPhysicsObjectAndRegistersNothing) {
  uint32_t in_use = InstancesInUse();
  Read(R"(
objentry Ghost 1
logicpart 1 GhostClass
physicspart 2 0 1.0 1.0
shapelist 1 16
end
chunk 511
chunk 1 1
u32 300
fill 80
end
end
objend
objentry After 1
objrecord 257 1 0 Ghost none none
end
objend
)");
  ASSERT_EQ(Objects().size(), 1u);  // the stream stayed in step for the next entry
  EXPECT_EQ(InstancesInUse(), in_use + 0);
  ASSERT_EQ(rec_.To(0, true).size(), 1u);  // the physics object's deleting destructor
  EXPECT_EQ(rec_.To(0, true)[0].r[1], 1u);
  EXPECT_EQ(HandleNamed("Ghost"), 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(P()->linkCount), 1u);  // only the second entry's link
  EXPECT_TRUE(logs_.Contains("made no object"));
}

struct ShapeCase {
  const char* list;
  uint32_t calls, count;
  bool logged;
};

TEST_F(ObjectLibraryTest, ShapeListsAreBoundedByTheirPayloadAndTheEntryBuffer) {
  const ShapeCase cases[] = {
      {"shapelist 2 2176", 1, 2, false},            // the buffer exactly
      {"shapelist 2 2177", 1, 2, true},             // one byte beyond: skipped
      {"shapelist 1 8 0x20000000", 0, 0, true},     // a count beyond the payload
      {"shapelist 0 0", 0, 0, false},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.list);
    rec_.calls.clear();
    P()->objects = 0;
    size_t logged = logs_.Count("[objlib]");
    Read(std::string("objentry Box 1\nphysicspart 2 0 1.0 1.0\n") + c.list +
         "\nend\nobjrecord 257 1 0 none none none x=3 y=6 z=9\nend\nobjend\n"
         "objentry Next 1\nobjrecord 257 1 0 none none none\nend\nobjend\n");
    ASSERT_EQ(Objects().size(), 2u);
    uint32_t box = Objects()[1];
    auto prim = rec_.To(kTagPrimitives);
    ASSERT_EQ(prim.size(), c.calls);
    EXPECT_EQ(logs_.Count("[objlib]") > logged, c.logged);
    if (c.calls == 0) continue;
    uint32_t phys = G(box)->physics;
    EXPECT_EQ(prim[0].r[0], phys + 0xA8);
    EXPECT_EQ(prim[0].r[1], c.count);
    EXPECT_EQ(prim[0].r[4], c.count);
    EXPECT_EQ(Load<uint32_t>(prim[0].r[3] + 12), 0x5349u);  // the second header, as stored
    EXPECT_EQ(Load<uint8_t>(prim[0].r[2] + 2175), 0xABu);
    EXPECT_EQ(Load<float>(phys + 0xB8), 3.0f);
    EXPECT_EQ(Load<float>(phys + 0xC0), 9.0f);
    EXPECT_EQ(rec_.To(kTagMass).size(), 1u);
  }
}

TEST_F(ObjectLibraryTest, The1025thParentLinkOfAPackageIsRefused) {
  P()->linkTable = Alloc(0x3000);
  P()->linkCount = 1023;
  Read(R"(
objentry A 1
objrecord 257 1 0 Hinge none none
end
objend
objentry B 1
objrecord 257 1 0 Hinge none none
end
objend
)");
  EXPECT_EQ(Objects().size(), 2u);
  EXPECT_EQ(uint32_t(P()->linkCount), 1024u);
  EXPECT_EQ(Load<uint32_t>(P()->linkTable + 12 * 1023), uint32_t(G(Objects()[1])->handle));  // A
  EXPECT_TRUE(logs_.Contains("parent links already"));
}

TEST_F(ObjectLibraryTest, AThreeDObjectGetsItsShadowParametersAndAtMost40RecordItems) {
  rec_.effects[kTag3dNew] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = Alloc(832); };
  rec_.effects[kTag3dConstruct] = [](PPCContext& c, uint8_t* b) {
    vel::guest::Call(&vel_GOGameObj_Construct, c, b, c.r3.u32, c.r4.u32, 258u);
  };
  std::vector<uint8_t> shadow;
  rec_.effects[kTagShadow] = [&](PPCContext& c, uint8_t*) {
    shadow.assign(vel::mem::at<uint8_t>(c.r4.u32), vel::mem::at<uint8_t>(c.r4.u32) + 80);
  };
  std::vector<PAKRecordItem> items;
  rec_.effects[kTagItems] = [&](PPCContext& c, uint8_t*) {
    for (uint32_t i = 0; i < c.r4.u32; ++i) items.push_back(*Rec<PAKRecordItem>(c.r5.u32 + 84 * i));
  };
  std::string script = "objentry Statue 1\nobjrecord 258 17 0 none none none 0x68=0x221 0x78=0x11220000 0x70=none\n";
  script += "recorditem 3 100 2\nrecorditem 2 200 1\nrecorditem 3 300 5\n";
  for (int i = 3; i < 41; ++i) script += "recorditem 3 " + std::to_string(1000 + i) + " 0\n";
  script += "end\nobjend\n";
  Read(script);
  ASSERT_EQ(Objects().size(), 1u);
  uint32_t statue = Objects()[0];
  EXPECT_EQ(Load<uint32_t>(statue), vel::logic::objlib::k3dClass);
  EXPECT_EQ(Load<uint32_t>(statue + 0x17C), statue);

  // No texture: 0x20 and 0x200 cleared, 0x40 and 0x100 set; the two bytes
  // change places; no skeleton: bone 255; an unset fifth float becomes L.
  ASSERT_EQ(shadow.size(), 80u);
  auto* p = reinterpret_cast<PAKShadowParams*>(shadow.data());
  EXPECT_EQ(uint32_t(p->flags), 0x141u);
  EXPECT_EQ(uint32_t(p->bone), 255u);
  EXPECT_EQ(p->byte10, 0x22);
  EXPECT_EQ(p->byte11, 0x11);
  EXPECT_EQ(uint32_t(p->textureData), 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(p->texture), 0u);
  EXPECT_EQ(float(p->floats[4]), gameobj_test::kOff);
  // Clip distance 0.0 is L, and so is the fade distance that follows it.
  EXPECT_EQ(Load<float>(statue + 0x13C), gameobj_test::kOff);
  EXPECT_EQ(Load<float>(statue + 0x138), gameobj_test::kOff);

  ASSERT_EQ(items.size(), 40u);  // the 41st is ignored
  EXPECT_EQ(uint32_t(items[0].w0), 100u);
  EXPECT_EQ(uint32_t(items[0].w1), 101u);
  EXPECT_EQ(uint32_t(items[0].resource), 0xFFFFFFFFu);
  EXPECT_EQ(float(items[0].w2), 0.5f);
  EXPECT_EQ(uint32_t(items[0].boneCount), 2u);
  EXPECT_EQ(float(items[0].vectors[1][2]), 3.0f);
  EXPECT_EQ(float(items[0].vectors[2][0]), 0.0f);  // beyond n: the empty form
  EXPECT_EQ(uint32_t(items[1].w1), 0xFFFFFFFFu);     // before version 3 W1 is not stored
  EXPECT_EQ(uint32_t(items[1].w0), 200u);
  EXPECT_EQ(float(items[1].w2), 0.5f);
  EXPECT_EQ(uint32_t(items[2].boneCount), 4u);  // 5 bones clamped to the 4 entries
  EXPECT_EQ(float(items[2].vectors[3][2]), 5.0f);
  EXPECT_EQ(uint32_t(items[39].w0), 1039u);
  EXPECT_TRUE(logs_.Contains("5 bones"));
}

TEST_F(ObjectLibraryTest, ARecordWithATemplateIsACloneOfItWithTheEntrysNameAndPackage) {
  uint32_t source = NewObject(Crc("Tmpl"));
  Go(source)->classTable = Load<uint32_t>(Recording());
  Go(source)->handle = Call<uint32_t>(&vel_Handle_Alloc, source);
  uint32_t key = Alloc(8);
  Store<uint32_t>(key, Crc("Tmpl"));
  Store<uint32_t>(key + 4, Go(source)->handle);
  Call(&vel_BUHashTable_Insert, kNameTableAddr, key, key + 4);
  uint32_t copy = 0;
  rec_.slot_effects[1] = [&](PPCContext& c, uint8_t*) { c.r3.u64 = copy = NewObject(Crc("Tmpl")); };
  Read(R"(
objentry Copy 1
objrecord 257 1 0 none none Tmpl
end
objend
objentry Lost 1
objrecord 259 1 0 none none Nowhere
end
objend
)");
  ASSERT_EQ(Objects(), std::vector<uint32_t>{copy});  // the emitter's template is missing: no object
  auto clone = rec_.To(1, true);
  ASSERT_EQ(clone.size(), 1u);
  EXPECT_EQ(clone[0].r[0], source);
  EXPECT_EQ(clone[0].r[1], 0u);  // no data block
  EXPECT_EQ(clone[0].r[2], 1u);
  EXPECT_EQ(clone[0].r[3], kPackageIndex);
  EXPECT_EQ(clone[0].r[4], 0u);  // no destination
  EXPECT_EQ(G(copy)->registeredName, Crc("Copy"));
  EXPECT_EQ(G(copy)->package, kPackageIndex);
  EXPECT_NE(G(copy)->handle, 0xFFFFFFFFu);
  EXPECT_NE(G(copy)->handle, G(source)->handle);
  EXPECT_EQ(HandleNamed("Copy"), G(copy)->handle);
  EXPECT_EQ(HandleNamed("Lost"), 0xFFFFFFFFu);
}

TEST_F(ObjectLibraryTest, ASplineRecordTakesItsFieldsAndNodesAndASecond502BlockGoesToTheInstance) {
  // 502 with its optional shared data block.
  std::string script = "objentry Path 1\nchunk 502\nchunk 1 1\nu32 0\nfill 72\nend\nchunk 5009\nu32 0\nend\nend\n";
  script += "objrecord 263 1 0 none none none 0x50=0 0x54=1 0x58=3\n";
  const float nodes[3][3] = {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}};
  for (int k = 0; k < 3; ++k) {
    script += "chunk 2503\nchunk 1\n";
    for (int h = 0; h < 3; ++h) {  // in, position, out: handles at a third of each chord
      float x = nodes[k][0] + (h == 0 ? -1.0f : h == 2 ? 1.0f : 0.0f);
      script += "f32 " + std::to_string(x) + " 0 0\n";
    }
    script += "end\nend\n";
  }
  script += "end\nobjend\n";
  Read(script);
  ASSERT_EQ(Objects().size(), 1u);
  uint32_t s = Objects()[0];
  auto* sp = Rec<GOSpline>(s);
  EXPECT_EQ(G(s)->type, 263u);
  EXPECT_EQ(uint32_t(sp->splineFlags) & 1u, 0u);  // open
  EXPECT_EQ(uint32_t(sp->perSegment), 1u);
  ASSERT_EQ(uint32_t(sp->nodeCount), 3u);
  EXPECT_EQ(Rec<GOSplineNode>(sp->nodes + 2 * sizeof(GOSplineNode))->pos[0], 6.0f);
  EXPECT_EQ(uint32_t(sp->sampleCount), 5u);
  EXPECT_EQ(float(sp->length), 6.0f);
  uint32_t instance = G(s)->logicInstance;
  ASSERT_NE(instance, 0u);
  ASSERT_EQ(rec_.To(kSharedRead).size(), 1u);
  EXPECT_EQ(rec_.To(kSharedRead)[0].r[3], instance + 0x18);
}

TEST_F(ObjectLibraryTest, The3dRecordsBoneWordsAreReadFromVersion18Only) {
  constexpr uint32_t kTagGeometry = 30, kTagBoneFind = 31;
  Name("vel_3dObj_SetGeometryImpl", &RecordRoutine<kTagGeometry>);
  Name("vel_BoneCRCTable_Find", &RecordRoutine<kTagBoneFind>);
  uint32_t geometry = Alloc(16);
  rec_.effects[kTagFindRecord] = [&](PPCContext& c, uint8_t*) { c.r3.u64 = c.r4.u32 == 2 ? geometry : 0; };
  rec_.effects[kTagBoneFind] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 7; };
  rec_.effects[kTag3dNew] = [this](PPCContext& c, uint8_t*) {
    uint32_t o = Alloc(832);
    Store<uint32_t>(o + 0x150, Alloc(0x200));  // its own instance data
    c.r3.u64 = o;
  };
  rec_.effects[kTag3dConstruct] = [](PPCContext& c, uint8_t* b) {
    vel::guest::Call(&vel_GOGameObj_Construct, c, b, c.r3.u32, c.r4.u32, 258u);
  };
  for (uint32_t version : {17u, 18u}) {
    SCOPED_TRACE(version);
    rec_.calls.clear();
    P()->objects = 0;
    Read("objentry Statue 1\nobjrecord 258 " + std::to_string(version) +
         " 0 none none none 0x50=Mesh 0x134=3 0x138=Hand\nend\nobjend\n");
    ASSERT_EQ(Objects().size(), 1u);
    uint32_t o = Objects()[0];
    auto geo = rec_.To(kTagGeometry);
    ASSERT_EQ(geo.size(), 1u);
    EXPECT_EQ(geo[0].r[2], geometry);  // (object, type-3 resource, geometry)
    auto bones = rec_.To(kTagBoneFind);
    if (version == 17) {
      EXPECT_TRUE(bones.empty());  // words +0x134 and +0x138 read as 0
      EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(o + 0x150) + 0x100), 0u);
    } else {
      ASSERT_EQ(bones.size(), 1u);
      EXPECT_EQ(bones[0].r[1], Crc("Hand"));
      EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(o + 0x150) + 0x100), 0x30000007u);
    }
    EXPECT_EQ(Args(logic_test::kResourceRelease), std::vector<uint32_t>{geometry});
  }
}

}  // namespace
}  // namespace tavel::test
