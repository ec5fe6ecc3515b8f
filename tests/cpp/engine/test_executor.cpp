#include <gtest/gtest.h>

#include "engine/executor.hpp"

namespace tezu::engine {
namespace {

TEST(Executor, ActiveStateDefaults) {
    ActiveState state;
    EXPECT_TRUE(state.is_live());
    EXPECT_EQ(state.depth, unanchored_depth);
    EXPECT_EQ(state.anchor, no_anchor);
}

}  // namespace
}  // namespace tezu::engine
