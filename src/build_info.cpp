#include "build_info.h"

#include <fmt/format.h>

#include <cstring>

#ifndef TAVEL_SOURCE_REVISION
#define TAVEL_SOURCE_REVISION "000000000"
#endif

namespace vel::build {

const char* PlatformTag() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-arm64";
#elif defined(__APPLE__) && defined(__aarch64__)
  return "mac-arm64";
#else
  return "unknown";
#endif
}

const char* SourceRevision() { return TAVEL_SOURCE_REVISION; }

std::string ShortRevision() { return std::string(SourceRevision()).substr(0, 7); }

const std::string& BuildStamp() {
  static const std::string stamp = [] {
    // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    const char* time = __TIME__;
    const int month = static_cast<int>((std::strstr(kMonths, std::string(date, 3).c_str()) - kMonths) / 3) + 1;
    const int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
    return fmt::format("{}{:02d}{:02d}_{}{}{}{}", std::string(date + 7, 4), month, day, time[0], time[1], time[3],
                       time[4]);
  }();
  return stamp;
}

std::string Compiler() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown compiler";
#endif
}

}  // namespace vel::build
