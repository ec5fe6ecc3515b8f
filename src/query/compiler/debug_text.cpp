/*
 * Writes the compiled query model as debug text through a DebugSink, with one formatter per model
 * type that calls the formatters of its fields. Each formatter returns the sink's verdict, and
 * TEZU_TRY returns false on the first refused write, so output stops partway with no further
 * writes. Small helpers print lists as [a, b], optionals as None or Some(x), and StaticOrOwned
 * lists as Static([...]) or Owned([...]). Strings go through fmt_debug_string, which escapes by
 * UTF-8 code point. to_text and the debug_text family run a formatter into a StringSink and return
 * the collected string.
 */
#include "query/compiler/debug_text.hpp"

#include <algorithm>
#include <charconv>

#include "query/compiler/unicode_escape_table.hpp"

namespace tezu::query {

namespace {

bool put(DebugSink& out, std::string_view text) { return out.write(text); }

template <typename Int>
bool put_int(DebugSink& out, Int value) {
    // Twenty-four characters hold the decimal form of any integer up to 64 bits, sign included.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return out.write(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

bool put_bool(DebugSink& out, bool value) { return out.write(value ? "true" : "false"); }

// A write the sink refuses ends the whole print at once.
#define TEZU_TRY(expr)             \
    do {                           \
        if (!(expr)) return false; \
    } while (0)

// Items are separated by ", ", so three items print as [x, y, z] and an empty vector prints as [].
template <typename T, typename Fmt>
bool put_list(DebugSink& out, const std::vector<T>& items, Fmt&& fmt) {
    TEZU_TRY(put(out, "["));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) TEZU_TRY(put(out, ", "));
        TEZU_TRY(fmt(items[i], out));
    }
    return put(out, "]");
}

// The prefix follows list.is_static(); the items print the same either way.
template <typename T, typename Fmt>
bool put_wrapped(DebugSink& out, const StaticOrOwned<T>& list, Fmt&& fmt) {
    TEZU_TRY(put(out, list.is_static() ? "Static(" : "Owned("));
    TEZU_TRY(put_list(out, list.items, fmt));
    return put(out, ")");
}

template <typename T, typename Fmt>
bool put_optional(DebugSink& out, const std::optional<T>& value, Fmt&& fmt) {
    if (!value) return put(out, "None");
    TEZU_TRY(put(out, "Some("));
    TEZU_TRY(fmt(*value, out));
    return put(out, ")");
}

// Adapts tape slices to the (value, sink) argument order in which the list and optional helpers
// call their formatter.
bool put_text(TapeSlice text, DebugSink& out) { return fmt_debug_string(text, out); }

// Binary search over kDebugEscapeRanges, which must be sorted by first without overlaps.
// upper_bound finds the first range that starts after cp, so only the range before it can contain
// cp. If cp lies below every first, nothing is escaped.
bool needs_unicode_escape(std::uint32_t cp) {
    const CodePointRange* begin = kDebugEscapeRanges;
    const CodePointRange* end = kDebugEscapeRanges + kDebugEscapeRangeCount;
    const CodePointRange* it =
        std::upper_bound(begin, end, cp, [](std::uint32_t value, const CodePointRange& r) { return value < r.first; });
    return it != begin && cp <= (it - 1)->last;
}

bool put_unicode_escape(DebugSink& out, std::uint32_t cp) {
    char buffer[16] = {'\\', 'u', '{'};
    const auto result = std::to_chars(buffer + 3, buffer + sizeof buffer - 1, cp, 16);
    *result.ptr = '}';
    return out.write(std::string_view(buffer, static_cast<std::size_t>(result.ptr + 1 - buffer)));
}

bool put_byte_escape(DebugSink& out, unsigned char byte) {
    // Two lower-case hex digits from the high and low nibble: byte 0xC3 gives \xc3.
    static const char kHex[] = "0123456789abcdef";
    const char buffer[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    return out.write(std::string_view(buffer, 4));
}

// Decodes one UTF-8 character at text[i]; answers its length, 0 when the
// bytes there are not a well-formed sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t min;
    // The lead byte decides the length. Below 0x80 is one byte; 110xxxxx, 1110xxxx and 11110xxx
    // start 2, 3 and 4 byte sequences. min is the smallest code point that the length may encode.
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and bytes 0xF8 and above cannot lead.
        return 0;
    }
    // A sequence cut off by the end of the text fails instead of reading past it.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // A value below min is an overlong form and is rejected; C0 80 would give 0, which is below
    // 0x80. Anything beyond 0x10FFFF is rejected too.
    if (cp < min || cp > 0x10FFFF) return 0;
    return length;
}

