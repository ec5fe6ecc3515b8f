#pragma once
// Tag tokens and the closing-tag test of raw-text elements. The searches
// themselves live in the indexer; the plain byte-by-byte rules they must
// agree with are the test reference (tests/cpp/html/test_tokenizer_reference.hpp).

#include <cstdint>
#include <string_view>

#include "util/ascii_compare.hpp"

namespace tezu::html {

enum class TagTokenKind : std::uint8_t {
    NoTag,            // no tag at or after the requested position
    StartTag,         // a start tag whose end the caller still has to find
    StartTagWithEnd,  // a start tag whose end is known (`end` is set)
    EndTagOrMarkup,   // an end tag (`is_markup` false) or markup to skip
};

// One answer to "next tag from here". All positions are byte offsets into
// the input; fields a kind does not use are 0 (`after_name` of end tags and
// markup). An empty name, as markup has, is empty at the byte where it would
// start.
struct TagToken {
    TagTokenKind kind = TagTokenKind::NoTag;
    bool is_markup = false;        // EndTagOrMarkup: comment, doctype, other "<!"
    std::uint64_t lt = 0;          // first '<' of the tag (of a "<<", "< " run)
    std::uint64_t name_start = 0;  // name = input[name_start, name_end), as written
    std::uint64_t name_end = 0;
    std::uint64_t after_name = 0;  // start tags: byte that ended the name, or input length
    std::uint64_t end = 0;         // just past the closing '>', or input length

    bool is_start_tag() const noexcept {
        return kind == TagTokenKind::StartTag || kind == TagTokenKind::StartTagWithEnd;
    }
    bool operator==(const TagToken&) const = default;
};

// A search for one byte: whether it was found and where.
struct ByteSearch {
    bool found = false;
    std::uint64_t position = 0;
    bool operator==(const ByteSearch&) const = default;
};

// A start tag's end, and whether the bytes up to it may hold "hidden" in
// any case: false only when they cannot.
struct TagEnd {
    std::uint64_t end = 0;
    bool may_hold_hidden = true;
    bool operator==(const TagEnd&) const = default;
};

// Where the closing tag of a raw-text element starts (its '<').
struct RawTextEnd {
    bool found = false;
    std::uint64_t lt = 0;
    bool operator==(const RawTextEnd&) const = default;
};

// Closing-tag prefixes of the raw-text elements.
inline constexpr std::string_view kScriptEndPattern = "</script";
inline constexpr std::string_view kStyleEndPattern = "</style";
inline constexpr std::string_view kTextareaEndPattern = "</textarea";
inline constexpr std::string_view kTitleEndPattern = "</title";

// Whether a start tag's name (any case) is one of those elements' names, the
// patterns less their "</". Asked at every start tag the structural index
// records: one switch on the length, then at most two compares.
inline bool names_raw_text_element(std::string_view name) noexcept {
    const auto is = [&](std::string_view pattern) {
        return util::eq_ignore_ascii_case_bytes(name.data(), pattern.data() + 2, pattern.size() - 2);
    };
    static_assert(kTitleEndPattern.size() == kStyleEndPattern.size());
    switch (name.size()) {
        case kScriptEndPattern.size() - 2: return is(kScriptEndPattern);
        case kStyleEndPattern.size() - 2: return is(kStyleEndPattern) || is(kTitleEndPattern);
        case kTextareaEndPattern.size() - 2: return is(kTextareaEndPattern);
        default: return false;
    }
}

// The quote rule of a start tag's end. Outside quotes '>' ends the tag and
// a double quote or apostrophe opens a section; inside, only the same quote
// closes it, and only after an even run of backslashes (counted back byte by
// byte, so the run may start in an earlier block).
struct QuoteRule {
    unsigned char quote = 0;  // the open section's quote, or 0

    // Whether the byte `b` at `i` ends the tag; otherwise updates the state.
    bool ends_tag(std::string_view input, std::uint64_t i, unsigned char b) noexcept {
        if (quote == 0) {
            if (b == '>') return true;
            if (b == '"' || b == '\'') quote = b;
        } else if (b == quote && closes(input, i)) {
            quote = 0;
        }
        return false;
    }

    static bool closes(std::string_view input, std::uint64_t i) noexcept {
        std::uint64_t run = 0;
        while (run < i && input[i - run - 1] == '\\') ++run;
        return (run & 1) == 0;
    }
};

// Whether the closing tag of a raw-text element starts at the '<' at `q`:
// `pattern` matches there ASCII case-insensitively and is followed by the end
// of the input, whitespace, '/' or '>'.
bool raw_text_end_at(std::string_view input, std::uint64_t q, std::string_view pattern) noexcept;

}  // namespace tezu::html
