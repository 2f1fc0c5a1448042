// The live-services record: sign-in states of the four users, the statistics
// session, the one console request in flight, the request queues and the
// event queue handed to the registered listener each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "online/lobby_listener.h"
#include "vel/be.h"

// One controller user (64 bytes; user u at OLLive +0x110 + 64u).
struct OLLiveUser {
  vel::be<uint32_t> status;     // +0x00 1 not signed in, 3 locally, 4 online
  uint8_t valuesRead;           // +0x04 profile values read for this sign-in
  uint8_t pad05[7];
  vel::be<uint32_t> valueA;     // +0x0C
  vel::be<uint32_t> valueB;     // +0x10
  vel::be<uint32_t> valueC;     // +0x14
  vel::be<uint64_t> xuid;       // +0x18 sign-in information as the console returns it
  vel::be<uint32_t> infoFlags;  // +0x20 bit 1: guest
  vel::be<uint32_t> signinState;  // +0x24
  vel::be<uint32_t> guestNumber;  // +0x28
  vel::be<uint32_t> sponsor;      // +0x2C
  char name[16];                  // +0x30
};
static_assert(sizeof(OLLiveUser) == 64);
static_assert(offsetof(OLLiveUser, valuesRead) == 0x04);
static_assert(offsetof(OLLiveUser, valueA) == 0x0C);
static_assert(offsetof(OLLiveUser, valueB) == 0x10);
static_assert(offsetof(OLLiveUser, valueC) == 0x14);
static_assert(offsetof(OLLiveUser, xuid) == 0x18);
static_assert(offsetof(OLLiveUser, infoFlags) == 0x20);
static_assert(offsetof(OLLiveUser, name) == 0x30);

// The console's asynchronous request record (seven words).
struct OLLiveOverlapped {
  vel::be<uint32_t> status;  // 997 while pending
  vel::be<uint32_t> results;
  vel::be<uint32_t> internal;
  vel::be<uint32_t> event;
  vel::be<uint32_t> completion[2];
  vel::be<uint32_t> extendedError;
};
static_assert(sizeof(OLLiveOverlapped) == 28);

