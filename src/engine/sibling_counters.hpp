#pragma once
// Running child counts behind the positions of structural pseudo-classes.
// The parse keeps no tree, so for every open element the counters hold the
// counts of the children seen so far under it; only the counts some query
// needs exist. Each stack holds a frame for the document plus one per open
// non-void element.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "html/attributes.hpp"
#include "html/tag.hpp"
#include "query/compiler/model.hpp"
#include "query/compiler/sibling_positions.hpp"
#include "util/keyed_hash.hpp"
#include "util/small_vector.hpp"

namespace tezu::engine {

struct RunMode;

// The count of one NthChildOf filter: the children so far that match its
// selector list, per open element.
struct NthChildOfCounter {
    std::uint32_t filter_index = 0;
    // The entry in the parse's own query copy; its `filter` list is what the
    // children are tested against.
    const query::StructuralPseudoClass* entry = nullptr;
    std::vector<std::uint32_t> counts;
};

struct TypeCount {
    std::string_view name;  // as written in the input
    std::uint32_t count = 0;
};

using TypeCountFrame = util::small_vector<TypeCount, 4>;

// A parent with many distinct child names gets a hash index of its frame, so
// each count is found at once; a few names are searched in a row. The names
// are the page's, so the index is placed by the keyed name hash: a page
// cannot know which of its names share a slot.
struct TypeCountIndex {
    std::size_t frame = 0;             // the position of the frame in type_counts
    std::vector<std::uint32_t> slots;  // 1 + entry index by keyed name hash, linear probing; 0 empty
};

using TypeCounterNames = util::small_vector<std::string_view, 4>;

struct SiblingCounters {
    // What the filters' selector lists test; none when they test nothing.
    std::optional<html::AttributeFilter> filter_attributes;
    bool all_type_names = true;              // every name gets a same-name index
    TypeCounterNames type_names;             // otherwise these (ASCII case-insensitively)
    std::vector<NthChildOfCounter> filters;  // in filter-index order
    std::optional<std::vector<std::uint32_t>> child_counts;
    std::optional<std::vector<TypeCountFrame>> type_counts;
    std::vector<TypeCountIndex> type_indexes;  // of the frames with many names, bottom first
    // Places names in the indexes; another key changes no position.
    util::HashKey name_key = util::process_hash_key();
    bool seen_element = false;
};

// Raises the run-mode needs of one transition's predicate: FirstChild and
// NthChild need child indexes, FirstOfType and NthOfType same-name indexes.
void scan_sibling_counter_needs(const query::ElementPredicate& predicate, bool& needs_child_index,
                                bool& needs_type_index);

// Adds the names whose same-name index must be counted for one predicate; an
// of-type pseudo-class on a compound without type name counts every name.
void collect_type_counter_names(const query::ElementPredicate& predicate, bool& all_names, TypeCounterNames& names);

// The counters the queries need, or none when no structural pseudo-class
// occurs. The NthChildOf entries must already carry their filter indexes; the
// counters point into `queries`, which must outlive them unchanged.
std::optional<SiblingCounters> new_sibling_counters(const std::vector<const query::Query*>& queries,
                                                    const RunMode& mode);

// Advances the counters for one start tag and answers its positions. Frames
// are pushed for a non-void element (`push_frames`).
query::SiblingPositions compute_sibling_positions(SiblingCounters& counters, std::string_view name, bool push_frames,
                                                  const html::CurrentTag& tag);

// Drops the frames of an element that closes.
void pop_sibling_frames(SiblingCounters& counters) noexcept;

}  // namespace tezu::engine
