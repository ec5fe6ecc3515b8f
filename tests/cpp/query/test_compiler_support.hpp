/*
 * Builds model values by hand, for cases the selector parsers refuse to produce, such as
 * structural entries inside group members. predicate() gives the base shape, and the other
 * builders start from it and swap in one owned list. structural() and nth_child_of() set the kind,
 * the formula and an owned filter list, so a hand-made entry can be printed, matched and analysed
 * like a compiled one.
 */
#pragma once
// Small builders for hand-made model values in the compiler tests.

#include <initializer_list>
#include <string_view>
#include <vector>

#include "query/compiler/model.hpp"

namespace tezu::query::testing {

// Every entry gets an owned filter list, empty unless nth_child_of fills it, so printing and the
// analyses can walk the filter of any kind of entry.
inline StructuralPseudoClass structural(StructuralKind kind, AnPlusB formula = {}) {
    StructuralPseudoClass entry;
    entry.kind = kind;
    entry.formula = formula;
    entry.filter = StaticOrOwned<ElementPredicate>::make_owned();
    return entry;
}

// filter_index defaults to 0. The matcher looks up a position pair by this index, so the tests
// that use positions pass an index that matches their pairs.
inline StructuralPseudoClass nth_child_of(AnPlusB formula, std::vector<ElementPredicate> members,
                                          std::uint32_t filter_index = 0) {
    StructuralPseudoClass entry = structural(StructuralKind::NthChildOf, formula);
    entry.filter = StaticOrOwned<ElementPredicate>::make_owned(std::move(members));
    entry.filter_index = filter_index;
    return entry;
}

// The members are moved into an owned list, so the group keeps its members after the caller's
// vector is gone.
inline LogicalGroup group(LogicalKind kind, std::vector<ElementPredicate> members) {
    return LogicalGroup{kind, StaticOrOwned<ElementPredicate>::make_owned(std::move(members))};
}

// A predicate as the parsers start one: empty Static classes and
// attributes, empty Owned logical and structural lists.
inline ElementPredicate predicate() {
    ElementPredicate p;
    p.logical = StaticOrOwned<LogicalGroup>::make_owned();
    p.structural = StaticOrOwned<StructuralPseudoClass>::make_owned();
    return p;
}

// Only the classes are replaced; the attributes stay an empty Static list and the logical and
// structural lists stay empty Owned ones, as in predicate().
inline ElementPredicate with_classes(std::vector<TapeSlice> names) {
    ElementPredicate p = predicate();
    p.classes = StaticOrOwned<TapeSlice>::make_owned(std::move(names));
    return p;
}

// Each entry is taken whole, with its filter, so nested nth-child lists built with nth_child_of
// can be placed here directly.
inline ElementPredicate with_structural(std::vector<StructuralPseudoClass> entries) {
    ElementPredicate p = predicate();
    p.structural = StaticOrOwned<StructuralPseudoClass>::make_owned(std::move(entries));
    return p;
}

}  // namespace tezu::query::testing