// Any kind other than First prints as All.
const char* section_kind_name(SectionKind kind) { return kind == SectionKind::First ? "First" : "All"; }

}  // namespace

bool fmt_debug_string(std::string_view text, DebugSink& out) {
    TEZU_TRY(put(out, "\""));
    std::size_t run = 0;  // start of the pending run of characters written unchanged
    std::size_t i = 0;
    // flush writes the unchanged bytes from run up to the given index in one piece, and skips the
    // write when that stretch is empty.
    const auto flush = [&](std::size_t upto) { return upto == run || out.write(text.substr(run, upto - run)); };
    while (i < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t length = decode_utf8(text, i, cp);
        const char* named = nullptr;
        bool escape = false;
        // There are three outcomes. NUL, tab, newline, return, quote and backslash get a named
        // escape. Other ASCII controls, DEL, code points in the table and undecodable bytes get a
        // generic escape. Everything else stays in the pending run.
        if (length == 0) {
            escape = true;
        } else if (cp < 0x80) {
            switch (cp) {
                case 0: named = "\\0"; break;
                case '\t': named = "\\t"; break;
                case '\n': named = "\\n"; break;
                case '\r': named = "\\r"; break;
                case '"': named = "\\\""; break;
                case '\\': named = "\\\\"; break;
                default: escape = cp < 0x20 || cp == 0x7F; break;
            }
        } else {
            escape = needs_unicode_escape(cp);
        }
        // A character left unchanged only moves i, so a string with no escapes reaches the sink as
        // a single write between the quotes.
        if (named == nullptr && !escape) {
            i += length;
            continue;
        }
        // The pending run is written before the escape so the output keeps the input's order.
        TEZU_TRY(flush(i));
        if (named != nullptr) {
            TEZU_TRY(put(out, named));
        } else if (length == 0) {
            // Not UTF-8 (never so for texts that come from Python strings):
            // the byte is shown on its own.
            TEZU_TRY(put_byte_escape(out, static_cast<unsigned char>(text[i])));
        } else {
            TEZU_TRY(put_unicode_escape(out, cp));
        }
        // An undecodable byte moves on by one, so decoding resumes at the next byte: bytes FF 41
        // print as \xffA.
        i += length == 0 ? 1 : length;
        run = i;
    }
    // Writes the tail after the last escape, or the whole text if nothing was escaped.
    TEZU_TRY(flush(text.size()));
    return put(out, "\"");
}

bool fmt_debug_bytes(std::string_view bytes, DebugSink& out) {
    TEZU_TRY(put(out, "["));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) TEZU_TRY(put(out, ", "));
        // Casting through unsigned char makes bytes above 0x7F print as 128 to 255, not as
        // negatives; "ab" prints as [97, 98].
        TEZU_TRY(put_int(out, static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))));
    }
    return put(out, "]");
}

bool fmt_debug_query_section_id(QuerySectionId id, DebugSink& out) {
    TEZU_TRY(put(out, "QuerySectionId("));
    TEZU_TRY(put_int(out, id));
    return put(out, ")");
}

bool fmt_debug_transition_id(TransitionId id, DebugSink& out) {
    TEZU_TRY(put(out, "TransitionId("));
    TEZU_TRY(put_int(out, id));
    return put(out, ")");
}

