// Child parts wait once per parent match (their anchor); a start tag must
// cost the steps that can fire where it stands plus what it stores, for
// every chain of steps, not only for the shapes someone thought of. So the
// chains are generated: 1 to 4 compounds joined by every combinator, bare or
// behind a prefix that relates them to the anchor, as `first` and as `all`
// child parts, under nested parent matches, under a run of sibling parent
// matches and one level deeper. Each page repeats a unit in which every
// compound but the last finds its element in the arrangement its
// combinators ask for, so every waiting step matches over and over; the
// last compound never matches, or matches once at the end of the page.
// Two contexts name every compound but the last after the parents' own
// element, so that each step matches at every parent as well.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_cost_support.hpp"
#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;
using cost_testing::CostShape;
using cost_testing::repeat;

enum class Comb { descendant, child, next, later };
constexpr Comb kCombs[] = {Comb::descendant, Comb::child, Comb::next, Comb::later};

const char* text_of(Comb c) {
    switch (c) {
        case Comb::descendant: return " ";
        case Comb::child: return " > ";
        case Comb::next: return " + ";
        case Comb::later: return " ~ ";
    }
    return "";
}

const char* word_of(Comb c) {
    switch (c) {
        case Comb::descendant: return "in";
        case Comb::child: return "child";
        case Comb::next: return "next";
        case Comb::later: return "later";
    }
    return "";
}

bool is_sibling(Comb c) { return c == Comb::next || c == Comb::later; }

// The compounds' names: the intermediate ones, then the last one, which the
// pages hold only where they mean it to match. None of them is a parent's
// name or a name the witnesses put between compounds (em, s).
constexpr const char* kMiddle[] = {"b", "i", "u"};
constexpr const char* kLast = "a";

// A prefix that relates the chain to the anchor; null text: the chain is
// written bare.
struct Prefix {
    const char* text;
    const char* word;
};

// A chain: combs[0] joins it to its prefix (unused when bare), combs[j]
// stands before compound j.
struct Chain {
    Prefix prefix;
    std::vector<Comb> combs;
    const char* middle = nullptr;  // the one name of every compound but the last; null: kMiddle's

    std::size_t size() const { return combs.size(); }
    const char* name_at(std::size_t j) const { return j + 1 == size() ? kLast : middle ? middle : kMiddle[j]; }
    bool joins_as_sibling() const { return prefix.text && is_sibling(combs[0]); }

    std::string selector() const {
        std::string out;
        if (prefix.text) out = std::string(prefix.text) + text_of(combs[0]);
        for (std::size_t j = 0; j < size(); ++j) {
            if (j > 0) out += text_of(combs[j]);
            out += name_at(j);
        }
        return out;
    }

    std::string word() const {
        std::string out = middle ? "own_" : "";
        if (prefix.text) out += std::string(prefix.word) + "_" + word_of(combs[0]) + "_";
        for (std::size_t j = 0; j < size(); ++j) {
            if (j > 0) out += std::string("_") + word_of(combs[j]) + "_";
            out += name_at(j);
        }
        return out;
    }

    // Compounds j.. in the arrangement their combinators ask for, where
    // compound j must stand; the last one only when `last` is set. An
    // element stands between a descendant and its ancestor, and between
    // later siblings, so that those steps are not met by a child or a next
    // sibling only.
    std::string witness(bool last, std::size_t j = 0) const {
        if (j + 1 == size()) return last ? std::string("<") + kLast + "></" + kLast + ">" : "";
        const std::string open = std::string("<") + name_at(j) + ">", close = std::string("</") + name_at(j) + ">";
        const std::string rest = witness(last, j + 1);
        switch (combs[j + 1]) {
            case Comb::descendant: return open + "<em>" + rest + "</em>" + close;
            case Comb::child: return open + rest + close;
            case Comb::next: return open + close + rest;
            case Comb::later: return open + close + "<s></s>" + rest;
        }
        return "";
    }
};

// Every chain of `min` to `max` compounds behind `prefix`, with every
// combinator sequence (and every join, when prefixed).
std::vector<Chain> chains(Prefix prefix, std::size_t min, std::size_t max, const std::vector<Comb>& joins = {}) {
    std::vector<Chain> out;
    std::vector<std::vector<Comb>> level = {{}};
    for (std::size_t k = 1; k <= max; ++k) {
        std::vector<std::vector<Comb>> next;
        for (const auto& combs : level) {
            const std::vector<Comb> firsts = k == 1 ? (prefix.text ? joins : std::vector<Comb>{Comb::descendant})
                                                    : std::vector<Comb>(std::begin(kCombs), std::end(kCombs));
            for (Comb c : firsts) {
                next.push_back(combs);
                next.back().push_back(c);
            }
        }
        level = std::move(next);
        if (k >= min)
            for (const auto& combs : level) out.push_back(Chain{prefix, combs});
    }
    return out;
}

