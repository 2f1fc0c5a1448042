// Loading the game-logic module: the console facts the module later asks
// for (television mode, network start, launch data, language), the module
// itself with its two exports bound by ordinal and the GameLogicInterface
// handed to export 2, and the threads started beside it.
#include <cstring>

#include "audio_decode/decode_worker.h"
#include "base/record.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "engine/neighbours.h"
#include "kiln/logging.h"
#include "logic/families.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"
#include "xdk/xdk_strings.h"
#include "xdk/xdk_system.h"


namespace {

constexpr uint32_t kDefaultModulePath = 0x82069840u;  // 25 bytes with the terminator
constexpr uint32_t kDefaultModulePathSize = 25;
constexpr uint32_t kModulePathFormat = 0x82069864u;
constexpr uint32_t kOversizedLaunchPath = 0x82069830u;
constexpr uint32_t kDevicePrefix = 0x821B2A98u;
constexpr uint32_t kPathBufferSize = 256;
constexpr uint32_t kNetParamsSize = 13;
constexpr uint32_t kDecodeWorkerThread = offsetof(AudioDecodeWorker, thread);
constexpr uint32_t kRendererHandleWord = 0x824E5670u;
constexpr uint32_t kCdx1 = 0x43445831u;  // "CDX1"

// GameLogicInterface word k is DLLInterfaceTable word kInterfaceSource[k];
// -1 marks the three words no family table fills (where the module keeps the
// 3DS, WII and MoveRecognition tables): they name a table of the default
// function instead, so a module call through them returns 0.
constexpr int kInterfaceSource[vel::engine::kInterfaceWords] = {
    0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 36, 37, 26, -1, 27, 28, 29, 30, 31, -1, 32, 33, 34, 14, 35, -1};

// Engine language for console languages 1 to 10.
constexpr uint32_t kLanguageOfConsole[10] = {1, 1, 4, 2, 5, 3, 1, 1, 1, 1};

uint8_t ModuleByte(uint8_t* base, uint32_t address) { return *kiln::memory::Translate(base, address); }

}  // namespace

KILN_IMAGE_STRING("default game-logic module path", kDefaultModulePath, "game:\\data\\gamelogic.dll");
KILN_IMAGE_STRING("game-logic module path format", kModulePathFormat, "data\\%s.dll");
KILN_IMAGE_STRING("path reported for oversized launch data", kOversizedLaunchPath, "game:\\data");
KILN_IMAGE_STRING("downloadable content device prefix", kDevicePrefix, "dlc:");
KILN_IMAGE_ZERO("console video setting", engine::kVideoSetting, 4);
KILN_IMAGE_ZERO("game-logic module handle", engine::kExport1Word, 8);
KILN_IMAGE_ZERO("audio decode worker", engine::kDecodeWorkerWord, 4);
KILN_IMAGE_ZERO("engine interface table", engine::kDllInterfaceTable, 38 * 4);

