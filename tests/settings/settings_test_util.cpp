#include "settings_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace tavel::test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavel-settings-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void ResetAllSettings() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : kiln::cvar::GetRegistry()) {
    if (entry.type != kiln::cvar::kTypeCommand) names.push_back(name);
  }
  for (const auto& name : names) kiln::cvar::ResetToDefault(name);
}

namespace {

constexpr const char* kReader = R"PY(
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    data = tomllib.load(f)
def walk(table):
    for key, value in table.items():
        if isinstance(value, dict):
            walk(value)
        elif isinstance(value, bool):
            print(key, "bool", "true" if value else "false", sep="\t")
        elif isinstance(value, int):
            print(key, "int", value, sep="\t")
        elif isinstance(value, float):
            print(key, "float", repr(value), sep="\t")
        elif isinstance(value, str):
            print(key, "str", value.encode("utf-8").hex(), sep="\t")
        else:
            print(key, "other", "", sep="\t")
walk(data)
)PY";

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

std::map<std::string, TomlLeaf> ReadWithTomllib(const std::filesystem::path& path) {
  std::map<std::string, TomlLeaf> leaves;
  ScratchDir dir;
  WriteFile(dir / "read_toml.py", kReader);
  std::string command = "python3 '" + (dir / "read_toml.py").string() + "' '" + path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run python3";
    return leaves;
  }
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "tomllib rejected " << path << ":\n" << output << "\nfile:\n" << ReadFile(path);
    return leaves;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find('\t');
    size_t b = line.find('\t', a + 1);
    TomlLeaf leaf{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    if (leaf.type == "str") leaf.text = FromHex(leaf.text);
    leaves[line.substr(0, a)] = leaf;
  }
  return leaves;
}

std::vector<std::string> RunInit(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char*> argv;
  std::string program = "tavel";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Init keeps envp for ApplyEnvironment: the strings live as long as the
  // test process.
  static std::vector<std::unique_ptr<std::vector<std::string>>> kept_strings;
  static std::vector<std::unique_ptr<std::vector<char*>>> kept_envp;
  kept_strings.push_back(std::make_unique<std::vector<std::string>>(std::move(env)));
  kept_envp.push_back(std::make_unique<std::vector<char*>>());
  for (auto& e : *kept_strings.back()) kept_envp.back()->push_back(e.data());
  kept_envp.back()->push_back(nullptr);
  return kiln::cvar::Init(static_cast<int>(argv.size() - 1), argv.data(), kept_envp.back()->data());
}

}  // namespace tavel::test
