// The executor against a brute-force evaluation of the same queries on the
// document tree, over random documents and queries: the stored matches must
// be the same, also when the pass stops early.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/executor.hpp"
#include "test_executor_support.hpp"

namespace tezu::engine {
namespace {

using query::Combinator;
using testing::Part;

struct Node {
    std::string name;
    std::string id;
    int parent = -1;
    std::vector<int> children;
    int end = 0;  // one past the last node of its subtree
};

struct Tree {
    std::vector<Node> nodes;  // in document order
    std::vector<int> roots;

    const std::vector<int>& siblings_of(int n) const {
        return nodes[n].parent < 0 ? roots : nodes[nodes[n].parent].children;
    }
    int position(int n) const {
        const auto& s = siblings_of(n);
        for (std::size_t i = 0; i < s.size(); ++i)
            if (s[i] == n) return static_cast<int>(i);
        return -1;
    }
    // Nodes are in document order, so a subtree is a range of them.
    bool is_ancestor(int a, int n) const { return a < n && n < nodes[a].end; }
};

// ---- random documents ----

const char* const kNames[] = {"div", "p", "span", "b", "img"};

// Appends a node under `parent` (-1: the top level) and its start tag;
// answers the node's index. Its id is that index.
int add_node(Tree& tree, const std::string& name, int parent, std::string& html) {
    Node node;
    node.name = name;
    node.id = std::to_string(tree.nodes.size());
    node.parent = parent;
    const int self = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(node);
    if (parent < 0)
        tree.roots.push_back(self);
    else
        tree.nodes[parent].children.push_back(self);
    html += "<" + name + " id=" + node.id + ">";
    return self;
}

void gen_element(std::mt19937& rng, Tree& tree, int parent, int depth, std::string& html) {
    const std::string name = kNames[rng() % 5];
    const int self = add_node(tree, name, parent, html);
    if (name != "img") {
        const int kids = depth >= 4 ? 0 : static_cast<int>(rng() % 4);
        for (int i = 0; i < kids; ++i) gen_element(rng, tree, self, depth + 1, html);
        html += "</" + name + ">";
    }
    tree.nodes[self].end = static_cast<int>(tree.nodes.size());
}

// A deep document: a spine of thousands of nested elements with a few small
// siblings before and after each level, stray end tags of names not open,
// and runs of levels closed at once by the end tag of an outer element.
void gen_deep(std::mt19937& rng, Tree& tree, std::string& html) {
    const int levels = 1000 + static_cast<int>(rng() % 1500);
    std::vector<int> spine;
    auto add_siblings = [&](int parent, int depth) {
        for (int k = static_cast<int>(rng() % 3); k > 0; --k) gen_element(rng, tree, parent, depth + 3, html);
    };
    for (int level = 0; level < levels; ++level) {
        const int parent = spine.empty() ? -1 : spine.back();
        add_siblings(parent, level);
        spine.push_back(add_node(tree, kNames[rng() % 4], parent, html));
        if (rng() % 16 == 0) html += "</i>";
    }
    // Close the spine: mostly one end tag per level with siblings after it,
    // sometimes a run of levels at once by an outer element's end tag.
    std::vector<int> open = spine;
    while (!open.empty()) {
        std::size_t run = rng() % 8 == 0 ? 1 + rng() % 40 : 1;
        if (run > open.size()) run = open.size();
        const int outer = open[open.size() - run];
        bool name_shadowed = false;  // a deeper open element of the same name would take the end tag
        for (std::size_t i = open.size() - run + 1; i < open.size(); ++i)
            name_shadowed |= tree.nodes[open[i]].name == tree.nodes[outer].name;
        if (name_shadowed) run = 1;
        const int closing = open[open.size() - run];
        for (std::size_t i = 0; i < run; ++i) {
            tree.nodes[open.back()].end = static_cast<int>(tree.nodes.size());
            open.pop_back();
        }
        html += "</" + tree.nodes[closing].name + ">";
        if (!open.empty() && rng() % 2) add_siblings(open.back(), static_cast<int>(open.size()));
        if (open.empty() && rng() % 2) add_siblings(-1, 0);
    }
}

// A document for many parent matches: runs of siblings that mostly share a
// name, nested spines of one name, and both inside each other, so that a
// child part waits under dozens of matches at once.
// With `nested_units`, an element of a run or spine often holds a short
// chain of nested elements, mostly of its own name: `<span><span></span>`,
// `<span><b><b></b></b>`, where a step matches again inside its match.
void gen_spine(std::mt19937& rng, Tree& tree, int parent, int depth, int levels, std::string& html, int& budget,
               bool nested_units = false);

void gen_nested_unit(std::mt19937& rng, Tree& tree, int parent, std::string& html) {
    const std::string& own = tree.nodes[parent].name;
    const std::string name = rng() % 3 ? own : kNames[rng() % 4];
    const int levels = 1 + static_cast<int>(rng() % 3);
    std::vector<int> chain;
    for (int i = 0; i < levels; ++i) {
        const std::string level = i && rng() % 4 == 0 ? kNames[rng() % 4] : name;
        chain.push_back(add_node(tree, level, chain.empty() ? parent : chain.back(), html));
    }
    for (std::size_t i = chain.size(); i-- > 0;) {
        html += "</" + tree.nodes[chain[i]].name + ">";
        tree.nodes[chain[i]].end = static_cast<int>(tree.nodes.size());
    }
}

void gen_run(std::mt19937& rng, Tree& tree, int parent, int depth, std::string& html, int& budget,
             bool nested_units = false) {
    const std::string name = kNames[rng() % 4];
    const int run = 2 + static_cast<int>(rng() % 30);
    for (int i = 0; i < run && budget > 0; ++i) {
        --budget;
        const std::string own = rng() % 5 == 0 ? kNames[rng() % 5] : name;
        const int self = add_node(tree, own, parent, html);
        if (own != "img") {
            const unsigned choice = rng() % 8;
            if (depth < 6 && choice == 0)
                gen_run(rng, tree, self, depth + 1, html, budget, nested_units);
            else if (depth < 6 && choice == 1)
                gen_spine(rng, tree, self, depth + 1, 2 + static_cast<int>(rng() % 12), html, budget, nested_units);
            else if (choice == 2)
                gen_element(rng, tree, self, 3, html);
            if (nested_units && rng() % 2) gen_nested_unit(rng, tree, self, html);
            html += "</" + own + ">";
        }
        tree.nodes[self].end = static_cast<int>(tree.nodes.size());
    }
}

void gen_spine(std::mt19937& rng, Tree& tree, int parent, int depth, int levels, std::string& html, int& budget,
               bool nested_units) {
    const std::string name = kNames[rng() % 4];
    const int self = add_node(tree, name, parent, html);
    --budget;
    if (levels > 1 && budget > 0)
        gen_spine(rng, tree, self, depth + 1, levels - 1, html, budget, nested_units);
    else if (depth < 8 && budget > 0)
        gen_run(rng, tree, self, depth + 1, html, budget, nested_units);
    if (rng() % 3 == 0 && budget > 0) gen_element(rng, tree, self, 3, html);
    if (nested_units && rng() % 2) gen_nested_unit(rng, tree, self, html);
    html += "</" + name + ">";
    tree.nodes[self].end = static_cast<int>(tree.nodes.size());
}

// ---- random queries ----

// Alternatives for deep documents relate their compounds by child and
// sibling combinators only: the brute force walks every ancestor for a
// descendant combinator, which a deep spine makes too slow.
// With `chains`, most combinators are subsequent-sibling ones: chains of
// steps that match sibling after sibling; with `then_steps` too, a step
// after a subsequent-sibling one mostly goes to the children, descendants or
// next sibling of the element it matched.
// With `descendants`, most combinators are descendant ones: steps that
// match at every level inside the elements their anchors matched; with
// `then_child` too, a step after a descendant one is often a child one.
// With `child_last`, the last combinator is a child one: `span b > a`.
std::string gen_alternative(std::mt19937& rng, bool child_section, bool deep = false, bool chains = false,
                            bool then_steps = false, bool descendants = false, bool then_child = false,
                            bool child_last = false) {
    static const char* const names[] = {"div", "p", "span", "b", "img", "*"};
    static const char* const combinators[] = {" ", " > ", " + ", " ~ "};
    unsigned last = 0;
    auto combinator = [&] {
        if (then_child && last == 0 && rng() % 2) return combinators[last = 1];
        if (descendants && rng() % 4) return combinators[last = 0];
        if (then_steps && last == 3 && rng() % 4) return combinators[last = rng() % 3];
        return combinators[last = chains && rng() % 4 ? 3 : deep ? 1 + rng() % 3 : rng() % 4];
    };
    std::string out;
    if (child_section && (descendants ? rng() % 4 == 0 : rng() % 2 != 0))
        out = std::string(":scope") + combinators[last = chains && rng() % 4 ? 3 : 1 + rng() % 3];
    else if (!child_section && rng() % 6 == 0)
        out = "> ";
    const int compounds = descendants ? 2 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % (chains ? 4 : 3));
    for (int i = 0; i < compounds; ++i) {
        if (i) out += child_last && i + 1 == compounds ? combinators[last = 1] : combinator();
        out += names[rng() % 6];
    }
    return out;
}

// Parts nest down to `max_level`. With `sections`, the top part has two or
// three child parts and the others up to three; with `shared_keys`, a child
// part often repeats the selector text of one before it, and both fill one
// hit list.
Part gen_part(std::mt19937& rng, bool child_section, int level, int max_level = 2, bool deep = false,
              bool chains = false, bool then_steps = false, bool descendants = false, bool then_child = false,
              bool sections = false, bool shared_keys = false, bool child_last = false) {
    Part part;
    part.save = testing::attributes_save();
    part.selector = gen_alternative(rng, child_section, deep, chains, then_steps, descendants, then_child, child_last);
    if (rng() % 4 == 0)
        part.selector +=
            ", " + gen_alternative(rng, child_section, deep, chains, then_steps, descendants, then_child, child_last);
    part.kind = rng() % 2 ? query::SectionKind::First : query::SectionKind::All;
    if (rng() % 5 == 0) part.save.text = true;
    const int kids = level >= max_level ? 0
                     : !sections      ? static_cast<int>(rng() % 3)
                     : level == 0     ? 2 + static_cast<int>(rng() % 2)
                                      : static_cast<int>(rng() % 4);
    for (int i = 0; i < kids; ++i) {
        Part child = gen_part(rng, true, level + 1, max_level, deep, chains, then_steps, descendants, then_child,
                              sections, shared_keys, child_last);
        if (shared_keys && !part.children.empty() && rng() % 3 == 0) {
            child.selector = part.children[rng() % part.children.size()].selector;
            part.children.push_back(std::move(child));
            continue;
        }
        bool clash = false;
        for (const Part& other : part.children) clash |= other.selector == child.selector;
        if (!clash) part.children.push_back(std::move(child));
    }
    return part;
}

std::string describe(const Part& p) {
    std::string out = std::string(p.kind == query::SectionKind::First ? "first" : "all") + "(\"" + p.selector + "\"";
    if (p.save.text) out += ", text";
    if (!p.children.empty()) {
        out += ", [";
        for (std::size_t i = 0; i < p.children.size(); ++i) out += (i ? ", " : "") + describe(p.children[i]);
        out += "]";
    }
    return out + ")";
}

// ---- the brute-force evaluation ----

struct Reference {
    const Tree& tree;
    const query::Query& q;

