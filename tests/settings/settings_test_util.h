// Helpers of the settings tests: scratch folders, files, a clean registry and
// an independent TOML reader (Python's tomllib).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "kiln/cvar.h"

namespace tavel::test {

// A fresh folder removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

// Every setting back to its default (source 0).
void ResetAllSettings();

// One value of a TOML file as Python's tomllib reads it.
struct TomlLeaf {
  std::string type;  // "str", "bool", "int", "float"
  std::string text;  // str: the UTF-8 bytes; bool: "true"/"false"; int: decimal; float: Python's repr
};
// Leaves by key (sections flattened); fails the test when tomllib rejects the file.
std::map<std::string, TomlLeaf> ReadWithTomllib(const std::filesystem::path& path);

// Runs Init over the given arguments (program name added) and an environment.
std::vector<std::string> RunInit(std::vector<std::string> args, std::vector<std::string> env = {});

}  // namespace tavel::test
