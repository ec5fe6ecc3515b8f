#pragma once
// Text capture. All captures share the result store's raw-text and text
// buffers: the input between tags is flushed into them once, in document
// order, and an element's capture is the span of a buffer between its open
// and its close. In the text buffer, references are decoded, whitespace is
// collapsed outside preformatted elements, blocks, rows and line breaks give
// newlines, cells give tabs and hidden content is left out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "html/elements.hpp"
#include "html/tag.hpp"
#include "util/ascii_compare.hpp"

namespace tezu::html {

// What a run captures, as bits of a text mode (TextState::mode and the
// parse's text_mode): raw text, text, both or neither.
enum TextModeBit : std::uint8_t {
    raw_text_bit = 1,
    text_bit = 2,
};

namespace separator {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Space = 1;
inline constexpr std::uint8_t Tab = 2;
inline constexpr std::uint8_t Newline = 3;
}  // namespace separator

struct TextState {
    std::optional<std::uint64_t> text_span;  // start of the text not yet flushed
    std::string scratch;                     // decoded form of one run, reused
    bool drop_newline = false;
    std::uint16_t drop_newline_depth = 0;
    std::uint16_t hidden_depth = 0;
    std::uint16_t pre_depth = 0;
    std::uint8_t mode = 0;
    std::uint8_t pending = separator::None;
    // Length of the text buffer when the current group of captures began (a
    // capture opened while none was open). The separator rules see the buffer
    // from here on only, so a capture never depends on unrelated text
    // captured before it.
    std::uint64_t group_start = 0;
    // Where the first content byte appended since this was last cleared
    // went, past the separator written before it; none while only separators
    // were written. A separator before it belongs to the captures that
    // already hold content, so a capture that had none starts its text here.
    std::optional<std::uint64_t> first_content;
};

inline bool captures_text(const TextState& state) noexcept { return (state.mode & text_bit) != 0; }

inline TextState make_text_state(std::uint8_t text_mode) {
    TextState state;
    state.mode = text_mode;
    return state;
}

// What a start tag's TextKind and kept attributes mean for text, in text
// modes with text_bit set (all false and 0 otherwise).
struct TextElementBits {
    bool hidden = false;                             // `hidden` attribute, or script/style/template
    bool preformatted = false;                       // pre, textarea
    bool line_break = false;                         // br, hr
    bool cell = false;                               // td, th
    bool keep_whitespace = false;                    // the element's text span is not trimmed
    std::uint8_t separator_level = separator::None;  // Newline for a visible block or row
    ElementFlags flags = 0;                          // the element_flag::Text* bits for OpenElement::flags
};

namespace text_bits_detail {

inline constexpr TextKind kKindMask = 0x3F;  // every text_kind bit

// The bits of a kind outside preformatted content: what the kind alone
// decides, so a start tag pays one lookup instead of a test per bit.
constexpr TextElementBits bits_of_kind(TextKind kind) noexcept {
    namespace ef = element_flag;
    TextElementBits bits;
    const bool hidden = (kind & text_kind::Hidden) != 0;
    const bool block = (kind & (text_kind::Block | text_kind::Row)) != 0;
    bits.hidden = hidden;
    bits.preformatted = (kind & text_kind::Preformatted) != 0;
    bits.line_break = (kind & text_kind::LineBreak) != 0;
    bits.cell = (kind & text_kind::Cell) != 0;
    bits.keep_whitespace = !hidden && (bits.cell || bits.preformatted);
    bits.separator_level = block && !hidden ? separator::Newline : separator::None;
    bits.flags = static_cast<ElementFlags>(
        (hidden ? ef::TextHidden : 0) | (bits.preformatted ? ef::TextPreformatted : 0) |
        (bits.line_break ? ef::TextLineBreak : 0) | (block ? ef::TextBlock : 0) | (bits.cell ? ef::TextCell : 0));
    return bits;
}

struct KindTable {
    TextElementBits bits[kKindMask + 1];
};

constexpr KindTable make_kind_table() noexcept {
    KindTable table{};
    for (TextKind k = 0; k <= kKindMask; ++k) table.bits[k] = bits_of_kind(k);
    return table;
}

inline constexpr KindTable kKindTable = make_kind_table();

}  // namespace text_bits_detail

// Inline: called at every start tag while text is captured, and its small
// result stays in registers.
[[gnu::always_inline]] inline TextElementBits text_element_bits(
    const TextState& state, TextKind kind, std::span<const AttributeRecord> kept_attributes) noexcept {
    namespace d = text_bits_detail;
    if (!captures_text(state)) return TextElementBits{};
    TextKind k = kind & d::kKindMask;
    if ((k & text_kind::Hidden) == 0) {
        for (const AttributeRecord& a : kept_attributes) {
            if (a.name.size() == 6 && util::eq_ignore_ascii_case(a.name, "hidden")) {
                k |= text_kind::Hidden;
                break;
            }
        }
    }
    TextElementBits bits = d::kKindTable.bits[k];
    bits.keep_whitespace = bits.keep_whitespace || (!bits.hidden && state.pre_depth != 0);
    return bits;
}

// Appends the input between the open spans' starts and `p` to the raw-text
// and text buffers (the result store's) and closes both spans.
// `current_depth` is the depth preformatted text is laid out at (for the
// first-newline rule).
void flush_text_spans(TextState& state, std::optional<std::uint64_t>& raw_text_span, std::string& raw_text,
                      std::string& text, std::string_view input, std::uint64_t p, std::uint16_t current_depth);

// Re-opens the spans at `position` for the captures still open.
inline void reopen_text_spans(TextState& state, std::optional<std::uint64_t>& raw_text_span,
                              std::uint64_t open_raw_text_captures, std::uint64_t open_text_captures,
                              std::uint64_t position) noexcept {
    if (open_raw_text_captures != 0) raw_text_span = position;
    if (open_text_captures != 0) state.text_span = position;
}

// Text outside preformatted elements: whitespace runs become one pending
// space, written only when more text follows.
void append_collapsed_text(TextState& state, std::string& text, std::string_view bytes);

// Text inside preformatted elements; `bytes` has its newlines normalised.
void append_preformatted_text(TextState& state, std::string& text, std::string_view bytes, std::uint16_t depth);

// Raises `pending` to `level` and writes it at once; nothing for hidden or
// void elements, level 0, or while inside hidden content.
void request_text_separator(TextState& state, std::string& text, std::uint8_t level, bool hidden, bool is_void);

// Writes the pending separator where it applies and clears it.
void flush_text_separator(TextState& state, std::string& text);

// A capture opens while none is open: drops the pending separator and starts
// a new group at the buffer's current end.
void begin_text_capture_group(TextState& state, const std::string& text) noexcept;

// The separator part of a start tag, after the executor ran: `new_text_hits`
// is the number of this tag's hits saving text, `open_text_captures` the
// count before they are added. Run it before taking the text starts of the
// new hits; does nothing when both numbers are 0.
void text_start_tag(TextState& state, std::string& text, const TextElementBits& bits, bool is_void,
                    std::uint64_t open_text_captures, std::uint64_t new_text_hits);

// A void line break (br, hr) inside open text captures: a newline before the
// next text.
void text_void_line_break(TextState& state, const TextElementBits& bits, std::uint64_t open_text_captures) noexcept;

inline std::uint16_t saturating_inc(std::uint16_t v) noexcept {
    return v == 0xFFFF ? v : static_cast<std::uint16_t>(v + 1);
}
inline std::uint16_t saturating_dec(std::uint16_t v) noexcept { return v == 0 ? v : static_cast<std::uint16_t>(v - 1); }

// A non-void element opens at `depth`. Inline: it runs at every start tag
// of a text run.
inline void open_text_element(TextState& state, bool hidden, bool preformatted, std::uint16_t depth) noexcept {
    if (hidden) state.hidden_depth = saturating_inc(state.hidden_depth);
    if (preformatted) {
        state.drop_newline = true;
        state.pre_depth = saturating_inc(state.pre_depth);
        state.drop_newline_depth = depth;
    }
}

// An element with text bits `flags` closes at `depth`, after its captures
// were completed; `capture_stays_open` is whether some text capture remains.
// Inline: it runs at every close of a text run.
inline void close_text_element(TextState& state, std::uint32_t flags, std::uint16_t depth,
                               bool capture_stays_open) noexcept {
    namespace ef = element_flag;
    if (state.drop_newline && state.drop_newline_depth == depth) state.drop_newline = false;
    if (flags & ef::TextHidden) state.hidden_depth = saturating_dec(state.hidden_depth);
    if (flags & ef::TextPreformatted) {
        state.pre_depth = saturating_dec(state.pre_depth);
        if (state.pre_depth == 0) state.drop_newline = false;
    }
    if (!capture_stays_open) {
        state.pending = separator::None;
        return;
    }
    if (flags & ef::TextHidden) return;
    if (flags & ef::TextCell) {
        if (captures_text(state) && state.hidden_depth == 0) state.pending = separator::Tab;
    } else if (flags & (ef::TextLineBreak | ef::TextBlock)) {
        if (captures_text(state) && state.hidden_depth == 0) state.pending = separator::Newline;
    }
}

}  // namespace tezu::html