    bool predicate(const query::Transition& t, int n) const {
        const Node& node = tree.nodes[n];
        if (!t.predicate.classes.empty() || !t.predicate.attributes.empty() || !t.predicate.logical.empty() ||
            !t.predicate.structural.empty())
            throw std::logic_error("the reference tests names and ids only");
        if (t.predicate.name && *t.predicate.name != node.name) return false;
        if (t.predicate.id && *t.predicate.id != node.id) return false;
        return true;
    }

    // Transition k (of the alternative starting at `start`) matches node n
    // with the whole chain before it, relative to `scope` (-1: the document).
    bool matches(TransitionId start, TransitionId k, int n, int scope) const {
        const query::Transition& t = q.states[k];
        if (!predicate(t, n)) return false;
        const Node& node = tree.nodes[n];
        if (k == start) {
            switch (t.guard) {
                case Combinator::Descendant: return scope < 0 || tree.is_ancestor(scope, n);
                case Combinator::Child: return node.parent == scope;
                case Combinator::NextSibling: {
                    if (scope < 0) return false;
                    int pos = tree.position(n);
                    return pos > 0 && tree.siblings_of(n)[pos - 1] == scope;
                }
                case Combinator::SubsequentSibling: {
                    if (scope < 0 || tree.nodes[scope].parent != node.parent) return false;
                    return scope < n;
                }
                default: return false;
            }
        }
        switch (t.guard) {
            case Combinator::Descendant:
                for (int p = node.parent; p >= 0; p = tree.nodes[p].parent)
                    if (matches(start, k - 1, p, scope)) return true;
                return false;
            case Combinator::Child: return node.parent >= 0 && matches(start, k - 1, node.parent, scope);
            case Combinator::NextSibling: {
                int pos = tree.position(n);
                return pos > 0 && matches(start, k - 1, tree.siblings_of(n)[pos - 1], scope);
            }
            case Combinator::SubsequentSibling: {
                int pos = tree.position(n);
                for (int i = 0; i < pos; ++i)
                    if (matches(start, k - 1, tree.siblings_of(n)[i], scope)) return true;
                return false;
            }
            default: return false;
        }
    }

