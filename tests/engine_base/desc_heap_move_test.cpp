// Moves of the descriptor heap: compaction over frames, the owner's consent,
// cancels, the state machine's steps, and the worker thread.
#include <chrono>
#include <thread>
#include <vector>

#include "desc_heap_fixture.h"
#include "kiln/function_registry.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace vel::memory;

// The test's owner record: class table, the answer to "may it move", how
// often it was asked, how often told of a move, and the last old address.
struct Owner {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> answer;
  vel::be<uint32_t> asked;
  vel::be<uint32_t> moved;
  vel::be<uint32_t> oldAddress;
  vel::be<uint32_t> newAddress;
};

void OwnerMayMove(PPCContext& ctx, uint8_t* base) {
  auto* owner = vel::base::Rec<Owner>(base, ctx.r3.u32);
  owner->asked = owner->asked + 1;
  ctx.r3.u64 = owner->answer;
}

void OwnerMoved(PPCContext& ctx, uint8_t* base) {
  auto* owner = vel::base::Rec<Owner>(base, ctx.r3.u32);
  owner->moved = owner->moved + 1;
  owner->oldAddress = ctx.r5.u32;
  owner->newAddress = vel::base::Load32(base, ctx.r4.u32 + offsetof(MMBlockDesc, address));
}

class DescHeapMoveTest : public DescHeapTest {
 protected:
  void SetUp() override {
    DescHeapTest::SetUp();
    owner_table_ = Alloc(16);
    Store<uint32_t>(owner_table_ + 4, kiln::runtime::AssignSyntheticAddress("test owner may move", &OwnerMayMove));
    Store<uint32_t>(owner_table_ + 8, kiln::runtime::AssignSyntheticAddress("test owner moved", &OwnerMoved));
  }

  uint32_t NewOwner(uint32_t answer) {
    uint32_t o = Alloc(sizeof(Owner));
    O(o)->classTable = owner_table_;
    O(o)->answer = answer;
    return o;
  }
  Owner* O(uint32_t o) { return vel::base::Rec<Owner>(base(), o); }
  // A block owned by a new owner that answers `answer`, filled with a pattern.
  uint32_t Block(uint32_t h, uint32_t n, uint32_t answer, uint32_t align = 16, uint32_t offset = 0) {
    uint32_t d = Request(h, n, align, offset, NewOwner(answer));
    Fill(d);
    return d;
  }
  uint32_t OwnerOf(uint32_t d) { return D(d)->request; }

  static uint8_t Pattern(uint32_t seed, uint32_t i) { return static_cast<uint8_t>(seed * 131u + i * 7u + (i >> 8)); }
  void Fill(uint32_t d) {
    uint8_t* p = vel::base::Rec<uint8_t>(base(), D(d)->address);
    for (uint32_t i = 0; i < D(d)->size; ++i) p[i] = Pattern(d, i);
  }
  // The block's bytes, wherever it lives now, are the pattern it was filled with.
  bool Intact(uint32_t d) {
    uint8_t* p = vel::base::Rec<uint8_t>(base(), D(d)->address);
    for (uint32_t i = 0; i < D(d)->size; ++i) {
      if (p[i] != Pattern(d, i)) return false;
    }
    return true;
  }

  void GiveEvent(uint32_t h) { H(h)->moveEvent = Call<uint32_t>(&xdk::CreateEventA, 0u, 0u, 0u, 0u); }
  bool Signalled(uint32_t h) {
    return Call<uint32_t>(&xdk::WaitForSingleObject, uint32_t(H(h)->moveEvent), 0u) == 0;
  }
  void Frame(uint32_t h) { Call(&vel_MMDescHeap_FrameService, h); }
  // A frame, with the worker's copy run at once when one was handed over.
  void FrameAndCopy(uint32_t h) {
    Frame(h);
    if (H(h)->moveState == kMoveCopying) Call<uint32_t>(&vel_MMDescHeap_CopyMove, h);
  }
  uint32_t Region(uint32_t h) { return H(h)->heap.regionStart; }