KILN_GUEST_FUNCTION(vel_Engine_LoadGameLogicDLL, 0x821B2180) {
  auto* m = Rec<GEEngineMgr>(base, engine::kEngineMgr);
  // 1: television mode from the console's video setting.
  uint32_t video = Load32(base, engine::kVideoSetting);
  m->tvMode = (video == 1 || video == 2) ? 1u : video == 3 ? 2u : 0u;

  vel::guest::StackFrame frame(ctx, base, kPathBufferSize + 16 + 4);
  uint32_t path = frame.local(0), params = frame.local(kPathBufferSize), size_word = params + 16;
  // 2: the network stack with default parameters, then the online kit.
  std::memset(kiln::memory::Translate(base, params), 0, kNetParamsSize);
  *kiln::memory::Translate(base, params) = kNetParamsSize;
  m->networkStarted = Call<uint32_t>(&xdk::XNetStartup, ctx, base, params) == 0 ? 1 : 0;
  Call(&xdk::XOnlineStartup, ctx, base);

  // 3: launch data left by the title that launched this one.
  Store32(base, size_word, 0);
  uint32_t status = Call<uint32_t>(&xdk::XamLoaderGetLaunchDataSize, ctx, base, size_word);
  uint32_t size = Load32(base, size_word);
  Store32(base, engine::kLaunchDataSize, size);
  if (size > xdk::kMaxLaunchData) {
    Call(&vel_Engine_ReportDiscReadError, ctx, base, kOversizedLaunchPath);
  } else if (status == 0) {
    uint32_t buffer = vel::memory::Alloc(ctx, base, size, 16, vel::memory::kHeapIdFromTag);
    // A buffer that cannot be had is treated as data that could not be read.
    if (buffer == 0 || Call<uint32_t>(&xdk::XamLoaderGetLaunchData, ctx, base, buffer, size) != 0) {
      Store32(base, engine::kLaunchDataSize, 0);
    } else if (size >= 4 && Load32(base, buffer) == kCdx1) {
      Store32(base, engine::kLaunchDataCdx1, buffer);
    } else {
      Store32(base, engine::kLaunchData, buffer);
    }
  }

  // 4: the language.
  Call(&vel_Engine_InitLanguage, ctx, base);

  // 5: the module path, or the one the command-line option names.
  std::memset(kiln::memory::Translate(base, path), 0, kPathBufferSize);
  std::memcpy(kiln::memory::Translate(base, path), kiln::memory::Translate(base, kDefaultModulePath),
              kDefaultModulePathSize);
  {
    vel::guest::StackFrame option(ctx, base, kPathBufferSize);
    uint32_t option_value = option.local(0);
    std::memset(kiln::memory::Translate(base, option_value), 0, kPathBufferSize);
    if (Call<uint32_t>(&vel_Engine_GetCommandLineOption, ctx, base, option_value) & 0xFF) {
      // The value is bounded so the formatted path always fits the buffer.
      *kiln::memory::Translate(base, option_value + kPathBufferSize - 32) = 0;
      Call(&xdk::sprintf, ctx, base, path, kModulePathFormat, option_value);
    }
  }

  // 6-8: the module, then the threads beside it; or the failure.
  if (Call<uint32_t>(&vel_DLL_Load_and_BindExports, ctx, base, path) & 0xFF) {
    uint32_t worker = vel::memory::Alloc(ctx, base, sizeof(AudioDecodeWorker), 16, vel::memory::kHeapIdFromTag);
    if (worker != 0) worker = CallAt<uint32_t>(ext::kDecodeWorkerCreate, ctx, base, worker);
    Store32(base, engine::kDecodeWorkerWord, worker);
    // The worker's thread is started here, not through the worker's own start
    // routine: stop byte cleared, priority 0, the default stack, no name.
    if (worker != 0) {
      Rec<AudioDecodeWorker>(base, worker)->thread.stop = 0;
      Call(&vel_Thread_Create, ctx, base, worker + kDecodeWorkerThread, 0u, 0u, 0u);
    }
    Call(&xdk::XSetThreadProcessor, ctx, base, Load32(base, kRendererHandleWord), 5u);
    Call(&xdk::XSetThreadProcessor, ctx, base, Load32(base, engine::kResourceWorker1 + 16), 4u);
    Call(&xdk::XSetThreadProcessor, ctx, base, Load32(base, engine::kResourceWorker2 + 16), 4u);
    if (worker != 0) {
      Call(&xdk::XSetThreadProcessor, ctx, base, uint32_t(Rec<AudioDecodeWorker>(base, worker)->thread.handle), 4u);
    }
    m->listener = Call<uint32_t>(&xdk::XNotifyCreateListener, ctx, base, xdk::kNotifySystemArea);
  } else {
    Call(&xdk::GetLastError, ctx, base);
    Call(&vel_Engine_ReportDiscReadError, ctx, base, path);
    m->stop = 1;
  }
}

