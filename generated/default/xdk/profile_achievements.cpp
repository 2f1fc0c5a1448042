// The signed-in profile's settings and achievements. Profile settings have
// no store here: every asked setting answers as a 32-bit integer 0 (unset).
// Unlocked achievements are kept in "achievements.toml" in the profile's
// folder, written atomically on each award and read back at start, so an
// achievement is reported to the runtime's achievement manager once per
// profile, not once per run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <toml++/toml.h>

#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/ui/achievements.h"
#include "xdk/overlapped.h"
#include "xdk/support.h"
#include "xdk/xdk_system.h"

namespace xdk {
namespace {

constexpr uint32_t kProfileUsers = 4, kProfileNoSuchUser = 1317, kProfileBufferTooSmall = 122;
constexpr uint32_t kProfileInvalidParameter = 87;
// XUSER_READ_PROFILE_SETTING_RESULT: count, settings pointer; then the
// settings, 40 bytes each: source +0, user index +4, setting id +16, data
// type byte +24, value +32.
constexpr uint32_t kProfileHeaderBytes = 8, kProfileSettingBytes = 40, kProfileMaxSettings = 32;
constexpr uint8_t kProfileTypeInt32 = 1, kProfileSourceDefault = 0;
constexpr const char* kAchievementFile = "achievements.toml";

std::atomic<bool> g_profile_ids_logged{false};

struct AchievementStore {
  std::mutex mutex;
  std::string folder_override;
  std::filesystem::path loaded_from;
  bool loaded = false;
  std::set<uint32_t> unlocked;
};
AchievementStore& Achievements() {
  static AchievementStore store;
  return store;
}

std::filesystem::path AchievementFolder(const AchievementStore& s) {
  if (!s.folder_override.empty()) return s.folder_override;
  const kiln::Runtime* runtime = kiln::Runtime::instance();
  if (runtime == nullptr || runtime->paths().config_path.empty()) return {};
  return runtime->paths().config_path.parent_path();
}

// Reads the unlocked ids of the folder's file; a missing file is empty, a
// damaged one is logged and treated as empty.
void LoadAchievements(AchievementStore& s, const std::filesystem::path& folder) {
  s.unlocked.clear();
  s.loaded = true;
  s.loaded_from = folder;
  if (folder.empty()) return;
  const std::filesystem::path file = folder / kAchievementFile;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  try {
    const toml::table table = toml::parse_file(file.string());
    const toml::array* ids = table["unlocked"].as_array();
    if (ids == nullptr) throw std::runtime_error("no 'unlocked' list");
    for (const toml::node& id : *ids) {
      const std::optional<int64_t> v = id.value<int64_t>();
      if (!v || *v < 0 || *v > int64_t(UINT32_MAX)) throw std::runtime_error("an id is not a 32-bit number");
      s.unlocked.insert(uint32_t(*v));
    }
  } catch (const std::exception& e) {
    KILN_LOG_WARN(vel, "[online] achievements file {} is damaged ({}); starting with none", file.string(), e.what());
    s.unlocked.clear();
  }
}

// Temporary file, flushed to the disk, renamed over the file.
bool SaveAchievements(const AchievementStore& s) {
  if (s.loaded_from.empty()) return false;
  std::ostringstream text;
  text << "# Achievements this profile has unlocked.\nunlocked = [";
  bool first = true;
  for (uint32_t id : s.unlocked) {
    text << (first ? "" : ", ") << id;
    first = false;
  }
  text << "]\n";
  const std::string bytes = text.str();
  const std::filesystem::path file = s.loaded_from / kAchievementFile;
  const std::filesystem::path temp = s.loaded_from / (std::string(kAchievementFile) + ".tmp");
  std::error_code ec;
  std::filesystem::create_directories(s.loaded_from, ec);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (fd >= 0) ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::filesystem::rename(temp, file, ec);
    ok = !ec;
  }
  if (!ok) KILN_LOG_WARN(vel, "[online] achievements file {} could not be written", file.string());
  return ok;
}

bool ProfileSignedIn(PPCContext& ctx, uint8_t* base, uint32_t user) {
  if (user >= kProfileUsers) return false;
  PPCContext probe = ctx;
  probe.r3.u64 = user;
  XUserGetSigninState(probe, base);
  return probe.r3.u32 != 0;
}

}  // namespace

