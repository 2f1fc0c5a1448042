// The image constants the math routines read, with the values known of them.
#include "kiln/guest_function.h"
#include "math/constants.h"

namespace vel::math::k {

KILN_IMAGE_F32_BITS("pool: minus one", kMinusOneA, 0xBF800000);
KILN_IMAGE_F32_BITS("math: one (vector helpers)", kOneA, 0x3F800000);
KILN_IMAGE_F32_BITS("math: zero (vector helpers)", kZeroA, 0x00000000);
KILN_IMAGE_F32_BITS("pool: two", kTwoA, 0x40000000);
KILN_IMAGE_F32_BITS("pool: one half", kHalfA, 0x3F000000);
KILN_IMAGE_UNKNOWN("math: colour channel limit", kColorLimit, 4);
KILN_IMAGE_UNKNOWN("audio: fold level", kFoldLevelA, 4);
KILN_IMAGE_UNKNOWN("audio: lead time of the next sound", kAudioLeadTime, 4);
KILN_IMAGE_UNKNOWN("audio: level exponent", kAudioLevelExponent, 8);
KILN_IMAGE_UNKNOWN("large value (distances off, minimum searches)", kLargeValue, 4);
KILN_IMAGE_UNKNOWN("main camera constant; box face in-plane factor", kWordAE8, 4);
KILN_IMAGE_UNKNOWN("random draw scale (colour keys, random ranges)", kRandomScale, 4);

KILN_IMAGE_F32_BITS("math: one", kOne, 0x3F800000);
KILN_IMAGE_F32_BITS("math: two", kTwo, 0x40000000);
KILN_IMAGE_F32_BITS("math: three", kThree, 0x40400000);
KILN_IMAGE_F32_BITS("math: one half", kHalf, 0x3F000000);
KILN_IMAGE_F32_BITS("math: minus one", kMinusOne, 0xBF800000);
KILN_IMAGE_UNKNOWN("math: default scale of a zero row", kDefaultScale, 4);
KILN_IMAGE_F32_BITS("math: six", kSix, 0x40C00000);
KILN_IMAGE_F32_BITS("math: one quarter", kQuarter, 0x3E800000);
KILN_IMAGE_UNKNOWN("math: segment test starting exit parameter", kSegmentExit, 4);
KILN_IMAGE_UNKNOWN("math: segment test starting entry parameter", kSegmentEntry, 4);
KILN_IMAGE_F32_BITS("math: minus three", kMinusThree, 0xC0400000);
KILN_IMAGE_UNKNOWN("math: squared length of a hint parallel to the direction", kParallelHintThreshold, 4);
KILN_IMAGE_UNKNOWN("math: dot product of nearly parallel vectors", kParallelDotThreshold, 4);
KILN_IMAGE_F32_BITS("math: twelve", kTwelve, 0x41400000);
KILN_IMAGE_F32_BITS("math: nine", kNine, 0x41100000);
KILN_IMAGE_F32_BITS("math: zero", kZero, 0x00000000);

}  // namespace vel::math::k
