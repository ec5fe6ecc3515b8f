#pragma once
// What the executor's start-tag and close halves share: the walks over the
// compiled query it needs and the completion rule.

#include <cstdint>

#include "engine/executor.hpp"
#include "util/invariant.hpp"
#include "util/small_vector.hpp"

namespace tezu::engine::detail {

using SuccessorList = util::small_vector<Successor, 4>;

inline const query::QuerySection& section_at(const query::Query& q, QuerySectionId s) {
    util::check(s < q.queries.size(), "section index out of range");
    return q.queries[s];
}

inline const query::Transition& transition_at(const query::Query& q, TransitionId t) {
    util::check(t < q.states.size(), "transition index out of range");
    return q.states[t];
}

// True when an alternative of s other than the last one ends at t + 1.
inline bool ends_inner_alternative(const query::Query& q, QuerySectionId s, TransitionId t) {
    util::check(s < q.alternatives.size(), "section index out of range");
    const auto& alternatives = q.alternatives[s];
    for (std::size_t i = 0; i + 1 < alternatives.size(); ++i)
        if (alternatives[i].end == t + 1) return true;
    return false;
}

// The match of t completes an alternative of s.
inline bool is_save_point(const query::Query& q, const query::QuerySection& section, QuerySectionId s,
                          TransitionId t) {
    if (t + 1 == section.range.end) return true;
    return section.has_selector_alternatives && ends_inner_alternative(q, s, t);
}

inline bool has_child_section(const query::Query& q, QuerySectionId s) {
    return s + 1 < q.queries.size() && q.queries[s + 1].parent == s;
}

// The transitions that follow a match of t: the next compound of the same
// alternative, or at a save point the first transition of every alternative
// of every child section.
inline void successors_of(const query::Query& q, QuerySectionId s, TransitionId t, SuccessorList& out) {
    out.clear();
    const query::QuerySection& section = section_at(q, s);
    if (!is_save_point(q, section, s, t)) {
        out.push_back(Successor{s, t + 1});
        return;
    }
    if (!has_child_section(q, s)) return;
    std::optional<QuerySectionId> child = s + 1;
    while (child && *child < q.queries.size() && q.queries[*child].parent == s) {
        util::check(*child < q.alternatives.size(), "section index out of range");
        for (const auto& alternative : q.alternatives[*child]) out.push_back(Successor{*child, alternative.start});
        child = q.queries[*child].next_sibling;
    }
}

// Whether what follows a matched Descendant transition relates to the exact
// element it matched, so that deeper matches need successors of their own.
inline bool next_step_anchored(const query::Query& q, QuerySectionId s, TransitionId t) {
    if (transition_at(q, t).guard != query::Combinator::Descendant) return false;
    const query::QuerySection& section = section_at(q, s);
    if (is_save_point(q, section, s, t)) return section.kind == query::SectionKind::All && has_child_section(q, s);
    util::check(t + 1 < section.range.end, "non-save-point must have a next transition");
    return transition_at(q, t + 1).guard != query::Combinator::Descendant;
}

// The predicate test of one transition against the start tag.
bool predicate_matches(const query::ElementPredicate& predicate, const html::CurrentTag& tag,
                       const query::SiblingPositions* positions, bool positioned);

// The completion rule: the first match of the exit section has closed and no
// state can match again.
inline bool completion_test_holds(const QueryRunner& runner) {
    if (!runner.query.exit_at_section_end) return false;
    const QuerySectionId exit = *runner.query.exit_at_section_end;
    bool exit_closed = false;
    for (const ActiveState& state : runner.states) {
        if ((state.flags & ActiveState::blocked) == 0) return false;
        if (state.section == exit && (state.flags & ActiveState::first_holder) &&
            (state.flags & ActiveState::waiting_for_close) == 0)
            exit_closed = true;
    }
    return exit_closed;
}

}  // namespace tezu::engine::detail
