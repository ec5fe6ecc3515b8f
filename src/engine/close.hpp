#pragma once
// The element-close protocol: every element that leaves the open-element
// stack, whatever closes it, completes its saved captures, drops its position
// frames, updates the text state and tells the executor that the element at
// its depth has closed (which re-arms the sibling states parked at it).
//
// The protocol exists in eight variants over three switches: text capture,
// sibling combinators and reporting (parses that can finish early, where each
// operation answers whether every query has finished). The parse loop picks
// the variant once per parse; each variant holds only its own steps.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/parse_state.hpp"
#include "html/open_elements.hpp"
#include "html/text_state.hpp"
#include "util/ascii_compare.hpp"

namespace tezu::engine {

// Completes the saved captures of a closed element and drops its saved
// hits; answers how many captured raw text and how many text.
std::pair<std::uint64_t, std::uint64_t> finish_element_captures(ParseState& state, const html::OpenElement& element,
                                                                std::string_view input);

constexpr std::uint16_t saturate_depth(std::uint64_t depth) noexcept {
    return depth >= 0xffff ? std::uint16_t{0xffff} : static_cast<std::uint16_t>(depth);
}

template <bool Text, bool Siblings, bool Reporting>
struct CloseProtocol {
    // Closes what an end tag named `name` closes.
    static bool close_by_name(ParseState& state, std::string_view name, std::string_view input);
    // The same, with the common case inline: the end tag closes the top
    // element. Meant for the parse loop's end-tag step.
    [[gnu::always_inline]] static bool close_end_tag(ParseState& state, std::string_view name, std::string_view input) {
        const std::uint64_t n = state.open_elements.size();
        if (n == 0 || !util::eq_ignore_ascii_case_inline(state.open_elements.top().name, name)) [[unlikely]]
            return close_by_name(state, name, input);
        const html::OpenElement top = state.open_elements.pop();
        return close_one(state, top, saturate_depth(n), input, true);
    }
    // Closes every element of `state.pending_close`, innermost first. The
    // outermost one re-arms its parked sibling states when `rearm` is set.
    static bool flush_pending_closes(ParseState& state, std::string_view input, bool rearm);
    // Closes one element that has already left the stack, at `depth`.
    static bool close_element(ParseState& state, const html::OpenElement& element, std::uint16_t depth,
                              std::string_view input, bool rearm);

private:
    // The body of close_element. Most closed elements saved nothing and
    // leave the saved-hit list as they found it: they skip the capture step.
    [[gnu::always_inline]] static bool close_one(ParseState& state, const html::OpenElement& element,
                                                 std::uint16_t depth, std::string_view input, bool rearm) {
        std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
        const std::uint64_t old_text = state.open_text_captures;
        if (element.saved_hit_count != 0 || element.first_saved_hit != state.saved_hits.size()) [[unlikely]] {
            counts = finish_element_captures(state, element, input);
            if constexpr (Text) {
                // The counts of open captures. Without text capture no hit
                // saves text, so the counts stay 0.
                state.open_raw_text_captures -= std::min(state.open_raw_text_captures, counts.first);
                state.open_text_captures -= std::min(state.open_text_captures, counts.second);
            }
        }
        if (state.sibling_counters) [[unlikely]]
            pop_sibling_frames(*state.sibling_counters);
        if constexpr (Text) {
            if (state.text_mode & html::text_bit)
                html::close_text_element(state.text_state, element.flags, depth, old_text > counts.second);
        }
        state.current_depth = depth;
        return state.executor.template executor_close_at_depth<Siblings, Reporting>(depth, rearm);
    }
};

// The capture step of the text variants: completes the element's saved hits
// and answers how many captured raw text and how many captured text.
std::pair<std::uint64_t, std::uint64_t> finish_saved_hits(ParseState& state, std::uint64_t first, std::uint64_t count,
                                                          std::string_view input);

// Text content was written from `at` on: every saved hit that had none yet
// starts its text there, past the separators written since it opened. Each
// hit is moved at most once.
void start_text_content(ParseState& state, std::uint64_t at) noexcept;

// Narrows a text span of the text buffer to drop leading and trailing SPACE,
// TAB and LF; an all-whitespace span becomes empty at its end.
store::TextSpan trim_text_span(const std::string& text, store::TextSpan span);

}  // namespace tezu::engine
