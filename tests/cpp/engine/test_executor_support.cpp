/*
 * Test helpers that turn a tree of Parts into a query, either through parse_support or through a
 * small hand parser, and then drive a Multiplexer over a rough tokenization of HTML. build_query
 * flattens the parts depth-first and joins their selectors into one shared tape. It then splits
 * each section on commas into alternatives and parses each alternative into transitions. Finally
 * it links siblings and picks the section where early exit may happen. Driver holds its runners
 * until run moves them into the Multiplexer; the open_ stack then supplies the depth for each open
 * and close event.
 */
#include "test_executor_support.hpp"

#include <stdexcept>

namespace tezu::engine::testing {

namespace {

using query::Combinator;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Strips only spaces, tabs and newlines from both ends; other whitespace such as carriage returns
// stays.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Splits a compound at the first '#': "div#main" gives name "div" and id "main", while "#x" gives
// only id "x". A name of "*" or an empty name leaves predicate.name unset, so it places no name
// constraint.
query::Transition make_transition(Combinator guard, std::string_view compound) {
    query::Transition t;
    t.guard = guard;
    t.predicate.classes = query::StaticOrOwned<query::TapeSlice>::make_static();
    t.predicate.attributes = query::StaticOrOwned<query::AttributeSelection>::make_static();
    t.predicate.logical = query::StaticOrOwned<query::LogicalGroup>::make_owned();
    t.predicate.structural = query::StaticOrOwned<query::StructuralPseudoClass>::make_owned();
    std::size_t hash = compound.find('#');
    std::string_view name = compound.substr(0, hash);
    if (hash != std::string_view::npos) t.predicate.id = compound.substr(hash + 1);
    if (!name.empty() && name != "*") t.predicate.name = name;
    t.metadata.name = t.predicate.name;
    t.metadata.needs_id = t.predicate.id.has_value();
    return t;
}

// One alternative into transitions.
void parse_alternative(std::string_view text, std::vector<query::Transition>& out) {
    Combinator guard = Combinator::Descendant;
    std::size_t i = 0;
    // A leading ":scope" sets pending_guard, so the next token must be a combinator: ":scope > a"
    // parses, but ":scope a" throws.
    if (text.substr(0, 6) == ":scope") {
        i = 6;
    }
    bool pending_guard = i != 0;
    bool any = false;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size()) break;
        char c = text[i];
        // Consecutive combinators overwrite one another, so the last one before a compound wins.
        if (c == '>' || c == '+' || c == '~') {
            guard = c == '>' ? Combinator::Child : c == '+' ? Combinator::NextSibling : Combinator::SubsequentSibling;
            pending_guard = false;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j]) && text[j] != '>' && text[j] != '+' && text[j] != '~') ++j;
        if (pending_guard) throw std::invalid_argument("':scope' must be followed by a combinator");
        // Each compound gets the combinator read just before it, or Descendant if there was none;
        // for "a > b" that is Descendant for a and Child for b.
        out.push_back(make_transition(any || guard != Combinator::Descendant ? guard : Combinator::Descendant,
                                      text.substr(i, j - i)));
        any = true;
        // Resetting means that whitespace alone between two compounds means descendant.
        guard = Combinator::Descendant;
        i = j;
    }
    // An alternative with no compound, for example from "a,,b" or a trailing comma, is rejected.
    if (!any) throw std::invalid_argument("empty alternative");
}

// Preorder numbering makes each section id its index, so a parent always has a smaller id than its
// children.
void flatten(const Part& part, std::optional<query::QuerySectionId> parent, std::vector<const Part*>& parts,
             std::vector<std::optional<query::QuerySectionId>>& parents) {
    parts.push_back(&part);
    parents.push_back(parent);
    const query::QuerySectionId self = parts.size() - 1;
    for (const Part& child : part.children) flatten(child, self, parts, parents);
}

