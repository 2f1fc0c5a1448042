// The engine's core: the engine manager record (GEEngineMgr) and its manager
// slots, start-up from the image's start routine, the game-logic module
// hand-over, the frame loop with its frame time, the shutdown, and the
// environment queries and access checks of the engine's shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "base/thread.h"
#include "files/files/file_records.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// The 48-byte timer record of the frame timers and the frame-rate clock.
struct BUTimer {
  vel::be<uint64_t> unused0;
  vel::be<uint64_t> start;  // time-base count when started
  vel::be<uint32_t> flags;  // bit 0 running
  vel::be<uint32_t> pad20;
  vel::be<uint64_t> accumulated;  // ticks not yet consumed
  vel::be<uint64_t> lastLap;      // time-base count of the last lap
  vel::be<uint64_t> unused40;
};
static_assert(sizeof(BUTimer) == 48);
static_assert(offsetof(BUTimer, flags) == 16);
static_assert(offsetof(BUTimer, accumulated) == 24);
static_assert(offsetof(BUTimer, lastLap) == 32);

// The frame-rate clock (64 bytes from heap 0).
struct FrameRateClock {
  vel::be<float> framesPerSecond;
  vel::be<uint32_t> pad4;
  BUTimer timer;
  vel::be<uint32_t> frameCount;  // frames since the last rate sample
  vel::be<uint32_t> pad60;
};
static_assert(offsetof(FrameRateClock, timer) == 8);
static_assert(offsetof(FrameRateClock, frameCount) == 0x38);
static_assert(sizeof(FrameRateClock) == 64);

// The engine manager record at guest 0x824E56B8.
struct GEEngineMgr {
  vel::be<uint32_t> word0, word4;
  vel::be<uint32_t> displayWidth, displayHeight;
  vel::be<uint32_t> word10, word14;
  vel::be<float> timeScale;
  vel::be<float> requestedTimeScale;
  vel::be<uint32_t> language;
  vel::be<uint32_t> requestedLanguage;
  vel::be<uint32_t> eventObject;  // its logic instance gets the end-of-frame event
  uint8_t eventRequest;
  uint8_t strings[0x398 - 0x2D];  // four 32-byte strings from 0x2D, one more at 0x191
  BUTimer timerA;                 // the frame period
  uint8_t stop;                   // the loop ends after the frame in which it is set
  uint8_t byte3C9;
  uint8_t systemUIShown;
  uint8_t fixedStepOn;
  uint8_t byte3CC;
  uint8_t pad3CD[3];
  vel::be<float> fixedStep;
  vel::be<float> frameTime;  // measured, scaled once the update runs
  vel::be<uint32_t> frameCounter;
  vel::be<float> loadFactor;
  BUTimer timerB;  // the work of a frame
  vel::be<uint32_t> word410;
  uint8_t inFrame;
  uint8_t pad415[3];
  vel::be<uint32_t> listener;  // system-notification listener handle
  vel::be<float> totalTime;    // sum of the scaled frame times of updated frames
  uint8_t settings[440];       // embedded record built by vel_GEEngineMgr_InitSubRecord
  uint8_t contentRequest;
  uint8_t networkStarted;
  uint8_t pad5DA[2];
  vel::be<uint32_t> tvMode;
  vel::be<uint32_t> phase;
};
static_assert(offsetof(GEEngineMgr, displayWidth) == 0x08);
static_assert(offsetof(GEEngineMgr, timeScale) == 0x18);
static_assert(offsetof(GEEngineMgr, language) == 0x20);
static_assert(offsetof(GEEngineMgr, eventObject) == 0x28);
static_assert(offsetof(GEEngineMgr, eventRequest) == 0x2C);
static_assert(offsetof(GEEngineMgr, timerA) == 0x398);
static_assert(offsetof(GEEngineMgr, stop) == 0x3C8);
static_assert(offsetof(GEEngineMgr, systemUIShown) == 0x3CA);
static_assert(offsetof(GEEngineMgr, fixedStepOn) == 0x3CB);
static_assert(offsetof(GEEngineMgr, fixedStep) == 0x3D0);
static_assert(offsetof(GEEngineMgr, frameTime) == 0x3D4);
static_assert(offsetof(GEEngineMgr, frameCounter) == 0x3D8);
static_assert(offsetof(GEEngineMgr, loadFactor) == 0x3DC);
static_assert(offsetof(GEEngineMgr, timerB) == 0x3E0);
static_assert(offsetof(GEEngineMgr, word410) == 0x410);
static_assert(offsetof(GEEngineMgr, inFrame) == 0x414);
static_assert(offsetof(GEEngineMgr, listener) == 0x418);
static_assert(offsetof(GEEngineMgr, totalTime) == 0x41C);
static_assert(offsetof(GEEngineMgr, settings) == 0x420);
static_assert(offsetof(GEEngineMgr, contentRequest) == 0x5D8);
static_assert(offsetof(GEEngineMgr, networkStarted) == 0x5D9);
static_assert(offsetof(GEEngineMgr, tvMode) == 0x5DC);
static_assert(offsetof(GEEngineMgr, phase) == 0x5E0);
static_assert(sizeof(GEEngineMgr) == 0x5E4);

