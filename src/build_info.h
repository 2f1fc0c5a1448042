// The build's identification: version, revision, build stamp, compiler,
// runtime SDK and the host it runs on.
#pragma once

#include <string>

namespace vel::build {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kConfiguration = "Release";
inline constexpr const char* kSdkVersion = "0.10.0.24-dev";

// "linux-x86_64", "linux-arm64", ...
const char* PlatformTag();
// The source revision the build was made from ("000000000" when unknown).
const char* SourceRevision();
// The first 7 characters of the revision.
std::string ShortRevision();
// Date and time of the build as 20261030_1828.
const std::string& BuildStamp();
// "gcc 12.2.0" and the like.
std::string Compiler();

}  // namespace vel::build
