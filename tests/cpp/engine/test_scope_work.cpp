// Work counts through the whole parse for the documents that made scope
// checks and same-name counts grow with the square of the input: doubling
// the document at most doubles the work, in every loop variant the queries
// pick.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crafted_names.hpp"
#include "engine/sibling_counters.hpp"
#include "test_loop_support.hpp"
#include "util/work_counts.hpp"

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

// Stack steps, name slots probed and name links of the open-element stack,
// and entries examined by same-name lookups.
std::uint64_t document_work(const std::string& document, const char* selector) {
    static_assert(util::counts_work, "the cost tests need a build that counts work");
    util::reset_work_counts();
    ParseRun r = run_parts(document, {all(selector)});
    EXPECT_FALSE(r.error()) << selector;
    const util::WorkCounts w = util::read_work_counts();
    return w[util::Work::scope_walk] + w[util::Work::name_probe] + w[util::Work::name_link] +
           w[util::Work::type_count_probe];
}

std::uint64_t parse_work(const WorkShape& shape, std::size_t n) { return document_work(shape.make(n), shape.selector); }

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

// The two shapes in which names that share a slot of a table placed by an
// unkeyed hash made every lookup walk all the others: one parent with many
// distinct child names under an of-type query, and many open names followed
// by stray end tags of names that are not open.
struct FloodShape {
    const char* what;
    std::string (*make)(const std::vector<std::string>& names);
    const char* selector;
};

std::string wide_frame(const std::vector<std::string>& names) {
    std::string out = "<div>";
    for (const std::string& n : names) out += "<" + n + "></" + n + ">";
    return out;
}

std::string open_then_stray(const std::vector<std::string>& names) {
    std::string out;
    const std::size_t half = names.size() / 2;
    for (std::size_t i = 0; i < half; ++i) out += "<" + names[i] + ">";
    for (std::size_t i = half; i < names.size(); ++i) out += "</" + names[i] + ">";
    return out;
}

class CraftedNames : public ::testing::TestWithParam<FloodShape> {};

// Names that all share the low 16 bits of their FNV-1a hash (one slot of
// any table of up to 65,536 slots under that hash) cost about what random
// names of the same length cost.
TEST_P(CraftedNames, CostNoMoreThanRandomNames) {
    const FloodShape& shape = GetParam();
    constexpr std::size_t kNames = 8192;
    const std::vector<std::string> colliding = crafted::colliding_names(kNames, 16);
    ASSERT_EQ(colliding.size(), kNames);
    const std::uint64_t crafted_work = document_work(shape.make(colliding), shape.selector);
    const std::uint64_t random_work = document_work(shape.make(crafted::random_names(kNames, 20)), shape.selector);
    RecordProperty("crafted_work", std::to_string(crafted_work));
    RecordProperty("random_work", std::to_string(random_work));
    EXPECT_LE(crafted_work, 2 * random_work + 1024)
        << shape.what << ": crafted " << crafted_work << ", random " << random_work;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CraftedNames,
    ::testing::Values(FloodShape{"distinct child names of one parent", wide_frame, "div > :first-of-type"},
                      FloodShape{"open names, then stray end tags", open_then_stray, "a"},
                      FloodShape{"open names, then stray end tags", open_then_stray, "p:nth-of-type(2)"}),
    [](const ::testing::TestParamInfo<FloodShape>& info) { return "Shape" + std::to_string(info.index); });

}  // namespace
}  // namespace tezu::engine