constexpr Prefix kBare{nullptr, ""};
constexpr Prefix kScope{":scope", "scope"};
constexpr Prefix kScopeLaterLi{":scope ~ li", "scope_later_li"};
constexpr Prefix kScopeNextLi{":scope + li", "scope_next_li"};
constexpr Prefix kScopeLaterLiLaterLi{":scope ~ li ~ li", "scope_later_li_later_li"};

const std::vector<Comb> kInward = {Comb::descendant, Comb::child};
const std::vector<Comb> kAllJoins(std::begin(kCombs), std::end(kCombs));

// Where the parent matches stand.
enum class Parents { nested, siblings };

// n nested divs, then n units inside the innermost.
std::string nested_page(const Chain& chain, int n, bool last) {
    std::string out = repeat("<div>", n) + repeat(chain.witness(false), n);
    if (last) out += chain.witness(true);
    return out;
}

// A list of n pairs of items (implied ends make them siblings, and a pair
// lets `:scope + li` match), each pair followed by a unit: inside the
// second item, or after it when the chain joins its prefix as a sibling.
// `first` opens the list.
std::string sibling_page(const Chain& chain, int n, bool last, const std::string& first = "") {
    const std::string pair = chain.joins_as_sibling() ? "<li><li></li>" : "<li><li>";
    std::string out = "<ul>" + first + repeat(pair + chain.witness(false), n);
    if (last) out += pair + chain.witness(true);
    return out;
}

struct Context {
    const char* word;
    Parents parents;
    bool deeper;  // the child part stands under a child part of a child part
    std::vector<Chain> chains;
    bool under_first = false;  // all of it under a `first` part, a query that can finish early
    bool after_first = false;  // the parents follow a `first` part's match, as its later siblings' part
    // Whether members whose last compound matches at the end are made: a
    // unit of items inside an item is cut short by implied end tags.
    bool at_end = true;
};

// The parts: the parents' part, over one more part when `deeper`, and the
// chain as its one child part.
std::vector<Part> parts_of(const Context& context, const Chain& chain, bool as_first) {
    Part child = as_first ? first(chain.selector()) : all(chain.selector());
    const char* parent = context.parents == Parents::nested ? (context.after_first ? ":scope ~ section div" : "div")
                         : context.after_first                ? ":scope ~ li"
                                                              : "li";
    Part middle = all(parent, {}, {std::move(child)});
    if (context.after_first) return {first("h1", {}, {std::move(middle)})};
    Part top = context.deeper ? all(context.parents == Parents::nested ? "section" : "ul", {}, {std::move(middle)})
                              : std::move(middle);
    if (context.under_first) return {first("body", {}, {std::move(top)})};
    return {std::move(top)};
}

// Any sizes show the growth; these keep the members whose work grows with
// the square today at a few milliseconds each. A nested page holds as many
// units as parent matches, a sibling page half as many.
int size_for(Parents parents, const Chain& chain) {
    const bool short_chain = chain.size() + (chain.prefix.text ? 1 : 0) <= 2;
    if (parents == Parents::nested) return short_chain ? 150 : 100;
    return short_chain ? 200 : 120;
}

