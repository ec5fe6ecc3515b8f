#pragma once
// What the executor's start-tag and close halves share: the walks over the
// compiled query it needs and the completion rule.

#include <cstdint>

#include "engine/executor.hpp"
#include "query/compiler/matcher.hpp"
#include "query/compiler/navigation.hpp"
#include "util/invariant.hpp"
#include "util/small_vector.hpp"

namespace tezu::engine::detail {

inline const query::QuerySection& section_at(const query::Query& q, QuerySectionId s) {
    util::check(s < q.queries.size(), "section index out of range");
    return q.queries[s];
}

inline const query::Transition& transition_at(const query::Query& q, TransitionId t) {
    util::check(t < q.states.size(), "transition index out of range");
    return q.states[t];
}

inline bool has_child_section(const query::Query& q, QuerySectionId s) {
    return s + 1 < q.queries.size() && q.queries[s + 1].parent == s;
}

// The predicate test of one transition against the start tag; runs without
// positions have no structural pseudo-class to test.
template <bool Positioned>
inline bool predicate_matches(const query::ElementPredicate& predicate, const html::CurrentTag& tag,
                              const query::SiblingPositions* positions) {
    if constexpr (Positioned)
        return query::match_element_predicate(predicate, tag, positions);
    else
        return query::match_element_predicate_unpositioned(predicate, tag);
}

// The completion rule: the first match of the exit section has closed and no
// state can match again. The states keep both counts as they change.
inline bool completion_test_holds(const QueryRunner& runner) {
    if (!runner.query.exit_at_section_end) return false;
    const QuerySectionId exit = *runner.query.exit_at_section_end;
    return runner.states.unblocked() == 0 && runner.states.settled_first_holders(exit) != 0;
}

}  // namespace tezu::engine::detail
