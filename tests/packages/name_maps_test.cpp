// The package name maps: insert-or-replace, shared buckets, removal of one
// package's entries, clearing, and the key comparator.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kiln/system/xthread.h"
#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

class NameMapTest : public PackageTest {
 protected:
  void Add(uint32_t key, uint32_t value) {
    uint32_t k = Alloc(8);
    Store<uint32_t>(k, key);
    Store<uint32_t>(k + 4, value);
    Call(&vel_PKPackageMgrBC_AddEntityName, pk::kEntityNameMap, k, k + 4);
  }
  // {key, value} of the bucket's nodes in list order.
  std::vector<std::pair<uint32_t, uint32_t>> Bucket(uint32_t key) {
    uint32_t bucket = M()->nameBuckets + 20 * (key % 109);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t n = Load<uint32_t>(bucket + 4); n != bucket; n = Load<uint32_t>(n + 4)) {
      out.emplace_back(Load<uint32_t>(n + 8), Load<uint32_t>(n + 12));
    }
    return out;
  }
};

TEST_F(NameMapTest, InsertReplacesAndKeysAMultipleOf109ApartShareABucket) {
  Add(5, 0x00070001u);
  Add(5 + 109, 0x00080002u);
  Add(5 + 218, 0x00070003u);
  Add(5, 0x00090004u);  // replaced in place
  EXPECT_EQ(M()->nameCount, 3u);
  using V = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Bucket(5), (V{{5, 0x00090004u}, {114, 0x00080002u}, {223, 0x00070003u}}));
  // Removing package 7 leaves the others of the bucket, in order.
  Add(6, 0x00070005u);
  Call(&vel_PKPackage_PurgeNameMap, pk::kEntityNameMap, 7u);
  EXPECT_EQ(Bucket(5), (V{{5, 0x00090004u}, {114, 0x00080002u}}));
  EXPECT_TRUE(Bucket(6).empty());
  EXPECT_EQ(M()->nameCount, 2u);
  Call(&vel_PKPackageMgrBC_ClearEntityNames, pk::kEntityNameMap);
  EXPECT_TRUE(Bucket(5).empty());
  EXPECT_EQ(M()->nameCount, 0u);
  // The freed nodes serve new inserts.
  Add(5, 1);
  EXPECT_EQ(Bucket(5), (V{{5, 1}}));
}

TEST_F(NameMapTest, ComparatorIsUnsigned) {
  uint32_t a = Alloc(4), b = Alloc(4);
  struct Case {
    uint32_t a, b;
    int32_t answer;
  } cases[] = {{1, 0xFFFFFFFFu, -1}, {0xFFFFFFFFu, 1, 1}, {7, 7, 0}, {6, 7, -1}, {8, 7, 1}};
  for (const Case& c : cases) {
    Store<uint32_t>(a, c.a);
    Store<uint32_t>(b, c.b);
    EXPECT_EQ(Call<int32_t>(&vel_PKPackage_CompareKeys, a, b), c.answer) << c.a << " " << c.b;
  }
}

TEST_F(NameMapTest, InsertsFromTwoThreadsAreAllKept) {
  constexpr uint32_t kPerThread = 300;
  // Keys of both threads share buckets (every key is a multiple of 109 apart
  // from one of the other thread's keys).
  auto insert = [this](uint32_t first, const char* name, uint32_t pair) {
    auto th = kiln::system::XThread::BindCurrent(0x10000, name);
    for (uint32_t i = 0; i < kPerThread; ++i) {
      kiln::memory::Store<uint32_t>(base(), pair, first + 109 * i);
      kiln::memory::Store<uint32_t>(base(), pair + 4, (7u << 16) | i);
      vel::guest::Call(&vel_PKPackageMgrBC_AddEntityName, th->context(), base(), pk::kEntityNameMap, pair, pair + 4);
    }
    kiln::system::XThread::UnbindCurrent();
  };
  std::thread a(insert, 1u, "names a", Alloc(8)), b(insert, 2u, "names b", Alloc(8));
  a.join();
  b.join();
  EXPECT_EQ(M()->nameCount, 2 * kPerThread);
  for (uint32_t i = 0; i < kPerThread; i += 37) {
    auto one = Bucket(1 + 109 * i);
    EXPECT_EQ(std::count(one.begin(), one.end(), std::make_pair(1 + 109 * i, (7u << 16) | i)), 1) << i;
    auto two = Bucket(2 + 109 * i);
    EXPECT_EQ(std::count(two.begin(), two.end(), std::make_pair(2 + 109 * i, (7u << 16) | i)), 1) << i;
  }
}

}  // namespace
}  // namespace tavel::test
