#pragma once
// The debug text of the compiled query model: one line per value, naming
// every record, field and variant. The format is exact and stable; callers
// may compare it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/compiler/model.hpp"

namespace tezu::query {

// Receives the text piece by piece; answers false to refuse it, after which
// the printer stops at once and answers false as well.
class DebugSink {
public:
    virtual bool write(std::string_view text) = 0;

protected:
    ~DebugSink() = default;
};

// A sink that never refuses.
class StringSink final : public DebugSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    bool write(std::string_view text) override {
        out_.append(text);
        return true;
    }

private:
    std::string& out_;
};

bool fmt_debug_query(const Query& query, DebugSink& out);
bool fmt_debug_query_section(const QuerySection& section, DebugSink& out);
bool fmt_debug_query_section_id(QuerySectionId id, DebugSink& out);
bool fmt_debug_transition_id(TransitionId id, DebugSink& out);
bool fmt_debug_transition_range(TransitionRange range, DebugSink& out);
bool fmt_debug_save(Save save, DebugSink& out);
bool fmt_debug_section_kind(SectionKind kind, DebugSink& out);
bool fmt_debug_transition(const Transition& transition, DebugSink& out);
bool fmt_debug_combinator(Combinator combinator, DebugSink& out);
bool fmt_debug_element_predicate(const ElementPredicate& predicate, DebugSink& out);
bool fmt_debug_attribute_selection(const AttributeSelection& selection, DebugSink& out);
bool fmt_debug_attribute_selection_kind(AttributeSelectionKind kind, DebugSink& out);
bool fmt_debug_case_sensitivity(CaseSensitivity sensitivity, DebugSink& out);
bool fmt_debug_logical_group(const LogicalGroup& group, DebugSink& out);
bool fmt_debug_structural_pseudo_class(const StructuralPseudoClass& entry, DebugSink& out);
bool fmt_debug_an_plus_b(AnPlusB formula, DebugSink& out);
bool fmt_debug_predicate_metadata(const PredicateMetadata& metadata, DebugSink& out);
bool fmt_debug_selector_error(const SelectorError& error, DebugSink& out);

// A string between double quotes, with the escapes of the debug text.
bool fmt_debug_string(std::string_view text, DebugSink& out);
// A byte string (the tape) as the list of its bytes in decimal.
bool fmt_debug_bytes(std::string_view bytes, DebugSink& out);

// Conveniences over a string sink.
std::string debug_text(const Query& query);
std::string debug_text(const Transition& transition);
std::string debug_text(const ElementPredicate& predicate);
std::string debug_string(std::string_view text);
std::string debug_bytes(std::string_view bytes);

// "PyQuery(tape=" tape bytes ", query=" query text ")": the representation
// of a built query held by the Python module.
bool fmt_debug_py_query(const Query& query, DebugSink& out);
std::string py_query_repr(const Query& query);

}  // namespace tezu::query