  // A hole of `hole` bytes at the region's start with one movable block of
  // `n` bytes right after it, the rest of the region free.
  uint32_t HoleThenBlock(uint32_t h, uint32_t hole, uint32_t n, uint32_t answer = 16) {
    uint32_t filler = Request(h, hole, 4);
    uint32_t d = Block(h, n, answer, 4);
    Release(h, filler);
    return d;
  }

  uint32_t owner_table_ = 0;
};

// A fragmented heap compacts over frames: each block moves down into the
// lowest free extent below it that holds it, keeping its address modulo the
// alignment its owner gives, and every payload arrives intact.
TEST_F(DescHeapMoveTest, FragmentedHeapCompactsOverFrames) {
  uint32_t h = NewHeap(0x4000);
  GiveEvent(h);
  uint32_t r = Region(h);
  uint32_t a = Block(h, 0x100, 16);
  uint32_t hole1 = Request(h, 0x200);
  uint32_t c = Block(h, 0x100, 16);
  uint32_t hole2 = Request(h, 0x300);
  uint32_t e = Block(h, 0xF4, 16);
  uint32_t f = Block(h, 0x200, 16);
  ASSERT_EQ(D(e)->address, r + 0x700);
  ASSERT_EQ(D(f)->address, r + 0x800);  // a 12-byte gap stays free in front of it
  Release(h, hole1);
  Release(h, hole2);

  for (int frame = 0; frame < 100; ++frame) FrameAndCopy(h);

  // Worked by hand: C into the first hole, then E, then F (16-aligned, after
  // a 12-byte gap behind E's 0xF4 bytes); the rest is one free extent.
  EXPECT_EQ(D(a)->address, r);
  EXPECT_EQ(D(c)->address, r + 0x100);
  EXPECT_EQ(D(e)->address, r + 0x200);
  EXPECT_EQ(D(f)->address, r + 0x300);
  for (uint32_t d : {a, c, e, f}) EXPECT_TRUE(Intact(d)) << std::hex << d;
  auto chain = Verify(h);
  ASSERT_EQ(chain.size(), 6u);
  EXPECT_EQ(D(chain[3])->flags & kUsed, 0u);
  EXPECT_EQ(D(chain[3])->size, 12u);
  EXPECT_EQ(D(chain[5])->address, r + 0x500);
  EXPECT_EQ(D(chain[5])->size, 0x4000u - 0x500);
  EXPECT_EQ(H(h)->heap.used, 0x500u);
  // Each owner was told once, with the old address.
  EXPECT_EQ(O(OwnerOf(a))->moved, 0u);
  EXPECT_EQ(O(OwnerOf(c))->oldAddress, r + 0x300);
  EXPECT_EQ(O(OwnerOf(e))->oldAddress, r + 0x700);
  EXPECT_EQ(O(OwnerOf(f))->oldAddress, r + 0x800);
  for (uint32_t d : {c, e, f}) {
    EXPECT_EQ(O(OwnerOf(d))->moved, 1u);
    EXPECT_EQ(O(OwnerOf(d))->newAddress, D(d)->address);
  }
  EXPECT_EQ(H(h)->moveState, kMoveIdle);
  EXPECT_EQ(H(h)->moveSource, 0u);
}

