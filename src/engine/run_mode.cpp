/*
 * Derives the RunMode flags from compiled queries and numbers their nth-child-of filters.
 * derive_run_mode folds accumulate_run_mode over every query in order. number_nth_child_filters
 * walks queries and transitions in the same order new_sibling_counters does, which is what puts
 * those counters in filter-index order.
 */
#include "engine/run_mode.hpp"

#include "engine/sibling_counters.hpp"
#include "query/compiler/metadata.hpp"

namespace tezu::engine {

namespace {

// A predicate is structural when its own structural list is non-empty or any of its logical groups
// holds a structural entry.
bool predicate_has_structural(const query::ElementPredicate& predicate) {
    if (!predicate.structural.empty()) return true;
    for (const query::LogicalGroup& group : predicate.logical)
        if (query::group_has_structural(group)) return true;
    return false;
}

}  // namespace

void number_nth_child_filters(std::vector<query::Query>& queries) {
    // Numbering starts at 0 and runs across all queries, so each index is unique within the parse.
    std::uint32_t next = 0;
    std::vector<query::StructuralPseudoClass*> filters;
    for (query::Query& q : queries)
        for (query::Transition& t : q.states) {
            filters.clear();
            query::collect_nth_child_filters(t.predicate, filters);
            for (query::StructuralPseudoClass* entry : filters) entry->filter_index = next++;
        }
}

void accumulate_run_mode(RunMode& mode, const query::Query& query) {
    for (const query::Transition& t : query.states) {
        if (t.guard == query::Combinator::NextSibling || t.guard == query::Combinator::SubsequentSibling)
            mode.has_sibling_combinators = true;
        if (predicate_has_structural(t.predicate)) mode.has_structural = true;
        scan_sibling_counter_needs(t.predicate, mode.needs_child_index, mode.needs_type_index);
    }
    for (const auto& alternatives : query.alternatives)
        if (alternatives.size() >= 2) mode.has_selector_alternatives = true;
    if (query.exit_at_section_end) mode.can_finish_early = true;
}

RunMode derive_run_mode(const std::vector<query::Query>& queries) {
    RunMode mode;
    for (const query::Query& q : queries) accumulate_run_mode(mode, q);
    return mode;
}

// True as soon as one query lacks an exit section; an empty query list gives false.
bool collect_all(const std::vector<query::Query>& queries) noexcept {
    for (const query::Query& q : queries)
        if (!q.exit_at_section_end) return true;
    return false;
}

}  // namespace tezu::engine