// Start 0 and end 3 print as TransitionId(0)..TransitionId(3).
bool fmt_debug_transition_range(TransitionRange range, DebugSink& out) {
    TEZU_TRY(fmt_debug_transition_id(range.start, out));
    TEZU_TRY(put(out, ".."));
    return fmt_debug_transition_id(range.end, out);
}

// A record prints as `Name { field: value, ... }`: each field is its name
// (with the separator before it), then its value.
bool fmt_debug_save(Save save, DebugSink& out) {
    TEZU_TRY(put(out, "Save { inner_html: "));
    TEZU_TRY(put_bool(out, save.inner_html));
    TEZU_TRY(put(out, ", raw_text: "));
    TEZU_TRY(put_bool(out, save.raw_text));
    TEZU_TRY(put(out, ", text: "));
    TEZU_TRY(put_bool(out, save.text));
    TEZU_TRY(put(out, ", attributes: "));
    TEZU_TRY(put_bool(out, save.attributes));
    return put(out, " }");
}

bool fmt_debug_section_kind(SectionKind kind, DebugSink& out) { return put(out, section_kind_name(kind)); }

bool fmt_debug_combinator(Combinator combinator, DebugSink& out) {
    switch (combinator) {
        case Combinator::Child: return put(out, "Child");
        case Combinator::Descendant: return put(out, "Descendant");
        case Combinator::NextSibling: return put(out, "NextSibling");
        case Combinator::SubsequentSibling: return put(out, "SubsequentSibling");
        case Combinator::Namespace: return put(out, "Namespace");
    }
    // Reached only for a value outside the listed enumerators, which prints as Namespace; the
    // other enum printers below fall back the same way.
    return put(out, "Namespace");
}

bool fmt_debug_attribute_selection_kind(AttributeSelectionKind kind, DebugSink& out) {
    switch (kind) {
        case AttributeSelectionKind::Presence: return put(out, "Presence");
        case AttributeSelectionKind::Exact: return put(out, "Exact");
        case AttributeSelectionKind::WhitespaceSeparated: return put(out, "WhitespaceSeparated");
        case AttributeSelectionKind::HyphenSeparated: return put(out, "HyphenSeparated");
        case AttributeSelectionKind::Prefix: return put(out, "Prefix");
        case AttributeSelectionKind::Suffix: return put(out, "Suffix");
        case AttributeSelectionKind::Substring: return put(out, "Substring");
    }
    return put(out, "Presence");
}

bool fmt_debug_case_sensitivity(CaseSensitivity sensitivity, DebugSink& out) {
    switch (sensitivity) {
        case CaseSensitivity::Default: return put(out, "Default");
        case CaseSensitivity::AsciiInsensitive: return put(out, "AsciiInsensitive");
        case CaseSensitivity::Sensitive: return put(out, "Sensitive");
    }
    return put(out, "Default");
}

bool fmt_debug_an_plus_b(AnPlusB formula, DebugSink& out) {
    TEZU_TRY(put(out, "AnPlusB { a: "));
    TEZU_TRY(put_int(out, formula.a));
    TEZU_TRY(put(out, ", b: "));
    TEZU_TRY(put_int(out, formula.b));
    return put(out, " }");
}

bool fmt_debug_attribute_selection(const AttributeSelection& selection, DebugSink& out) {
    TEZU_TRY(put(out, "AttributeSelection { name: "));
    TEZU_TRY(fmt_debug_string(selection.name, out));
    TEZU_TRY(put(out, ", value: "));
    TEZU_TRY(put_optional(out, selection.value, put_text));
    TEZU_TRY(put(out, ", kind: "));
    TEZU_TRY(fmt_debug_attribute_selection_kind(selection.kind, out));
    TEZU_TRY(put(out, ", case_sensitivity: "));
    TEZU_TRY(fmt_debug_case_sensitivity(selection.case_sensitivity, out));
    return put(out, " }");
}