    std::vector<int> section_matches(QuerySectionId s, int scope) const {
        std::vector<int> out;
        for (int n = 0; n < static_cast<int>(tree.nodes.size()); ++n) {
            bool any = false;
            for (const auto& alt : q.alternatives[s]) any |= matches(alt.start, alt.end - 1, n, scope);
            if (!any) continue;
            out.push_back(n);
            if (q.queries[s].kind == query::SectionKind::First) break;
        }
        return out;
    }
};

void compare_list(const testing::Driver& d, const Reference& ref, const std::vector<QuerySectionId>& group, int scope,
                  std::optional<store::ElementId> parent, const std::string& where, std::ostringstream& diff);

// Compares the lists under the record `e` of node n, stored by section s,
// with the reference: one list per child text, filled by the child
// sections of that text.
void compare_children(const testing::Driver& d, const Reference& ref, QuerySectionId s, int n, store::ElementId e,
                      const std::string& where, std::ostringstream& diff) {
    const query::Query& q = ref.q;
    std::vector<bool> done(q.queries.size(), false);
    for (QuerySectionId c = s + 1; c < q.queries.size(); ++c) {
        if (q.queries[c].parent != s || done[c]) continue;
        std::vector<QuerySectionId> group;
        for (QuerySectionId o = c; o < q.queries.size(); ++o)
            if (q.queries[o].parent == s && q.queries[o].source == q.queries[c].source) {
                group.push_back(o);
                done[o] = true;
            }
        compare_list(d, ref, group, n, e, where + "/" + ref.tree.nodes[n].id, diff);
    }
}

// Compares the executor's hit list of the sections in `group` (one text)
// under `parent` with the reference, recursing into child sections;
// appends differences to `diff`. The list holds each matched node once per
// section that matches it; which of a node's records came from which
// section is open, so they must pair off with those sections such that each
// record has the child lists of its section.
void compare_list(const testing::Driver& d, const Reference& ref, const std::vector<QuerySectionId>& group, int scope,
                  std::optional<store::ElementId> parent, const std::string& where, std::ostringstream& diff) {
    const query::Query& q = ref.q;
    const std::string_view key = q.queries[group[0]].source;
    std::vector<std::pair<int, QuerySectionId>> expected;
    for (QuerySectionId s : group)
        for (int n : ref.section_matches(s, scope)) expected.emplace_back(n, s);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected_ids;
    for (const auto& [n, s] : expected) expected_ids.push_back(ref.tree.nodes[n].id);
    std::vector<std::string> got = d.ids(key, parent);
    if (got != expected_ids) {
        diff << where << " section " << group[0] << " '" << key << "': expected [";
        for (auto& x : expected_ids) diff << x << " ";
        diff << "] got [";
        for (auto& x : got) diff << x << " ";
        diff << "]\n";
        return;
    }
    const std::vector<store::ElementId> records = parse_support::list_elements(d.store, key, parent);
    for (std::size_t i = 0; i < expected.size();) {
        std::size_t j = i;
        while (j < expected.size() && expected[j].first == expected[i].first) ++j;
        // agrees[r][k]: record i + r has the child lists of section expected[i + k].
        const std::size_t m = j - i;
        std::vector<std::vector<bool>> agrees(m, std::vector<bool>(m));
        std::string first_diff;
        for (std::size_t r = 0; r < m; ++r)
            for (std::size_t k = 0; k < m; ++k) {
                std::ostringstream one;
                compare_children(d, ref, expected[i + k].second, expected[i].first, records[i + r], where, one);
                agrees[r][k] = one.str().empty();
                if (!agrees[r][k] && first_diff.empty()) first_diff = one.str();
            }
        std::vector<std::size_t> pairing(m);
        for (std::size_t k = 0; k < m; ++k) pairing[k] = k;
        bool paired = false;
        do {
            paired = true;
            for (std::size_t r = 0; r < m; ++r) paired &= agrees[r][pairing[r]];
        } while (!paired && std::next_permutation(pairing.begin(), pairing.end()));
        if (!paired) {
            diff << first_diff;
            return;
        }
        i = j;
    }
}

// The store as a reader sees it: each chain of hit lists from the top, each
// list's records in order, and under each record its own chain. Records
// stored in different lists at one tag may be stored in any order.
void dump_chain(const store::ResultStore& st, std::optional<store::HitListId> list, int level, std::ostream& out) {
    // A reader finds a list by its key: the order of the lists in a chain
    // cannot be read.
    std::vector<std::pair<std::string, std::string>> lists;
    for (; list; list = st.queries[*list].next) {
        const store::QueryHitList& l = st.queries[*list];
        std::ostringstream one;
        one << std::string(2 * level, ' ') << l.key << " (" << l.count << ")\n";
        for (store::ElementId e : store::hit_list_elements(st, *list)) {
            const store::ElementRecord& r = st.elements[e];
            const std::optional<std::string_view> text = store::element_text_span(st, r);
            one << std::string(2 * level + 1, ' ') << r.name << "#" << (r.id ? std::string(*r.id) : "")
                << (text ? " text '" + std::string(*text) + "'" : "") << "\n";
            dump_chain(st, r.children ? std::optional<store::HitListId>(*r.children) : std::nullopt, level + 1, one);
        }
        lists.emplace_back(std::string(l.key), one.str());
    }
    std::sort(lists.begin(), lists.end());
    for (const auto& [key, records] : lists) out << records;
}

std::string dump_per_parent(const store::ResultStore& st) {
    std::ostringstream out;
    dump_chain(st, st.queries.empty() ? std::nullopt : std::optional<store::HitListId>(0), 0, out);
    return out.str();
}

// Whether the child sections of each section have distinct texts: then
// each list under a record is filled by one section, one record per tag,
// and the executor may store the records of different lists at one tag in
// any order. Child sections with one text fill one list in state order.
bool parents_fill_each_list_from_one_section(const query::Query& q) {
    std::set<std::pair<QuerySectionId, std::string_view>> lists;
    for (const auto& section : q.queries)
        if (section.parent && !lists.emplace(*section.parent, section.source).second) return false;
    return true;
}

// The records of the sections keyed in `exact`, in the order they were
// stored.
std::string dump_in_store_order(const store::ResultStore& st, const std::set<std::string_view>& exact) {
    std::vector<std::string_view> key_of(st.elements.size());
    for (store::HitListId l = 0; l < st.queries.size(); ++l)
        for (store::ElementId e : store::hit_list_elements(st, l)) key_of[e] = st.queries[l].key;
    std::ostringstream out;
    for (store::ElementId e = 0; e < st.elements.size(); ++e)
        if (exact.count(key_of[e]))
            out << key_of[e] << " " << st.elements[e].name << "#"
                << (st.elements[e].id ? std::string(*st.elements[e].id) : "") << "\n";
    return out.str();
}

// Runs the parts over the document in every executor variant that can take
// them and compares with the tree evaluation; answers whether all agreed.
// The executor also runs with its depth lists from the first state and with
// a plain walk over all states: both store the same records in each list
// under each parent, in the same order, as the default, and those of
// queries with two child sections of one text under one section in the
// same order overall too.
bool run_and_compare(const Tree& tree, const std::string& html, const std::vector<Part>& parts, bool compiled,
                     bool show_html = true) {
    std::vector<query::Query> queries;
    bool has_sibling_guard = false;
    for (const Part& p : parts) {
        queries.push_back(compiled ? testing::compile_query(p) : testing::build_query(p));
        for (const auto& t : queries.back().states)
            has_sibling_guard |= t.guard == Combinator::NextSibling || t.guard == Combinator::SubsequentSibling;
    }
    std::set<std::string_view> exact, free;
    for (const query::Query& q : queries)
        for (const auto& section : q.queries) (parents_fill_each_list_from_one_section(q) ? free : exact).insert(section.source);
    for (std::string_view key : free) exact.erase(key);
    bool agreed = true;
    for (bool siblings : {true, false}) {
        if (!siblings && has_sibling_guard) continue;
        testing::Driver d(queries);
        d.siblings = siblings;
        d.run(html);
        std::ostringstream diff;
        struct Variant {
            std::size_t limit;
            bool classes;
            const char* name;
        };
        for (const Variant& v : {Variant{0, true, "the lists from the start"}, Variant{~std::size_t{0}, true, "the plain walk"},
                                 Variant{ActiveStates::default_plain_walk_limit, false, "states kept per anchor"}}) {
            testing::Driver other(queries, v.limit, v.classes);
            other.siblings = siblings;
            other.run(html);
            const char* variant = v.name;
            if (dump_per_parent(other.store) != dump_per_parent(d.store))
                diff << variant << " stored other records under some parent\n";
            else if (dump_in_store_order(other.store, exact) != dump_in_store_order(d.store, exact))
                diff << variant << " stored records in another order\n";
            else if (other.stopped != d.stopped || other.tokens_read != d.tokens_read)
                diff << variant << " stopped at another token\n";
        }
        for (const query::Query& q : queries) compare_list(d, Reference{tree, q}, {0}, -1, std::nullopt, "", diff);
        if (!diff.str().empty()) {
            agreed = false;
            std::string text;
            for (const Part& p : parts) text += describe(p) + " ";
            ADD_FAILURE() << text << (siblings ? "" : "(no siblings) ") << "over "
                          << (show_html ? html : std::to_string(html.size()) + " bytes") << "\n"
                          << diff.str() << (d.stopped ? "stopped after token " + std::to_string(d.tokens_read) : "");
        }
    }
    return agreed;
}

TEST(ExecutorReference, RandomQueriesMatchTheTreeEvaluation) {
    std::mt19937 rng(20240611);
    int failures = 0;
    for (int round = 0; round < 4000 && failures < 5; ++round) {
        Tree tree;
        std::string html;
        const int tops = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < tops; ++i) gen_element(rng, tree, -1, 1, html);
        // one query, or two whose root texts differ (equal texts would share a list)
        std::vector<Part> parts{gen_part(rng, false, 0)};
        if (rng() % 3 == 0) {
            Part other = gen_part(rng, false, 0);
            if (other.selector != parts[0].selector) parts.push_back(std::move(other));
        }
        const bool compiled = round % 2 == 1;  // through the query compiler, or hand-built
        if (!run_and_compare(tree, html, parts, compiled)) ++failures;
    }
}