// Each state, and what moves it on, one step per frame.
TEST_F(DescHeapMoveTest, StateStepsAndWhatMovesThemOn) {
  uint32_t h = NewHeap(0x1000);
  uint32_t r = Region(h);
  uint32_t m = HoleThenBlock(h, 0x80, 0x80);
  Owner* owner = O(OwnerOf(m));

  // Without a worker's event nothing is planned and no owner is asked.
  Frame(h);
  EXPECT_EQ(H(h)->moveState, kMoveIdle);
  EXPECT_EQ(owner->asked, 0u);

  GiveEvent(h);
  Frame(h);  // 0 -> 1: planned, the owner agreed; nothing reserved yet
  EXPECT_EQ(H(h)->moveState, kMovePlanned);
  EXPECT_EQ(H(h)->moveSource, m);
  EXPECT_EQ(H(h)->moveSize, 0x80u);
  EXPECT_EQ(H(h)->moveAlign, 16u);
  EXPECT_EQ(H(h)->moveTarget, 0u);
  EXPECT_EQ(owner->asked, 1u);
  EXPECT_EQ(H(h)->heap.used, 0x80u);

  Frame(h);  // 1 -> 2: the target is reserved at the hole, the settle countdown starts
  uint32_t target = H(h)->moveTarget;
  ASSERT_NE(target, 0u);
  EXPECT_EQ(D(target)->address, r);
  EXPECT_EQ(D(target)->flags & kUsed, kUsed);
  EXPECT_EQ(D(target)->request, 0u);
  EXPECT_EQ(H(h)->moveState, kMoveSettling);
  EXPECT_EQ(H(h)->moveCountdown, kMoveSettleFrames);
  EXPECT_EQ(H(h)->heap.used, 0x100u);  // the block is held twice during the move
  Verify(h);

  Frame(h);  // still settling
  EXPECT_EQ(H(h)->moveState, kMoveSettling);
  EXPECT_EQ(H(h)->moveCountdown, 1u);
  EXPECT_FALSE(Signalled(h));
  Frame(h);  // 2 -> 3: the copy is handed to the worker through the event
  EXPECT_EQ(H(h)->moveState, kMoveCopying);
  EXPECT_EQ(H(h)->moveFlags, kMoveBusy);
  EXPECT_EQ(H(h)->moveFrom, r + 0x80);
  EXPECT_EQ(H(h)->moveTo, r);
  EXPECT_TRUE(Signalled(h));
  EXPECT_FALSE(Signalled(h));  // one signal per move (the event resets itself)

  Frame(h);  // frames do not move a copy on: only the worker does
  Frame(h);
  EXPECT_EQ(H(h)->moveState, kMoveCopying);
  EXPECT_EQ(D(m)->address, r + 0x80);

  EXPECT_EQ(Call<uint32_t>(&vel_MMDescHeap_CopyMove, h), 1u);  // 3 -> 4
  EXPECT_EQ(H(h)->moveState, kMoveCopied);
  EXPECT_EQ(H(h)->moveFlags, 0u);
  EXPECT_EQ(H(h)->moveCopied, 0x80u);
  EXPECT_EQ(Call<uint32_t>(&vel_MMDescHeap_CopyMove, h), 0u);  // nothing more to copy
  EXPECT_EQ(owner->moved, 0u);

  Frame(h);  // 4 -> 0: the owner's descriptor takes the new place, the old one is freed
  EXPECT_EQ(H(h)->moveState, kMoveIdle);
  EXPECT_EQ(D(m)->address, r);
  EXPECT_TRUE(Intact(m));
  EXPECT_EQ(owner->moved, 1u);
  EXPECT_EQ(owner->oldAddress, r + 0x80);
  EXPECT_EQ(H(h)->heap.used, 0x80u);
  EXPECT_EQ(H(h)->moveTarget, 0u);
  EXPECT_EQ(H(h)->moveCountdown, 0u);  // the next plan comes in the next frame
  EXPECT_EQ(Verify(h).size(), 2u);

  Frame(h);  // nothing to move: pause
  EXPECT_EQ(H(h)->moveCountdown, kMoveIdleFrames);
  EXPECT_EQ(owner->asked, 1u);  // a block with no room below is not put to its owner

  // Something to move turns up during the pause: planned only once it ran out.
  uint32_t filler = Request(h, 0x40);
  uint32_t n2 = Block(h, 0x40, 16);
  Release(h, filler);
  for (uint32_t i = 1; i <= kMoveIdleFrames; ++i) {
    Frame(h);
    EXPECT_EQ(H(h)->moveCountdown, kMoveIdleFrames - i);
  }
  EXPECT_EQ(H(h)->moveState, kMoveIdle);
  EXPECT_EQ(O(OwnerOf(n2))->asked, 0u);
  Frame(h);
  EXPECT_EQ(H(h)->moveState, kMovePlanned);
  EXPECT_EQ(H(h)->moveSource, n2);
}

