#include "query/compiler/navigation.hpp"

#include "util/invariant.hpp"

namespace tezu::query {

namespace {

const QuerySection& section_of(const Query& query, QuerySectionId s) {
    util::check(s < query.queries.size() && s < query.alternatives.size(), "query section index must be in range");
    return query.queries[s];
}

const QuerySection& section_with_transition(const Query& query, QuerySectionId s, TransitionId t) {
    const QuerySection& section = section_of(query, s);
    util::check(t >= section.range.start && t < section.range.end && t < query.states.size(),
                "transition must belong to its query section");
    return section;
}

// Calls visit(c) for each child section of s in order: s + 1, then along
// next_sibling for as long as the section reached is a child of s.
template <typename Visit>
void for_each_child(std::span<const QuerySection> sections, QuerySectionId s, Visit&& visit) {
    QuerySectionId c = s + 1;
    while (c < sections.size() && sections[c].parent == s) {
        visit(c);
        if (!sections[c].next_sibling) break;
        util::check(*sections[c].next_sibling > c, "next sibling section must follow its section");
        c = *sections[c].next_sibling;
    }
}

}  // namespace

bool is_alternative_end(const std::vector<std::vector<TransitionRange>>& alternatives, QuerySectionId s,
                        TransitionId t) {
    util::check(s < alternatives.size(), "query section index must be in range");
    const std::vector<TransitionRange>& ranges = alternatives[s];
    // The last alternative ends at the section's range end, which every
    // caller tests itself.
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        if (ranges[i].end == t + 1) return true;
    }
    return false;
}

bool is_save_point(const Query& query, QuerySectionId s, TransitionId t) {
    const QuerySection& section = section_with_transition(query, s, t);
    return ends_alternative(query, section, s, t);
}

SuccessorList next_transitions(const Query& query, QuerySectionId s, TransitionId t) {
    const QuerySection& section = section_with_transition(query, s, t);
    SuccessorList successors;
    if (!ends_alternative(query, section, s, t)) {
        successors.push_back(Successor{s, t + 1});
        return successors;
    }
    // After any alternative of s matches, every child part starts afresh
    // inside the matched element.
    for_each_child(query.queries, s, [&](QuerySectionId c) {
        util::check(c < query.alternatives.size(), "query section index must be in range");
        for (const TransitionRange& range : query.alternatives[c]) successors.push_back(Successor{c, range.start});
    });
    return successors;
}

bool next_step_is_anchored(const Query& query, QuerySectionId s, TransitionId t) {
    const QuerySection& section = section_with_transition(query, s, t);
    if (query.states[t].guard != Combinator::Descendant) return false;
    if (ends_alternative(query, section, s, t)) {
        bool has_child = false;
        for_each_child(query.queries, s, [&](QuerySectionId) { has_child = true; });
        return section.kind == SectionKind::All && has_child;
    }
    util::check(t + 1 < section.range.end, "non-save-point must have a next transition");
    return query.states[t + 1].guard != Combinator::Descendant;
}

std::optional<QuerySectionId> find_exit_section(QuerySectionId s, std::span<const QuerySection> sections) {
    // Walks down a chain of single First children that capture no text;
    // iterative, so a long chain costs no stack.
    if (s >= sections.size() || sections[s].kind == SectionKind::All) return std::nullopt;
    for (;;) {
        const QuerySection& section = sections[s];
        if (section.save.inner_html || section.save.raw_text || section.save.text) return s;
        std::size_t children = 0;
        QuerySectionId only = 0;
        for_each_child(sections, s, [&](QuerySectionId c) {
            ++children;
            only = c;
        });
        if (children != 1) return s;
        if (sections[only].kind == SectionKind::All) return s;
        s = only;
    }
}

}  // namespace tezu::query