// Follows a chain of sections that each have exactly one child, stopping at any section that saves
// html or text. It returns the deepest section reached. Example: if 0 has only child 1 and 1 saves
// text, the result is 1. If section 1 were of kind All, the recursion would give nullopt and the
// result would fall back to 0.
std::optional<query::QuerySectionId> exit_section(const query::Query& q, query::QuerySectionId s) {
    if (s >= q.queries.size() || q.queries[s].kind == query::SectionKind::All) return std::nullopt;
    const query::Save& save = q.queries[s].save;
    if (save.inner_html || save.raw_text || save.text) return s;
    std::vector<query::QuerySectionId> children;
    // Children are found only at later indices, which follows from the preorder numbering in
    // flatten.
    for (query::QuerySectionId c = s + 1; c < q.queries.size(); ++c)
        if (q.queries[c].parent == s) children.push_back(c);
    if (children.size() != 1) return s;
    auto below = exit_section(q, children[0]);
    return below ? below : std::optional<query::QuerySectionId>(s);
}

// Tokens with these names become Void, so they never enter the open_ stack.
bool is_void_name(std::string_view name) {
    return name == "br" || name == "img" || name == "input" || name == "hr" || name == "meta" || name == "link";
}

}  // namespace

// A failed compile surfaces as invalid_argument carrying the compiler's error text.
query::Query compile_query(const Part& root) {
    query::BuildQueryResult result = parse_support::compile_part(root);
    if (!result.ok()) throw std::invalid_argument(result.error);
    return std::move(*result.query);
}

query::Query build_query(const Part& root) {
    std::vector<const Part*> parts;
    std::vector<std::optional<query::QuerySectionId>> parents;
    flatten(root, std::nullopt, parts, parents);
    std::string tape;
    // The tape is the selectors joined in preorder, so a running offset can slice each section's
    // source back out of it.
    for (const Part* p : parts) tape += p->selector;
    query::Query q;
    q.tape = util::make_shared_bytes(std::move(tape));
    // Section sources are views into q.tape, so they stay valid only while the query holds that
    // tape.
    std::string_view whole = *q.tape;
    std::size_t offset = 0;
    for (std::size_t s = 0; s < parts.size(); ++s) {
        const Part& p = *parts[s];
        query::QuerySection section;
        section.source = whole.substr(offset, p.selector.size());
        offset += p.selector.size();
        section.parent = parents[s];
        section.save = p.save;
        section.kind = p.kind;
        // The section range spans the transitions of all its alternatives. For "a, b > c" starting
        // at 0, the alternatives are [0,1) and [1,3), and the section is [0,3).
        section.range.start = q.states.size();
        std::vector<query::TransitionRange> alternatives;
        std::string_view rest = section.source;
        for (;;) {
            std::size_t comma = rest.find(',');
            std::string_view alt = trim(rest.substr(0, comma));
            query::TransitionRange range{q.states.size(), 0};
            parse_alternative(alt, q.states);
            range.end = q.states.size();
            alternatives.push_back(range);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        section.range.end = q.states.size();
        section.has_selector_alternatives = alternatives.size() > 1;
        q.queries.push_back(section);
        q.alternatives.push_back(std::move(alternatives));
    }
    // next_sibling links between children of one parent
    for (std::size_t s = 0; s < q.queries.size(); ++s)
        for (std::size_t t = s + 1; t < q.queries.size(); ++t)
            if (q.queries[t].parent == q.queries[s].parent && q.queries[s].parent) {
                // only the next child of the same parent (skip grandchildren)
                q.queries[s].next_sibling = t;
                break;
            }
    // The early-exit point is computed from the root section 0.
    q.exit_at_section_end = exit_section(q, 0);
    return q;
}

// Takes each '<' through the next '>' as one tag. The id is recognised only when "id=" is the
// first attribute, and its value is the rest of that text, kept as written.
std::vector<Token> tokenize(std::string_view html) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        std::size_t end = html.find('>', i);
        std::string_view inside = html.substr(i + 1, end - i - 1);
        i = end + 1;
        if (!inside.empty() && inside[0] == '/') {
            tokens.push_back(Token{Token::Close, std::string(trim(inside.substr(1))), {}});
            continue;
        }
        std::size_t space = inside.find(' ');
        Token token{Token::Open, std::string(inside.substr(0, space)), {}};
        if (space != std::string_view::npos) {
            std::string_view attrs = trim(inside.substr(space + 1));
            if (attrs.substr(0, 3) == "id=") token.id = std::string(attrs.substr(3));
        }
        if (is_void_name(token.name)) token.kind = Token::Void;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// reporting becomes true if any query has an early-exit section.
Driver::Driver(std::vector<query::Query> queries, std::size_t plain_walk_limit, bool classes) {
    for (query::Query& q : queries) {
        reporting |= q.exit_at_section_end.has_value();
        runners_.push_back(make_query_runner(std::move(q), plain_walk_limit, classes));
    }
}

// The executor is built here from runners_, so the runners are moved into it when run starts.
void Driver::run(std::string_view html) {
    RunMode mode;
    mode.has_sibling_combinators = siblings;
    mode.can_finish_early = reporting;
    executor = Multiplexer(std::move(runners_), mode);
    std::vector<Token> tokens = tokenize(html);
    for (const Token& token : tokens) {
        ++tokens_read;
        if (token.kind == Token::Close)
            end_tag(token);
        else
            start_tag(token);
        // stopped is set when a start or end tag reports that every query can finish.
        if (stopped) return;
    }
    while (!open_.empty()) close_one(false);
}

// Depth is 1-based and counts the new element; a void element gets a depth but is never pushed
// onto open_.
void Driver::start_tag(const Token& token) {
    const bool is_void = token.kind == Token::Void;
    const auto depth = static_cast<std::uint16_t>(open_.size() + 1);
    if (!is_void) open_.push_back(Open{token.name});
    names_.push_back(token.name);
    html::CurrentTag tag;
    tag.name = names_.back();
    if (!token.id.empty()) {
        ids_.push_back(token.id);
        tag.id = ids_.back();
    }
    // Only runners with states are passed on as candidates for this tag.
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t q = 0; q < executor.runners().size(); ++q)
        if (!executor.runners()[q].states.empty()) candidates.push_back(q);
    bool done = false;
    if (siblings) {
        executor.run_queries_on_open_element<true, false>(candidates, tag, depth, is_void, store, hits, nullptr);
        if (is_void)
            done = reporting ? executor.close_void_element<true, true>(depth)
                             : executor.close_void_element<true, false>(depth);
        if (reporting) done |= executor.after_start_tag<true, true>();
    } else {
        executor.run_queries_on_open_element<false, false>(candidates, tag, depth, is_void, store, hits, nullptr);
        if (is_void)
            done = reporting ? executor.close_void_element<false, true>(depth)
                             : executor.close_void_element<false, false>(depth);
    }
    // Hits gathered for this tag are copied into all_hits, which accumulates across the whole run.
    all_hits.insert(all_hits.end(), hits.begin(), hits.end());
    if (done) stopped = true;
}

