#pragma once
// Read-only walks over a compiled Query: which transitions follow a matched
// one, where selector alternatives end, whether a matched descendant step
// needs a scoped copy, and which section's completion completes the query.

#include <optional>
#include <span>
#include <vector>

#include "query/compiler/model.hpp"
#include "util/small_vector.hpp"

namespace tezu::query {

struct Successor {
    QuerySectionId section = 0;
    TransitionId transition = 0;
    bool operator==(const Successor&) const = default;
};

// One pair inside an alternative; at a save point one pair per alternative
// of each child section, which rarely exceeds four.
using SuccessorList = util::small_vector<Successor, 4>;

// True when an alternative of s other than the last one ends at t + 1.
bool is_alternative_end(const std::vector<std::vector<TransitionRange>>& alternatives, QuerySectionId s,
                        TransitionId t);

// The save-point rule: true when t is the last transition of one of s's
// alternatives. `section` is s's section, t one of its transitions; nothing
// is checked (the executor's per-state form).
inline bool ends_alternative(const Query& query, const QuerySection& section, QuerySectionId s, TransitionId t) {
    return t + 1 == section.range.end ||
           (section.has_selector_alternatives && is_alternative_end(query.alternatives, s, t));
}

// The same, with s and t checked against the query.
bool is_save_point(const Query& query, QuerySectionId s, TransitionId t);

SuccessorList next_transitions(const Query& query, QuerySectionId s, TransitionId t);

// True when t's guard is Descendant and what follows t must relate to the
// exact element t matched.
bool next_step_is_anchored(const Query& query, QuerySectionId s, TransitionId t);

// The section after whose completion the part tree under s is complete;
// none when s is out of range or an All section.
std::optional<QuerySectionId> find_exit_section(QuerySectionId s, std::span<const QuerySection> sections);

}  // namespace tezu::query
