#pragma once
// UTF-8 from code points (UCS-4, as the interpreter's stable ABI copies a str
// out), in two passes over the same code points: `measure` answers the
// output length, or that a lone surrogate has no UTF-8 form, and `encode`
// then writes exactly that many bytes, so the output can be allocated once at
// its final size.
//
// Text read from web pages is mostly ASCII, also where it is not all ASCII:
// both passes go a block of code points at a time, and a block without a
// code point above U+007F costs a few vector instructions (measure: an or and
// a compare; encode: the same test and two packing steps). The other blocks
// are counted lane by lane in vector registers and encoded code point by
// code point.
//
// Three paths: Scalar (the reference the others are tested against), Sse2
// (16 code points a block, baseline x86-64) and Avx2 (32 a block, compiled
// for that instruction set function by function and used only where the
// processor reports it). `best_path` picks once per process.

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "util/simd.hpp"

namespace tezu::util::utf8 {

enum class Path : std::uint8_t { Scalar, Sse2, Avx2 };

// What `measure` answers for code points that hold a surrogate.
inline constexpr std::size_t kSurrogate = static_cast<std::size_t>(-1);

// Code points U+D800 to U+DFFF: only a lone half of a UTF-16 pair is ever one.
constexpr bool is_surrogate(std::uint32_t c) noexcept { return (c & 0xFFFFF800u) == 0xD800u; }

// Bytes of the UTF-8 form of one code point (a surrogate counts as three).
constexpr std::size_t encoded_size(std::uint32_t c) noexcept {
    return 1 + std::size_t{c >= 0x80} + std::size_t{c >= 0x800} + std::size_t{c >= 0x10000};
}

// One code point's UTF-8 form at `out`; answers the end of what it wrote.
inline char* encode_one(std::uint32_t c, char* out) noexcept {
    if (c < 0x80) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return out + 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return out + 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return out + 4;
}

inline namespace TEZU_SIMD_ISA {

namespace utf8_detail {

inline std::size_t measure_scalar(const std::uint32_t* c, std::size_t n) noexcept {
    std::size_t size = 0;
    bool surrogate = false;
    for (std::size_t i = 0; i < n; ++i) {
        size += encoded_size(c[i]);
        surrogate |= is_surrogate(c[i]);
    }
    return surrogate ? kSurrogate : size;
}

inline void encode_scalar(const std::uint32_t* c, std::size_t n, char* out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out = encode_one(c[i], out);
}

// `encode_behind` of the vector paths, code point by code point.
inline std::size_t encode_behind_scalar(const std::uint32_t* c, std::size_t n, char* out) noexcept {
    char* const start = out;
    bool surrogate = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t cp = c[i];
        surrogate |= is_surrogate(cp);
        out = encode_one(cp, out);
    }
    return surrogate ? kSurrogate : static_cast<std::size_t>(out - start);
}

#if defined(__x86_64__)

// The lane counters of the vector measures grow by at most 3 per block, so
// adding them up into a size_t every this many blocks keeps a 32-bit lane far
// from wrapping (and lets tests cross a fold with short arrays).
inline constexpr std::size_t kBlocksPerFold = 4096;

inline std::size_t sum_lanes(__m128i v) noexcept {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return std::size_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// The block loops are written once (util/utf8_blocks.inc) over the few
// operations each instruction set defines here; code points never exceed
// 0x10FFFF, so the signed compares of 32-bit lanes order them as unsigned
// ones would.
namespace sse2 {

using Vec = __m128i;
inline constexpr std::size_t kLanes = 4;

inline Vec load(const std::uint32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
inline Vec zero() noexcept { return _mm_setzero_si128(); }
inline Vec splat(std::uint32_t x) noexcept { return _mm_set1_epi32(static_cast<int>(x)); }
inline Vec bit_or(Vec a, Vec b) noexcept { return _mm_or_si128(a, b); }
inline Vec bit_and(Vec a, Vec b) noexcept { return _mm_and_si128(a, b); }
inline Vec greater(Vec a, Vec b) noexcept { return _mm_cmpgt_epi32(a, b); }
inline Vec equal(Vec a, Vec b) noexcept { return _mm_cmpeq_epi32(a, b); }
inline Vec sub(Vec a, Vec b) noexcept { return _mm_sub_epi32(a, b); }
inline bool none(Vec a) noexcept { return _mm_movemask_epi8(a) == 0; }
inline std::size_t sum(Vec a) noexcept { return sum_lanes(a); }
// Sixteen ASCII code points narrowed to 16 bits, then to bytes.
inline void store_ascii(Vec a, Vec b, Vec d, Vec e, char* out) noexcept {
    _mm_storeu_si128(reinterpret_cast<Vec*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e)));
}
inline std::size_t measure_tail(const std::uint32_t* c, std::size_t n) noexcept { return measure_scalar(c, n); }
inline void encode_tail(const std::uint32_t* c, std::size_t n, char* out) noexcept { encode_scalar(c, n, out); }
inline std::size_t encode_behind_tail(const std::uint32_t* c, std::size_t n, char* out) noexcept {
    return encode_behind_scalar(c, n, out);
}

#include "util/utf8_blocks.inc"

}  // namespace sse2

// The AVX2 operations and their block loops are compiled for AVX2 whatever
// the flags of the including file, and run only where the processor says so.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

using Vec = __m256i;
inline constexpr std::size_t kLanes = 8;

inline Vec load(const std::uint32_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
inline Vec zero() noexcept { return _mm256_setzero_si256(); }
inline Vec splat(std::uint32_t x) noexcept { return _mm256_set1_epi32(static_cast<int>(x)); }
inline Vec bit_or(Vec a, Vec b) noexcept { return _mm256_or_si256(a, b); }
inline Vec bit_and(Vec a, Vec b) noexcept { return _mm256_and_si256(a, b); }
inline Vec greater(Vec a, Vec b) noexcept { return _mm256_cmpgt_epi32(a, b); }
inline Vec equal(Vec a, Vec b) noexcept { return _mm256_cmpeq_epi32(a, b); }
inline Vec sub(Vec a, Vec b) noexcept { return _mm256_sub_epi32(a, b); }
inline bool none(Vec a) noexcept { return _mm256_testz_si256(a, a) != 0; }
inline std::size_t sum(Vec a) noexcept {
    return sum_lanes(_mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
}
// The packs work within each 128-bit half, leaving the four-byte groups in
// the order a0 b0 d0 e0 a1 b1 d1 e1; one permutation puts them in order.
inline void store_ascii(Vec a, Vec b, Vec d, Vec e, char* out) noexcept {
    const Vec packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(d, e));
    _mm256_storeu_si256(reinterpret_cast<Vec*>(out),
                        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}
inline std::size_t measure_tail(const std::uint32_t* c, std::size_t n) noexcept { return sse2::measure(c, n); }
inline void encode_tail(const std::uint32_t* c, std::size_t n, char* out) noexcept { sse2::encode(c, n, out); }
inline std::size_t encode_behind_tail(const std::uint32_t* c, std::size_t n, char* out) noexcept {
    return sse2::encode_behind(c, n, out);
}

#include "util/utf8_blocks.inc"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

inline bool has_avx2() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

#endif

}  // namespace utf8_detail

// The paths this machine runs, the reference first.
inline std::span<const Path> supported_paths() noexcept {
#if defined(__x86_64__)
    static constexpr Path all[] = {Path::Scalar, Path::Sse2, Path::Avx2};
    return std::span<const Path>(all, utf8_detail::has_avx2() ? 3 : 2);
#else
    static constexpr Path all[] = {Path::Scalar};
    return all;
#endif
}

// The widest path this machine runs.
inline Path best_path() noexcept { return supported_paths().back(); }

// The UTF-8 length of `n` code points, or kSurrogate when one is a surrogate.
inline std::size_t measure(const std::uint32_t* c, std::size_t n, Path path = best_path()) noexcept {
#if defined(__x86_64__)
    if (path == Path::Avx2) return utf8_detail::avx2::measure(c, n);
    if (path == Path::Sse2) return utf8_detail::sse2::measure(c, n);
#endif
    (void)path;
    return utf8_detail::measure_scalar(c, n);
}

// Writes the UTF-8 form of `n` code points without a surrogate to `out`,
// which holds exactly the size `measure` answered for them.
inline void encode(const std::uint32_t* c, std::size_t n, char* out, Path path = best_path()) noexcept {
#if defined(__x86_64__)
    if (path == Path::Avx2) return utf8_detail::avx2::encode(c, n, out);
    if (path == Path::Sse2) return utf8_detail::sse2::encode(c, n, out);
#endif
    (void)path;
    utf8_detail::encode_scalar(c, n, out);
}

// Measure and encode in one pass: writes the UTF-8 form of `n` code points
// at `out` and answers its size, or kSurrogate (with `out` holding a partial
// form) when one of them is a surrogate. `out` may be the code points' own
// buffer, at `c` or before it: the form is written over code points already
// read, as it never takes more than four bytes a code point. Room for the
// form is needed, which four bytes a code point always give.
inline std::size_t encode_behind(const std::uint32_t* c, std::size_t n, char* out, Path path = best_path()) noexcept {
#if defined(__x86_64__)
    if (path == Path::Avx2) return utf8_detail::avx2::encode_behind(c, n, out);
    if (path == Path::Sse2) return utf8_detail::sse2::encode_behind(c, n, out);
#endif
    (void)path;
    return utf8_detail::encode_behind_scalar(c, n, out);
}

}  // namespace TEZU_SIMD_ISA
}  // namespace tezu::util::utf8
