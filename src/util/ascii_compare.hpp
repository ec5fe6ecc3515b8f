#pragma once
// ASCII case-insensitive equality. Only A-Z fold (onto a-z); every other
// byte, including non-ASCII, compares unchanged. Strings of 16 bytes or more
// are compared one 16-byte block at a time with vector compares; shorter ones
// byte by byte, which is cheaper than loading a block for a few bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TEZU_ASCII_COMPARE_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define TEZU_ASCII_COMPARE_NEON 1
#endif

namespace tezu::util {

constexpr unsigned char ascii_fold(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

// Byte-by-byte folded compare of n bytes.
inline bool eq_ignore_ascii_case_bytes(const char* a, const char* b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii_fold(static_cast<unsigned char>(a[i])) != ascii_fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

namespace ascii_detail {

// One 16-byte block, folded, compared. Scalar form: the reference that every
// vector form must agree with.
inline bool block_eq_scalar(const char* a, const char* b) noexcept {
    unsigned diff = 0;
    for (int i = 0; i < 16; ++i) {
        diff |= static_cast<unsigned>(ascii_fold(static_cast<unsigned char>(a[i])) ^
                                      ascii_fold(static_cast<unsigned char>(b[i])));
    }
    return diff == 0;
}

#if defined(TEZU_ASCII_COMPARE_SSE2)
inline __m128i fold_block_sse2(__m128i v) noexcept {
    // Signed compares: bytes of 0x80 and above are negative and so never
    // fall inside 'A'..'Z'.
    const __m128i above = _mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1));
    const __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1));
    const __m128i upper = _mm_and_si128(above, below);
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

inline bool block_eq_vector(const char* a, const char* b) noexcept {
    const __m128i va = fold_block_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
    const __m128i vb = fold_block_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) == 0xFFFF;
}
#elif defined(TEZU_ASCII_COMPARE_NEON)
inline uint8x16_t fold_block_neon(uint8x16_t v) noexcept {
    const uint8x16_t upper = vandq_u8(vcgeq_u8(v, vdupq_n_u8('A')), vcleq_u8(v, vdupq_n_u8('Z')));
    return vorrq_u8(v, vandq_u8(upper, vdupq_n_u8(0x20)));
}

inline bool block_eq_vector(const char* a, const char* b) noexcept {
    const uint8x16_t va = fold_block_neon(vld1q_u8(reinterpret_cast<const std::uint8_t*>(a)));
    const uint8x16_t vb = fold_block_neon(vld1q_u8(reinterpret_cast<const std::uint8_t*>(b)));
    return vminvq_u8(vceqq_u8(va, vb)) == 0xFF;
}
#else
inline bool block_eq_vector(const char* a, const char* b) noexcept { return block_eq_scalar(a, b); }
#endif

// Full blocks from the start, then, when the length is not a multiple of
// 16, the last 16 bytes (overlapping the previous block).
template <bool (*BlockEq)(const char*, const char*)>
inline bool long_eq(const char* a, const char* b, std::size_t n) noexcept {
    std::size_t offset = 0;
    for (; offset + 16 <= n; offset += 16) {
        if (!BlockEq(a + offset, b + offset)) return false;
    }
    if (offset != n) return BlockEq(a + n - 16, b + n - 16);
    return true;
}

}  // namespace ascii_detail

// Whether this build has a vector path (otherwise both forms are scalar).
constexpr bool ascii_compare_has_vector_path() noexcept {
#if defined(TEZU_ASCII_COMPARE_SSE2) || defined(TEZU_ASCII_COMPARE_NEON)
    return true;
#else
    return false;
#endif
}

// Two strings of the same length, at least 16 bytes.
inline bool eq_ignore_ascii_case_long(std::string_view a, std::string_view b) noexcept {
    return ascii_detail::long_eq<ascii_detail::block_eq_vector>(a.data(), b.data(), a.size());
}

// The scalar form of the same block algorithm, kept for differential tests.
inline bool eq_ignore_ascii_case_long_scalar(std::string_view a, std::string_view b) noexcept {
    return ascii_detail::long_eq<ascii_detail::block_eq_scalar>(a.data(), b.data(), a.size());
}

// Any two strings: lengths first, then bytes or blocks by length.
inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.size() < 16) return eq_ignore_ascii_case_bytes(a.data(), b.data(), a.size());
    return eq_ignore_ascii_case_long(a, b);
}

// The one hash of element names: 64-bit FNV-1a of the name with A-Z folded
// onto a-z, so names that eq_ignore_ascii_case calls equal hash alike. The
// name pre-filters of the queries and the name tables of the parse all key
// on it, and the parse computes it once per start tag for all of them.
inline std::uint64_t folded_name_hash(std::string_view name) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char ch : name) {
        hash ^= ascii_fold(static_cast<unsigned char>(ch));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace tezu::util
