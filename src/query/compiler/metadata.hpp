#pragma once
// Summaries of element predicates, computed once per compound when a
// selector is compiled, and small analyses of predicate trees that the parse
// set-up and the matcher use. A predicate tree is a predicate with the
// members of its logical groups and NthChildOf entries, to any depth.

#include <vector>

#include "query/compiler/model.hpp"

namespace tezu::query {

PredicateMetadata build_predicate_metadata(const ElementPredicate& predicate);

// Whether a member predicate holds a positional pseudo-class, directly or in
// one of its own logical groups.
bool group_has_structural(const LogicalGroup& group);

// Whether a member predicate tests the id, classes or attributes, directly or
// through its own logical groups or NthChildOf entries.
bool group_needs_attributes(const LogicalGroup& group);

// False for every entry but NthChildOf; for NthChildOf, whether a member of
// its selector list tests the id, classes or attributes.
bool structural_needs_attributes(const StructuralPseudoClass& entry);

// Appends each NthChildOf entry of the predicate, then of the members of its
// logical groups (recursively), unless that very entry is already listed.
// Entries are identified by address, so equal texts at different places stay
// distinct filters.
void collect_nth_child_filters(const ElementPredicate& predicate, std::vector<const StructuralPseudoClass*>& filters);
// The same walk for callers that number the entries they collect.
void collect_nth_child_filters(ElementPredicate& predicate, std::vector<StructuralPseudoClass*>& filters);

}  // namespace tezu::query