// Thousands of levels, with child and sibling selectors and anchored child
// parts: the states that wait at every level of the spine.
TEST(ExecutorReference, DeepDocumentsMatchTheTreeEvaluation) {
    std::mt19937 rng(20251216);
    int failures = 0;
    for (int round = 0; round < 24 && failures < 3; ++round) {
        Tree tree;
        std::string html;
        gen_deep(rng, tree, html);
        std::vector<Part> parts{gen_part(rng, false, 0, 1, true)};
        if (rng() % 3 == 0) {
            Part other = gen_part(rng, false, 0, 1, true);
            if (other.selector != parts[0].selector) parts.push_back(std::move(other));
        }
        if (!run_and_compare(tree, html, parts, round % 2 == 1, false)) ++failures;
    }
}

// Runs of sibling parent matches, nested parent matches, and child parts of
// child parts, first and all mixed: dozens of anchors wait on the same step.
// Child and descendant steps in place of the sibling ones, for queries
// whose parts below an `all` part wait as classes of anchors.
void keep_inner_steps(std::mt19937& rng, Part& part) {
    for (const char* sibling : {" + ", " ~ "})
        for (std::size_t at = part.selector.find(sibling); at != std::string::npos; at = part.selector.find(sibling))
            part.selector.replace(at, 3, rng() % 2 || (at >= 6 && part.selector.compare(at - 6, 6, ":scope") == 0)
                                             ? " > "
                                             : " ");
    for (Part& child : part.children) keep_inner_steps(rng, child);
}

