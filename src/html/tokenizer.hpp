#pragma once
// Tag tokens and the plain byte-by-byte searches around a tag. These plain
// forms are the reference: the accelerated searches of the indexer (block
// masks, structural tag index) must find exactly the same positions.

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
// the input; fields a kind does not use are 0.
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

// End of a start tag whose name ended at `position`: just past the first '>'
// outside quotes (a quote closes only after an even run of backslashes), or
// the input length.
std::uint64_t find_tag_end_quoted(std::string_view input, std::uint64_t position);

// End of a comment whose "<!--" ends just before `position`: just past the
// first '>' that closes it, or the input length.
std::uint64_t comment_end(std::string_view input, std::uint64_t position);

// Whether the closing tag of a raw-text element starts at the '<' at `q`:
// `pattern` matches there ASCII case-insensitively and is followed by the end
// of the input, whitespace, '/' or '>'.
bool raw_text_end_at(std::string_view input, std::uint64_t q, std::string_view pattern) noexcept;

}  // namespace tezu::html