// The file manager record (guest 0x8249C798) lives beside the file layer.

namespace vel::engine {

// ---- The engine manager and its slots -----------------------------------------
inline constexpr uint32_t kEngineMgr = 0x824E56B8u;
inline constexpr uint32_t kEngineMgrSlot = 0x824E6668u;
inline constexpr uint32_t kSettingsRecord = kEngineMgr + 0x420;
inline constexpr uint32_t kSettingsBlockWord = kEngineMgr + 0x498;  // freed at shutdown
namespace slot {
inline constexpr uint32_t kGraphicsDevice = 0x824E666Cu, kGraphicsTag = 0x824E6670u, kPackageMgr = 0x824E6674u,
                          kInputMgr = 0x824E6678u, kAudioMgr = 0x824E667Cu, kBankMgr = 0x824E6680u,
                          kVoiceMgr = 0x824E6684u, kTable17 = 0x824E6688u, kResourceMgr = 0x824E668Cu,
                          kEngineContext = 0x824E6690u, kLogicEngineRecord = 0x824E6694u,
                          kGameObjMgr = 0x824E6698u, kHud = 0x824E669Cu, kPhysicsWorld = 0x824E66A0u,
                          kLockedRecord = 0x824E66A4u, kGrowArray = 0x824E66A8u, kFileMgr = 0x824E66ACu,
                          kContentMgr = 0x824E66B0u, kLockedRecord2 = 0x824E66B4u, kConstantBC3C = 0x824E66B8u,
                          kCutsceneMgr = 0x824E66BCu, kCameraMgr = 0x824E66C0u, kLive = 0x824E66C4u,
                          kLiveSide = 0x824E66C8u, kMainObject = 0x824E66CCu, kFrameClock = 0x824E66D0u,
                          kReplication = 0x824E66D4u, kMovieMgr = 0x824E66D8u, kMainThreadId = 0x824E66DCu;
inline constexpr uint32_t kFirst = kGraphicsDevice, kLast = kMainThreadId;
}  // namespace slot

// ---- Managers and records at fixed addresses ----------------------------------
inline constexpr uint32_t kGraphicsDevice = 0x824D4E20u, kGraphicsTag = 0x8249BC3Du;
inline constexpr uint32_t kPackageMgr = 0x824C8DE8u, kPackageMgrClass = 0x8206A994u;
inline constexpr uint32_t kInputMgr = 0x824C79F0u;
inline constexpr uint32_t kAudioMgr = 0x824C3D18u, kBankMgr = 0x824C3BF8u, kVoiceMgr = 0x824C2548u;
inline constexpr uint32_t kTable17 = 0x824A9904u;
inline constexpr uint32_t kResourceMgr = 0x824BE3C8u;
inline constexpr uint32_t kEngineContext = 0x824BAAE0u, kLogicEngineRecord = 0x824A18CCu;
inline constexpr uint32_t kGameObjMgr = 0x824AB9B0u, kHud = 0x824A9928u;
inline constexpr uint32_t kMainCameraWord = 0x824AB950u, kMainCameraClass = 0x82068E1Cu;
inline constexpr uint32_t kPhysicsWorld = 0x824A11B8u;
inline constexpr uint32_t kLockedRecord = 0x8249C990u, kGrowArray = 0x8249C978u;
inline constexpr uint32_t kFileMgr = 0x8249C798u, kContentMgr = 0x8249C3B0u;
inline constexpr uint32_t kLockedRecord2 = 0x8249C340u, kConstantBC3C = 0x8249BC3Cu;
inline constexpr uint32_t kLive = 0x8249BE08u, kLiveSide = 0x8249BCE0u;
inline constexpr uint32_t kReplication = 0x8249AF50u, kReplicationWord = 0x8249BC38u;
inline constexpr uint32_t kMainObject = 0x8249BC40u;
inline constexpr uint32_t kContentResultWord = 0x8249C5E0u;
inline constexpr uint32_t kResourceWorker1 = 0x824C2448u, kResourceWorker2 = 0x824C2500u;
inline constexpr uint32_t kAudioThreadRecord = 0x824C42ECu, kAudioFlags = 0x824C3D44u;
inline constexpr uint32_t kAudioFrameCounter = 0x824C3D1Cu;

// ---- Start-up words -----------------------------------------------------------
inline constexpr uint32_t kMainThreadGuard = 0x825528FCu;
inline constexpr uint32_t kStartupWord = 0x8239000Cu;
inline constexpr uint32_t kCommandLineCopy = 0x824E66E4u, kArgCount = 0x824E66E8u, kArgVector = 0x824E66E0u;
inline constexpr uint32_t kFrameClockWord = 0x824E66D0u;
inline constexpr uint32_t kMainThreadIdWord = 0x824E66DCu;
inline constexpr uint32_t kMainObjectWord = 0x824E66CCu;
inline constexpr uint32_t kEmptyObjectWord = 0x823A9AFCu;
inline constexpr uint32_t kPendingOperations = 0x824E5028u;
inline constexpr uint32_t kStopFlag = kEngineMgr + 0x3C8;

// ---- Module hand-over ----------------------------------------------------------
inline constexpr uint32_t kModuleHandle = 0x82496BD8u, kExport1Word = 0x82496BD4u;
inline constexpr uint32_t kDecodeWorkerWord = 0x823A9AF8u;
inline constexpr uint32_t kLaunchDataSize = 0x824E6644u, kLaunchData = 0x824E6648u, kLaunchDataCdx1 = 0x824E664Cu;
inline constexpr uint32_t kRelaunchSize = 0x824E6650u, kRelaunchData = 0x824E6654u, kRelaunchPath = 0x824E6658u;
inline constexpr uint32_t kVideoSetting = 0x82496D90u;
inline constexpr uint32_t kDllInterfaceTable = 0x824E6324u;
inline constexpr uint32_t kInterfaceWords = 39;

// ---- Image facts read by the loop (floats) -------------------------------------
inline constexpr uint32_t kK0 = 0x82067AC0u, kK1 = 0x82067AB4u;
inline constexpr uint32_t kMinFrame = 0x82067DB0u, kMaxFrame = 0x82067B8Cu, kSecondsToMs = 0x82067AB8u;
inline constexpr uint32_t kLoadBudget = 0x82067DACu, kLoadUp = 0x82067B8Cu, kLoadDown = 0x82067AE0u,
                          kLoadMax = 0x82067C38u;
inline constexpr uint32_t kSecondsPerTick = 0x823A9630u;
inline constexpr uint32_t kLoadOverride = 0x824E4F44u;

// Phase word values.
namespace phase {
inline constexpr uint32_t kPackages = 1, kResources = 2, kInput = 4, kJobs = 8, kJobWaitAnim = 0x10, kLogic = 0x20,
                          kPhysics = 0x40, kGraphics = 0x80, kPresent = 0x400, kAudio = 0x800, kSaves = 0x2000,
                          kNetwork = 0x8000, kShutdown = 0x10000, kMovies = 0x20000, kAnimation = 0x40000,
                          kMaintenance = 0x100000;
}

// Reads an image float.
float ImageFloat(uint8_t* base, uint32_t address);

}  // namespace vel::engine

