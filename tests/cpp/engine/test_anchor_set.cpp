// Anchor sets share their spans between copies; whatever the order of
// copies and unions, each must hold exactly the anchors it was given.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "engine/anchor_classes.hpp"

namespace tezu::engine {
namespace {

std::set<std::uint32_t> members(const AnchorSet& s) {
    std::set<std::uint32_t> out;
    std::uint32_t previous_hi = 0;
    bool any = false;
    s.for_each_span([&](AnchorSpan span) {
        EXPECT_LT(span.lo, span.hi);
        // Sorted, and none touching another.
        if (any) {
            EXPECT_GT(span.lo, previous_hi);
        }
        any = true;
        previous_hi = span.hi;
        for (std::uint32_t p = span.lo; p < span.hi; ++p) out.insert(p);
    });
    return out;
}

TEST(AnchorSet, CopiesAndUnionsHoldWhatTheyWereGiven) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<AnchorSet> sets(1);
        std::vector<std::set<std::uint32_t>> expected(1);
        std::uint32_t top = 0;  // new anchors come above the old ones, mostly
        for (int op = 0; op < 60; ++op) {
            const std::size_t a = rng() % sets.size(), b = rng() % sets.size();
            switch (rng() % 4) {
                case 0: {  // a copy, which then goes its own way
                    sets.push_back(sets[a]);
                    expected.push_back(expected[a]);
                    break;
                }
                case 1: {  // new anchors, touching or apart from the last ones
                    const std::uint32_t lo = rng() % 3 == 0 ? rng() % (top + 1) : top + rng() % 2;
                    const std::uint32_t hi = lo + 1 + rng() % 3;
                    top = std::max(top, hi);
                    sets[a].unite(AnchorSet(AnchorSpan{lo, hi}));
                    for (std::uint32_t p = lo; p < hi; ++p) expected[a].insert(p);
                    break;
                }
                default: {
                    sets[a].unite(sets[b]);
                    expected[a].insert(expected[b].begin(), expected[b].end());
                    break;
                }
            }
            for (std::size_t k = 0; k < sets.size(); ++k)
                ASSERT_EQ(members(sets[k]), expected[k]) << "round " << round << " op " << op << " set " << k;
        }
    }
}

}  // namespace
}  // namespace tezu::engine