// An owner that refuses keeps its block where it is; the plan goes on to the
// next block (past a hole too small for it, to the one further down that
// fits), and the refusing owner is asked again at later plans.
TEST_F(DescHeapMoveTest, RefusedMoveIsSkipped) {
  uint32_t h = NewHeap(0x1000);
  GiveEvent(h);
  uint32_t r = Region(h);
  uint32_t filler = Request(h, 0x100);
  uint32_t stay = Block(h, 0x80, 0);
  uint32_t small_hole = Request(h, 0x10);  // a hole too small, nearer than the one that fits
  uint32_t go = Block(h, 0x80, 16);
  Release(h, filler);
  Release(h, small_hole);

  Frame(h);
  EXPECT_EQ(H(h)->moveSource, go);
  EXPECT_EQ(O(OwnerOf(stay))->asked, 1u);
  for (int frame = 0; frame < 10; ++frame) FrameAndCopy(h);
  EXPECT_EQ(D(go)->address, r);
  EXPECT_EQ(D(stay)->address, r + 0x100);
  EXPECT_TRUE(Intact(stay));
  EXPECT_TRUE(Intact(go));
  EXPECT_EQ(O(OwnerOf(stay))->moved, 0u);
  EXPECT_EQ(O(OwnerOf(stay))->asked, 2u);  // asked again once room below it opened up, refused again
  EXPECT_EQ(H(h)->moveState, kMoveIdle);
  EXPECT_EQ(H(h)->moveCountdown, kMoveIdleFrames - 5);  // the pause began 5 frames ago
  Verify(h);
}

// A cancel in any state of a move leaves the source as it was and frees the
// target; during the copy the target is freed only once the worker stops.
TEST_F(DescHeapMoveTest, CancelInEveryStateLeavesSourceAndFreesTarget) {
  for (uint32_t state : {kMovePlanned, kMoveSettling, kMoveCopying, kMoveCopied}) {
    SCOPED_TRACE(state);
    uint32_t h = NewHeap(0x1000);
    GiveEvent(h);
    uint32_t r = Region(h);
    uint32_t m = HoleThenBlock(h, 0x80, 0x80);
    std::memset(vel::base::Rec<uint8_t>(base(), r), 0xAB, 0x80);  // the hole, where the target goes
    uint32_t used = H(h)->heap.used;
    uint32_t items = Pool()->usedCount;
    while (H(h)->moveState != state) {
      Frame(h);
      if (state == kMoveCopied && H(h)->moveState == kMoveCopying) Call<uint32_t>(&vel_MMDescHeap_CopyMove, h);
    }
    uint32_t other = Verify(h).back();
    EXPECT_EQ(Call<uint32_t>(&vel_MMDescHeap_CancelMove, h, other), 0u);  // not the moving block
    EXPECT_EQ(H(h)->moveState, state);

    EXPECT_EQ(Call<uint32_t>(&vel_MMDescHeap_CancelMove, h, m), 1u);
    if (state == kMoveCopying) {
      EXPECT_EQ(H(h)->moveState, kMoveCopying);
      EXPECT_EQ(H(h)->moveFlags, kMoveBusy | kMoveCancelled);
      EXPECT_NE(H(h)->moveTarget, 0u);  // the worker may be writing it
      EXPECT_EQ(Call<uint32_t>(&vel_MMDescHeap_CopyMove, h), 1u);
      EXPECT_EQ(vel::base::Rec<uint8_t>(base(), r)[0x7F], 0xAB);  // a cancelled copy is not made
    }
    EXPECT_EQ(H(h)->moveState, kMoveIdle);
    EXPECT_EQ(H(h)->moveFlags, 0u);
    EXPECT_EQ(H(h)->moveSource, 0u);
    EXPECT_EQ(H(h)->moveTarget, 0u);
    EXPECT_EQ(H(h)->moveCountdown, kMoveIdleFrames);
    EXPECT_EQ(D(m)->address, r + 0x80);
    EXPECT_TRUE(Intact(m));
    EXPECT_EQ(O(OwnerOf(m))->moved, 0u);
    EXPECT_EQ(H(h)->heap.used, used);
    EXPECT_EQ(Pool()->usedCount, items);
    auto chain = Verify(h);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(D(chain[0])->size, 0x80u);  // the hole is whole again
    EXPECT_EQ(Call<uint32_t>(&vel_MMDescHeap_CancelMove, h, m), 0u);  // nothing left to cancel
  }
}