// Whether some runner of the run kept a section as classes.
bool used_classes(const std::vector<Part>& parts, bool compiled) {
    for (const Part& p : parts) {
        const QueryRunner r = make_query_runner(compiled ? testing::compile_query(p) : testing::build_query(p));
        if (r.classes.enabled()) return true;
    }
    return false;
}

// Top-level runs and spines (of 2 to `spine` + 1 levels) until `budget`
// elements are spent.
void gen_runs_and_spines(std::mt19937& rng, Tree& tree, std::string& html, int budget, int spine, bool nested_units) {
    while (budget > 0) {
        if (rng() % 2)
            gen_run(rng, tree, -1, 0, html, budget, nested_units);
        else
            gen_spine(rng, tree, -1, 0, 2 + static_cast<int>(rng() % spine), html, budget, nested_units);
    }
}

void many_parent_matches(std::mt19937& rng, int rounds, bool chains, bool then_steps = false,
                         bool descendants = false, bool then_child = false, bool sections = false,
                         bool shared_keys = false, bool nested_units = false, bool inner_only = false) {
    int with_classes = 0;
    int failures = 0;
    for (int round = 0; round < rounds && failures < 5; ++round) {
        Tree tree;
        std::string html;
        gen_runs_and_spines(rng, tree, html, 150 + static_cast<int>(rng() % 250), 20, nested_units);
        std::vector<Part> parts{
            gen_part(rng, false, 0, 3, false, chains, then_steps, descendants, then_child, sections, shared_keys,
                     nested_units)};
        if (rng() % 3 == 0) {
            Part other = gen_part(rng, false, 0, 3, false, chains, then_steps, descendants, then_child, sections,
                                  shared_keys, nested_units);
            if (other.selector != parts[0].selector) parts.push_back(std::move(other));
        }
        if (inner_only) {
            for (Part& p : parts) keep_inner_steps(rng, p);
            if (parts.size() == 2 && parts[0].selector == parts[1].selector) parts.pop_back();
            with_classes += used_classes(parts, round % 2 == 1);
        }
        if (!run_and_compare(tree, html, parts, round % 2 == 1, false)) ++failures;
    }
    // The differential is only as good as the share of runs it covers.
    if (inner_only) {
        EXPECT_GT(with_classes, rounds / 4);
    }
}

