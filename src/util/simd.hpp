#pragma once
// A tiny 16-byte vector interface: load, byte compare, bitwise and/or,
// byte add, subtract and minimum, nibble extraction, pairwise widening sums
// and movemask-style bit extraction. x86-64 uses SSE2, aarch64 NEON,
// anything else a portable byte loop.
//
// The definitions live in an inline namespace named after the instruction
// set the including file is compiled for, so files built with different
// instruction-set flags never share (and never mix up) an inline definition.

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// Headers whose inline functions use this interface open the same inline
// namespace (`inline namespace TEZU_SIMD_ISA`), for the same reason.
#if defined(__x86_64__) && defined(__SSSE3__)
#define TEZU_SIMD_ISA x86_ssse3
#elif defined(__x86_64__)
#define TEZU_SIMD_ISA x86_sse2
#elif defined(__aarch64__)
#define TEZU_SIMD_ISA aarch64_neon
#else
#define TEZU_SIMD_ISA portable
#endif

namespace tezu::util::simd {

inline namespace TEZU_SIMD_ISA {

#if defined(__x86_64__)

inline constexpr bool kVector = true;

struct Bytes16 {
    __m128i v;
};

inline Bytes16 load16(const void* p) noexcept { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
inline void store16(void* p, Bytes16 a) noexcept { _mm_storeu_si128(static_cast<__m128i*>(p), a.v); }
inline Bytes16 splat(std::uint8_t b) noexcept { return {_mm_set1_epi8(static_cast<char>(b))}; }
inline Bytes16 zero16() noexcept { return {_mm_setzero_si128()}; }
// 0xFF where the bytes are equal, 0x00 elsewhere.
inline Bytes16 eq(Bytes16 a, Bytes16 b) noexcept { return {_mm_cmpeq_epi8(a.v, b.v)}; }
inline Bytes16 bit_and(Bytes16 a, Bytes16 b) noexcept { return {_mm_and_si128(a.v, b.v)}; }
inline Bytes16 bit_or(Bytes16 a, Bytes16 b) noexcept { return {_mm_or_si128(a.v, b.v)}; }
// Byte-wise sum, wrapping at 256.
inline Bytes16 add8(Bytes16 a, Bytes16 b) noexcept { return {_mm_add_epi8(a.v, b.v)}; }
// Byte-wise difference, wrapping at 256.
inline Bytes16 sub8(Bytes16 a, Bytes16 b) noexcept { return {_mm_sub_epi8(a.v, b.v)}; }
// Byte-wise unsigned minimum.
inline Bytes16 min_u8(Bytes16 a, Bytes16 b) noexcept { return {_mm_min_epu8(a.v, b.v)}; }
inline Bytes16 low_nibbles(Bytes16 a) noexcept { return {_mm_and_si128(a.v, _mm_set1_epi8(0x0F))}; }
// The shift moves 16-bit lanes, so each byte receives bits of its neighbour;
// masking after the shift keeps only its own high nibble.
inline Bytes16 high_nibbles(Bytes16 a) noexcept { return {_mm_and_si128(_mm_srli_epi16(a.v, 4), _mm_set1_epi8(0x0F))}; }
// Sum of the bytes of each 8-byte half, widened to 64 bits.
inline void sum_halves(Bytes16 a, std::uint64_t& low, std::uint64_t& high) noexcept {
    __m128i s = _mm_sad_epu8(a.v, _mm_setzero_si128());
    low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(s));
    high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}
// Bit i = top bit of byte i (a compare result gives one bit per byte).
inline std::uint16_t movemask(Bytes16 a) noexcept { return static_cast<std::uint16_t>(_mm_movemask_epi8(a.v)); }

#elif defined(__aarch64__)

inline constexpr bool kVector = true;

struct Bytes16 {
    uint8x16_t v;
};

inline Bytes16 load16(const void* p) noexcept { return {vld1q_u8(static_cast<const std::uint8_t*>(p))}; }
inline void store16(void* p, Bytes16 a) noexcept { vst1q_u8(static_cast<std::uint8_t*>(p), a.v); }
inline Bytes16 splat(std::uint8_t b) noexcept { return {vdupq_n_u8(b)}; }
inline Bytes16 zero16() noexcept { return {vdupq_n_u8(0)}; }
inline Bytes16 eq(Bytes16 a, Bytes16 b) noexcept { return {vceqq_u8(a.v, b.v)}; }
inline Bytes16 bit_and(Bytes16 a, Bytes16 b) noexcept { return {vandq_u8(a.v, b.v)}; }
inline Bytes16 bit_or(Bytes16 a, Bytes16 b) noexcept { return {vorrq_u8(a.v, b.v)}; }
inline Bytes16 add8(Bytes16 a, Bytes16 b) noexcept { return {vaddq_u8(a.v, b.v)}; }
inline Bytes16 sub8(Bytes16 a, Bytes16 b) noexcept { return {vsubq_u8(a.v, b.v)}; }
inline Bytes16 min_u8(Bytes16 a, Bytes16 b) noexcept { return {vminq_u8(a.v, b.v)}; }
inline Bytes16 low_nibbles(Bytes16 a) noexcept { return {vandq_u8(a.v, vdupq_n_u8(0x0F))}; }
inline Bytes16 high_nibbles(Bytes16 a) noexcept { return {vandq_u8(vshrq_n_u8(a.v, 4), vdupq_n_u8(0x0F))}; }
inline void sum_halves(Bytes16 a, std::uint64_t& low, std::uint64_t& high) noexcept {
    uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(a.v)));
    low = vgetq_lane_u64(s, 0);
    high = vgetq_lane_u64(s, 1);
}
// No move-mask instruction: weight each byte by its bit and add pairwise.
inline std::uint16_t movemask(Bytes16 a) noexcept {
    static const std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    Bytes16 top = {vshrq_n_u8(a.v, 7)};
    Bytes16 bits = {vmulq_u8(top.v, vld1q_u8(weights))};
    std::uint64_t low = 0, high = 0;
    sum_halves(bits, low, high);
    return static_cast<std::uint16_t>((low & 0xFF) | ((high & 0xFF) << 8));
}

