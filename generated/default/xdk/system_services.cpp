// Console system services: locale and language, local sign-in, the
// unreadable-disc report, system notifications, network and online start-up
// (no online services exist here: the stack starts, nothing connects),
// content device state and the wall clock with the host's time zone.
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "kiln/content.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xevent.h"
#include "kiln/system/xobject.h"
#include "vel/be.h"
#include "vel/mem.h"
#include "xdk/overlapped.h"
#include "xdk/support.h"
#include "xdk/xdk_system.h"

namespace xdk {

namespace {

constexpr uint32_t kDefaultLocale = 36;   // United States
constexpr uint32_t kDefaultLanguage = 1;  // English
constexpr uint32_t kUserCount = 4;

// A system-notification listener: a queue of {id, parameter} pairs of the
// areas it listens to; signalled while the queue is not empty.
class NotifyListener final : public kiln::system::XObject {
 public:
  explicit NotifyListener(uint32_t areas) : XObject(Type::kNotification), areas_(areas) {}
  uint32_t areas() const { return areas_; }
  void Push(uint32_t id, uint32_t param) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({id, param});
    }
    NotifyWaiters(true);
  }
  // Takes the first notification (the first with `id` when id is not 0).
  bool Take(uint32_t id, uint32_t& out_id, uint32_t& out_param) {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (id != 0 && it->first != id) continue;
      out_id = it->first;
      out_param = it->second;
      queue_.erase(it);
      return true;
    }
    return false;
  }

 protected:
  bool TryAcquireLocked() override { return !queue_.empty(); }

 private:
  uint32_t areas_;
  std::deque<std::pair<uint32_t, uint32_t>> queue_;
};

struct SystemState {
  std::mutex mutex;
  uint32_t locale = kDefaultLocale;
  uint32_t language = kDefaultLanguage;
  std::array<uint32_t, kUserCount> signin{1, 0, 0, 0};
  std::vector<std::weak_ptr<NotifyListener>> listeners;
  NetworkCounters network;
};

SystemState& State() {
  static SystemState state;
  return state;
}

// SYSTEMTIME: eight 16-bit fields.
struct SystemTime {
  vel::be<uint16_t> year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// TIME_ZONE_INFORMATION (172 bytes): biases in minutes, UTC = local + bias.
struct TimeZoneInformation {
  vel::be<int32_t> bias;
  vel::be<uint16_t> standardName[32];
  SystemTime standardDate;
  vel::be<int32_t> standardBias;
  vel::be<uint16_t> daylightName[32];
  SystemTime daylightDate;
  vel::be<int32_t> daylightBias;
};
static_assert(offsetof(TimeZoneInformation, standardName) == 4);
static_assert(offsetof(TimeZoneInformation, standardDate) == 68);
static_assert(offsetof(TimeZoneInformation, standardBias) == 84);
static_assert(offsetof(TimeZoneInformation, daylightName) == 88);
static_assert(offsetof(TimeZoneInformation, daylightDate) == 152);
static_assert(offsetof(TimeZoneInformation, daylightBias) == 168);
static_assert(sizeof(TimeZoneInformation) == 172);

constexpr uint32_t kTimeZoneUnknown = 0, kTimeZoneStandard = 1, kTimeZoneDaylight = 2;

void CopyName(vel::be<uint16_t> (&out)[32], const char* name) {
  for (auto& c : out) c = 0;
  for (size_t i = 0; name && name[i] && i < 31; ++i) out[i] = static_cast<uint8_t>(name[i]);
}

}  // namespace

void SetConsoleLocale(uint32_t locale) {
  std::lock_guard lock(State().mutex);
  State().locale = locale;
}

void SetConsoleLanguage(uint32_t language) {
  std::lock_guard lock(State().mutex);
  State().language = language;
}

void SetSigninState(uint32_t user, uint32_t state) {
  std::lock_guard lock(State().mutex);
  if (user < kUserCount) State().signin[user] = state;
}