TEST(ExecutorReference, ManyParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261216);
    many_parent_matches(rng, 600, false);
}

// Chains of `~` steps under many parent matches: steps whose matches change
// nothing while a watch over the same siblings lives, and those watches
// matching, suspending, settling and closing at the same tags.
TEST(ExecutorReference, SiblingChainsUnderManyParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261217);
    many_parent_matches(rng, 600, true);
}

// Descendant steps under nested parent matches: dozens of anchors whose
// states wait on the same step suspend together inside its match and move
// on there, matched, blocked by First sections, closed, and nested in each
// other's matches.
TEST(ExecutorReference, DescendantChainsUnderNestedParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261218);
    many_parent_matches(rng, 600, false, false, true);
}

// `~` steps followed by child, descendant and next-sibling steps under many
// parent matches: the successors a run of sibling matches makes inside the
// element it matched, or for its next sibling, and those of nested elements.
TEST(ExecutorReference, SiblingThenInnerStepsUnderManyParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261218);
    many_parent_matches(rng, 600, true, true);
}

// Descendant steps followed by child steps under nested parent matches:
// each anchor's scoped copy of the step inside its match, matched again at a
// nested match of the step, or gone with the element.
TEST(ExecutorReference, DescendantThenChildStepsUnderNestedParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261220);
    many_parent_matches(rng, 600, false, false, true, true);
}

