/*
 * Turns one query part's selector text into its alternatives. It refuses any vertical tab, splits
 * the list, trims each alternative and refuses an empty one. Then it reads each alternative's
 * compounds left to right into guarded transitions, applies the :scope anchoring rule and runs the
 * unsupported-syntax scan. The first failing alternative decides the whole result. A hard parse
 * error outranks the unsupported-syntax diagnosis, which in turn outranks a soft parse error.
 */
#include "query/selector/selector_list.hpp"

#include <cstring>

#include "query/compiler/metadata.hpp"
#include "query/selector/compound.hpp"
#include "query/selector/scan.hpp"
#include "reader/reader.hpp"

namespace tezu::query {

namespace {

SelectorListResult failure(SelectorError error) {
    SelectorListResult result;
    result.error = error;
    return result;
}

void skip_whitespace(reader::Reader& r) {
    while (!r.at_end() && util::is_ascii_whitespace(r.peek())) r.advance();
}

// Reads one trimmed alternative as compounds, each tagged with the combinator in front of it; a
// compound with none keeps the Descendant guard. A leading '>' is accepted because the first
// compound may be a child of the anchor, while '+' and '~' need an earlier compound.
std::optional<SelectorError> parse_compounds(std::string_view t, SelectorAlternative& out) {
    reader::Reader r(t);
    bool seen = false;
    for (;;) {
        skip_whitespace(r);
        if (r.at_end()) return std::nullopt;
        Combinator guard = Combinator::Descendant;
        switch (r.peek()) {
            case '+':
                if (!seen) return soft("combinator '+' requires a preceding selector", r.pos());
                guard = Combinator::NextSibling;
                r.advance();
                skip_whitespace(r);
                break;
            case '>':
                guard = Combinator::Child;
                r.advance();
                skip_whitespace(r);
                break;
            case '~':
                if (!seen) return soft("combinator '~' requires a preceding selector", r.pos());
                guard = Combinator::SubsequentSibling;
                r.advance();
                skip_whitespace(r);
                break;
            case '|': return soft("unsupported combinator '|'", r.pos());
            default: break;
        }
        Transition transition;
        transition.guard = guard;
        // parse_compound continues on the shared reader from just past the combinator. An error
        // returns at once, leaving `out` with only the transitions parsed before it.
        if (auto error = parse_compound(r, 0, transition.predicate)) return error;
        transition.metadata = build_predicate_metadata(transition.predicate);
        out.push_back(std::move(transition));
        seen = true;
    }
}

bool has_scope(const ElementPredicate& p) {
    for (const StructuralPseudoClass& s : p.structural) {
        if (s.kind == StructuralKind::Scope) return true;
    }
    return false;
}

// `*` leaves no trace in the predicate, so `*:scope` counts as lone too.
bool is_lone_scope(const ElementPredicate& p) {
    return p.structural.size() == 1 && p.structural[0].kind == StructuralKind::Scope && !p.name && !p.id &&
           p.classes.empty() && p.attributes.empty() && p.logical.empty();
}

// A leading :scope compound names the anchor itself. In a child part a lone
// one is dropped so the rest hangs off the parent match; the shapes that
// cannot be expressed that way are refused.
std::optional<SelectorError> apply_scope_rule(SelectorAlternative& transitions, bool scope_mode) {
    // front() relies on the caller: this runs only after parse_compounds succeeded on a non-empty
    // trimmed alternative. Such a parse always pushes at least one transition.
    const ElementPredicate& first = transitions.front().predicate;
    if (!has_scope(first)) return std::nullopt;
    const bool lone = is_lone_scope(first);
    const bool several = transitions.size() > 1;
    const SelectorError compound = soft("compound :scope anchors are not supported", 0);
    // Without a parent, a lone :scope passes at any length, and so does a :scope selector of one
    // compound. Only a qualified :scope compound followed by more compounds is refused.
    if (!scope_mode) {
        if (!lone && several) return compound;
        return std::nullopt;
    }
    if (!lone) return compound;
    // An alternative starting with '>' and a lone :scope is kept whole, its Child transition
    // included.
    if (transitions.front().guard == Combinator::Child) return std::nullopt;
    if (!several) return soft("terminal :scope selectors are not supported", 0);
    // Example: ':scope > a' parses to [Descendant :scope, Child a]; dropping the first leaves
    // [Child a], which then hangs off the parent match.
    transitions.erase(transitions.begin());
    return std::nullopt;
}

}  // namespace

SelectorListResult parse_selector_list(std::string_view text, bool scope_mode) {
    // A vertical tab anywhere refuses the whole list, at position 0, before any splitting.
    if (!text.empty() && std::memchr(text.data(), '\v', text.size()) != nullptr) {
        return failure(soft("illegal selector token", 0));
    }
    std::vector<std::string_view> alternatives = split_selector_list(text);
    // Every alternative is trimmed and checked before any is parsed, so an empty one fails the
    // list even when an earlier alternative has a parse error.
    for (std::string_view& alternative : alternatives) {
        alternative = trim_ascii_whitespace(alternative);
        if (alternative.empty()) return failure(soft("selector list has an empty alternative", 0));
    }

    SelectorListResult result;
    result.alternatives.reserve(alternatives.size());
    for (const std::string_view t : alternatives) {
        SelectorAlternative transitions;
        std::optional<SelectorError> outcome = parse_compounds(t, transitions);
        // The :scope rule runs only after a clean parse.
        if (!outcome) outcome = apply_scope_rule(transitions, scope_mode);
        if (outcome && outcome->hard) return failure(*outcome);
        // With no hard error, the unsupported-syntax scan speaks next, so its error replaces a
        // soft parse error of the same alternative.
        if (auto unsupported = diagnose_unsupported_syntax(t)) return failure(*unsupported);
        if (outcome) return failure(*outcome);
        transitions.shrink_to_fit();
        result.alternatives.push_back(std::move(transitions));
    }
    return result;
}

}  // namespace tezu::query
