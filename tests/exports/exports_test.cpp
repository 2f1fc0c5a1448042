// The deliverables export only their named C entry points; everything else
// (guest functions, library template code) stays inside.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Functions (T/W) and objects (D/B) a binary exports, as nm reads its dynamic
// symbol table. Copy-relocated data of other libraries (V) is not ours.
std::set<std::string> ExportedSymbols(const std::string& file) {
  std::set<std::string> symbols;
  std::string command = "nm -D --defined-only '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[4000];
    unsigned long long value = 0;
    if (std::sscanf(line, "%llx %c %3999s", &value, &type, name) == 3 &&
        (type == 'T' || type == 'W' || type == 'D' || type == 'B' || type == 'i')) {
      symbols.insert(name);
    }
  }
  pclose(pipe);
  return symbols;
}

TEST(Exports, ProgramExportsOnlyItsEntryPoints) {
  auto symbols = ExportedSymbols(std::string(TAVEL_BUILD_DIR) + "/tavel");
  EXPECT_EQ(symbols, (std::set<std::string>{"tavel_RegisterFunctions", "vel_ach_toast_take", "vel_quit_process",
                                                 "vel_restart_process"}));
}

TEST(Exports, GameLogicExportsOnlyTheModuleEntryPoints) {
  auto symbols = ExportedSymbols(std::string(TAVEL_BUILD_DIR) + "/libtavel_GameLogic.so");
  EXPECT_EQ(symbols, (std::set<std::string>{"KilnModule_GetImageInfo", "KilnModule_Register"}));
}

}  // namespace