// ---- Start-up ----------------------------------------------------------------------
KILN_GUEST_DECLARE(vel_Engine_InitMemoryAndThreads);  // () one of the image's start-up initialisers
KILN_GUEST_DECLARE(vel_Engine_Init);                  // (argc, argv, 0) -> 0
KILN_GUEST_DECLARE(Engine_InitCommandLine);           // () -> 1/0
KILN_GUEST_DECLARE(vel_Engine_QueryFileCount);        // (vector or 0) -> count
KILN_GUEST_DECLARE(vel_Engine_GetCommandLineOption);  // (buffer or 0) -> 1/0
KILN_GUEST_DECLARE(vel_Engine_Run);                   // ()
KILN_GUEST_DECLARE(vel_GEEngineMgr_Init);             // () -> 1/0
KILN_GUEST_DECLARE(vel_Engine_InitMainObject);        // ()
KILN_GUEST_DECLARE(vel_MTWorkerThread_Destroy);       // (object, flags)

// ---- Manager construction -------------------------------------------------------------
KILN_GUEST_DECLARE(Engine_CreateAppContext);               // (record) -> record
KILN_GUEST_DECLARE(vel_GEEngineMgr_GEEngineMgr);           // (record) -> record
KILN_GUEST_DECLARE(vel_GEEngineMgr_InitSubRecord);         // (record)
KILN_GUEST_DECLARE(vel_STFileMgr_Construct);               // (record) -> record
KILN_GUEST_DECLARE(vel_PKPackageMgr_DeletingDestructor);   // (object, flags) -> object
KILN_GUEST_DECLARE(vel_RZResourceMgr_DeletingDestructor);  // (object, flags) -> object