std::vector<Context> contexts() {
    auto joined = [](std::initializer_list<std::vector<Chain>> lists) {
        std::vector<Chain> out;
        for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
        return out;
    };
    // Every compound but the last names the parents' element, which the
    // page holds everywhere.
    auto own = [](std::vector<Chain> list, const char* name) {
        for (Chain& c : list) c.middle = name;
        return list;
    };
    return {
        Context{"own_names_nested", Parents::nested, false,
                own(joined({chains(kBare, 1, 3), chains(kScope, 1, 2, kInward)}), "div")},
        Context{"own_names_siblings", Parents::siblings, false,
                own(joined({chains(kBare, 1, 3), chains(kScopeLaterLi, 1, 2, kAllJoins)}), "li"), false, false,
                false},
        Context{"nested", Parents::nested, false, joined({chains(kBare, 1, 4), chains(kScope, 1, 2, kInward)})},
        Context{"siblings", Parents::siblings, false,
                joined({chains(kBare, 1, 3), chains(kScope, 1, 2, kAllJoins), chains(kScopeLaterLi, 1, 2, kAllJoins),
                        chains(kScopeNextLi, 1, 2, kAllJoins), chains(kScopeLaterLiLaterLi, 1, 2, kAllJoins)})},
        Context{"deeper_nested", Parents::nested, true, joined({chains(kBare, 1, 3), chains(kScope, 1, 2, kInward)})},
        Context{"deeper_siblings", Parents::siblings, true,
                joined({chains(kScopeLaterLi, 1, 2, kAllJoins), chains(kScopeLaterLiLaterLi, 1, 2, kAllJoins)})},
        Context{"under_first_nested", Parents::nested, false, joined({chains(kBare, 1, 3), chains(kScope, 1, 2, kInward)}),
                true},
        Context{"under_first_siblings", Parents::siblings, false,
                joined({chains(kBare, 1, 2), chains(kScopeLaterLi, 1, 2, kAllJoins), chains(kScopeNextLi, 1, 2, kAllJoins)}),
                true},
        Context{"after_first_nested", Parents::nested, false,
                joined({chains(kBare, 1, 3), chains(kScope, 1, 2, kInward)}), false, true},
        Context{"after_first_siblings", Parents::siblings, false,
                joined({chains(kBare, 1, 2), chains(kScope, 1, 2, kAllJoins), chains(kScopeLaterLi, 1, 2, kAllJoins),
                        chains(kScopeNextLi, 1, 2, kAllJoins)}),
                false, true},
    };
}

struct Member {
    CostShape shape;
    bool last;    // the last compound matches once, at the end
    bool nested;  // the parent matches nest, so the page's depth grows with it
};

void PrintTo(const Member& m, std::ostream* os) { *os << m.shape.name; }

std::vector<Member> family() {
    std::vector<Member> out;
    for (const Context& context : contexts())
        for (const Chain& chain : context.chains)
            for (bool as_first : {true, false})
                for (bool last : {false, true}) {
                    if (last && !context.at_end) continue;
                    const std::string name = std::string(context.word) + "_" + (as_first ? "first" : "all") + "_" +
                                             chain.word() + (last ? "_at_end" : "_never");
                    const Parents parents = context.parents;
                    // The sibling page's list is the deeper part's match already.
                    const bool nested = parents == Parents::nested;
                    const std::string head = std::string(context.under_first ? "<body>" : "") +
                                             (context.deeper && nested ? "<section>" : "") +
                                             (context.after_first && nested ? "<h1></h1><section>" : "");
                    // After a first match on a sibling page, the h1 opens the list.
                    const std::string in_list = context.after_first && !nested ? "<h1></h1>" : "";
                    auto html = [chain, nested, last, head, in_list](int n) {
                        return head + (nested ? nested_page(chain, n, last) : sibling_page(chain, n, last, in_list));
                    };
                    const char* key = context.after_first ? "h1"
                                      : context.under_first ? "body"
                                      : context.deeper    ? (parents == Parents::nested ? "section" : "ul")
                                                          : (parents == Parents::nested ? "div" : "li");
                    out.push_back(Member{CostShape{name, parts_of(context, chain, as_first), html, key,
                                                   size_for(parents, chain)},
                                         last, parents == Parents::nested});
                }
    return out;
}

// The hits of the innermost part, summed over every record of the parts
// above it.
std::size_t innermost_hits(const store::ResultStore& st, const Part& part,
                           std::optional<store::ElementId> parent = std::nullopt) {
    const std::vector<store::ElementId> ids = parse_support::list_elements(st, part.selector, parent);
    if (part.children.empty()) return ids.size();
    std::size_t total = 0;
    for (store::ElementId id : ids) total += innermost_hits(st, part.children.front(), id);
    return total;
}

class FamilyCost : public ::testing::TestWithParam<Member> {};

