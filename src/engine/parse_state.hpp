#pragma once
// Everything one parse works on, built once before the pass from the
// compiled queries.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/executor.hpp"
#include "engine/multiplexer.hpp"
#include "engine/run_mode.hpp"
#include "engine/sibling_counters.hpp"
#include "html/attributes.hpp"
#include "html/indexer.hpp"
#include "html/open_elements.hpp"
#include "html/tag.hpp"
#include "html/text_state.hpp"
#include "store/result_store.hpp"
#include "util/small_vector.hpp"

namespace tezu::engine {

enum class ParseError : std::uint8_t {
    NoQueries = 0,
    DepthLimitExceeded = 1,
    TextCaptureRequired = 2,  // nothing produces it; the module treats it as an internal error
};

// At most this many elements are open at once.
inline constexpr std::size_t max_open_elements = 65534;

// The bit of a name length in `ParseState::wanted_name_lengths`; every length
// of 63 bytes or more shares the last bit.
constexpr std::uint64_t name_length_bit(std::size_t length) noexcept {
    return std::uint64_t{1} << (length < 63 ? length : 63);
}

// A stored element whose captures complete when its element closes.
struct SavedHit {
    static constexpr std::uint64_t absent = std::numeric_limits<std::uint64_t>::max();

    store::ElementId element = 0;
    std::uint64_t inner_html_start = absent;  // just past the start tag
    std::uint64_t raw_text_start = absent;    // raw-text buffer length at the open
    std::uint64_t text_start = absent;        // text buffer length at the open
    bool keep_whitespace = false;

    bool saves_inner_html() const noexcept { return inner_html_start != absent; }
    bool saves_raw_text() const noexcept { return raw_text_start != absent; }
    bool saves_text() const noexcept { return text_start != absent; }
};

// What the per-tag candidate test needs of one transition, packed so the
// test reads one small record instead of the whole compiled transition.
struct TransitionNeed {
    const char* name = nullptr;  // null: the transition tests no element name (a slice of the query tape)
    std::uint32_t name_size = 0;
    bool keeps_all = false;  // a save point of a section that saves attributes
    bool needs_id = false;
    bool needs_class = false;
    bool has_attribute_names = false;
    std::uint64_t name_hash = 0;
};

// The input a structural index was built for.
struct InputIdentity {
    const char* data = nullptr;
    std::uint64_t length = 0;
    bool operator==(const InputIdentity&) const = default;
};

struct ParseState {
    html::AttributeFilter attribute_filter;
    util::small_vector<std::uint64_t, 8> candidates;
    html::OpenElementList closed_by_end_tag;
    html::OpenElementList pending_close;
    std::vector<SavedHit> saved_hits;
    // Saved hits from this index on got no text content yet: a separator
    // written meanwhile belongs to the captures around them, so their text
    // starts at their first content, or is empty if none comes.
    std::uint64_t first_hit_without_content = 0;
    html::AttributeBuffer attribute_scratch;
    std::vector<ElementHit> element_hits;
    std::uint64_t tape_mark = 0;
    std::optional<SiblingCounters> sibling_counters;
    html::TextState text_state;
    std::optional<std::uint64_t> raw_text_span;
    Multiplexer executor;
    // Per runner, per transition of its query.
    std::vector<std::vector<TransitionNeed>> transition_needs;
    // When every transition tests an element name and none is a one-shot
    // sibling step, a tag whose name hash misses this filter affects no
    // runner (bit hash % 1024; a false hit only costs the full test).
    bool name_prefilter = false;
    std::array<std::uint64_t, 16> wanted_name_bits{};
    // With the filter on, the lengths of those names (bit min(length, 63)):
    // a tag name of another length needs no hash at all.
    std::uint64_t wanted_name_lengths = 0;
    // The same per runner, 64 bits (hash % 64); all ones for a runner with a
    // transition that tests no name or is a one-shot sibling step.
    std::vector<std::uint64_t> runner_name_bits;
    // With at most 64 runners, the same the other way round: per bit, the
    // runners whose bits have it (bit q for runner q).
    bool runners_by_name_bit = false;
    std::array<std::uint64_t, 64> runners_of_name_bit{};
    store::ResultStore store;
    html::OpenElementStack open_elements;
    html::Indexer scanning_indexer = html::make_scanning_indexer(true);
    std::optional<html::Indexer> structural_index;  // built by the pass when the index decision says so
    std::optional<InputIdentity> indexed_input;
    bool index_allowed = false;
    bool needs_tag_contents = false;
    std::uint64_t tag_position = 0;
    std::uint16_t current_depth = 0;
    bool current_is_void = false;
    html::CurrentTag current_tag;
    std::uint64_t open_raw_text_captures = 0;
    std::uint64_t open_text_captures = 0;
    std::string_view raw_text_end_pattern;  // empty: none pending
    bool keep_attributes = false;
    bool finished = false;
    std::uint8_t text_mode = 0;         // html::TextModeBit: raw text, text saved somewhere
    std::optional<ParseError> outcome;  // none while no error was recorded

    std::optional<ParseError> error() const noexcept { return outcome; }
};

// Builds the state of one parse. `pre_size` reserves the element list and
// the attribute tape from the input length (worth it when every match is
// collected); `index_allowed` lets the pass consider the structural index.
ParseState new_parse_state(Multiplexer multiplexer, bool pre_size, std::uint64_t input_length, bool index_allowed);

}  // namespace tezu::engine