// The depth passed on is the stack size before the pop, which is the depth of the element being
// closed.
bool Driver::close_one(bool rearm) {
    const auto depth = static_cast<std::uint16_t>(open_.size());
    open_.pop_back();
    if (siblings)
        return reporting ? executor.executor_close_at_depth<true, true>(depth, rearm)
                         : executor.executor_close_at_depth<true, false>(depth, rearm);
    return reporting ? executor.executor_close_at_depth<false, true>(depth, rearm)
                     : executor.executor_close_at_depth<false, false>(depth, rearm);
}

// Searches open_ from the top for the nearest element with the same name; a close tag with no
// match is ignored. For open [html, body, div, p] and </div>, k is 3: p closes with rearm false,
// then div closes with rearm true.
void Driver::end_tag(const Token& token) {
    std::size_t k = open_.size();
    while (k > 0 && open_[k - 1].name != token.name) --k;
    if (k == 0) return;
    bool done = false;
    while (open_.size() >= k) done |= close_one(open_.size() == k);
    if (done) stopped = true;
}

// Delegates to parse_support using the store the runs have filled.
std::vector<std::string> Driver::ids(std::string_view key, std::optional<store::ElementId> parent) const {
    return parse_support::labels(store, key, parent);
}

std::optional<store::ElementId> Driver::element(std::string_view key, std::string_view id,
                                                std::optional<store::ElementId> parent) const {
    return parse_support::labelled(store, key, id, parent);
}

}  // namespace tezu::engine::testing
