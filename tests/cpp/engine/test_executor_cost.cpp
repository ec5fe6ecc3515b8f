// The executor's work on hostile documents grows linearly: states visited
// and probed at start tags, pushes and closes are counted (never timed), and
// doubling the document at most doubles the count, plus a constant.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/executor.hpp"
#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;

std::string repeat(const std::string& unit, int n) {
    std::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

struct CostShape {
    const char* name;
    std::vector<Part> parts;
    std::function<std::string(int)> html;
    const char* key;  // a hit list the run must fill; null: the shape matches nothing
};

void PrintTo(const CostShape& c, std::ostream* os) { *os << c.name; }

struct Measured {
    std::uint64_t work = 0;
    std::size_t hits = 0;
};

Measured measure(const CostShape& c, int n) {
    const std::string html = c.html(n);
    ParseRun r = run_parts(html, c.parts);
    Measured m;
    for (const QueryRunner& runner : r.state->executor.runners) m.work += runner.states.work();
    EXPECT_FALSE(r.error()) << c.name;
    if (c.key) m.hits = hits(r.store(), c.key).size();
    return m;
}

class ExecutorCost : public ::testing::TestWithParam<CostShape> {};

TEST_P(ExecutorCost, DoublingTheDocumentAtMostDoublesTheWork) {
    const CostShape& c = GetParam();
    const int n = 4000;
    const Measured small = measure(c, n);
    const Measured large = measure(c, 2 * n);
    if (c.key) {
        EXPECT_GT(small.hits, 0u);
    }
    EXPECT_LE(large.work, 2 * small.work + 64) << "work " << small.work << " at n, " << large.work << " at 2n";
}

Part child_part(const char* parent, const char* child) {
    return all(parent, {}, {all(child)});
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ExecutorCost,
    ::testing::Values(
        CostShape{"child_under_nesting", {all("div > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; }, "div > a"},
        CostShape{"child_chain_of_one_name", {all("div > div")}, [](int n) { return repeat("<div>", n); },
                  "div > div"},
        CostShape{"long_child_chain", {all("div > div > div > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; }, "div > div > div > a"},
        CostShape{"anchored_child_part", {child_part("div", ":scope > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; }, "div"},
        CostShape{"child_then_next_sibling", {all("div > p + span")},
                  [](int n) { return repeat("<div><p></p>", n) + "<span></span>"; }, "div > p + span"},
        CostShape{"child_under_implied_ends", {all("li > a")},
                  [](int n) { return repeat("<ul><li>", n / 2) + "<a>x</a>"; }, "li > a"},
        CostShape{"first_child_under_nesting", {first("div > a")},
                  [](int n) { return repeat("<div>", n) + "<a>x</a>"; }, "div > a"},
        CostShape{"first_child_part_per_level", {all("div", {}, {first(":scope > a")})},
                  [](int n) { return repeat("<div><a>x</a>", n); }, "div"},
        CostShape{"subsequent_sibling_per_level", {all("div ~ p")},
                  [](int n) { return repeat("<div></div><section>", n) + "<p>x</p>"; }, nullptr},
        CostShape{"subsequent_sibling_after_nesting", {all("div ~ p")},
                  [](int n) { return repeat("<div></div><section>", n) + repeat("</section>", n) + "<p>x</p>"; },
                  "div ~ p"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tezu::engine
