#pragma once
// What the cost tests share: pages made of repeated units, and the work a
// parse takes (states visited and probed, stored matches looked up), counted
// rather than timed, with the rule that doubling the page at most doubles it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_loop_support.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine::cost_testing {

inline std::string repeat(const std::string& unit, int n) {
    std::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

struct Measured {
    std::uint64_t work = 0;
    std::size_t records = 0;
    std::uint64_t peak_classes = 0;  // the most classes of anchors alive at once
    loop_testing::ParseRun run;  // kept so that a test can read the results back
};

inline Measured measure(const std::string& html, const std::vector<loop_testing::Part>& parts,
                        const std::string& name) {
    static_assert(util::counts_work, "the cost tests need a build that counts work");
    util::reset_work_counts();
    Measured m;
    m.run = loop_testing::run_parts(html, parts);
    const util::WorkCounts work = util::read_work_counts();
    m.work = work[util::Work::state_visit] + work[util::Work::stored_match_probe];
    m.peak_classes = work[util::Work::live_classes_peak];
    EXPECT_FALSE(m.run.error()) << name;
    m.records = m.run.store().elements.size();
    return m;
}

// The most work the page at 2n may take: twice the work at n, or more as
// the stored records grow more than twice (work they pay for), plus a small
// constant that a parse pays once.
inline double growth_bound(const Measured& small, const Measured& large) {
    const double growth =
        small.records == 0 ? 2.0 : std::max(2.0, double(large.records) / double(small.records));
    return growth * double(small.work) + 64;
}

inline void expect_at_most_doubles(const Measured& small, const Measured& large, const std::string& name) {
    EXPECT_LE(double(large.work), growth_bound(small, large))
        << name << ": work " << small.work << " at n, " << large.work << " at 2n; records " << small.records << ", "
        << large.records;
}

// A page shape: the parts to run and the page at size n.
struct CostShape {
    std::string name;
    std::vector<loop_testing::Part> parts;
    std::function<std::string(int)> html;
    const char* key;  // a hit list the run must fill; null: the shape matches nothing
    int n = 4000;     // the smaller size
};

inline void PrintTo(const CostShape& c, std::ostream* os) { *os << c.name; }

// Runs the shape at n and at 2n and checks the growth; the runs are handed
// back for checks of their results.
inline std::pair<Measured, Measured> expect_linear(const CostShape& c) {
    Measured small = measure(c.html(c.n), c.parts, c.name);
    Measured large = measure(c.html(2 * c.n), c.parts, c.name);
    if (c.key) {
        EXPECT_GT(loop_testing::hits(small.run.store(), c.key).size(), 0u) << c.name;
    }
    expect_at_most_doubles(small, large, c.name);
    return {std::move(small), std::move(large)};
}

}  // namespace tezu::engine::cost_testing