void SetAchievementFolder(std::string folder) {
  AchievementStore& s = Achievements();
  std::lock_guard lock(s.mutex);
  s.folder_override = std::move(folder);
  s.loaded = false;
}

// DWORD XUserReadProfileSettings(DWORD title, DWORD user, DWORD count,
// const DWORD* ids, DWORD* size, XUSER_READ_PROFILE_SETTING_RESULT* results,
// XOVERLAPPED* overlapped)
KILN_GUEST_FUNCTION(XUserReadProfileSettings, 0) {
  const uint32_t user = ctx.r4.u32, count = ctx.r5.u32, ids = ctx.r6.u32, size_io = ctx.r7.u32,
                 results = ctx.r8.u32, overlapped = ctx.r9.u32;
  if (!ProfileSignedIn(ctx, base, user)) {
    ctx.r3.u64 = kProfileNoSuchUser;
    return;
  }
  if (count == 0 || count > kProfileMaxSettings || ids < 0x1000 || size_io < 0x1000) {
    ctx.r3.u64 = kProfileInvalidParameter;
    return;
  }
  if (!g_profile_ids_logged.exchange(true)) {
    std::string list;
    for (uint32_t i = 0; i < count; ++i)
      list += (i ? ", 0x" : "0x") + fmt::format("{:08X}", kiln::memory::Load<uint32_t>(base, ids + 4 * i));
    KILN_LOG_INFO(vel, "[online] profile settings asked for: {} (none stored here; each reads 0)", list);
  }
  const uint32_t needed = kProfileHeaderBytes + kProfileSettingBytes * count;
  if (results < 0x1000 || kiln::memory::Load<uint32_t>(base, size_io) < needed) {
    kiln::memory::Store<uint32_t>(base, size_io, needed);
    ctx.r3.u64 = kProfileBufferTooSmall;
    return;
  }
  std::memset(kiln::memory::Translate(base, results), 0, needed);
  kiln::memory::Store<uint32_t>(base, results, count);
  kiln::memory::Store<uint32_t>(base, results + 4, results + kProfileHeaderBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t setting = results + kProfileHeaderBytes + kProfileSettingBytes * i;
    kiln::memory::Store<uint32_t>(base, setting, kProfileSourceDefault);
    kiln::memory::Store<uint32_t>(base, setting + 4, user);
    kiln::memory::Store<uint32_t>(base, setting + 16, kiln::memory::Load<uint32_t>(base, ids + 4 * i));
    kiln::memory::Store<uint8_t>(base, setting + 24, kProfileTypeInt32);
  }
  ctx.r3.u64 = overlapped >= 0x1000 ? CompleteOverlapped(overlapped, 0, 0) : 0u;
}

// DWORD XUserWriteAchievements(DWORD count, const XUSER_ACHIEVEMENT* list,
// XOVERLAPPED* overlapped): each {user, id} not yet unlocked for the
// profile is recorded and reported once.
KILN_GUEST_FUNCTION(XUserWriteAchievements, 0) {
  const uint32_t count = ctx.r3.u32, list = ctx.r4.u32, overlapped = ctx.r5.u32;
  std::vector<uint32_t> fresh;
  {
    AchievementStore& s = Achievements();
    std::lock_guard lock(s.mutex);
    const std::filesystem::path folder = AchievementFolder(s);
    if (!s.loaded || s.loaded_from != folder) LoadAchievements(s, folder);
    for (uint32_t i = 0; list >= 0x1000 && i < count && i < kProfileMaxSettings; ++i) {
      const uint32_t user = kiln::memory::Load<uint32_t>(base, list + 8 * i);
      const uint32_t id = kiln::memory::Load<uint32_t>(base, list + 8 * i + 4);
      if (!ProfileSignedIn(ctx, base, user)) continue;
      if (s.unlocked.insert(id).second) fresh.push_back(id);
    }
    if (!fresh.empty()) SaveAchievements(s);
  }
  for (uint32_t id : fresh) {
    KILN_LOG_INFO(vel, "[online] achievement {} unlocked", id);
    kiln::system::achievement_manager().Notify({fmt::format("Achievement {}", id), id, 0});
  }
  ctx.r3.u64 = overlapped >= 0x1000 ? CompleteOverlapped(overlapped, 0, 0) : 0u;
}

}  // namespace xdk