// ---- Module loading ---------------------------------------------------------------
KILN_GUEST_DECLARE(vel_Engine_LoadGameLogicDLL);     // ()
KILN_GUEST_DECLARE(vel_DLL_Load_and_BindExports);    // (path) -> 1/0
KILN_GUEST_DECLARE(vel_Engine_InitLanguage);         // ()
KILN_GUEST_DECLARE(vel_Engine_ReportDiscReadError);  // (path) -> thread handle or 0
KILN_GUEST_DECLARE(vel_Engine_FatalDirtyDisc);       // (unused) does not return

// ---- Main loop ------------------------------------------------------------------------
KILN_GUEST_DECLARE(Engine_RunMainLoop);                  // ()
KILN_GUEST_DECLARE(vel_GEEngineMgrBC_UpdateFrameTime);   // () -> f1 step
KILN_GUEST_DECLARE(vel_GEEngineMgr_LoadMainPackage);     // ()
KILN_GUEST_DECLARE(Engine_SyncRenderThread);             // ()
KILN_GUEST_DECLARE(Engine_Present);                      // ()
KILN_GUEST_DECLARE(Engine_EndFrame);                     // ()
KILN_GUEST_DECLARE(vel_GEEngineMgr_UpdateWorld);         // (f1 step)
KILN_GUEST_DECLARE(vel_GEEngineMgr_PumpNotifications);   // ()
KILN_GUEST_DECLARE(vel_GEEngineMgr_SetSystemUIShown);    // (shown)

// ---- Shutdown -----------------------------------------------------------------------
KILN_GUEST_DECLARE(Engine_Shutdown);                 // ()
KILN_GUEST_DECLARE(vel_STFileMgr_Shutdown);          // ()
KILN_GUEST_DECLARE(vel_STFileMgr_ReleaseRequests);   // ()

// ---- Environment and access checks ------------------------------------------------------
KILN_GUEST_DECLARE(vel_Engine_GetSysClock);                  // (record)
KILN_GUEST_DECLARE(vel_Engine_GetLocale);                    // () -> 0 or 1..37
KILN_GUEST_DECLARE(vel_Engine_GetSigninState);               // (user) -> 0..2
KILN_GUEST_DECLARE(vel_MTJobPool_AllocBatchDefaultTag);      // () -> block
KILN_GUEST_DECLARE(vel_GEEngineMgr_IsLoadingPackageJob);     // () -> 1/0
KILN_GUEST_DECLARE(vel_GEEngineMgr_MayChangeState);          // () -> 1/0
KILN_GUEST_DECLARE(vel_GEEngineMgr_CheckEngineAccess);       // (strict) -> 1/0
KILN_GUEST_DECLARE(vel_GEEngineMgr_CheckObjectAccess);       // () -> 1/0