TEST_P(FamilyCost, DoublingThePageAtMostDoublesTheWork) {
    const Member& m = GetParam();
    const auto [small, large] = cost_testing::expect_linear(m.shape);
    // Classes live by step and open depth, never by parent match: a sibling
    // page keeps its depth as it grows, a nested page doubles it.
    EXPECT_GT(small.peak_classes, 0u) << m.shape.name;
    if (m.nested) {
        EXPECT_LE(large.peak_classes, 2 * small.peak_classes + 8) << m.shape.name;
    } else {
        EXPECT_LE(large.peak_classes, small.peak_classes) << m.shape.name;
    }
    // The page matches the last compound exactly where it means to: a cheap
    // run that finds nothing, or finds what it should not, proves nothing.
    const std::size_t found = innermost_hits(small.run.store(), m.shape.parts.front());
    if (m.last) {
        EXPECT_GT(found, 0u) << m.shape.parts.front().selector;
    } else {
        EXPECT_EQ(found, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, FamilyCost, ::testing::ValuesIn(family()),
                         [](const auto& info) { return info.param.shape.name; });

// The shapes that were measured by hand before the family was generated:
// an all part over the page's parent matches with one first child part,
// neither saving anything.
std::vector<Part> cp(const char* parent, const char* child) { return {all(parent, {}, {first(child)})}; }

std::function<std::string(int)> units(std::string head, std::string unit) {
    return [head, unit](int n) { return repeat(head, n) + repeat(unit, n); };
}

class MeasuredShapeCost : public ::testing::TestWithParam<CostShape> {};

TEST_P(MeasuredShapeCost, DoublingThePageAtMostDoublesTheWork) {
    cost_testing::expect_linear(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MeasuredShapeCost,
    ::testing::Values(
        CostShape{"child_of_div_under_nested_divs", cp("div", "div > a"), units("<div>", ""), "div", 200},
        CostShape{"child_of_any_under_nested_divs", cp("div", "* > a"), units("<div>", ""), "div", 200},
        CostShape{"child_of_class_under_nested_classes", cp(".c", ".c > a"), units("<div class=c>", ""), ".c",
                  200},
        CostShape{"child_of_item_under_nested_lists", cp("li", "li > a"), units("<ul><li>", ""), "li", 200},
        CostShape{"child_of_first_child_under_nested_sections", cp("section", ":first-child > a"),
                  units("<section>", ""), "section", 200},
        CostShape{"later_sibling_under_nested_divs", cp("div", "div ~ p"), units("<div>", ""), "div", 400},
        CostShape{"next_sibling_under_nested_divs", cp("div", "div + p"), units("<div>", ""), "div", 400},
        CostShape{"next_sibling_then_child_after_nested_sections", cp("section", "span + b > a"),
                  units("<section>", "<span></span><b></b>"), "section", 200},
        CostShape{"later_row_cell_link", cp("tr", ":scope ~ tr > td > a"),
                  [](int n) { return "<table>" + repeat("<tr><td>x</td></tr>", n); }, "tr", 400},
        CostShape{"list_item_link_after_nested_divs", cp("div", "ul > li > a"),
                  units("<div>", "<ul><li></li></ul>"), "div", 400},
        CostShape{"child_pair_after_nested_sections", cp("section", "span > b > a"),
                  units("<section>", "<span><b></b></span>"), "section", 400},
        CostShape{"two_later_items_then_child", cp("li", ":scope ~ li ~ li > b"), units("<li>", ""), "li", 400},
        CostShape{"later_then_next_item_then_descendant", cp("li", ":scope ~ li + li b"), units("<li>", ""), "li",
                  400},
        CostShape{"later_item_then_child_pair", cp("li", ":scope ~ li > b > i"), units("<li><b></b>", ""), "li",
                  400},
        CostShape{"later_item_then_child_then_later", cp("li", ":scope ~ li > b ~ i"), units("<li><b></b>", ""),
                  "li", 400},
        // Beyond names: selector alternatives, structural and logical
        // pseudo-classes and attributes are tested once per class too.
        CostShape{"alternatives_under_nested_divs", cp("div", "div > a, span b"), units("<div>", "<span>"), "div",
                  400},
        CostShape{"sibling_alternatives_under_items", cp("li", ":scope ~ li > b, li + li i"),
                  units("<li><b></b>", ""), "li", 400},
        CostShape{"first_child_of_nested_divs", cp("div", "div:nth-child(1) > a"), units("<div>", ""), "div", 400},
        CostShape{"attributes_under_nested_divs", {all("div", {}, {all("[x] > [y] a")})},
                  units("<div x=1 y=2>", ""), "div", 400},
        CostShape{"negations_under_nested_divs", cp("div", ":not(p) > :not(q) > a"), units("<div>", ""), "div",
                  400},
        CostShape{"first_of_type_then_later_sibling", cp("div", "div:first-of-type ~ p > a"),
                  units("<div><p></p>", ""), "div", 400}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tezu::engine