struct OLLive {
  vel::be<uint32_t> classTable;        // +0x00
  vel::be<uint32_t> zero04;
  vel::be<uint32_t> connectionState;   // +0x08
  vel::be<uint32_t> writeQueue;        // +0x0C statistics writes (12-byte nodes, next at +8)
  vel::be<uint32_t> readQueue;         // +0x10 leaderboard reads (20-byte nodes, next at +16)
  vel::be<uint32_t> achievementQueue;  // +0x14 (8-byte nodes, next at +4)
  vel::be<uint32_t> eventQueue;        // +0x18 OLLiveEvent
  BURecursiveLock workLock;            // +0x1C
  vel::be<uint32_t> listener;          // +0x30 engine handle of the listening game object
  vel::be<uint32_t> zero34;
  OLLobbyListener lobby;               // +0x38
  BURecursiveLock eventLock;           // +0x78
  vel::be<uint32_t> flags;             // +0x8C
  vel::be<uint32_t> zero90;
  vel::be<uint32_t> activeUser;        // +0x94
  vel::be<uint32_t> viewCount;         // +0x98
  vel::be<uint32_t> viewTable;         // +0x9C
  uint8_t nonce[8];                    // +0xA0
  uint8_t sessionInfo[60];             // +0xA8
  OLLiveOverlapped overlapped;         // +0xE4
  vel::be<uint32_t> session;           // +0x100
  vel::be<uint32_t> profileQueue;      // +0x104 (8-byte nodes, next at +4)
  vel::be<uint32_t> pictureQueue;      // +0x108 (12-byte nodes, next at +8)
  vel::be<uint32_t> reserved10C;
  OLLiveUser users[4];                 // +0x110
  vel::be<uint32_t> profileResults;    // +0x210
  vel::be<uint32_t> friendsBuffer;     // +0x214
  vel::be<uint32_t> statsView[3];      // +0x218 view id, property count, property pointer
  vel::be<uint32_t> pad224;
  uint8_t statsProperty[24];           // +0x228
  uint8_t statsSpec[136];              // +0x240
  vel::be<uint32_t> enumerator;        // +0x2C8
  vel::be<uint32_t> statsResults;      // +0x2CC
  vel::be<uint32_t> userIds;           // +0x2D0
  vel::be<uint32_t> award[2];          // +0x2D4 user index, achievement id
  vel::be<uint32_t> createFailures;    // +0x2DC
  vel::be<uint32_t> joinAttempts;      // +0x2E0
  vel::be<uint32_t> reservedHandle;    // +0x2E4
  vel::be<uint32_t> reserved2E8[2];
  vel::be<float> recheckTime;          // +0x2F0
  vel::be<uint32_t> friendRows;        // +0x2F4
  vel::be<uint32_t> friendRowCount;    // +0x2F8
  vel::be<uint32_t> friendsStart;      // +0x2FC
  uint8_t firstFriendsPage;            // +0x300
  uint8_t cancelRequested;             // +0x301
};
static_assert(offsetof(OLLive, connectionState) == 0x08);
static_assert(offsetof(OLLive, writeQueue) == 0x0C);
static_assert(offsetof(OLLive, readQueue) == 0x10);
static_assert(offsetof(OLLive, achievementQueue) == 0x14);
static_assert(offsetof(OLLive, eventQueue) == 0x18);
static_assert(offsetof(OLLive, workLock) == 0x1C);
static_assert(offsetof(OLLive, listener) == 0x30);
static_assert(offsetof(OLLive, lobby) == 0x38);
static_assert(offsetof(OLLive, eventLock) == 0x78);
static_assert(offsetof(OLLive, flags) == 0x8C);
static_assert(offsetof(OLLive, activeUser) == 0x94);
static_assert(offsetof(OLLive, viewCount) == 0x98);
static_assert(offsetof(OLLive, viewTable) == 0x9C);
static_assert(offsetof(OLLive, nonce) == 0xA0);
static_assert(offsetof(OLLive, sessionInfo) == 0xA8);
static_assert(offsetof(OLLive, overlapped) == 0xE4);
static_assert(offsetof(OLLive, session) == 0x100);
static_assert(offsetof(OLLive, profileQueue) == 0x104);
static_assert(offsetof(OLLive, pictureQueue) == 0x108);
static_assert(offsetof(OLLive, users) == 0x110);
static_assert(offsetof(OLLive, profileResults) == 0x210);
static_assert(offsetof(OLLive, friendsBuffer) == 0x214);
static_assert(offsetof(OLLive, statsView) == 0x218);
static_assert(offsetof(OLLive, statsProperty) == 0x228);
static_assert(offsetof(OLLive, statsSpec) == 0x240);
static_assert(offsetof(OLLive, enumerator) == 0x2C8);
static_assert(offsetof(OLLive, statsResults) == 0x2CC);
static_assert(offsetof(OLLive, userIds) == 0x2D0);
static_assert(offsetof(OLLive, award) == 0x2D4);
static_assert(offsetof(OLLive, createFailures) == 0x2DC);
static_assert(offsetof(OLLive, joinAttempts) == 0x2E0);
static_assert(offsetof(OLLive, reservedHandle) == 0x2E4);
static_assert(offsetof(OLLive, recheckTime) == 0x2F0);
static_assert(offsetof(OLLive, friendRows) == 0x2F4);
static_assert(offsetof(OLLive, firstFriendsPage) == 0x300);
static_assert(offsetof(OLLive, cancelRequested) == 0x301);

// One queued event (16 bytes).
struct OLLiveEvent {
  vel::be<uint32_t> id;
  vel::be<uint32_t> payload;  // guest pointer or 0
  vel::be<uint32_t> release;  // guest function called with the payload; 0: engine free
  vel::be<uint32_t> next;
};
static_assert(sizeof(OLLiveEvent) == 16);