bool fmt_debug_logical_group(const LogicalGroup& group, DebugSink& out) {
    TEZU_TRY(put(out, group.kind == LogicalKind::Any ? "Any(" : "Not("));
    TEZU_TRY(put_wrapped(out, group.members, fmt_debug_element_predicate));
    return put(out, ")");
}

bool fmt_debug_structural_pseudo_class(const StructuralPseudoClass& entry, DebugSink& out) {
    switch (entry.kind) {
        case StructuralKind::Root: return put(out, "Root");
        case StructuralKind::Scope: return put(out, "Scope");
        case StructuralKind::FirstChild: return put(out, "FirstChild");
        case StructuralKind::FirstOfType: return put(out, "FirstOfType");
        // NthChild and NthOfType share one branch and differ only in the name printed before the
        // formula.
        case StructuralKind::NthChild:
        case StructuralKind::NthOfType:
            TEZU_TRY(put(out, entry.kind == StructuralKind::NthChild ? "NthChild(" : "NthOfType("));
            TEZU_TRY(fmt_debug_an_plus_b(entry.formula, out));
            return put(out, ")");
        // NthChildOf prints its formula, then its filter predicates as a wrapped list.
        case StructuralKind::NthChildOf:
            TEZU_TRY(put(out, "NthChildOf("));
            TEZU_TRY(fmt_debug_an_plus_b(entry.formula, out));
            TEZU_TRY(put(out, ", "));
            TEZU_TRY(put_wrapped(out, entry.filter, fmt_debug_element_predicate));
            return put(out, ")");
    }
    return put(out, "Root");
}

// Logical groups and NthChildOf filters recurse back here, so nested predicates print in full at
// every depth.
bool fmt_debug_element_predicate(const ElementPredicate& predicate, DebugSink& out) {
    TEZU_TRY(put(out, "ElementPredicate { name: "));
    TEZU_TRY(put_optional(out, predicate.name, put_text));
    TEZU_TRY(put(out, ", id: "));
    TEZU_TRY(put_optional(out, predicate.id, put_text));
    TEZU_TRY(put(out, ", classes: "));
    TEZU_TRY(put_wrapped(out, predicate.classes, put_text));
    TEZU_TRY(put(out, ", attributes: "));
    TEZU_TRY(put_wrapped(out, predicate.attributes, fmt_debug_attribute_selection));
    TEZU_TRY(put(out, ", logical: "));
    TEZU_TRY(put_wrapped(out, predicate.logical, fmt_debug_logical_group));
    TEZU_TRY(put(out, ", structural: "));
    TEZU_TRY(put_wrapped(out, predicate.structural, fmt_debug_structural_pseudo_class));
    return put(out, " }");
}

bool fmt_debug_predicate_metadata(const PredicateMetadata& metadata, DebugSink& out) {
    TEZU_TRY(put(out, "PredicateMetadata { name: "));
    TEZU_TRY(put_optional(out, metadata.name, put_text));
    TEZU_TRY(put(out, ", name_hash: "));
    TEZU_TRY(put_int(out, metadata.name_hash));
    TEZU_TRY(put(out, ", needs_id: "));
    TEZU_TRY(put_bool(out, metadata.needs_id));
    TEZU_TRY(put(out, ", needs_class: "));
    TEZU_TRY(put_bool(out, metadata.needs_class));
    TEZU_TRY(put(out, ", local_name_only: "));
    TEZU_TRY(put_bool(out, metadata.local_name_only));
    TEZU_TRY(put(out, ", attribute_names: "));
    TEZU_TRY(put_wrapped(out, metadata.attribute_names, put_text));
    return put(out, " }");
}

bool fmt_debug_transition(const Transition& transition, DebugSink& out) {
    TEZU_TRY(put(out, "Transition { guard: "));
    TEZU_TRY(fmt_debug_combinator(transition.guard, out));
    TEZU_TRY(put(out, ", predicate: "));
    TEZU_TRY(fmt_debug_element_predicate(transition.predicate, out));
    TEZU_TRY(put(out, ", metadata: "));
    TEZU_TRY(fmt_debug_predicate_metadata(transition.metadata, out));
    return put(out, " }");
}

