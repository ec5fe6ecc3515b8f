/*
 * Tests small_vector<int, 4> keeping four values inline, then growing past that with values kept,
 * and its copy, move and erase keeping size and order.
 */
#include <gtest/gtest.h>

#include "util/small_vector.hpp"

using tezu::util::small_vector;

TEST(SmallVector, StaysInlineThenGrowsKeepingValues) {
    small_vector<int, 4> v;
    for (int i = 0; i < 4; ++i) v.push_back(i);
    EXPECT_TRUE(v.is_inline());
    // Pushes a reference into the vector itself, which must still read correctly when the push
    // moves storage.
    for (int i = 4; i < 100; ++i) v.push_back(v[i - 4]);  // element of itself while growing
    EXPECT_FALSE(v.is_inline());
    ASSERT_EQ(v.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(v[i], i % 4);
    small_vector<int, 4> copy = v;
    small_vector<int, 4> moved = std::move(v);
    EXPECT_EQ(copy.size(), 100u);
    EXPECT_EQ(moved.size(), 100u);
    EXPECT_TRUE(v.empty());
    // Erasing the first element shifts the rest down, so index 0 holds the former second value, 1.
    moved.erase(moved.begin());
    EXPECT_EQ(moved[0], 1);
    EXPECT_EQ(moved.size(), 99u);
}
