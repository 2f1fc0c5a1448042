// Guest addresses of the float constants the math routines read from the
// image's constant pool (declared as image facts in constants.cpp).
#pragma once

#include <cstdint>

#include "kiln/guest_memory.h"

namespace vel::math::k {

// The constant pool K that many subsystems read (K + n at kPool + n); its
// words that more than one subsystem reads are declared here, once.
inline constexpr uint32_t kPool = 0x82067A90;
inline constexpr uint32_t kMinusOneA = 0x82067AB0;
inline constexpr uint32_t kOneA = 0x82067AB4;
inline constexpr uint32_t kZeroA = 0x82067AC0;
inline constexpr uint32_t kTwoA = 0x82067AC8;  // also the audio's highest frequency ratio
inline constexpr uint32_t kHalfA = 0x82067ACC;
inline constexpr uint32_t kColorLimit = 0x82067B94;
// The audio fold level: the per-side level of a centred mono source on two
// speakers (voice output matrices, speaker panning).
inline constexpr uint32_t kFoldLevelA = 0x82067B9C;
// The audio lead time: seconds before the end of a sound at which the next
// one is queued (in-memory voice feed).
inline constexpr uint32_t kAudioLeadTime = 0x82067B78;
// The audio level exponent (a double): levels are gains raised to it.
inline constexpr uint32_t kAudioLevelExponent = 0x82067D00;
// The image's large value: the off value of distances and the start of minimum searches.
inline constexpr uint32_t kLargeValue = 0x82067AECu;
// The word before it: the main camera's start value and the factor of the
// box-triangle face stage's in-plane threshold.
inline constexpr uint32_t kWordAE8 = 0x82067AE8u;
// The scale of a random draw (0..32767) to a unit range: the 3D objects'
// colour keys and the random range helper.
inline constexpr uint32_t kRandomScale = 0x82067B0Cu;

// The shared pool.
inline constexpr uint32_t kOne = 0x82001488;
inline constexpr uint32_t kTwo = 0x8200148C;
inline constexpr uint32_t kThree = 0x82001490;
inline constexpr uint32_t kHalf = 0x82001494;
inline constexpr uint32_t kMinusOne = 0x820014A0;
inline constexpr uint32_t kDefaultScale = 0x820014C0;
inline constexpr uint32_t kSix = 0x8200221C;
inline constexpr uint32_t kQuarter = 0x82002220;
inline constexpr uint32_t kSegmentExit = 0x82002BAC;
inline constexpr uint32_t kSegmentEntry = 0x8200BAB4;
inline constexpr uint32_t kMinusThree = 0x82010714;
inline constexpr uint32_t kParallelHintThreshold = 0x8201C614;
inline constexpr uint32_t kParallelDotThreshold = 0x8202C5C4;
inline constexpr uint32_t kTwelve = 0x8202C5E0;
inline constexpr uint32_t kNine = 0x8202C5E4;
inline constexpr uint32_t kZero = 0x82068EEC;

// A pool constant as a float.
inline float F(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }
// A pool constant as its raw word (copied into records unchanged).
inline uint32_t Word(uint8_t* base, uint32_t address) { return kiln::memory::Load<uint32_t>(base, address); }

}  // namespace vel::math::k
