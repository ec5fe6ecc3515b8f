#pragma once
// The token rules of the tag tokenizer, written once over a finder (the
// searches for '<', '>', a start tag's end and a comment's end), and the
// direct vector search for one byte. Inline here so that the parse loop
// reads a tag of the scanning path without a call; src/html/indexer.cpp
// runs the same rules over its other finders.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "html/tokenizer.hpp"
#include "util/ascii_compare.hpp"
#include "util/simd.hpp"

namespace tezu::html {

// Start-tag end with the quote rule by direct 16-byte compares (builds with
// vector instructions).
std::uint64_t vector_tag_end(std::string_view input, std::uint64_t pos) noexcept;
// The same end, noting on the way whether the bytes from `pos` to it may
// hold "hidden" (mentions_hidden in src/html/attributes.hpp then decides).
TagEnd vector_tag_end_noting_hidden(std::string_view input, std::uint64_t pos) noexcept;
// Comment end (the position just after "<!--" given) by direct compares.
std::uint64_t vector_comment_end(std::string_view input, std::uint64_t pos) noexcept;

namespace tag_rules {

using u64 = std::uint64_t;

inline unsigned char at(std::string_view s, u64 i) noexcept { return static_cast<unsigned char>(s[i]); }

constexpr bool ends_name_rule(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '"' || c == '\'' || c == '=' || c == '>';
}

struct ByteTable {
    bool ends_name[256] = {};
    bool skip_before_name[256] = {};  // whitespace and '<' between a '<' and the name
    bool space[256] = {};             // around an end tag's name
};

constexpr ByteTable make_byte_table() {
    ByteTable t;
    for (unsigned c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        t.ends_name[c] = ends_name_rule(b);
        t.skip_before_name[c] = util::is_ascii_whitespace(b) || b == '<';
        t.space[c] = util::is_ascii_whitespace(b);
    }
    return t;
}

inline constexpr ByteTable kBytes = make_byte_table();

inline bool ends_name(unsigned char c) noexcept { return kBytes.ends_name[c]; }

inline const unsigned char* bytes_of(std::string_view input) noexcept {
    return reinterpret_cast<const unsigned char*>(input.data());
}

// First `wanted` at or after `pos`: one inline block for the usual short
// distance, the library search for longer ones.
[[gnu::always_inline]] inline ByteSearch vector_find_byte(std::string_view input, u64 pos,
                                                          unsigned char wanted) noexcept {
    const u64 len = input.size();
    const unsigned char* d = bytes_of(input);
    if (pos >= len) return {false, 0};
    if (len - pos >= 16) {
        namespace simd = util::simd;
        const std::uint32_t m = simd::movemask(simd::eq(simd::load16(d + pos), simd::splat(wanted)));
        if (m != 0) return {true, pos + static_cast<u64>(std::countr_zero(m))};
        pos += 16;
        if (pos >= len) return {false, 0};
    }
    const void* hit = std::memchr(d + pos, wanted, len - pos);
    if (!hit) return {false, 0};
    return {true, static_cast<u64>(static_cast<const unsigned char*>(hit) - d)};
}

// Nameless start tags are passed over in a loop, not by recursion, so a run
// like "<><><>..." costs no stack.
template <class Finder>
[[gnu::always_inline]] inline TagToken tokenize(Finder& f, std::string_view input, u64 pos) {
    const u64 len = input.size();
    for (;;) {
        ByteSearch found = f.next_lt(pos);
        if (!found.found) return {};
        const u64 lt = found.position;
        if (len - lt < 2) return {};
        u64 p = lt + 1;
        while (p < len && kBytes.skip_before_name[at(input, p)]) ++p;
        if (p >= len) return {};
        const unsigned char c = at(input, p);

        TagToken t;
        t.lt = lt;
        if (c == '!') {
            t.kind = TagTokenKind::EndTagOrMarkup;
            t.is_markup = true;
            t.name_start = t.name_end = p;
            if (len - p > 2 && at(input, p + 1) == '-' && at(input, p + 2) == '-') {
                t.end = f.comment(p + 3);
            } else {
                ByteSearch gt = f.next_gt(p + 1);
                t.end = gt.found ? gt.position + 1 : len;
            }
            return t;
        }
        if (c == '/') {
            ByteSearch gt = f.next_gt(p + 1);
            const u64 e = gt.found ? gt.position : len;
            u64 a = p + 1, b = e;
            while (a < b && kBytes.space[at(input, a)]) ++a;
            while (b > a && kBytes.space[at(input, b - 1)]) --b;
            if (a == b) a = b = e;
            t.kind = TagTokenKind::EndTagOrMarkup;
            t.name_start = a;
            t.name_end = b;
            t.end = gt.found ? e + 1 : len;
            return t;
        }
        u64 q = p;
        while (q < len && !ends_name(at(input, q))) ++q;
        u64 name_end = q;
        // "<br/>": a '/' right before the closing '>' is not part of the name.
        if (q > p && q < len && at(input, q) == '>' && at(input, q - 1) == '/') name_end = q - 1;
        if (name_end > p) {
            t.kind = TagTokenKind::StartTag;
            t.name_start = p;
            t.name_end = name_end;
            t.after_name = q;
            return t;
        }
        // A nameless tag ('<>', '<"x">', '<=...'): pass over it whole.
        pos = std::max(lt + 1, f.tag_end(q));
    }
}

// The searches of the scanning path by direct compares.
struct VectorScan {
    std::string_view input;
    [[gnu::always_inline]] ByteSearch next_lt(u64 pos) { return vector_find_byte(input, pos, '<'); }
    [[gnu::always_inline]] ByteSearch next_gt(u64 pos) { return vector_find_byte(input, pos, '>'); }
    u64 tag_end(u64 pos) { return vector_tag_end(input, pos); }
    u64 comment(u64 pos) { return vector_comment_end(input, pos); }
};

}  // namespace tag_rules
}  // namespace tezu::html
