/*
 * Tracks per-parent sibling positions for structural pseudo-classes during the pass.
 * compute_sibling_positions is called per start tag: it reads and bumps the counters in the
 * current parent's frame (child index, same-name index, one count per nth-child-of filter). When
 * push_frames is set, it also opens a fresh frame for that element's children, and
 * pop_sibling_frames closes one frame per call when such an element closes. Same-name counts live
 * in a per-frame list of names that gains a linear-probing hash index once the frame holds eight
 * or more names.
 */
#include "engine/sibling_counters.hpp"

#include <limits>

#include "engine/attribute_needs.hpp"
#include "engine/run_mode.hpp"
#include "html/elements.hpp"
#include "query/compiler/matcher.hpp"
#include "query/compiler/metadata.hpp"
#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"
#include "util/keyed_hash.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {

namespace {

constexpr std::uint32_t count_limit = std::numeric_limits<std::uint32_t>::max();

// Counting saturates at the uint32 maximum, so a very long run of siblings never wraps a position
// back to 0.
std::uint32_t bump(std::uint32_t& count) noexcept {
    if (count != count_limit) ++count;
    return count;
}

// The element test of a filter's selector list: everything but positions
// (the compiler keeps structural pseudo-classes out of these lists).
bool filter_matches(const query::StructuralPseudoClass& entry, const html::CurrentTag& tag) {
    // An empty selector list matches no element, so its counter never advances.
    for (const query::ElementPredicate& member : entry.filter)
        if (query::match_element_predicate_unpositioned(member, tag)) return true;
    return false;
}

// Frames with more names than this get a hash index; below it a search in a
// row over a few short names costs less than hashing.
constexpr std::size_t kIndexedFrom = 8;

// Linear probing over a power-of-two table: a slot value of 0 means empty, so entry e is stored as
// e + 1; a free slot must exist, which the half-full rule of index_new_entry keeps.
void place_in_index(const util::HashKey& key, TypeCountIndex& index, const TypeCountFrame& frame,
                    std::uint32_t entry) noexcept {
    const std::size_t mask = index.slots.size() - 1;
    std::size_t i = util::keyed_name_hash(key, frame[entry].name) & mask;
    while (index.slots[i] != 0) i = (i + 1) & mask;
    index.slots[i] = entry + 1;
}

// The index of the top frame, or none while it holds few names.
TypeCountIndex* top_frame_index(SiblingCounters& counters) noexcept {
    // An index belongs to the top frame only if its frame number is the last frame's position;
    // indexes of lower frames stay on type_indexes until their frames are popped.
    if (counters.type_indexes.empty() || counters.type_indexes.back().frame + 1 != counters.type_counts->size())
        return nullptr;
    return &counters.type_indexes.back();
}

// Indexes the entry just appended to the top frame once the frame holds
// many names, keeping the index at most half full.
void index_new_entry(SiblingCounters& counters) {
    const TypeCountFrame& frame = counters.type_counts->back();
    const std::size_t n = frame.size();
    // n counts the entry just appended, so the index is created when the eighth name arrives.
    if (n < kIndexedFrom) return;
    TypeCountIndex* index = top_frame_index(counters);
    if (!index) {
        counters.type_indexes.push_back(TypeCountIndex{counters.type_counts->size() - 1, {}});
        index = &counters.type_indexes.back();
    }
    // At n = 8 a new index has no slots, 16 > 0, so it gets 32 slots and all 8 entries are placed;
    // at n = 17, 34 > 32, size doubles from 32 to 128 (the first size at least 68) and every entry
    // is rehashed; in between only the new entry is placed.
    if (2 * n > index->slots.size()) {
        std::size_t size = 4 * kIndexedFrom;
        while (size < 4 * n) size *= 2;
        index->slots.assign(size, 0);
        for (std::size_t e = 0; e < n; ++e)
            place_in_index(counters.name_key, *index, frame, static_cast<std::uint32_t>(e));
    } else {
        place_in_index(counters.name_key, *index, frame, static_cast<std::uint32_t>(n - 1));
    }
}

TypeCount* find_type_count(SiblingCounters& counters, std::string_view name) noexcept {
    TypeCountFrame& frame = counters.type_counts->back();
    const TypeCountIndex* index = top_frame_index(counters);
    if (!index) {
        // Below the threshold names are compared in order, ignoring ASCII case, stopping at the
        // first equal one.
        for (TypeCount& entry : frame) {
            util::count_work(util::Work::type_count_probe);
            if (util::eq_ignore_ascii_case(entry.name, name)) return &entry;
        }
        return nullptr;
    }
    const std::size_t mask = index->slots.size() - 1;
    // Probing ends at the first empty slot, which exists because the table is kept at most half
    // full.
    for (std::size_t i = util::keyed_name_hash(counters.name_key, name) & mask; index->slots[i] != 0;
         i = (i + 1) & mask) {
        util::count_work(util::Work::type_count_probe);
        TypeCount& entry = frame[index->slots[i] - 1];
        if (util::eq_ignore_ascii_case(entry.name, name)) return &entry;
    }
    return nullptr;
}

// The element's same-name index among its siblings so far, counting it.
std::uint32_t count_same_name(SiblingCounters& counters, std::string_view name) {
    // With every frame popped there is no parent frame, and the element counts as first of its
    // name.
    if (counters.type_counts->empty()) return 1;
    if (TypeCount* found = find_type_count(counters, name)) return bump(found->count);
    counters.type_counts->back().push_back(TypeCount{name, 1});
    index_new_entry(counters);
    return 1;
}

}  // namespace