bool fmt_debug_query_section(const QuerySection& section, DebugSink& out) {
    TEZU_TRY(put(out, "QuerySection { source: "));
    TEZU_TRY(fmt_debug_string(section.source, out));
    TEZU_TRY(put(out, ", range: "));
    TEZU_TRY(fmt_debug_transition_range(section.range, out));
    TEZU_TRY(put(out, ", parent: "));
    TEZU_TRY(put_optional(out, section.parent, fmt_debug_query_section_id));
    TEZU_TRY(put(out, ", next_sibling: "));
    TEZU_TRY(put_optional(out, section.next_sibling, fmt_debug_query_section_id));
    TEZU_TRY(put(out, ", save: "));
    TEZU_TRY(fmt_debug_save(section.save, out));
    TEZU_TRY(put(out, ", kind: "));
    TEZU_TRY(fmt_debug_section_kind(section.kind, out));
    TEZU_TRY(put(out, ", has_selector_alternatives: "));
    TEZU_TRY(put_bool(out, section.has_selector_alternatives));
    return put(out, " }");
}

bool fmt_debug_query(const Query& query, DebugSink& out) {
    TEZU_TRY(put(out, "Query { states: "));
    TEZU_TRY(put_list(out, query.states, fmt_debug_transition));
    TEZU_TRY(put(out, ", queries: "));
    TEZU_TRY(put_list(out, query.queries, fmt_debug_query_section));
    TEZU_TRY(put(out, ", exit_at_section_end: "));
    TEZU_TRY(put_optional(out, query.exit_at_section_end, fmt_debug_query_section_id));
    TEZU_TRY(put(out, ", alternatives: "));
    // alternatives holds one vector of ranges per section, printed as a list of lists of ranges.
    TEZU_TRY(put_list(out, query.alternatives, [](const std::vector<TransitionRange>& ranges, DebugSink& sink) {
        return put_list(sink, ranges, fmt_debug_transition_range);
    }));
    return put(out, " }");
}

bool fmt_debug_selector_error(const SelectorError& error, DebugSink& out) {
    TEZU_TRY(put(out, "SelectorError { message: "));
    TEZU_TRY(fmt_debug_string(error.message, out));
    TEZU_TRY(put(out, ", position: "));
    TEZU_TRY(put_int(out, error.position));
    TEZU_TRY(put(out, ", hard: "));
    TEZU_TRY(put_bool(out, error.hard));
    return put(out, " }");
}

bool fmt_debug_py_query(const Query& query, DebugSink& out) {
    TEZU_TRY(put(out, "PyQuery(tape="));
    // A query without a tape prints its tape as [].
    TEZU_TRY(fmt_debug_bytes(query.tape ? std::string_view(*query.tape) : std::string_view(), out));
    TEZU_TRY(put(out, ", query="));
    TEZU_TRY(fmt_debug_query(query, out));
    return put(out, ")");
}

#undef TEZU_TRY

namespace {

// The formatter's result is dropped because a StringSink never refuses, so the text always comes
// out complete.
template <typename T, typename Fmt>
std::string to_text(const T& value, Fmt&& fmt) {
    std::string text;
    StringSink sink(text);
    fmt(value, sink);
    return text;
}

}  // namespace

// Each overload runs one formatter into a fresh string.
std::string debug_text(const Query& query) { return to_text(query, fmt_debug_query); }
std::string debug_text(const Transition& transition) { return to_text(transition, fmt_debug_transition); }
std::string debug_text(const ElementPredicate& predicate) { return to_text(predicate, fmt_debug_element_predicate); }
std::string debug_string(std::string_view text) { return to_text(text, fmt_debug_string); }
std::string debug_bytes(std::string_view bytes) { return to_text(bytes, fmt_debug_bytes); }
std::string py_query_repr(const Query& query) { return to_text(query, fmt_debug_py_query); }

}  // namespace tezu::query
