#pragma once
// What a parse derives from its queries before the pass starts: the run mode
// (which loop variant runs, which position counters exist).

#include <cstdint>
#include <vector>

#include "query/compiler/model.hpp"

namespace tezu::engine {

struct RunMode {
    bool has_sibling_combinators = false;
    bool has_selector_alternatives = false;
    bool has_structural = false;
    bool needs_child_index = false;
    bool needs_type_index = false;
    bool can_finish_early = false;

    // The loop variants with positions: selector alternatives or structural
    // pseudo-classes.
    bool needs_positions() const noexcept { return has_selector_alternatives || has_structural; }
    bool operator==(const RunMode&) const = default;
};

// Gives every NthChildOf entry of the queries its filter index, in the
// order collect_nth_child_filters lists them: queries in order, transitions
// in order, each predicate's own structural list first.
void number_nth_child_filters(std::vector<query::Query>& queries);

// Run-mode flags raised by one query.
void accumulate_run_mode(RunMode& mode, const query::Query& query);
RunMode derive_run_mode(const std::vector<query::Query>& queries);

// Some query has no exit section, so the whole input is read.
bool collect_all(const std::vector<query::Query>& queries) noexcept;

}  // namespace tezu::engine
