/*
 * Decides whether the tag being scanned meets the parts of an element predicate other than its
 * name: class lists, attribute selections, logical groups and structural pseudo-classes. All
 * attribute value tests share the value_test template, instantiated with either exact or ASCII
 * case-folded equality. Class matching and the whitespace-separated test both split values with
 * any_word. Logical groups recurse into match_element_predicate or its unpositioned form, so
 * nested predicates see the same tag and, when given, the same sibling positions. Structural tests
 * read only the SiblingPositions the caller passes; without them, any structural requirement
 * fails.
 */
#include "query/compiler/matcher.hpp"

#include <bit>
#include <memory>
#include <type_traits>

#include "query/compiler/metadata.hpp"

namespace tezu::query {

namespace {

constexpr bool is_class_whitespace(char c) noexcept { return util::is_ascii_whitespace(static_cast<unsigned char>(c)); }

// Calls visit(word) for every non-empty word; stops early when it answers true.
template <typename Visit>
bool any_word(std::string_view value, Visit&& visit) {
    // Each pass skips a whitespace run, then takes the following non-whitespace run. Leading,
    // trailing and repeated whitespace yield no empty words, so " a  b " visits a and b.
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (i < n) {
        while (i < n && is_class_whitespace(value[i])) ++i;
        const std::size_t start = i;
        while (i < n && !is_class_whitespace(value[i])) ++i;
        if (i > start && visit(value.substr(start, i - start))) return true;
    }
    return false;
}

// Equality ignoring ASCII case.
struct FoldedEq {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return util::eq_ignore_ascii_case(a, b); }
};
struct ExactEq {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// w is the wanted value and v the actual one, in the order in which match_value and
// match_value_ascii_ci pass them.
template <typename Eq>
bool value_test(AttributeSelectionKind kind, std::string_view w, std::string_view v, Eq eq) {
    switch (kind) {
        case AttributeSelectionKind::Presence: return true;
        case AttributeSelectionKind::Exact: return eq(v, w);
        case AttributeSelectionKind::WhitespaceSeparated:
            // An empty wanted word never matches, even in a value made only of spaces.
            if (w.empty()) return false;
            return any_word(v, [&](std::string_view word) { return eq(word, w); });
        case AttributeSelectionKind::HyphenSeparated:
            // At equal length only a full match passes; otherwise v must start with w followed by
            // '-'. Wanted en matches en and en-US but not english.
            if (v.size() == w.size()) return eq(v, w);
            return v.size() > w.size() && eq(v.substr(0, w.size()), w) && v[w.size()] == '-';
        // An empty wanted value never matches Prefix, Suffix or Substring.
        case AttributeSelectionKind::Prefix: return !w.empty() && v.size() >= w.size() && eq(v.substr(0, w.size()), w);
        case AttributeSelectionKind::Suffix:
            return !w.empty() && v.size() >= w.size() && eq(v.substr(v.size() - w.size()), w);
        case AttributeSelectionKind::Substring:
            if (w.empty() || v.size() < w.size()) return false;
            // Exact equality can use find; folded equality tries every start position, which is
            // v.size() - w.size() + 1 windows.
            if constexpr (std::is_same_v<Eq, ExactEq>) {
                return v.find(w) != std::string_view::npos;
            } else {
                for (std::size_t start = 0; start + w.size() <= v.size(); ++start) {
                    if (eq(v.substr(start, w.size()), w)) return true;
                }
                return false;
            }
    }
    return false;
}

bool value_test_for(const AttributeSelection& selection, std::string_view actual) {
    // With no wanted value, or the Presence kind, having the attribute is enough. Only
    // AsciiInsensitive folds case; Default and Sensitive both compare exactly.
    if (!selection.value || selection.kind == AttributeSelectionKind::Presence) return true;
    if (selection.case_sensitivity == CaseSensitivity::AsciiInsensitive) {
        return match_value_ascii_ci(selection.kind, *selection.value, actual);
    }
    return match_value(selection.kind, *selection.value, actual);
}

template <typename MemberTest>
bool group_passes(const LogicalGroup& group, MemberTest&& test) {
    // A Not group passes only when no member matches, so an empty Not group passes. An Any group
    // needs one matching member, so an empty Any group fails. Both stop at the first member that
    // decides.
    if (group.kind == LogicalKind::Not) {
        for (const ElementPredicate& member : group.members) {
            if (test(member)) return false;
        }
        return true;
    }
    for (const ElementPredicate& member : group.members) {
        if (test(member)) return true;
    }
    return false;
}

// child_index and type_index count from 1, as the FirstChild test against 1 shows.
bool structural_passes(const StructuralPseudoClass& entry, const SiblingPositions& positions) {
    switch (entry.kind) {
        case StructuralKind::Root: return positions.is_root;
        case StructuralKind::Scope: return positions.is_scope;
        case StructuralKind::FirstChild: return positions.child_index == 1;
        case StructuralKind::NthChild: return matches_an_plus_b(entry.formula, positions.child_index);
        case StructuralKind::FirstOfType: return positions.type_index == 1;
        case StructuralKind::NthOfType: return matches_an_plus_b(entry.formula, positions.type_index);
        case StructuralKind::NthChildOf:
            // A pair with the right filter that fails the formula does not end
            // the search.
            for (const NthChildOfPosition& pair : positions.nth_child_of) {
                if (pair.filter_index == entry.filter_index && matches_an_plus_b(entry.formula, pair.position)) {
                    return true;
                }
            }
            return false;
    }
    return false;
}

}  // namespace

bool match_value_ascii_ci(AttributeSelectionKind kind, std::string_view wanted, std::string_view actual) noexcept {
    return value_test(kind, wanted, actual, FoldedEq{});
}

bool match_value(AttributeSelectionKind kind, std::string_view wanted, std::string_view actual) noexcept {
    return value_test(kind, wanted, actual, ExactEq{});
}

// Every required class must be one of the whitespace-separated words of class_value, compared
// exactly.
bool match_class_list(std::span<const TapeSlice> required, std::string_view class_value) {
    const std::size_t n = required.size();
    if (n == 0) return true;
    if (n == 1) {
        const TapeSlice name = required[0];
        return any_word(class_value, [&](std::string_view word) { return word == name; });
    }
    if (n <= 64) {
        // full has the low n bits set, and n == 64 is handled apart because shifting a 64-bit one
        // by 64 is undefined. Example: required x, y gives full = 0b11; class "y z x" sets bit 1,
        // then bit 0, and the scan stops once seen equals full.
        const std::uint64_t full = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        std::uint64_t seen = 0;
        any_word(class_value, [&](std::string_view word) {
            for (std::size_t k = 0; k < n; ++k) {
                // Duplicate required names each get their own bit, so one word can set several
                // bits.
                if (required[k] == word) seen |= std::uint64_t{1} << k;
            }
            return seen == full;
        });
        return static_cast<std::size_t>(std::popcount(seen)) == n;
    }
    // Above 64 required classes, a zero-initialised flag per class takes the place of the mask,
    // and found counts each class once.
    std::unique_ptr<std::uint8_t[]> flags(new std::uint8_t[n]());
    std::size_t found = 0;
    any_word(class_value, [&](std::string_view word) {
        for (std::size_t k = 0; k < n; ++k) {
            if (flags[k] == 0 && required[k] == word) {
                flags[k] = 1;
                ++found;
            }
        }
        return found == n;
    });
    return found == n;
}

bool match_selection_value(const AttributeSelection& selection, std::optional<std::string_view> value) noexcept {
    // An absent value fails every selection, Presence included.
    if (!value) return false;
    return value_test_for(selection, *value);
}

bool match_selection_attribute(const AttributeSelection& selection, const tag::AttributeRecord& record) noexcept {
    // Attribute names are compared ignoring ASCII case.
    if (!util::eq_ignore_ascii_case(selection.name, record.name)) return false;
    if (!selection.value || selection.kind == AttributeSelectionKind::Presence) return true;
    // Once the name matches, a record that has no value fails any value test.
    if (!record.has_value) return false;
    return value_test_for(selection, record.value);
}

bool match_attribute_selections(std::span<const AttributeSelection> selections, const tag::CurrentTag& tag) noexcept {
    // Every selection must pass; an empty span passes.
    for (const AttributeSelection& selection : selections) {
        // Class and id are first tried on the values the scanner kept apart,
        // then, failing that, on the retained records like any attribute.
        if (util::eq_ignore_ascii_case("class", selection.name)) {
            if (match_selection_value(selection, tag.klass)) continue;
        } else if (util::eq_ignore_ascii_case("id", selection.name)) {
            // The separate id is tried only when present. Whether or not it is present, a failed
            // try falls through to the retained records.
            if (tag.id && match_selection_value(selection, tag.id)) continue;
        }
        bool passed = false;
        for (const tag::AttributeRecord& record : tag.attributes) {
            if (match_selection_attribute(selection, record)) {
                passed = true;
                break;
            }
        }
        if (!passed) return false;
    }
    return true;
}

bool match_logical_and_structural(const ElementPredicate& predicate, const tag::CurrentTag& tag,
                                  const SiblingPositions* positions) {
    // Without positions nothing structural can be judged, so a predicate with structural entries,
    // directly or inside a group, fails outright.
    if (positions == nullptr) {
        if (!predicate.structural.empty()) return false;
        for (const LogicalGroup& group : predicate.logical) {
            if (group_has_structural(group)) return false;
        }
    }
    const auto member_matches = [&](const ElementPredicate& member) {
        return match_element_predicate(member, tag, positions);
    };
    // Logical groups are checked before structural entries, and their members recurse with the
    // same tag and positions.
    for (const LogicalGroup& group : predicate.logical) {
        if (!group_passes(group, member_matches)) return false;
    }
    if (positions != nullptr) {
        for (const StructuralPseudoClass& entry : predicate.structural) {
            if (!structural_passes(entry, *positions)) return false;
        }
    }
    return true;
}

// Members go through match_element_predicate_unpositioned, and this predicate's own structural
// entries are not checked here.
bool match_logical_groups(const ElementPredicate& predicate, const tag::CurrentTag& tag) {
    const auto member_matches = [&](const ElementPredicate& member) {
        return match_element_predicate_unpositioned(member, tag);
    };
    for (const LogicalGroup& group : predicate.logical) {
        if (!group_passes(group, member_matches)) return false;
    }
    return true;
}

}  // namespace tezu::query