#else

inline constexpr bool kVector = false;

struct Bytes16 {
    std::uint8_t b[16];
};

inline Bytes16 load16(const void* p) noexcept {
    Bytes16 r;
    std::memcpy(r.b, p, 16);
    return r;
}
inline void store16(void* p, Bytes16 a) noexcept { std::memcpy(p, a.b, 16); }
inline Bytes16 splat(std::uint8_t x) noexcept {
    Bytes16 r;
    std::memset(r.b, x, 16);
    return r;
}
inline Bytes16 zero16() noexcept { return splat(0); }
inline Bytes16 eq(Bytes16 a, Bytes16 b) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] = a.b[i] == b.b[i] ? 0xFF : 0x00;
    return a;
}
inline Bytes16 bit_and(Bytes16 a, Bytes16 b) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] &= b.b[i];
    return a;
}
inline Bytes16 bit_or(Bytes16 a, Bytes16 b) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] |= b.b[i];
    return a;
}
inline Bytes16 add8(Bytes16 a, Bytes16 b) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] = static_cast<std::uint8_t>(a.b[i] + b.b[i]);
    return a;
}
inline Bytes16 sub8(Bytes16 a, Bytes16 b) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] = static_cast<std::uint8_t>(a.b[i] - b.b[i]);
    return a;
}
inline Bytes16 min_u8(Bytes16 a, Bytes16 b) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] = a.b[i] < b.b[i] ? a.b[i] : b.b[i];
    return a;
}
inline Bytes16 low_nibbles(Bytes16 a) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] &= 0x0F;
    return a;
}
inline Bytes16 high_nibbles(Bytes16 a) noexcept {
    for (int i = 0; i < 16; ++i) a.b[i] = static_cast<std::uint8_t>(a.b[i] >> 4);
    return a;
}
inline void sum_halves(Bytes16 a, std::uint64_t& low, std::uint64_t& high) noexcept {
    low = high = 0;
    for (int i = 0; i < 8; ++i) low += a.b[i];
    for (int i = 8; i < 16; ++i) high += a.b[i];
}
inline std::uint16_t movemask(Bytes16 a) noexcept {
    std::uint16_t m = 0;
    for (int i = 0; i < 16; ++i) m = static_cast<std::uint16_t>(m | ((a.b[i] >> 7) << i));
    return m;
}

#endif

// 0xFF where the byte lies in [lo, hi], 0x00 elsewhere: one unsigned
// compare after shifting the range to start at 0.
inline Bytes16 in_range(Bytes16 a, std::uint8_t lo, std::uint8_t hi) noexcept {
    const Bytes16 shifted = sub8(a, splat(lo));
    return eq(min_u8(shifted, splat(static_cast<std::uint8_t>(hi - lo))), shifted);
}

// Whether all 16 bytes are equal.
inline bool all_equal(Bytes16 a, Bytes16 b) noexcept { return movemask(eq(a, b)) == 0xFFFF; }

}  // namespace TEZU_SIMD_ISA
}  // namespace tezu::util::simd