// Freeing a block that is being moved cancels its move first.
TEST_F(DescHeapMoveTest, FreeingTheMovingBlockCancelsItsMove) {
  uint32_t h = NewHeap(0x1000);
  GiveEvent(h);
  uint32_t m = HoleThenBlock(h, 0x80, 0x80);
  Frame(h);
  Frame(h);
  ASSERT_EQ(H(h)->moveState, kMoveSettling);
  Release(h, m);
  EXPECT_EQ(H(h)->moveState, kMoveIdle);
  EXPECT_EQ(H(h)->moveTarget, 0u);
  EXPECT_EQ(H(h)->heap.used, 0u);
  EXPECT_EQ(Verify(h).size(), 1u);
}

// A planned move whose room was taken before its target was reserved, and a
// settled move whose worker was stopped, are dropped: the block stays and the
// heap pauses.
TEST_F(DescHeapMoveTest, MoveWithoutRoomOrWorkerIsDropped) {
  for (bool stop_worker : {false, true}) {
    SCOPED_TRACE(stop_worker);
    uint32_t h = NewHeap(0x1000);
    GiveEvent(h);
    uint32_t m = HoleThenBlock(h, 0x80, 0x80);
    uint32_t used = H(h)->heap.used;
    Frame(h);
    ASSERT_EQ(H(h)->moveState, kMovePlanned);
    uint32_t taker = 0;
    if (stop_worker) {
      for (uint32_t i = 0; i < 2; ++i) Frame(h);  // up to the last settling frame
      ASSERT_EQ(H(h)->moveState, kMoveSettling);
      ASSERT_EQ(H(h)->moveCountdown, 1u);
      used = H(h)->heap.used;
      Call(&xdk::CloseHandle, uint32_t(H(h)->moveEvent));
      H(h)->moveEvent = 0;
    } else {
      taker = Request(h, 0x7C, 4);  // the hole, but for 4 bytes
      used = H(h)->heap.used;
    }
    Frame(h);
    EXPECT_EQ(H(h)->moveState, kMoveIdle);
    EXPECT_EQ(H(h)->moveTarget, 0u);
    EXPECT_EQ(H(h)->moveCountdown, kMoveIdleFrames);
    EXPECT_EQ(D(m)->address, Region(h) + 0x80);
    EXPECT_TRUE(Intact(m));
    EXPECT_EQ(H(h)->heap.used, stop_worker ? used - 0x80 : used);  // a reserved target is freed
    if (taker) {
      EXPECT_EQ(D(taker)->address, Region(h));
    }
    Verify(h);
  }
}

