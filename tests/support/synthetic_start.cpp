#include "synthetic_start.h"

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "kiln/function_registry.h"
#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"

namespace tavel::test {

namespace {
std::vector<PPCFunc*> g_initialisers;
uint32_t g_argc = 0, g_argv = 0;

// The C runtime's split: white space separates, double quotes group.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current.push_back(c);
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}
}  // namespace

uint32_t StartArgc() { return g_argc; }
uint32_t StartArgv() { return g_argv; }

}  // namespace tavel::test

KILN_GUEST_FUNCTION(SyntheticImage_Start, 0) {
  using tavel::test::g_initialisers;
  vel::guest::Call(&vel_Engine_InitMemoryAndThreads, ctx, base);
  for (PPCFunc* init : g_initialisers) init(ctx, base);
  // argc and argv for the C runtime, in guest memory of their own.
  uint32_t line = vel::guest::Call<uint32_t>(&xdk::GetCommandLineA, ctx, base);
  std::string text(reinterpret_cast<const char*>(kiln::memory::Translate(base, line)));
  std::vector<std::string> args = tavel::test::Split(text);
  auto& heap = kiln::Runtime::instance()->memory().virtual_heap();
  uint32_t argv = heap.Alloc(static_cast<uint32_t>(4 * (args.size() + 1)), 16);
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t s = heap.Alloc(static_cast<uint32_t>(args[i].size() + 1), 4);
    std::memcpy(kiln::memory::Translate(base, s), args[i].c_str(), args[i].size() + 1);
    kiln::memory::Store<uint32_t>(base, argv + 4 * uint32_t(i), s);
  }
  kiln::memory::Store<uint32_t>(base, argv + 4 * uint32_t(args.size()), 0);
  tavel::test::g_argc = static_cast<uint32_t>(args.size());
  tavel::test::g_argv = argv;
  uint32_t result = vel::guest::Call<uint32_t>(&vel_Engine_Init, ctx, base, tavel::test::g_argc, argv, 0u);
  xdk::crt::RunExitList(ctx, base);
  ctx.r3.u64 = result;
}

namespace tavel::test {

void InstallStartRoutine(kiln::Runtime& runtime, std::vector<PPCFunc*> initialisers) {
  g_initialisers = std::move(initialisers);
  runtime.SetEntryPoint(vel::guest::AddressOf(&SyntheticImage_Start), 0x40000);
}

}  // namespace tavel::test