KILN_GUEST_FUNCTION(vel_DLL_Load_and_BindExports, 0x821B1F60) {
  uint32_t path = ctx.r3.u32;
  uint32_t module = Call<uint32_t>(&xdk::LoadLibraryA, ctx, base, path);
  Store32(base, engine::kModuleHandle, module);
  if (module == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  Store32(base, engine::kExport1Word, Call<uint32_t>(&xdk::GetProcAddress, ctx, base, module, 1u));
  uint32_t export2 = Call<uint32_t>(&xdk::GetProcAddress, ctx, base, Load32(base, engine::kModuleHandle), 2u);
  if (export2 == 0) {
    ctx.r3.u64 = 1;
    return;
  }
  // The default table is made once and kept for the engine's life, as long
  // as the largest family's.
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t defaults = vel::memory::Alloc(ctx, base, vel::logic::kLargestFamily * 4, 16, vel::memory::kHeapIdFromTag);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  if (defaults != 0) {
    for (uint32_t k = 0; k < vel::logic::kLargestFamily; ++k) Store32(base, defaults + 4 * k, vel::logic::kDefaultFunction);
  } else {
    KILN_LOG_ERROR(vel, "[engine] no memory for the game-logic module's default-function table");
  }
  vel::guest::StackFrame frame(ctx, base, engine::kInterfaceWords * 4);
  uint32_t iface = frame.local(0);
  for (uint32_t k = 0; k < engine::kInterfaceWords; ++k) {
    uint32_t word = kInterfaceSource[k] < 0 ? defaults
                                            : Load32(base, engine::kDllInterfaceTable + 4 * uint32_t(kInterfaceSource[k]));
    Store32(base, iface + 4 * k, word);
  }
  // Export 2 lies in the module's range: the indirect-call path finds it.
  Call(kiln::runtime::ResolveIndirectFunction(export2), ctx, base, iface);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_Engine_InitLanguage, 0x821B1E50) {
  uint32_t locale = Call<uint32_t>(&xdk::XGetLocale, ctx, base);
  uint32_t language;
  if (locale == 32) {
    language = 9;
  } else if (locale == 23) {
    language = 8;
  } else {
    uint32_t console = Call<uint32_t>(&xdk::XTLGetLanguage, ctx, base);
    language = (console >= 1 && console <= 10) ? kLanguageOfConsole[console - 1] : 1;
  }
  auto* m = Rec<GEEngineMgr>(base, engine::kEngineMgr);
  m->language = language;
  m->requestedLanguage = language;
}

KILN_GUEST_FUNCTION(vel_Engine_ReportDiscReadError, 0x821B25E8) {
  uint32_t path = ctx.r3.u32;
  if (path != 0 && std::memcmp(kiln::memory::Translate(base, path), kiln::memory::Translate(base, kDevicePrefix), 4) == 0) {
    uint32_t record = CallAt<uint32_t>(ext::kContentFindByPath, ctx, base, path);
    if (record != 0 && ModuleByte(base, record + 2449) != 0) {
      ctx.r3.u64 = 0;  // a damaged downloadable package is not a disc error
      return;
    }
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t id = frame.local(0);
  ctx.r3.u64 = Call<uint32_t>(&xdk::_beginthreadex, ctx, base, 0u, 0x8000u,
                              vel::guest::AddressOf(&vel_Engine_FatalDirtyDisc), engine::kEngineMgr, 0u, id);
}

KILN_GUEST_FUNCTION(vel_Engine_FatalDirtyDisc, 0x821B2598) {
  uint32_t user = 0;
  for (uint32_t u = 0; u < 4; ++u) {
    uint32_t state = Call<uint32_t>(&xdk::XUserGetSigninState, ctx, base, u);
    if (state == 1 || state == 2) {
      user = u;
      break;
    }
  }
  Call(&xdk::XShowDirtyDiscErrorUI, ctx, base, user);
}