// Where the target may go: the lowest free extent below the block that holds
// it at the block's address modulo the alignment; a byte short is no fit.
TEST_F(DescHeapMoveTest, MoveSpaceBounds) {
  struct Case {
    uint32_t hole, n, ask, fits;
  };
  const Case cases[] = {
      {0x80, 0x80, 16, 1},  // exactly the hole
      {0x80, 0x81, 16, 0},  // a byte more
      {0x7C, 0x70, 16, 1},  // at 0x7C modulo 16 the block starts 12 bytes in: exactly 0x7C
      {0x7C, 0x71, 16, 0},
      {0x7C, 0x71, 4, 1},   // modulo 4 it starts at the hole's start
      {0x84, 0x80, 16, 1},  // at 0x84 modulo 16: 4 bytes in, exactly 0x84
      {0x84, 0x81, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hole << " " << c.n << " " << c.ask);
    uint32_t h = NewHeap(0x1000);
    uint32_t d = HoleThenBlock(h, c.hole, c.n, 0);
    uint32_t free = Call<uint32_t>(&vel_MMDescHeap_FindMoveSpace, h, d, c.ask);
    EXPECT_EQ(free != 0, c.fits != 0);
    if (free) {
      EXPECT_EQ(D(free)->address, Region(h));
    }
  }
}

// The owner's answer is the alignment the block keeps (its lowest set bit):
// a block placed with an alignment offset keeps it when it moves.
TEST_F(DescHeapMoveTest, MovedBlockKeepsTheOwnersAlignment) {
  uint32_t h = NewHeap(0x1000);
  GiveEvent(h);
  uint32_t r = Region(h);
  uint32_t filler = Request(h, 0x100);
  uint32_t d = Block(h, 0x40, 64 + 128, 64, 16);  // lowest bit of the answer: 64
  ASSERT_EQ((D(d)->address + 16) % 64, 0u);
  Release(h, filler);
  for (int frame = 0; frame < 6; ++frame) FrameAndCopy(h);
  EXPECT_EQ(H(h)->moveAlign, 0u);
  EXPECT_EQ(D(d)->address, r + 48);
  EXPECT_TRUE(Intact(d));
}

// The real worker: an engine thread waiting on the heap's event copies while
// the engine's per-frame service (the heap in the manager's table) runs the
// frames; a block larger than one copy slice arrives whole.
TEST_F(DescHeapMoveTest, WorkerThreadCompactsThroughTheEngineFrameService) {
  uint32_t h = NewHeap(0x80000);
  uint32_t r = Region(h);
  uint32_t worker = Alloc(sizeof(BUThreadImp));
  StartMoveWorker(ctx(), base(), h, worker);
  Mgr()->heapTable[2] = h;

  uint32_t hole1 = Request(h, 0x20000);
  uint32_t big = Block(h, kMoveSlice + 0x8000, 16);
  uint32_t hole2 = Request(h, 0x100);
  uint32_t small = Block(h, 0x100, 16);
  Release(h, hole1);
  Release(h, hole2);

  auto state = [&] {
    vel::base::Lock(ctx(), base(), h + offsetof(MMHeap, lock));
    uint32_t s = H(h)->moveState;
    vel::base::Unlock(ctx(), base(), h + offsetof(MMHeap, lock));
    return s;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (O(OwnerOf(small))->moved == 0 && std::chrono::steady_clock::now() < deadline) {
    Call(&vel_Engine_WaitLogicThreads);
    if (state() == kMoveCopying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(state(), kMoveIdle);
  StopMoveWorker(ctx(), base(), h, worker);
  EXPECT_EQ(H(h)->moveEvent, 0u);
  EXPECT_EQ(Load<uint32_t>(worker + offsetof(BUThreadImp, handle)), 0u);

  EXPECT_EQ(D(big)->address, r);
  EXPECT_EQ(D(small)->address, r + kMoveSlice + 0x8000);
  EXPECT_TRUE(Intact(big));
  EXPECT_TRUE(Intact(small));
  EXPECT_EQ(Verify(h).size(), 3u);
}

}  // namespace
}  // namespace tavel::test
