// The development kit's user and online calls as the live services and the
// lobby use them: a signed-in user's id, name and sign-in record, a user
// not signed in, the gamer-picture award completing its overlapped record,
// and the online-service calls failing at once.
#include <string>

#include "online_fixture.h"
#include "xdk/xdk_system.h"

namespace tavel::test {
namespace {

class DevKitUser : public OnlineTest {
 protected:
  void TearDown() override {
    xdk::ResetSystemServices();
    OnlineTest::TearDown();
  }
};

TEST_F(DevKitUser, SignedInUserHasAStableIdAndARecord) {
  const uint32_t xuid = Alloc(8), info = Alloc(40), name = Alloc(64);
  ASSERT_EQ(Call<uint32_t>(&xdk::XUserGetXUID, 0u, xuid), 0u);
  EXPECT_EQ(Load<uint64_t>(xuid), 0xE000000000000001ull);
  ASSERT_EQ(Call<uint32_t>(&xdk::XUserGetName, 0u, name, 64u), 0u);
  const std::string text(reinterpret_cast<const char*>(base() + name));
  EXPECT_FALSE(text.empty());
  ASSERT_EQ(Call<uint32_t>(&xdk::XUserGetSigninInfo, 0u, 0u, info), 0u);
  EXPECT_EQ(Load<uint64_t>(info), 0xE000000000000001ull);
  EXPECT_EQ(Load<uint32_t>(info + 8), 0u) << "flags";
  EXPECT_EQ(Load<uint32_t>(info + 12), 1u) << "signed in locally";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base() + info + 24)), text.substr(0, 15));
  ASSERT_EQ(Call<uint32_t>(&xdk::XUserGetSigninInfo, 0u, 2u, info), 0u);
  EXPECT_EQ(Load<uint64_t>(info), 0u) << "no online id";
  // A name buffer of 4 holds 3 characters and the terminator.
  ASSERT_EQ(Call<uint32_t>(&xdk::XUserGetName, 0u, name, 4u), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base() + name)), text.substr(0, 3));
}

TEST_F(DevKitUser, UsersNotSignedInAreNoSuchUser) {
  const uint32_t out = Alloc(64);
  Store<uint64_t>(out, 0x1234u);
  for (uint32_t user : {1u, 3u, 4u}) {
    EXPECT_EQ(Call<uint32_t>(&xdk::XUserGetXUID, user, out), 1317u) << user;
    EXPECT_EQ(Call<uint32_t>(&xdk::XUserGetName, user, out, 64u), 1317u) << user;
    EXPECT_EQ(Call<uint32_t>(&xdk::XUserGetSigninInfo, user, 0u, out), 1317u) << user;
  }
  EXPECT_EQ(Load<uint64_t>(out), 0x1234u);
  xdk::SetSigninState(1, 1);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserGetXUID, 1u, out), 0u);
  EXPECT_EQ(Load<uint64_t>(out), 0xE000000000000002ull);
}

TEST_F(DevKitUser, PictureAwardCompletesAndOnlineCallsFail) {
  const uint32_t overlapped = Alloc(28);
  Store<uint32_t>(overlapped, 997);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserAwardGamerPicture, 0u, 5u, 0u, overlapped), 997u);
  EXPECT_EQ(Load<uint32_t>(overlapped), 0u) << "completed before the call returned";
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserAwardGamerPicture, 0u, 5u, 0u, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XCancelOverlapped, overlapped), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserSetContext, 0u, 1u, 2u), 0u);
  const uint32_t out = Alloc(16);
  EXPECT_EQ(Call<uint32_t>(&xdk::XOnlineGetServiceInfo, 0x01234ABCu, out), 1062u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XTitleServerCreateEnumerator, 0u, 50u, out, out + 4), 1062u);
  EXPECT_EQ(Load<uint32_t>(out + 4), 0xFFFFFFFFu) << "no handle";
  EXPECT_EQ(Call<uint32_t>(&xdk::NetDll_XNetServerToInAddr, 1u, 0u, 0x01234ABCu, out), 1062u);
  EXPECT_LE(logs_.Count("[online] online services are not available"), 1u);
}

}  // namespace
}  // namespace tavel::test
