// Work counts through the whole parse for the documents that made scope
// checks and same-name counts grow with the square of the input: doubling
// the document at most doubles the work, in every loop variant the queries
// pick.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/sibling_counters.hpp"
#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;

std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

std::string distinct_children(std::size_t n) {
    std::string out = "<div>";
    for (std::size_t i = 0; i < 2 * n; ++i) out += "<e" + std::to_string(i) + "></e" + std::to_string(i) + ">";
    return out;
}

struct WorkShape {
    const char* what;
    std::string (*make)(std::size_t n);
    const char* selector;
};

// Stack steps and name links of the open-element stack, and entries examined
// by same-name lookups.
std::uint64_t parse_work(const WorkShape& shape, std::size_t n) {
    ParseRun r = run_parts(shape.make(n), {all(shape.selector)});
    EXPECT_FALSE(r.error()) << shape.what;
    const ParseState& s = *r.state;
    std::uint64_t work = s.open_elements.walk_steps() + s.open_elements.name_links();
    if (s.sibling_counters) work += s.sibling_counters->type_probes;
    return work;
}

class ParseScopeWork : public ::testing::TestWithParam<WorkShape> {};

TEST_P(ParseScopeWork, DoublingAtMostDoubles) {
    const WorkShape& shape = GetParam();
    const std::uint64_t small = parse_work(shape, 8192), large = parse_work(shape, 16384);
    EXPECT_LE(large, 2 * small + 64) << shape.what << " (" << shape.selector << "): " << small << " then " << large;
}

std::string stray_below_boundary(std::size_t n) { return "<b><td>" + repeated("<div>", n) + repeated("</b>", 2 * n); }
std::string stray_sharing_hash(std::size_t n) { return repeated("<div>", n) + repeated("</git>", 2 * n); }
std::string implied_below_boundary(std::size_t n) {
    return "<p><td>" + repeated("<div>", n) + repeated("<div></div>", n);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ParseScopeWork,
    ::testing::Values(WorkShape{"stray end tags below a boundary", stray_below_boundary, "a"},
                      WorkShape{"stray end tags below a boundary", stray_below_boundary, "li + b"},
                      WorkShape{"stray end tags sharing a hash slot", stray_sharing_hash, "a"},
                      WorkShape{"stray end tags sharing a hash slot", stray_sharing_hash, "p:first-child"},
                      WorkShape{"implied end tags below a boundary", implied_below_boundary, "a"},
                      WorkShape{"implied end tags below a boundary", implied_below_boundary, "a ~ b"},
                      WorkShape{"many distinct child names", distinct_children, ":first-of-type"},
                      WorkShape{"many distinct child names", distinct_children, "e1:nth-of-type(2), :nth-of-type(2)"}),
    [](const ::testing::TestParamInfo<WorkShape>& info) { return "Shape" + std::to_string(info.index); });

}  // namespace
}  // namespace tezu::engine