void PostNotification(uint32_t area, uint32_t id, uint32_t param) {
  std::vector<std::shared_ptr<NotifyListener>> targets;
  {
    std::lock_guard lock(State().mutex);
    for (auto& weak : State().listeners) {
      if (auto l = weak.lock(); l && (l->areas() & area)) targets.push_back(std::move(l));
    }
  }
  for (auto& l : targets) l->Push(id, param);
}

NetworkCounters NetworkState() {
  std::lock_guard lock(State().mutex);
  return State().network;
}

void ResetSystemServices() {
  {
    SystemState& s = State();
    std::lock_guard lock(s.mutex);
    s.locale = kDefaultLocale;
    s.language = kDefaultLanguage;
    s.signin = {1, 0, 0, 0};
    s.listeners.clear();
    s.network = {};
  }
  ResetLoaderServices();
}

// DWORD XGetLocale().
KILN_GUEST_FUNCTION(XGetLocale, 0) {
  std::lock_guard lock(State().mutex);
  ctx.r3.u64 = State().locale;
}

// DWORD XTLGetLanguage().
KILN_GUEST_FUNCTION(XTLGetLanguage, 0) {
  std::lock_guard lock(State().mutex);
  ctx.r3.u64 = State().language;
}

// XUSER_SIGNIN_STATE XUserGetSigninState(DWORD user): sign-in is local here.
KILN_GUEST_FUNCTION(XUserGetSigninState, 0) {
  uint32_t user = ctx.r3.u32;
  std::lock_guard lock(State().mutex);
  ctx.r3.u64 = user < kUserCount ? State().signin[user] : 0;
}

// DWORD XShowDirtyDiscErrorUI(DWORD user): the console's unreadable-disc
// message, after which the title ends; it does not return.
KILN_GUEST_FUNCTION(XShowDirtyDiscErrorUI, 0) {
  KILN_LOG_CRITICAL(core, "[boot] the game data could not be read (user {}); the title ends", ctx.r3.u32);
  Kernel().TerminateTitle(1);
}

// HANDLE XNotifyCreateListener(ULONGLONG areas): a waitable listener of the
// given areas; 0 when the handle table is full.
KILN_GUEST_FUNCTION(XNotifyCreateListener, 0) {
  auto listener = std::make_shared<NotifyListener>(ctx.r3.u32);
  uint32_t handle = Kernel().AddHandle(listener);
  if (handle == 0) {
    SetLastError(kErrorNoSystemResources);
  } else {
    std::lock_guard lock(State().mutex);
    State().listeners.push_back(listener);
  }
  ctx.r3.u64 = handle;
}

// BOOL XNotifyGetNext(HANDLE listener, DWORD id, DWORD* id_out, ULONG_PTR*
// param_out): takes the next notification (the next of `id` when id is not
// 0); 0 when none is queued or the handle is not a listener.
KILN_GUEST_FUNCTION(XNotifyGetNext, 0) {
  uint32_t handle = ctx.r3.u32, id = ctx.r4.u32, id_out = ctx.r5.u32, param_out = ctx.r6.u32;
  auto object = Kernel().LookupHandle(handle);
  auto* listener = dynamic_cast<NotifyListener*>(object.get());
  uint32_t got_id = 0, got_param = 0;
  if (!listener || !listener->Take(id, got_id, got_param)) {
    ctx.r3.u64 = 0;
    return;
  }
  if (id_out >= 0x1000) kiln::memory::Store<uint32_t>(base, id_out, got_id);
  if (param_out >= 0x1000) kiln::memory::Store<uint32_t>(base, param_out, got_param);
  ctx.r3.u64 = 1;
}

// The network and online services start and end without a peer: the host's
// network stack is there and no online service is ever reached, so each
// call succeeds (the start-up parameters, all defaults, change nothing) and
// is counted for NetworkState.
namespace {
void CountNetworkCall(PPCContext& ctx, uint32_t NetworkCounters::*counter) {
  std::lock_guard lock(State().mutex);
  ++(State().network.*counter);
  ctx.r3.u64 = 0;
}
}  // namespace