// Both at once: `~` steps whose next steps go inside the element they
// matched, followed by descendant steps that many anchors wait on.
TEST(ExecutorReference, SiblingThenDescendantChainsUnderManyParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261219);
    many_parent_matches(rng, 400, true, true, true);
}

// The generator switches of each kind of step that many anchors wait on at
// once: (chains, then_steps, descendants, then_child).
struct StepShape {
    bool chains, then_steps, descendants, then_child;
};
constexpr StepShape kAdvancingSteps[] = {{false, false, false, false},
                                         {true, true, false, false},
                                         {false, false, true, false},
                                         {false, false, true, true},
                                         {true, true, true, false}};

void several_child_parts(std::mt19937& rng, int rounds, bool shared_keys) {
    for (const StepShape& s : kAdvancingSteps)
        many_parent_matches(rng, rounds, s.chains, s.then_steps, s.descendants, s.then_child, true, shared_keys);
}

// Two or three child parts under each parent part, of distinct texts, with
// each kind of step: the parts' states wait under the same parent matches,
// are made and visited in other orders, and store under one record at one
// tag, each part in a list of its own.
TEST(ExecutorReference, SeveralChildPartsUnderManyParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261221);
    several_child_parts(rng, 200, false);
}

// The same with child parts that often repeat a sibling's text: both fill
// one list, where the records of one tag come in the order of the states.
TEST(ExecutorReference, ChildPartsSharingATextUnderManyParentMatchesMatchTheTreeEvaluation) {
    std::mt19937 rng(20261222);
    several_child_parts(rng, 120, true);
}

