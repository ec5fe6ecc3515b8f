#include "html/text_state.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "html/entities.hpp"
#include "reader/reader.hpp"

namespace tezu::html {

namespace {

namespace ef = element_flag;

// The first index from `j` whose byte is at most ' ' (every whitespace byte
// is), or n. Eight bytes a step: a byte below 0x21 sets its high bit in the
// mask, and the lowest set bit is the first such byte (a borrow only
// reaches higher bytes).
inline std::size_t skip_above_space(const unsigned char* b, std::size_t j, std::size_t n) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        while (j + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, b + j, 8);
            const std::uint64_t hits = (word - ones * 0x21) & ~word & highs;
            if (hits) return j + static_cast<std::size_t>(std::countr_zero(hits) >> 3);
            j += 8;
        }
    }
    while (j < n && b[j] > ' ') ++j;
    return j;
}

// Content (not a separator) is about to be appended to `text`.
inline void note_content(TextState& state, const std::string& text) noexcept {
    if (!state.first_content) state.first_content = text.size();
}

}  // namespace

// Flattened: it runs at every tag inside a text capture, and the text,
// separator and buffer steps it calls are short.
[[gnu::flatten]] void flush_text_spans(TextState& state, std::optional<std::uint64_t>& raw_text_span,
                                       std::string& raw_text, std::string& text, std::string_view input,
                                       std::uint64_t p, std::uint16_t current_depth) {
    const std::optional<std::uint64_t> raw = raw_text_span;
    const std::optional<std::uint64_t> txt = state.text_span;
    raw_text_span.reset();
    state.text_span.reset();
    if (!raw && !txt) return;

    const reader::Reader bytes(input);
    if (raw && p > *raw) raw_text.append(bytes.slice(*raw, p));

    if (!txt || p <= *txt || !captures_text(state) || state.hidden_depth != 0) return;
    const std::string_view run = bytes.slice(*txt, p);
    if (state.pre_depth != 0) {
        if (contains_byte(run, '&')) {
            state.scratch.clear();
            decode_entities_normalizing_newlines_into(run, state.scratch);
            append_preformatted_text(state, text, state.scratch, current_depth);
        } else if (contains_byte(run, '\r')) {
            state.scratch.clear();
            append_normalizing_newlines(run, state.scratch);
            append_preformatted_text(state, text, state.scratch, current_depth);
        } else {
            append_preformatted_text(state, text, run, current_depth);
        }
        return;
    }
    if (contains_byte(run, '&')) {
        state.scratch.clear();
        decode_entities_into(run, state.scratch);
        append_collapsed_text(state, text, state.scratch);
    } else {
        append_collapsed_text(state, text, run);
    }
}

void append_collapsed_text(TextState& state, std::string& text, std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (util::is_ascii_whitespace(b[i])) {
            if (captures_text(state) && state.hidden_depth == 0 && state.pending == separator::None) {
                state.pending = separator::Space;
            }
            i = util::skip_ascii_whitespace(b, i + 1, n);
            continue;
        }
        // A single space between words stays inside the chunk; a longer run
        // or other whitespace ends it and becomes one separator.
        std::size_t j = i + 1;
        for (;;) {
            j = skip_above_space(b, j, n);
            if (j >= n) break;
            const unsigned char c = b[j];
            if (c == '\t' || c == '\n' || c == '\f' || c == '\r') break;
            if (c == ' ' && (j + 1 == n || util::is_ascii_whitespace(b[j + 1]))) break;
            ++j;
        }
        flush_text_separator(state, text);
        note_content(state, text);
        text.append(bytes.data() + i, j - i);
        i = j;
    }
}

void append_preformatted_text(TextState& state, std::string& text, std::string_view bytes, std::uint16_t depth) {
    const char* b = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (b[i] == '\n') {
            if (state.drop_newline && state.drop_newline_depth == depth) {
                state.drop_newline = false;
            } else {
                flush_text_separator(state, text);
                note_content(state, text);
                text.push_back('\n');
            }
            ++i;
            continue;
        }
        state.drop_newline = false;
        const void* lf = std::memchr(b + i, '\n', n - i);
        const std::size_t j = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - b) : n;
        flush_text_separator(state, text);
        note_content(state, text);
        text.append(b + i, j - i);
        i = j;
    }
}

void flush_text_separator(TextState& state, std::string& text) {
    const std::uint8_t level = state.pending;
    state.pending = separator::None;
    if (level == separator::None) return;
    // Text before the current group of captures belongs to none of them.
    const bool empty = text.size() <= state.group_start;
    if (empty) return;
    const char last = text.back();
    switch (level) {
        case separator::Space:
            if (last != '\t' && last != '\n' && last != ' ') text.push_back(' ');
            break;
        case separator::Tab: text.push_back('\t'); break;
        case separator::Newline:
            if (last != '\n') text.push_back('\n');
            break;
        default: break;
    }
}

void request_text_separator(TextState& state, std::string& text, std::uint8_t level, bool hidden, bool is_void) {
    if (!captures_text(state) || state.hidden_depth != 0 || hidden || is_void || level == separator::None) return;
    if (level > state.pending) state.pending = level;
    flush_text_separator(state, text);
}

void begin_text_capture_group(TextState& state, const std::string& text) noexcept {
    state.pending = separator::None;
    state.group_start = text.size();
}

void text_start_tag(TextState& state, std::string& text, const TextElementBits& bits, bool is_void,
                    std::uint64_t open_text_captures, std::uint64_t new_text_hits) {
    if (!captures_text(state)) return;
    if (open_text_captures == 0 && new_text_hits == 0) return;
    if (open_text_captures == 0) begin_text_capture_group(state, text);
    request_text_separator(state, text, bits.separator_level, bits.hidden, is_void);
    // The tab a previous cell left is written before this cell's text, even
    // when this cell stays empty.
    if ((bits.cell || bits.keep_whitespace) && !bits.hidden && state.hidden_depth == 0) {
        flush_text_separator(state, text);
    }
}

void text_void_line_break(TextState& state, const TextElementBits& bits, std::uint64_t open_text_captures) noexcept {
    if (!captures_text(state) || !bits.line_break || bits.hidden || open_text_captures == 0) return;
    if (state.hidden_depth == 0 && state.pending != separator::Newline) state.pending = separator::Newline;
}

}  // namespace tezu::html
