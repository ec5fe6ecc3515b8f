#pragma once
// The compiled query model: one immutable Query automaton plus its tape.
// Every string of the model is a view into the tape (or, for the few names
// the parser invents, into a static literal); a Query and every copy of it
// hold a shared reference to the tape, so the views stay valid.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/shared_bytes.hpp"

namespace tezu::query {

// A slice of a query's tape (names and values written in the selector),
// not text captured from the document.
using TapeSlice = std::string_view;
using OptionalTapeSlice = std::optional<std::string_view>;

using QuerySectionId = std::uint64_t;
using TransitionId = std::uint64_t;

// Half-open range of transitions.
struct TransitionRange {
    TransitionId start = 0;
    TransitionId end = 0;
    bool operator==(const TransitionRange&) const = default;
};

// The four capture flags, one byte each, in this order.
struct Save {
    bool inner_html = false;
    bool raw_text = false;
    bool text = false;
    bool attributes = false;
    bool operator==(const Save&) const = default;
};

// A list that is either a shared read-only (in practice empty) list or one
// owned by the record holding it. The variant shows in the debug text.
template <typename T>
struct StaticOrOwned {
    enum class Kind : std::uint8_t { Static, Owned };
    Kind kind = Kind::Static;
    std::vector<T> items;

    static StaticOrOwned make_static() { return StaticOrOwned{Kind::Static, {}}; }
    static StaticOrOwned make_owned(std::vector<T> values = {}) {
        return StaticOrOwned{Kind::Owned, std::move(values)};
    }

    bool is_static() const noexcept { return kind == Kind::Static; }
    bool empty() const noexcept { return items.empty(); }
    std::size_t size() const noexcept { return items.size(); }
    const T& operator[](std::size_t i) const noexcept { return items[i]; }
    auto begin() const noexcept { return items.begin(); }
    auto end() const noexcept { return items.end(); }
};

enum class SectionKind : std::uint8_t { All = 0, First = 1 };

enum class Combinator : std::uint8_t {
    Child = 0,
    Descendant = 1,
    NextSibling = 2,
    SubsequentSibling = 3,
    Namespace = 4,  // no parser produces it; the executor fails on it
};

enum class AttributeSelectionKind : std::uint8_t {
    Presence = 0,
    Exact = 1,
    WhitespaceSeparated = 2,
    HyphenSeparated = 3,
    Prefix = 4,
    Suffix = 5,
    Substring = 6,
};

enum class CaseSensitivity : std::uint8_t { Default = 0, AsciiInsensitive = 1, Sensitive = 2 };

struct AttributeSelection {
    TapeSlice name;
    OptionalTapeSlice value;
    AttributeSelectionKind kind = AttributeSelectionKind::Presence;
    CaseSensitivity case_sensitivity = CaseSensitivity::Default;
};

struct AnPlusB {
    std::int32_t a = 0;
    std::int32_t b = 0;
    bool operator==(const AnPlusB&) const = default;
};

struct ElementPredicate;

enum class LogicalKind : std::uint8_t { Not = 0, Any = 1 };

struct LogicalGroup {
    LogicalKind kind = LogicalKind::Not;
    StaticOrOwned<ElementPredicate> members;
};

enum class StructuralKind : std::uint8_t {
    Root = 0,
    Scope = 1,
    FirstChild = 2,
    NthChild = 3,
    FirstOfType = 4,
    NthOfType = 5,
    NthChildOf = 6,
};

struct StructuralPseudoClass {
    StructuralKind kind = StructuralKind::Root;
    AnPlusB formula;                         // NthChild, NthOfType, NthChildOf
    StaticOrOwned<ElementPredicate> filter;  // NthChildOf only: the list S
    // NthChildOf only: the filter's index among all NthChildOf entries of a
    // parse, numbered when the parse copies its queries. Not part of the
    // model's debug text.
    std::uint32_t filter_index = 0;
};

struct ElementPredicate {
    OptionalTapeSlice name;
    OptionalTapeSlice id;
    StaticOrOwned<TapeSlice> classes;
    StaticOrOwned<AttributeSelection> attributes;
    StaticOrOwned<LogicalGroup> logical;
    StaticOrOwned<StructuralPseudoClass> structural;
};

struct PredicateMetadata {
    OptionalTapeSlice name;
    std::uint64_t name_hash = 0;
    bool needs_id = false;
    bool needs_class = false;
    bool local_name_only = false;
    StaticOrOwned<TapeSlice> attribute_names = StaticOrOwned<TapeSlice>::make_owned();
};

struct Transition {
    Combinator guard = Combinator::Descendant;
    ElementPredicate predicate;
    PredicateMetadata metadata;
};

struct QuerySection {
    TapeSlice source;
    TransitionRange range;
    std::optional<QuerySectionId> parent;
    std::optional<QuerySectionId> next_sibling;
    Save save;
    SectionKind kind = SectionKind::All;
    bool has_selector_alternatives = false;
};

struct Query {
    std::vector<Transition> states;
    std::vector<QuerySection> queries;
    std::optional<QuerySectionId> exit_at_section_end;
    std::vector<std::vector<TransitionRange>> alternatives;
    // Holds the character data every TapeSlice above points into.
    util::SharedBytes tape;
};

// A failure of the selector parsers: a fixed message, a byte position and
// whether an :is()/:where() list may not skip it.
struct SelectorError {
    std::string_view message;
    std::uint64_t position = 0;
    bool hard = false;
};

}  // namespace tezu::query