// Descendant steps ending in a child step (`span > a`, `span b > a`) over
// elements that nest their own kind: scoped copies and successors matching
// again inside their match, blocked by First sections and closed.
TEST(ExecutorReference, ChildStepsAfterDescendantStepsInNestedUnitsMatchTheTreeEvaluation) {
    std::mt19937 rng(20261221);
    many_parent_matches(rng, 600, false, false, true, false, false, false, true);
}

// Only child and descendant steps, so that the parts below an `all` part
// wait as classes of anchors: nested spines and runs of parent matches,
// parts three levels deep, first and all mixed, several child parts, early
// finishing roots, each kind of step. Their records, in every list, and the
// token the pass stops at are those of the states kept per anchor.
TEST(ExecutorReference, ClassesOfAnchorsMatchTheTreeEvaluation) {
    std::mt19937 rng(20261217);
    for (const StepShape& s : kAdvancingSteps) {
        many_parent_matches(rng, 300, s.chains, s.then_steps, s.descendants, s.then_child, false, false, false, true);
        many_parent_matches(rng, 150, s.chains, s.then_steps, s.descendants, s.then_child, true, false, true, true);
    }
}

// Whether the query can finish early and keeps as classes a part that
// stands after its exit match: below a child part of the exit part that
// starts with a sibling step.
bool classes_after_exit_match(const Part& top, bool compiled) {
    const query::Query q = compiled ? testing::compile_query(top) : testing::build_query(top);
    if (!q.exit_at_section_end) return false;
    const QueryRunner r = make_query_runner(query::Query(q));
    for (QuerySectionId s = *q.exit_at_section_end + 1; s < q.queries.size(); ++s) {
        if (!r.classes.holds(s)) continue;
        QuerySectionId below = s;
        while (*q.queries[below].parent != *q.exit_at_section_end) below = *q.queries[below].parent;
        for (const auto& alternative : q.alternatives[below]) {
            const Combinator g = q.states[alternative.start].guard;
            if (g == Combinator::NextSibling || g == Combinator::SubsequentSibling) return true;
        }
    }
    return false;
}

// Queries that finish early, whose `all` child parts start after the first
// part's match (`:scope ~ p`, `:scope + p > b`) over runs and spines: their
// parts below wait as classes, and the parse must stop at the same token.
TEST(ExecutorReference, PartsAfterTheExitMatchMatchTheTreeEvaluation) {
    std::mt19937 rng(20261217);
    static const char* const names[] = {"div", "p", "span", "b"};
    static const char* const joins[] = {" ~ ", " + "};
    int with_classes = 0, failures = 0;
    const int rounds = 1200;
    for (int round = 0; round < rounds && failures < 5; ++round) {
        Tree tree;
        std::string html;
        gen_runs_and_spines(rng, tree, html, 120 + static_cast<int>(rng() % 200), 12, round % 4 < 2);
        Part top = testing::first(names[rng() % 4]);
        const int kids = 1 + static_cast<int>(rng() % 2);
        for (int i = 0; i < kids; ++i) {
            Part child = gen_part(rng, true, 1, 3, false, rng() % 2 == 0, rng() % 2 == 0, rng() % 3 == 0);
            if (i == 0 || rng() % 2) {
                if (child.selector.rfind(":scope", 0) == 0)
                    child.selector.erase(0, child.selector.find_first_not_of(" >+~", 6));
                child.selector = std::string(":scope") + joins[rng() % 4 == 0 ? 1 : 0] + child.selector;
                const std::size_t comma = child.selector.find(", ");
                if (comma != std::string::npos) child.selector.resize(comma);
                // Next-sibling steps only: the part's one state goes after
                // its tag, and the parts below it still wait.
                if (rng() % 4 == 0) child.selector = std::string(":scope + ") + names[rng() % 4];
                child.kind = rng() % 4 ? query::SectionKind::All : query::SectionKind::First;
            }
            bool clash = false;
            for (const Part& other : top.children) clash |= other.selector == child.selector;
            if (!clash) top.children.push_back(std::move(child));
        }
        const bool compiled = round % 2 == 1;
        with_classes += classes_after_exit_match(top, compiled);
        if (!run_and_compare(tree, html, {top}, compiled, false)) ++failures;
    }
    EXPECT_GT(with_classes, rounds / 4);
}

}  // namespace
}  // namespace tezu::engine
