#pragma once
// The run-time test of one compound selector against the start tag being
// processed. Pure: reads the predicate, the tag and, where positional
// pseudo-classes can occur, the element's sibling positions. Allocates only
// for a compound with more than 64 class names.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "query/compiler/model.hpp"
#include "query/compiler/sibling_positions.hpp"
#include "tag/tag.hpp"
#include "util/ascii_compare.hpp"

namespace tezu::query {

// i = a*n + b for some integer n >= 0, computed without wrap-around.
constexpr bool matches_an_plus_b(AnPlusB formula, std::uint32_t index) noexcept {
    const std::int64_t i = index;
    const std::int64_t a = formula.a;
    const std::int64_t b = formula.b;
    if (a == 0) return b >= 1 && i == b;
    if (a > 0) return i >= b && (i - b) % a == 0;
    return i <= b && (b - i) % (-a) == 0;
}

bool match_value_ascii_ci(AttributeSelectionKind kind, std::string_view wanted, std::string_view actual) noexcept;
bool match_value(AttributeSelectionKind kind, std::string_view wanted, std::string_view actual) noexcept;

// Every required name is a word of the class value (words split at ASCII
// whitespace, compared byte for byte).
bool match_class_list(std::span<const TapeSlice> required, std::string_view class_value);

// `value` is the tag's first valued class or id.
bool match_selection_value(const AttributeSelection& selection, std::optional<std::string_view> value) noexcept;
bool match_selection_attribute(const AttributeSelection& selection, const tag::AttributeRecord& record) noexcept;
bool match_attribute_selections(std::span<const AttributeSelection> selections, const tag::CurrentTag& tag) noexcept;

// Logical groups, then structural pseudo-classes. Without positions the
// answer is false whenever a positional pseudo-class occurs in the tree.
bool match_logical_and_structural(const ElementPredicate& predicate, const tag::CurrentTag& tag,
                                  const SiblingPositions* positions);
// Logical groups only; members' structural pseudo-classes are not examined.
bool match_logical_groups(const ElementPredicate& predicate, const tag::CurrentTag& tag);

// Name, id, classes, attributes: the conditions every member test shares.
inline bool match_compound_conditions(const ElementPredicate& predicate, const tag::CurrentTag& tag) {
    if (predicate.name && !util::eq_ignore_ascii_case(*predicate.name, tag.name)) return false;
    if (predicate.id && !(tag.id && *tag.id == *predicate.id)) return false;
    if (!predicate.classes.empty() && !(tag.klass && match_class_list(predicate.classes.items, *tag.klass)))
        return false;
    if (!predicate.attributes.empty() && !match_attribute_selections(predicate.attributes.items, tag)) return false;
    return true;
}

// The full test, in the fixed order name, id, classes, attributes, logical
// groups, structural pseudo-classes.
inline bool match_element_predicate(const ElementPredicate& predicate, const tag::CurrentTag& tag,
                                    const SiblingPositions* positions) {
    if (!match_compound_conditions(predicate, tag)) return false;
    if (predicate.logical.empty() && predicate.structural.empty()) return true;
    return match_logical_and_structural(predicate, tag, positions);
}

// The form used where the run has no structural pseudo-classes, and for the
// selector lists of nth-child "of" filters.
inline bool match_element_predicate_unpositioned(const ElementPredicate& predicate, const tag::CurrentTag& tag) {
    if (!match_compound_conditions(predicate, tag)) return false;
    return predicate.logical.empty() || match_logical_groups(predicate, tag);
}

}  // namespace tezu::query
