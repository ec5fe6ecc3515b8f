/*
 * Finishes elements as they close: it works out the depth each closed element had, runs close_one
 * on it, and writes the captures of the element's saved hits into the store before dropping them.
 * Saved hits form a stack in state.saved_hits, each open element holding the first index and count
 * of its own hits at the top. Hits from first_hit_without_content on have seen no text yet:
 * start_text_content gives them a text_start, and if it is never called they finish with an empty
 * span at the text end. close_batch uses the Siblings flag to allow rearming and the Reporting
 * flag to report completion.
 */
#include "engine/close.hpp"

#include <algorithm>

#include "html/elements.hpp"
#include "html/text_state.hpp"
#include "reader/reader.hpp"
#include "util/invariant.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {

namespace {

// Only space, tab and newline are trimmed; a carriage return or any other byte stays.
bool is_trimmed_byte(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

// The inner HTML is the input from inner_html_start up to the given tag position; a hit that does
// not save it gets none.
std::optional<std::string_view> inner_html_of(const SavedHit& hit, std::uint64_t tag_position, std::string_view input) {
    if (!hit.saves_inner_html()) return std::nullopt;
    return reader::Reader(input).slice(hit.inner_html_start, tag_position);
}

// Closes the elements of `list`, innermost first; they have left the stack
// already, so the i-th of k closes at depth r + k - i, r being the elements
// still open. The outermost one gets `rearm`, the others none.
template <bool Text, bool Siblings, bool Reporting>
bool close_batch(ParseState& state, html::OpenElementList& list, std::string_view input, bool rearm) {
    html::OpenElementList batch;
    // The elements close from a local list; clearing it and swapping back hands the state its
    // buffer again, empty but with its capacity kept.
    batch.swap(list);  // the state's buffer comes back below, emptied
    std::uint64_t k = batch.size();
    // Capping r keeps saturate_depth's argument near the depth range even when the stack is
    // deeper.
    std::uint64_t r = std::min<std::uint64_t>(state.open_elements.size(), max_open_elements);
    bool finished = false;
    for (std::uint64_t i = 0; i < k; ++i) {
        bool last = i + 1 == k;
        // With r = 2 and k = 3, the innermost element closes at depth 5, then 4, then the
        // outermost at 3, and only that last one may rearm.
        bool done = CloseProtocol<Text, Siblings, Reporting>::close_element(state, batch[i], saturate_depth(r + k - i),
                                                                            input, Siblings && last && rearm);
        finished |= done;
    }
    batch.clear();
    list.swap(batch);
    return Reporting && finished;
}

}  // namespace

// For the text "  ab\n" and the span [0, 5), the start moves to 2 and the end to 4, giving [2, 4).
store::TextSpan trim_text_span(const std::string& text, store::TextSpan span) {
    util::check(span.start <= span.end && span.end <= text.size(), "text span out of range");
    std::uint64_t s = span.start, t = span.end;
    while (s < t && is_trimmed_byte(text[s])) ++s;
    // A span of whitespace only collapses to the empty span at its end.
    if (s == t) return store::TextSpan{t, t};
    while (t > s && is_trimmed_byte(text[t - 1])) --t;
    return store::TextSpan{s, t};
}

void start_text_content(ParseState& state, std::uint64_t at) noexcept {
    const std::uint64_t n = state.saved_hits.size();
    // Each hit without content starts its text here; afterwards every hit on the stack counts as
    // having content.
    for (std::uint64_t i = state.first_hit_without_content; i < n; ++i) {
        SavedHit& hit = state.saved_hits[i];
        if (hit.saves_text()) hit.text_start = at;
    }
    util::count_work(util::Work::text_start_move, n - std::min(n, state.first_hit_without_content));
    state.first_hit_without_content = n;
}

std::pair<std::uint64_t, std::uint64_t> finish_saved_hits(ParseState& state, std::uint64_t first, std::uint64_t count,
                                                          std::string_view input) {
    util::check(first <= state.saved_hits.size() && count <= state.saved_hits.size() - first,
                "saved hit index out of range");
    std::uint64_t raw_count = 0, text_count = 0;
    const std::uint64_t raw_end = state.store.raw_text.size();
    const std::uint64_t text_end = state.store.text.size();
    auto text_span = [&](std::uint64_t i, const SavedHit& hit) {
        // A hit that got no content holds only separators of the captures
        // around it.
        const bool has_content = i < state.first_hit_without_content;
        // A hit past first_hit_without_content gets the empty span at the current text end.
        const store::TextSpan span{has_content ? hit.text_start : text_end, text_end};
        return hit.keep_whitespace ? span : trim_text_span(state.store.text, span);
    };
    for (std::uint64_t i = first; i < first + count; ++i) {
        const SavedHit& hit = state.saved_hits[i];
        if (hit.saves_text() && !hit.saves_raw_text() && !hit.saves_inner_html()) {
            // Text alone, the common capture.
            store::set_element_text(state.store, hit.element, text_span(i, hit));
            ++text_count;
            continue;
        }
        std::optional<store::TextSpan> raw, text;
        if (hit.saves_raw_text()) {
            // Raw text runs from the hit's start to the current end of the raw buffer.
            raw = store::TextSpan{hit.raw_text_start, raw_end};
            ++raw_count;
        }
        if (hit.saves_text()) {
            text = text_span(i, hit);
            ++text_count;
        }
        store::set_element_captures(state.store, hit.element, inner_html_of(hit, state.tag_position, input), raw, text);
    }
    return {raw_count, text_count};
}

std::pair<std::uint64_t, std::uint64_t> finish_element_captures(ParseState& state, const html::OpenElement& element,
                                                                std::string_view input) {
    std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
    if (element.saved_hit_count != 0)
        counts = finish_saved_hits(state, element.first_saved_hit, element.saved_hit_count, input);
    util::check(element.first_saved_hit <= state.saved_hits.size(), "saved hit index out of range");
    // The element's hits are the top of the stack, so cutting at its first hit drops exactly them.
    state.saved_hits.resize(element.first_saved_hit);
    // The marker must not point past the shortened stack.
    state.first_hit_without_content = std::min(state.first_hit_without_content, element.first_saved_hit);
    return counts;
}

template <bool Text, bool Siblings, bool Reporting>
bool CloseProtocol<Text, Siblings, Reporting>::close_element(ParseState& state, const html::OpenElement& element,
                                                             std::uint16_t depth, std::string_view input, bool rearm) {
    return close_one(state, element, depth, input, rearm);
}

template <bool Text, bool Siblings, bool Reporting>
bool CloseProtocol<Text, Siblings, Reporting>::close_by_name(ParseState& state, std::string_view name,
                                                             std::string_view input) {
    std::uint64_t n = state.open_elements.size();
    // When the end tag names the top element, it is popped directly and closed at depth n, its
    // depth before the pop.
    if (n > 0 && util::eq_ignore_ascii_case(state.open_elements.top().name, name)) {
        html::OpenElement top = state.open_elements.pop();
        return close_one(state, top, saturate_depth(n), input, true);
    }
    // Otherwise pop_for_end_tag collects the elements the tag closes, and they are closed
    // together.
    html::pop_for_end_tag(state.open_elements, name, state.closed_by_end_tag);
    return close_batch<Text, Siblings, Reporting>(state, state.closed_by_end_tag, input, true);
}

template <bool Text, bool Siblings, bool Reporting>
bool CloseProtocol<Text, Siblings, Reporting>::flush_pending_closes(ParseState& state, std::string_view input,
                                                                    bool rearm) {
    return close_batch<Text, Siblings, Reporting>(state, state.pending_close, input, rearm);
}

// Every flag combination is instantiated here, since the member definitions live only in this
// file.
template struct CloseProtocol<false, false, false>;
template struct CloseProtocol<false, false, true>;
template struct CloseProtocol<false, true, false>;
template struct CloseProtocol<false, true, true>;
template struct CloseProtocol<true, false, false>;
template struct CloseProtocol<true, false, true>;
template struct CloseProtocol<true, true, false>;
template struct CloseProtocol<true, true, true>;

}  // namespace tezu::engine
