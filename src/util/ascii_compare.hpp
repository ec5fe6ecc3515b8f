#pragma once
// The one home of the ASCII helpers every folder shares: whitespace, A-Z
// folding, character classes, folded equality and the folded name hash.
// Only A-Z fold (onto a-z); every other byte, including non-ASCII, compares
// unchanged. Strings of 16 bytes or more are compared one 16-byte block at a
// time through the vector layer; shorter ones byte by byte, which is cheaper
// than loading a block for a few bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/simd.hpp"

namespace tezu::util {

// TAB, LF, FF, CR, SPACE. VT is not whitespace.
constexpr bool is_ascii_whitespace(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

constexpr unsigned char ascii_fold(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

constexpr bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(unsigned char c) noexcept { return is_ascii_digit(c) || is_ascii_letter(c); }

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int ascii_hex_value(unsigned char c) noexcept {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool is_ascii_hex_digit(unsigned char c) noexcept { return ascii_hex_value(c) >= 0; }

// ascii_fold on each byte of a 64-bit word at once. No per-byte sum below
// carries into the next byte.
constexpr std::uint64_t ascii_fold_word(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low7 = w & (0x7f * ones);
    const std::uint64_t at_least_a = low7 + (0x80 - 'A') * ones;
    const std::uint64_t above_z = low7 + (0x80 - 'Z' - 1) * ones;
    const std::uint64_t upper = at_least_a & ~above_z & ~w & (0x80 * ones);
    return w | (upper >> 2);
}

// Byte-by-byte folded compare of n bytes. Names are usually written alike,
// so equal bytes cost one compare.
inline bool eq_ignore_ascii_case_bytes(const char* a, const char* b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && ascii_fold(x) != ascii_fold(y)) return false;
    }
    return true;
}

// The forms that use the vector layer take its per-instruction-set inline
// namespace, so files built for other instruction sets never share them.
inline namespace TEZU_SIMD_ISA {

namespace ascii_detail {

// One 16-byte block, folded, compared. Scalar form: the reference that the
// vector form must agree with.
inline bool block_eq_scalar(const char* a, const char* b) noexcept {
    unsigned diff = 0;
    for (int i = 0; i < 16; ++i) {
        diff |= static_cast<unsigned>(ascii_fold(static_cast<unsigned char>(a[i])) ^
                                      ascii_fold(static_cast<unsigned char>(b[i])));
    }
    return diff == 0;
}

inline simd::Bytes16 fold_block(simd::Bytes16 v) noexcept {
    return simd::bit_or(v, simd::bit_and(simd::in_range(v, 'A', 'Z'), simd::splat(0x20)));
}

inline bool block_eq_vector(const char* a, const char* b) noexcept {
    return simd::all_equal(fold_block(simd::load16(a)), fold_block(simd::load16(b)));
}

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
constexpr bool ascii_compare_has_vector_path() noexcept { return simd::kVector; }

// Two strings of the same length, at least 16 bytes.
inline bool eq_ignore_ascii_case_long(std::string_view a, std::string_view b) noexcept {
    return ascii_detail::long_eq<ascii_detail::block_eq_vector>(a.data(), b.data(), a.size());
}

// The scalar form of the same block algorithm, kept for differential tests.
inline bool eq_ignore_ascii_case_long_scalar(std::string_view a, std::string_view b) noexcept {
    return ascii_detail::long_eq<ascii_detail::block_eq_scalar>(a.data(), b.data(), a.size());
}

// Any two strings: lengths first, then bytes or blocks by length. The
// always-inline form is for the per-tag name tests, where names are short
// and a call costs as much as the compare.
[[gnu::always_inline]] inline bool eq_ignore_ascii_case_inline(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.size() < 16) return eq_ignore_ascii_case_bytes(a.data(), b.data(), a.size());
    return eq_ignore_ascii_case_long(a, b);
}
inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
    return eq_ignore_ascii_case_inline(a, b);
}

// The first index from `i` whose byte is not ASCII whitespace, or `n`.
// Scalar form: the reference the block form must agree with.
inline std::size_t skip_ascii_whitespace_scalar(const unsigned char* b, std::size_t i, std::size_t n) noexcept {
    while (i < n && is_ascii_whitespace(b[i])) ++i;
    return i;
}

// Indentation between tags runs to dozens of bytes: whole 16-byte blocks
// first, then the scalar form for the tail.
inline std::size_t skip_ascii_whitespace(const unsigned char* b, std::size_t i, std::size_t n) noexcept {
    if constexpr (simd::kVector) {
        for (; i + 16 <= n; i += 16) {
            const simd::Bytes16 v = simd::load16(b + i);
            const simd::Bytes16 space =
                simd::bit_or(simd::bit_or(simd::eq(v, simd::splat(' ')), simd::eq(v, simd::splat('\n'))),
                             simd::bit_or(simd::eq(v, simd::splat('\t')), simd::eq(v, simd::splat('\r'))));
            const unsigned other =
                ~static_cast<unsigned>(simd::movemask(simd::bit_or(space, simd::eq(v, simd::splat('\f'))))) & 0xFFFFu;
            if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other));
        }
    }
    return skip_ascii_whitespace_scalar(b, i, n);
}

}  // namespace TEZU_SIMD_ISA

// The name hash of the queries: 64-bit FNV-1a of the name with A-Z folded
// onto a-z, so names that eq_ignore_ascii_case calls equal hash alike. The
// parse computes it once per start tag and compares it, and bits of it, with
// the hashes of the queries' type names: a pre-filter before the bytes are
// compared, which a page's name can at most pass by chance.
//
// It only ever compares for equality and must never place anything a page
// writes: it has no key, and its low bits depend only on the low bits of
// each byte, so a page can be written full of distinct names that share
// them. A table placed by such names uses keyed_name_hash
// (util/keyed_hash.hpp).
inline std::uint64_t name_hash(std::string_view name) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char ch : name) {
        hash ^= ascii_fold(static_cast<unsigned char>(ch));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace tezu::util
