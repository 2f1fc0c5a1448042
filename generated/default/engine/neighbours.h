// Guest addresses of the other subsystems' routines that the engine core
// calls. They are reached through the indirect-call path (CallAt), so the
// build links while those subsystems are written, and a call that nothing
// answers fails loudly naming its address. Routines whose address is not
// fixed are called by their registered names (see the *Name constants).
#pragma once

#include <cstdint>

namespace vel::engine::ext {

// Logic manager and game-object framework.
inline constexpr uint32_t kInitEngineContext = 0x820DE090u, kLogicRecordConstruct = 0x820DE6E0u,
                          kLogicRecordShutdown = 0x820DE7E0u, kGameObjMgrConstruct = 0x820F2688u,
                          kFlushDeferredRemovals = 0x820F4D00u, kFramePasses = 0x82102F58u,
                          kPostPhysicsStep = 0x820F5A50u, kHandleResolve = 0x820F3130u,
                          kObjectActivate = 0x820F0F98u, kObjectDeactivate = 0x820F1048u,
                          kCollectAsyncResults = 0x820DDDC0u, kDispatchEvent = 0x820DAE70u,
                          kUpdateTimerCallbacks = 0x820DD6B8u, kFlushDeferredCalls = 0x820DD108u,
                          kFrameListStep = 0x820E0430u, kRunQueuedPass = 0x820DD4C8u,
                          kLogicMgrShutdown = 0x820DD320u, kCurrentLogicInstance = 0x820DDBB0u;
inline constexpr uint32_t kActivationCount = 0x824AFAD0u, kActivationPairs = 0x824AFAD4u;

// Files, packages and resources.
inline constexpr uint32_t kTimerLap = 0x821AFCE8u, kTimerPeek = 0x821AFD70u;
inline constexpr uint32_t kContentFindByPath = 0x82222FD8u, kContentUpdateOffers = 0x82223048u,
                          kContentUpdate = 0x822218B8u, kContentShutdown = 0x82221598u;
inline constexpr uint32_t kPackageConstruct = 0x821B0248u, kPackageDestruct = 0x821B0420u,
                          kPackageLoad = 0x821B0D50u, kPackageProcessRequests = 0x821B0B40u,
                          kPackageRequestActivation = 0x821B0718u, kPackageUnloadAll = 0x821B0520u,
                          kPackageUpdate = 0x821B0840u;
inline constexpr uint32_t kLoaderWake = 0x8216B988u, kResourceRelease = 0x82172C38u,
                          kResourceMgrConstruct = 0x82175180u, kResourceMgrDestruct = 0x82175D30u,
                          kResourceReleaseAll = 0x821760C8u, kReleaseWorkerRequests = 0x82173260u,
                          kResourceUpdate = 0x82177C58u;
inline constexpr uint32_t kSaveGameUpdate = 0x821BE990u, kSaveGameSendEvent = 0x821BD528u;
inline constexpr uint32_t kFileMgrInit = 0x821BA930u, kRequestQueueConstruct = 0x821BC280u,
                          kRequestQueueDestruct = 0x821BC338u;

// Renderer, scene and cameras.
inline constexpr uint32_t kDeviceConstruct = 0x8210CB40u, kDeviceShutdown = 0x8210CD58u,
                          kRendererPresent = 0x82152CD0u, kRendererSetupCamera = 0x821535A0u,
                          kRenderThreadKick = 0x8210DAA0u;
inline constexpr const char* kRendererBeginFrameName = "vel_Renderer_BeginFrame";
inline constexpr const char* kRendererUpdateViewMatrixName = "vel_Renderer_UpdateViewMatrix";
inline constexpr const char* kCameraFreeName = "vel_GRCameraMgr_FreeCam";
inline constexpr uint32_t kInitGraphics = 0x82104168u, kCameraMgrConstruct = 0x821529C8u,
                          kGraphicsUpdate = 0x82104768u, kMainCameraConstruct = 0x82153F40u;
inline constexpr uint32_t kWebMgrShutdown = 0x82146B80u, kWebMgr = 0x824DFC0Cu;
inline constexpr uint32_t kCameraMgr = 0x8249C110u, kCameraTable = 0x8249C1ACu, kActiveCameras = 0x8249C1ECu;
inline constexpr uint32_t kRendererFrameCounter = 0x8239E3A8u;
inline constexpr uint32_t kDeviceStopByte = 0x824E4E14u;

// 3D objects, animation, physics.
inline constexpr uint32_t kObjListUpdate = 0x820E22E0u, kObjChildMatrices = 0x820E2168u;
inline constexpr uint32_t kObjListCount = 0x824B6AD8u, kObjList = 0x824B2AD8u;
inline constexpr uint32_t kHierarchyCount = 0x824BAADCu, kHierarchyList = 0x824B6ADCu;
inline constexpr uint32_t kAnimInit = 0x82189390u, kAnimUpdate = 0x82189528u;
inline constexpr uint32_t kPhysicsBeginFrame = 0x822211B8u, kPhysicsEndFrame = 0x82221318u,
                          kPhysicsConstruct = 0x821D9280u, kPhysicsDestroy = 0x821D99A8u,
                          kConstraintsShutdown = 0x82213648u, kPhysicsInitPhases = 0x8221FD90u,
                          kPhysicsUpdate = 0x821D9E70u;

// Audio, voices and movies.
inline constexpr uint32_t kAudioMgrConstruct = 0x82088C60u, kBankMgrConstruct = 0x820973F8u,
                          kBankMgrInit = 0x82097BA8u, kBankMgrShutdown = 0x820979F8u,
                          kAudioFrameUpdate = 0x82089020u;
inline constexpr const char* kNextCueName = "vel_ADAudioMgrBC_GetNextCueGlobal_Internal";
inline constexpr const char* kCueDestroyName = "vel_ADCue_Destroy";
inline constexpr const char* kCuePoolFreeName = "vel_ADCue_PoolFree";
inline constexpr uint32_t kCueCount = 0x824C3D54u, kCueTable = 0x824C3D50u;
inline constexpr uint32_t kAudioDecodeRecordWord = 0x824C4598u;
inline constexpr uint32_t kVoiceMgrConstruct = 0x820A2970u, kVoiceMgrShutdown = 0x820A2AD0u,
                          kVoiceStopThread = 0x8209C5D0u, kInitAudio = 0x8209CE90u;
inline constexpr uint32_t kMovieRelease = 0x82086500u, kMovieMgrConstruct = 0x82086330u,
                          kMovieMgrShutdown = 0x82086428u, kMoviePlayerUpdate = 0x82084078u;
inline constexpr uint32_t kDecodeWorkerCreate = 0x8230A9E0u, kDecodeWorkerShutdown = 0x8230A938u;

// HUD and input.
inline constexpr uint32_t kUpdateInput = 0x82160B30u, kHudConstruct = 0x8217C8E0u, kHudShutdown = 0x8217CE00u,
                          kInputConstruct = 0x82160398u, kInputStop = 0x82160960u,
                          kInputShutdown = 0x82160498u;
inline constexpr uint32_t kInputFocusHandle = 0x824C7A3Cu;

// Cutscenes.
inline constexpr uint32_t kCutsceneConstruct = 0x8218E328u, kCutsceneShutdown = 0x8218E468u,
                          kCutsceneStopAll = 0x8218ECA8u;

// Online layer.
inline constexpr uint32_t kUpdateNetwork = 0x821C4B68u, kUpdateOnline = 0x821C45D8u,
                          kLiveConstruct = 0x821CC678u, kLiveUpdate = 0x821CD8E0u, kLivePushRequest = 0x821CC068u,
                          kReplicationConstruct = 0x821C41B8u, kReplicationShutdown = 0x821C4358u;
// The online kit's memory functions (installed at start-up).
inline constexpr uint32_t kNetAllocSlot = 0x821C46F0u, kNetAllocSlot2 = 0x821C4728u, kNetGrowArray = 0x821C4768u,
                          kNetGrowArray2 = 0x821C4808u;
inline constexpr uint32_t kLiveState = 0x8249BE10u, kLiveTime = 0x8249C0F8u;
inline constexpr uint32_t kPendingSettingsBytes[4] = {0x8249BF1Cu, 0x8249BF5Cu, 0x8249BF9Cu, 0x8249BFDCu};

// Base routines.
inline constexpr uint32_t kRandomInit = 0x8230B198u, kRandomFree = 0x8230B140u,
                          kTimerInitFrequency = 0x8230B2A8u;

}  // namespace vel::engine::ext
