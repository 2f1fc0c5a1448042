// The voice command queue: platform voice changes the audio update defers
// (output voices, output matrices, volumes) are posted as commands and run
// in posting order by the audio thread while the update is not running (the
// run gate is set between two updates).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "base/thread.h"
#include "kiln/guest_function.h"
#include "vel/be.h"
#include "voices/counted_semaphore.h"

struct ADVoiceCommandQueue {
  vel::be<uint32_t> thread;  // the audio thread object; 0 once shut down
  uint8_t updated;           // 1 at the end of each audio update
  uint8_t stop;              // 1 at shutdown
  uint8_t pad[2];
  vel::be<uint32_t> head;
  vel::be<uint32_t> tail;
  vel::be<uint32_t> count;
  CountedSemaphore semaphore;  // one count per posted command
  vel::be<uint32_t> runGate;   // manual-reset event, set while the update is not running
  BURecursiveLock queueLock;   // guards head, tail and count
  BURecursiveLock runLock;     // held while a command runs, and by cancellation
};
static_assert(offsetof(ADVoiceCommandQueue, updated) == 4);
static_assert(offsetof(ADVoiceCommandQueue, stop) == 5);
static_assert(offsetof(ADVoiceCommandQueue, head) == 8);
static_assert(offsetof(ADVoiceCommandQueue, tail) == 12);
static_assert(offsetof(ADVoiceCommandQueue, count) == 16);
static_assert(offsetof(ADVoiceCommandQueue, semaphore) == 20);
static_assert(offsetof(ADVoiceCommandQueue, runGate) == 28);
static_assert(offsetof(ADVoiceCommandQueue, queueLock) == 32);
static_assert(offsetof(ADVoiceCommandQueue, runLock) == 52);
static_assert(sizeof(ADVoiceCommandQueue) == 72);

// The audio thread object: an engine thread whose user word is the queue.
using ADAudioThread = BUThreadImp;

// Base of every command. Class slots: 0 destroy (flags, bit 0 frees the
// record), 1 execute, 2 target (the platform voice it acts on).
struct ADVoiceCommand {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> next;
  vel::be<uint32_t> previous;
  vel::be<uint32_t> target;
};
static_assert(sizeof(ADVoiceCommand) == 16);

struct ADVoiceCommandSetOutputVoices {
  ADVoiceCommand head;
  vel::be<uint32_t> sendCount;
  vel::be<uint32_t> sends;  // owned copy of the 8-byte send descriptors
  vel::be<uint32_t> sourceChannels;
  vel::be<uint32_t> previousSecondary;  // previous secondary destination, may be 0
};
static_assert(offsetof(ADVoiceCommandSetOutputVoices, sendCount) == 16);
static_assert(sizeof(ADVoiceCommandSetOutputVoices) == 32);

struct ADVoiceCommandSetOutputMatrix {
  ADVoiceCommand head;
  vel::be<uint32_t> destination;
  vel::be<uint32_t> sourceChannels;
  vel::be<uint32_t> destinationChannels;
  vel::be<uint32_t> matrix;  // owned copy of source x destination levels
};
static_assert(sizeof(ADVoiceCommandSetOutputMatrix) == 32);

struct ADVoiceCommandSetVolume {
  ADVoiceCommand head;
  vel::be<float> volume;
};
static_assert(sizeof(ADVoiceCommandSetVolume) == 20);

KILN_GUEST_DECLARE(vel_ADVoiceCommandQueue_Construct);       // (queue)
KILN_GUEST_DECLARE(vel_ADVoiceCommandQueue_Post);            // (queue, command)
KILN_GUEST_DECLARE(vel_ADVoiceCommandQueue_ThreadLoop);      // (queue)
KILN_GUEST_DECLARE(vel_ADVoiceCommandQueue_CancelForVoice);  // (queue, platform voice)
KILN_GUEST_DECLARE(vel_ADAudioThread_Run);                   // (thread) -> 0
KILN_GUEST_DECLARE(vel_ADAudioThread_Destroy);               // (thread, flags)

namespace vel::voices {
// Our own class table of the audio thread object (0 destroy, 1 run).
uint32_t AudioThreadClass(uint8_t* base);
}  // namespace vel::voices