KILN_GUEST_FUNCTION(XNetStartup, 0) { CountNetworkCall(ctx, &NetworkCounters::net_startups); }
KILN_GUEST_FUNCTION(XNetCleanup, 0) { CountNetworkCall(ctx, &NetworkCounters::net_cleanups); }
KILN_GUEST_FUNCTION(XOnlineStartup, 0) { CountNetworkCall(ctx, &NetworkCounters::online_startups); }
KILN_GUEST_FUNCTION(XOnlineCleanup, 0) { CountNetworkCall(ctx, &NetworkCounters::online_cleanups); }

// DWORD XamContentGetDeviceState(DWORD device, XOVERLAPPED* overlapped): 0
// when the device is in the runtime's device table, else 1167. With an
// overlapped record the answer is written into it (result and extended
// error, its event set) and the call reports 997, as the console does for a
// request it completes later.
KILN_GUEST_FUNCTION(XamContentGetDeviceState, 0) {
  uint32_t device = ctx.r3.u32, overlapped = ctx.r4.u32;
  uint32_t result = kiln::content::DeviceState(device);
  ctx.r3.u64 = overlapped < 0x1000 ? result : CompleteOverlapped(overlapped, result, 0);
}

// VOID GetSystemTime(SYSTEMTIME*): universal time.
KILN_GUEST_FUNCTION(GetSystemTime, 0) {
  if (ctx.r3.u32 < 0x1000) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  auto* t = vel::mem::at<SystemTime>(ctx.r3.u32);
  t->year = static_cast<uint16_t>(utc.tm_year + 1900);
  t->month = static_cast<uint16_t>(utc.tm_mon + 1);
  t->dayOfWeek = static_cast<uint16_t>(utc.tm_wday);
  t->day = static_cast<uint16_t>(utc.tm_mday);
  t->hour = static_cast<uint16_t>(utc.tm_hour);
  t->minute = static_cast<uint16_t>(utc.tm_min);
  t->second = static_cast<uint16_t>(utc.tm_sec);
  t->milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

// DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION*): the host's zone (TZ).
// Bias is the standard offset; a zone that keeps daylight time gets its
// daylight bias and reports which of the two is in force. The transition
// dates are left zero (no caller reads them).
KILN_GUEST_FUNCTION(GetTimeZoneInformation, 0) {
  uint32_t out = ctx.r3.u32;
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  long offset = local.tm_gmtoff;  // seconds east of UTC now, daylight included
  // The standard offset: the one of a date in the year whose time is not
  // daylight time (January or July, whichever is standard here).
  long standard = offset, daylight = offset;
  bool has_daylight = false;
  for (int month : {0, 6}) {
    std::tm probe{};
    probe.tm_year = local.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    std::time_t t = mktime(&probe);
    std::tm check{};
    localtime_r(&t, &check);
    if (check.tm_isdst > 0) {
      has_daylight = true;
      daylight = check.tm_gmtoff;
    } else {
      standard = check.tm_gmtoff;
    }
  }
  if (out >= 0x1000) {
    std::memset(kiln::memory::Translate(base, out), 0, sizeof(TimeZoneInformation));
    auto* z = reinterpret_cast<TimeZoneInformation*>(kiln::memory::Translate(base, out));
    z->bias = static_cast<int32_t>(-standard / 60);
    CopyName(z->standardName, tzname[0]);
    CopyName(z->daylightName, tzname[1]);
    z->standardBias = 0;
    z->daylightBias = static_cast<int32_t>(-(daylight - standard) / 60);
  }
  ctx.r3.u64 = !has_daylight ? kTimeZoneUnknown : (local.tm_isdst > 0 ? kTimeZoneDaylight : kTimeZoneStandard);
}

}  // namespace xdk
