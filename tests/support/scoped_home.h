// Points HOME at a fresh temporary folder for one test (the pipeline record
// folder and other per-user files then land there), and restores HOME and
// removes the folder afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavel::test {

class ScopedHome {
 public:
  explicit ScopedHome(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    const char* h = std::getenv("HOME");
    saved_ = h ? h : "";
    setenv("HOME", path_.c_str(), 1);
  }
  ~ScopedHome() {
    setenv("HOME", saved_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string saved_;
};

}  // namespace tavel::test
