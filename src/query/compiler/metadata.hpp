#pragma once
// Summaries of element predicates, computed once per compound when a
// selector is compiled.

#include "query/compiler/model.hpp"

namespace tezu::query {

PredicateMetadata build_predicate_metadata(const ElementPredicate& predicate);

// Whether a member predicate holds a positional pseudo-class, directly or in
// one of its own logical groups.
bool group_has_structural(const LogicalGroup& group);

}  // namespace tezu::query