// Only FirstChild or NthChild and FirstOfType or NthOfType raise a flag; other kinds leave both
// unchanged, and the flags are only ever set, never cleared.
void scan_sibling_counter_needs(const query::ElementPredicate& predicate, bool& needs_child_index,
                                bool& needs_type_index) {
    for (const query::StructuralPseudoClass& entry : predicate.structural) {
        switch (entry.kind) {
            case query::StructuralKind::FirstChild:
            case query::StructuralKind::NthChild: needs_child_index = true; break;
            case query::StructuralKind::FirstOfType:
            case query::StructuralKind::NthOfType: needs_type_index = true; break;
            default: break;
        }
    }
}

// Only predicates with an of-type entry contribute: one without a name sets all_names, since a tag
// of any name may need counting; otherwise its name is added once, compared ignoring ASCII case.
void collect_type_counter_names(const query::ElementPredicate& predicate, bool& all_names, TypeCounterNames& names) {
    bool of_type = false;
    for (const query::StructuralPseudoClass& entry : predicate.structural)
        if (entry.kind == query::StructuralKind::FirstOfType || entry.kind == query::StructuralKind::NthOfType)
            of_type = true;
    if (!of_type) return;
    if (!predicate.name) {
        all_names = true;
        return;
    }
    for (std::string_view n : names)
        if (util::eq_ignore_ascii_case(n, *predicate.name)) return;
    names.push_back(*predicate.name);
}

std::optional<SiblingCounters> new_sibling_counters(const std::vector<const query::Query*>& queries,
                                                    const RunMode& mode) {
    // Without structural pseudo-classes no counters exist and no positions are computed.
    if (!mode.has_structural) return std::nullopt;
    SiblingCounters counters;

    html::AttributeFilter filter;
    // The walk that numbered the entries, so the counters come in
    // filter-index order.
    std::vector<const query::StructuralPseudoClass*> entries;
    for (const query::Query* q : queries)
        for (const query::Transition& t : q->states) {
            entries.clear();
            query::collect_nth_child_filters(t.predicate, entries);
            for (const query::StructuralPseudoClass* entry : entries) {
                // The attribute needs of every filter member are merged, so the pass gathers every
                // attribute these selector lists test.
                for (const query::ElementPredicate& member : entry->filter)
                    merge_metadata_into_filter(filter, query::build_predicate_metadata(member));
                NthChildOfCounter counter;
                counter.filter_index = entry->filter_index;
                counter.entry = entry;
                // Each filter starts with one count for the top-level siblings.
                counter.counts.push_back(0);
                counters.filters.push_back(std::move(counter));
            }
        }
    if (!filter.empty()) counters.filter_attributes = filter;

    if (mode.needs_type_index) {
        bool all = false;
        for (const query::Query* q : queries)
            for (const query::Transition& t : q->states)
                collect_type_counter_names(t.predicate, all, counters.type_names);
        counters.all_type_names = all;
        // Once any predicate needs every name, the list is dropped and all_type_names makes every
        // name count.
        if (all) counters.type_names.clear();
        counters.type_counts.emplace();
        // The first, empty frame holds the top-level siblings.
        counters.type_counts->emplace_back();
    }
    if (mode.needs_child_index) counters.child_counts.emplace(1, 0u);
    return counters;
}

query::SiblingPositions compute_sibling_positions(SiblingCounters& counters, std::string_view name, bool push_frames,
                                                  const html::CurrentTag& tag) {
    query::SiblingPositions positions;
    // seen_element is set on the first call, so only the parse's first element gets is_root and
    // is_scope.
    bool first_element = !counters.seen_element;
    counters.seen_element = true;

    if (counters.child_counts) {
        // Three siblings under one parent get child indexes 1, 2 and 3 from the frame pushed when
        // that parent opened; with every frame popped, an element gets 1.
        positions.child_index = counters.child_counts->empty() ? 1 : bump(counters.child_counts->back());
    }

    if (counters.type_counts) {
        bool counted = counters.all_type_names;
        if (!counted)
            for (std::string_view n : counters.type_names)
                if (util::eq_ignore_ascii_case(n, name)) {
                    counted = true;
                    break;
                }
        // A name outside the list is not counted and leaves type_index at its default.
        if (counted) positions.type_index = count_same_name(counters, name);
    }

    for (NthChildOfCounter& filter : counters.filters) {
        util::check(!filter.counts.empty(), "filter parent count");
        // A filter's count advances only for siblings matching its selector list, so the position
        // is among matching siblings only.
        if (filter_matches(*filter.entry, tag))
            positions.nth_child_of.push_back(
                query::NthChildOfPosition{filter.filter_index, bump(filter.counts.back())});
    }

    // New frames are pushed after this element's own positions are read, so its children count
    // from zero.
    if (push_frames) {
        if (counters.child_counts) counters.child_counts->push_back(0);
        if (counters.type_counts) counters.type_counts->emplace_back();
        for (NthChildOfCounter& filter : counters.filters) filter.counts.push_back(0);
    }

    positions.is_root = first_element;
    positions.is_scope = first_element;
    return positions;
}

void pop_sibling_frames(SiblingCounters& counters) noexcept {
    // Each counter kind pops a frame only if one remains, so an extra pop does nothing; the top
    // frame's hash index goes with its frame.
    if (counters.child_counts && !counters.child_counts->empty()) counters.child_counts->pop_back();
    if (counters.type_counts && !counters.type_counts->empty()) {
        if (top_frame_index(counters)) counters.type_indexes.pop_back();
        counters.type_counts->pop_back();
    }
    for (NthChildOfCounter& filter : counters.filters)
        if (!filter.counts.empty()) filter.counts.pop_back();
}

}  // namespace tezu::engine