// Request nodes of the profile, achievement and picture queues.
struct OLLiveProfileRequest {
  vel::be<uint32_t> user;
  vel::be<uint32_t> next;
};
static_assert(sizeof(OLLiveProfileRequest) == 8);
struct OLLiveAchievementRequest {
  vel::be<uint32_t> id;
  vel::be<uint32_t> next;
};
static_assert(sizeof(OLLiveAchievementRequest) == 8);
struct OLLivePictureRequest {
  vel::be<uint32_t> user;
  vel::be<uint32_t> picture;
  vel::be<uint32_t> next;
};
static_assert(sizeof(OLLivePictureRequest) == 12);

namespace vel::online {
inline constexpr uint32_t kLive = 0x8249BE08u;
inline constexpr uint32_t kLiveBaseClass = 0x82069DFCu, kLiveClass = 0x82069E00u;
inline constexpr uint32_t kLivePending = 997;
// The record's bytes in the image (0x8249BE08 .. 0x8249C109).
inline constexpr uint32_t kLiveBytes = 770;
static_assert(offsetof(OLLive, cancelRequested) + 1 == kLiveBytes);

// Request flags (+0x8C).
enum LiveFlag : uint32_t {
  kLiveActive = 0x2,
  kLiveCreatePending = 0x4,
  kLiveCreated = 0x8,
  kLiveCreateGivenUp = 0x10,
  kLiveJoined = 0x20,
  kLiveStartPending = 0x40,
  kLiveStarted = 0x80,
  kLiveWritePending = 0x100,
  kLiveResultsPending = 0x200,
  kLiveFlushPending = 0x400,
  kLiveProfilePending = 0x800,
  kLiveFriendsPending = 0x1000,
  kLivePicturePending = 0x2000,
  kLiveAchievementPending = 0x4000,
};

// Events to the game logic.
enum LiveEvent : uint32_t {
  kLiveEvSessionFailed = 60,
  kLiveEvWriteFailed = 62,
  kLiveEvFlushed = 63,
  kLiveEvSigninChanged = 68,
  kLiveEvNoProfile = 70,
  kLiveEvProfile = 71,
  kLiveEvProfileFailed = 72,
  kLiveEvPicture = 73,
  kLiveEvPictureFailed = 74,
  kLiveEvAchievement = 75,
  kLiveEvAchievementFailed1 = 76,
  kLiveEvAchievementFailed = 77,
  kLiveEvInitialised = 120,
};

inline OLLive* Live(uint8_t* base) { return reinterpret_cast<OLLive*>(kiln::memory::Translate(base, kLive)); }
inline constexpr uint32_t LiveField(size_t offset) { return kLive + uint32_t(offset); }

// Engine allocation of a request node or payload (alignment 16, the
// calling thread's heap, flags 0) and its release.
uint32_t LiveAlloc(PPCContext& ctx, uint8_t* base, uint32_t size);
void LiveFree(PPCContext& ctx, uint8_t* base, uint32_t block);
// Queues an event with a payload of `words` (allocated here; none when empty).
void LivePost(PPCContext& ctx, uint8_t* base, uint32_t event, std::initializer_list<uint32_t> words = {});
// Removes and frees the head node of the queue whose head word is at
// `head` and whose nodes link through `next_offset`, under the work lock;
// returns the head's first word (0 when the queue was empty).
uint32_t LivePopHead(PPCContext& ctx, uint8_t* base, uint32_t head, uint32_t next_offset);
// Converts a console leaderboard row (48 bytes) into a row record (80).
void LiveConvertRow(PPCContext& ctx, uint8_t* base, uint32_t from, uint32_t to);
// Appends `node` at the tail of the queue whose head word is at `head`
// (nodes link through `next_offset`), under the lock at `lock`.
void LiveAppend(PPCContext& ctx, uint8_t* base, uint32_t lock, uint32_t head, uint32_t node, uint32_t next_offset);
// Frees the engine block a record word holds (none when 0) and zeroes it.
void LiveFreeWord(PPCContext& ctx, uint8_t* base, vel::be<uint32_t>& word);
// Closes the console handle a record word holds (none when 0 or -1) and
// sets it to -1.
void LiveCloseHandleWord(PPCContext& ctx, uint8_t* base, vel::be<uint32_t>& word);
// Zeroes the request overlapped.
void LiveZeroOverlapped(uint8_t* base);
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLLive_ConstructBase);      // (record)
KILN_GUEST_DECLARE(vel_OLLive_Construct);          // (record)
KILN_GUEST_DECLARE(vel_OLLive_Delete);             // (record, flags)
KILN_GUEST_DECLARE(vel_OLLive_Destroy);            // (record)
KILN_GUEST_DECLARE(vel_OLLive_DeleteBase);         // (record, flags)
KILN_GUEST_DECLARE(vel_OLLive_DestroyBase);        // (record)
KILN_GUEST_DECLARE(vel_OLLive_ClearQueues);        // (record)
KILN_GUEST_DECLARE(vel_OLLive_PushRequest);        // (event id, release function, payload)
KILN_GUEST_DECLARE(vel_OLLive_FlushEvents);        // ()
KILN_GUEST_DECLARE(vel_OLLive_RefreshSignIn);      // (force)
KILN_GUEST_DECLARE(vel_OLLive_ApplyUserState);     // (user, force)
KILN_GUEST_DECLARE(vel_OLLive_JoinSession);        // ()
KILN_GUEST_DECLARE(vel_OLLive_ProcessCancel);      // ()
KILN_GUEST_DECLARE(vel_OLLive_OnRequestFailed);    // (extended error)
KILN_GUEST_DECLARE(vel_OLLive_OnRequestDone);      // () -> 1 when a follow-up was issued
KILN_GUEST_DECLARE(vel_OLLive_Update);             // (running time, f1)
KILN_GUEST_DECLARE(vel_OLLive_EndSession);         // (record)
KILN_GUEST_DECLARE(vel_OLLive_OnIssueResult);      // (result, pending bit, done bit)
KILN_GUEST_DECLARE(vel_OLLive_RequestProfile);     // (user)
KILN_GUEST_DECLARE(vel_OLLive_ReadProfile);        // ()
KILN_GUEST_DECLARE(vel_OLLive_OnProfileRead);      // ()
KILN_GUEST_DECLARE(vel_OLLive_OnProfileReadFailed);  // ()
KILN_GUEST_DECLARE(vel_OLLive_AwardPicture);       // ()
KILN_GUEST_DECLARE(vel_OLLive_WriteAchievement);   // ()
KILN_GUEST_DECLARE(vel_OLLive_QueueScoreRead);     // (read request)
KILN_GUEST_DECLARE(vel_OLLive_QueueScoreWrite);    // (view id, value)
KILN_GUEST_DECLARE(vel_OLLive_WriteScore);         // (head write request)
KILN_GUEST_DECLARE(vel_OLLive_OnScoreWritten);     // ()
KILN_GUEST_DECLARE(vel_OLLive_ReadScores);         // (head read request)
KILN_GUEST_DECLARE(vel_OLLive_OnScoresRead);       // ()
KILN_GUEST_DECLARE(vel_OLLive_OnScoresFailed);     // (error)
KILN_GUEST_DECLARE(vel_OLLive_ResetFriendRows);    // ()
KILN_GUEST_DECLARE(vel_OLLive_FreeRows);           // (result record)
KILN_GUEST_DECLARE(vel_OLLive_EnumerateFriends);   // ()
KILN_GUEST_DECLARE(vel_OLLive_OnFriendsEnumerated);  // (head read request)
KILN_GUEST_DECLARE(vel_OLLive_OnFriendsFailed);    // ()
KILN_GUEST_DECLARE(vel_OLLive_AppendFriendRows);   // (view of a statistics result)
KILN_GUEST_DECLARE(vel_OLLive_FinishFriendRows);   // (result record)
KILN_GUEST_DECLARE(vel_OLLive_SortRows);           // (record, rows, first, last)
KILN_GUEST_DECLARE(vel_OLLive_PartitionRows);      // (rows, first, last) -> index
KILN_GUEST_DECLARE(vel_OLLive_ChoosePivot);        // (rows, first, last)
