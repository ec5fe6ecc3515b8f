// The executor's work on hostile documents grows linearly in the document
// plus what it stores: states visited and probed at start tags, pushes and
// closes, and stored matches looked up, are counted (never timed), and
// doubling the document at most doubles the count, plus a constant, or
// grows it as much as the number of stored records grows when that more
// than doubles.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/executor.hpp"
#include "test_cost_support.hpp"
#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;
using cost_testing::repeat;

using cost_testing::CostShape;

class ExecutorCost : public ::testing::TestWithParam<CostShape> {};

TEST_P(ExecutorCost, DoublingTheDocumentAtMostDoublesTheWork) { cost_testing::expect_linear(GetParam()); }

Part child_part(const char* parent, const char* child) { return all(parent, {}, {all(child)}); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, ExecutorCost,
    ::testing::Values(
        CostShape{
            "child_under_nesting", {all("div > a")}, [](int n) { return repeat("<div>", n) + "<a>x</a>"; }, "div > a"},
        CostShape{"child_chain_of_one_name", {all("div > div")}, [](int n) { return repeat("<div>", n); }, "div > div"},
        CostShape{"long_child_chain",
                  {all("div > div > div > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; },
                  "div > div > div > a"},
        CostShape{"anchored_child_part",
                  {child_part("div", ":scope > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; },
                  "div"},
        CostShape{"child_then_next_sibling",
                  {all("div > p + span")},
                  [](int n) { return repeat("<div><p></p>", n) + "<span></span>"; },
                  "div > p + span"},
        CostShape{"child_under_implied_ends",
                  {all("li > a")},
                  [](int n) { return repeat("<ul><li>", n / 2) + "<a>x</a>"; },
                  "li > a"},
        CostShape{"first_child_under_nesting",
                  {first("div > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; },
                  "div > a"},
        CostShape{"first_child_part_per_level",
                  {all("div", {}, {first(":scope > a")})},
                  [](int n) { return repeat("<div><a>x</a>", n); },
                  "div"},
        CostShape{"subsequent_sibling_per_level",
                  {all("div ~ p")},
                  [](int n) { return repeat("<div></div><section>", n) + "<p>x</p>"; },
                  nullptr},
        CostShape{"subsequent_sibling_after_nesting",
                  {all("div ~ p")},
                  [](int n) { return repeat("<div></div><section>", n) + repeat("</section>", n) + "<p>x</p>"; },
                  "div ~ p"}),
    [](const auto& info) { return info.param.name; });

// Child parts wait once per parent match (their anchor). A start tag must
// cost the steps that can fire where it stands and the hits it stores, not
// the number of parent matches waiting on those steps.
Part sibling_child(const char* child, bool first_child = true) {
    return all("li", {}, {first_child ? first(child) : all(child)});
}

std::string lis(int n) { return repeat("<li>", n); }

// n nested sections, then n times `unit` inside the innermost.
std::function<std::string(int)> nested_sections_then(std::string unit) {
    return [unit](int n) { return repeat("<section>", n) + repeat(unit, n); };
}

INSTANTIATE_TEST_SUITE_P(
    ManyAnchors, ExecutorCost,
    ::testing::Values(CostShape{"first_subsequent_sibling", {sibling_child(":scope ~ p")}, lis, "li"},
                      CostShape{"all_subsequent_sibling", {sibling_child(":scope ~ p", false)}, lis, "li"},
                      CostShape{"subsequent_sibling_matched_at_the_end",
                                {sibling_child(":scope ~ p")},
                                [](int n) { return lis(n) + "</li><p>x</p>"; },
                                "li"},
                      CostShape{"subsequent_sibling_of_closed_items",
                                {sibling_child(":scope ~ p")},
                                [](int n) { return "<ul>" + repeat("<li>x</li>", n); },
                                "li"},
                      CostShape{"subsequent_sibling_with_class", {sibling_child(":scope ~ li.x")}, lis, "li"},
                      CostShape{"subsequent_sibling_then_child", {sibling_child(":scope ~ p > b")}, lis, "li"},
                      CostShape{"next_then_subsequent_sibling", {sibling_child(":scope + li ~ p")}, lis, "li"},
                      // Each anchor's `~ li` matches at every later li, where its
                      // successor is already watched: after that it sleeps.
                      CostShape{"two_subsequent_siblings", {sibling_child(":scope ~ li ~ p")}, lis, "li"},
                      CostShape{"two_subsequent_siblings_matched_at_the_end",
                                {sibling_child(":scope ~ li ~ p", false)},
                                [](int n) { return lis(n) + "</li><p>x</p><p>y</p>"; },
                                "li"},
                      // Each anchor's `~ li` matches at every later li, where all it
                      // does is push a successor inside it: those wait until a tag
                      // inside can use them.
                      CostShape{"subsequent_sibling_then_child_of_it", {sibling_child(":scope ~ li > b")}, lis, "li"},
                      CostShape{"subsequent_sibling_then_descendant", {sibling_child(":scope ~ li b")}, lis, "li"},
                      CostShape{"subsequent_sibling_then_child_of_it_matched_at_the_end",
                                {sibling_child(":scope ~ li > b")},
                                [](int n) { return lis(n) + "<b>x</b>"; },
                                "li"},
                      CostShape{"subsequent_sibling_then_descendant_matched_at_the_end",
                                {sibling_child(":scope ~ li b", false)},
                                [](int n) { return lis(n) + "<i><b>x</b><b>y</b></i>"; },
                                "li"},
                      CostShape{"subsequent_sibling_then_child_of_it_with_other_children",
                                {sibling_child(":scope ~ li > b", false)},
                                [](int n) { return repeat("<li><i></i><p><b></b></p>", n); },
                                "li"},
                      // Nested lists: every level owes its descendants to its second
                      // item, and the one b settles all of them.
                      CostShape{"subsequent_sibling_then_descendant_in_nested_lists",
                                {sibling_child(":scope ~ li b")},
                                [](int n) { return repeat("<ul><li></li><li>", n / 2) + "<b>x</b>"; },
                                "li"},
                      // Each anchor's `~ li` would park a `+ p` at every later li:
                      // the li owes them to its next sibling, which needs one test.
                      CostShape{"subsequent_then_next_sibling", {sibling_child(":scope ~ li + p")}, lis, "li"},
                      CostShape{"subsequent_then_next_sibling_matched_at_the_end",
                                {sibling_child(":scope ~ li + p")},
                                [](int n) { return lis(n) + "</li><p>x</p>"; },
                                "li"},
                      CostShape{"subsequent_then_next_sibling_of_void_items",
                                {all("img", {}, {all(":scope ~ img + p")})},
                                [](int n) { return repeat("<img>", n) + "<p>x</p>"; },
                                "img"},
                      // Every b is stored under every earlier li.
                      CostShape{"subsequent_sibling_then_child_of_each",
                                {sibling_child(":scope ~ li > b", false)},
                                [](int n) { return repeat("<li><b></b>", n); },
                                "li",
                                250},
                      CostShape{"descendant_child_part_matched_under_nesting",
                                {all("div", {}, {all("a")})},
                                [](int n) { return repeat("<div>", n) + "<a>x</a>"; },
                                "div"},
                      CostShape{"descendant_child_part_under_nesting",
                                {all("div", {}, {all("a")})},
                                [](int n) { return repeat("<div>", n) + repeat("<b></b>", n); },
                                "div"},
                      // Each span matches the step every parent match waits on, and
                      // each of them then waits for an `a` inside the span.
                      CostShape{"descendant_pair_under_nested_parents",
                                {all("section", {}, {first("span a")})},
                                nested_sections_then("<span></span>"),
                                "section",
                                250},
                      CostShape{"all_descendant_pair_under_nested_parents",
                                {all("section", {}, {all("span a")})},
                                nested_sections_then("<span></span>"),
                                "section",
                                250},
                      CostShape{"descendant_pair_matched_at_the_end",
                                {all("section", {}, {first("span a")})},
                                [](int n) { return nested_sections_then("<span></span>")(n) + "<span><a>x</a></span>"; },
                                "section",
                                250},
                      CostShape{"descendant_triple_under_nested_parents",
                                {all("section", {}, {first("span b a")})},
                                nested_sections_then("<span></span>"),
                                "section",
                                250},
                      // Before a Child step each anchor also keeps testing `span`
                      // inside the span (a scoped copy): the group owes those too.
                      // The `b` each span owes matches inside it: the owed states
                      // suspend there as a group of their own, never made.
                      CostShape{"descendant_triple_advancing_under_nested_parents",
                                {all("section", {}, {first("span b a")})},
                                nested_sections_then("<span><b></b></span>"),
                                "section",
                                250},
                      CostShape{"descendant_triple_advancing_matched_at_the_end",
                                {all("section", {}, {all("span b a")})},
                                [](int n) {
                                    return nested_sections_then("<span><b><i></i></b></span>")(n) +
                                           "<span><b><a>x</a></b></span>";
                                },
                                "section",
                                250},
                      CostShape{"child_pair_under_nested_parents",
                                {all("section", {}, {first("span > a")})},
                                nested_sections_then("<span></span>"),
                                "section",
                                250},
                      CostShape{"child_pair_matched_at_the_end",
                                {all("section", {}, {all("span > a")})},
                                [](int n) { return nested_sections_then("<span><b></b></span>")(n) + "<span><a>x</a></span>"; },
                                "section",
                                250},
                      // A span inside each span matches the step again for every
                      // parent match, which then waits for an `a` inside the inner
                      // span too.
                      CostShape{"child_pair_in_nested_spans",
                                {all("section", {}, {first("span > a")})},
                                nested_sections_then("<span><span></span></span>"),
                                "section",
                                250},
                      CostShape{"all_child_pair_in_nested_spans",
                                {all("section", {}, {all("span > a")})},
                                nested_sections_then("<span><span></span></span>"),
                                "section",
                                250},
                      CostShape{"child_pair_in_nested_spans_matched_at_the_end",
                                {all("section", {}, {first("span > a")})},
                                [](int n) {
                                    return nested_sections_then("<span><span></span></span>")(n) +
                                           "<span><span><a>x</a></span></span>";
                                },
                                "section",
                                250},
                      // The `b` each span owes matches inside it, before a Child step:
                      // the owed states suspend there as a group that owes their `a`
                      // and their scoped copies of `b`.
                      CostShape{"descendant_then_child_advancing_under_nested_parents",
                                {all("section", {}, {first("span b > a")})},
                                nested_sections_then("<span><b></b></span>"),
                                "section",
                                250},
                      CostShape{"descendant_then_child_advancing_matched_at_the_end",
                                {all("section", {}, {all("span b > a")})},
                                [](int n) {
                                    return nested_sections_then("<span><b><i></i></b></span>")(n) +
                                           "<span><b><a>x</a></b></span>";
                                },
                                "section",
                                250},
                      CostShape{"descendant_then_child_advancing_in_nested_items",
                                {all("section", {}, {first("span b > a")})},
                                nested_sections_then("<span><b><b></b></b></span>"),
                                "section",
                                250},
                      // Every cell is stored under every earlier row: the records grow
                      // with the square, and the work no faster.
                      CostShape{"rows_then_cells",
                                {all("tr", {}, {all(":scope ~ tr > td")})},
                                [](int n) { return "<table>" + repeat("<tr><td>x</td></tr>", n); },
                                "tr",
                                250}),
    [](const auto& info) { return info.param.name; });

// Several child parts of one parent part, each in a list of its own: the
// same steps cost what they cost for one part.
INSTANTIATE_TEST_SUITE_P(
    SeveralChildParts, ExecutorCost,
    ::testing::Values(CostShape{"two_sibling_child_parts",
                                {all("li", {}, {first(":scope ~ li > b"), first(":scope ~ p")})},
                                lis,
                                "li"},
                      CostShape{"three_sibling_child_parts_matched_at_the_end",
                                {all("li", {}, {all(":scope ~ li b"), first(":scope ~ li + p"), all(":scope ~ p")})},
                                [](int n) { return lis(n) + "<b>x</b></li><p>y</p>"; },
                                "li"},
                      CostShape{"two_descendant_child_parts_under_nested_parents",
                                {all("section", {}, {first("span a"), first("span b")})},
                                nested_sections_then("<span></span>"),
                                "section",
                                250},
                      CostShape{"descendant_and_child_pairs_under_nested_parents_matched_at_the_end",
                                {all("section", {}, {all("span b a"), first("span > a"), all("span a")})},
                                [](int n) {
                                    return nested_sections_then("<span><b></b></span>")(n) + "<span><a>x</a></span>";
                                },
                                "section",
                                250},
                      // Owed scoped copies and owed steps before a child step,
                      // held as groups of their own beside another part.
                      CostShape{"child_pair_in_nested_spans_beside_another_part",
                                {all("section", {}, {first("span > a"), first("p")})},
                                nested_sections_then("<span><span></span></span>"),
                                "section",
                                250},
                      CostShape{"descendant_then_child_in_nested_units_beside_another_part",
                                {all("section", {}, {first("span b > a"), all("p")})},
                                nested_sections_then("<span><b><b></b></b></span>"),
                                "section",
                                250},
                      // A child part of a child part: each stored li waits with
                      // its own part beside its parent's other parts.
                      CostShape{"child_parts_of_child_parts",
                                {all("ul", {}, {all("li", {}, {first(":scope ~ li > b"), all(":scope ~ p")}),
                                                first("span a")})},
                                [](int n) { return "<ul>" + lis(n); },
                                "ul"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tezu::engine
