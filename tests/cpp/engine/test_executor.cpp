#include <gtest/gtest.h>

#include "engine/executor.hpp"
#include "test_executor_support.hpp"

namespace tezu::engine {
namespace {

using testing::all;
using testing::build_query;
using testing::Driver;
using testing::first;
using Ids = std::vector<std::string>;

Driver run(std::vector<testing::Part> parts, std::string_view html, bool siblings = true) {
    std::vector<query::Query> queries;
    for (const auto& p : parts) queries.push_back(build_query(p));
    Driver d(std::move(queries));
    d.siblings = siblings;
    d.run(html);
    return d;
}

TEST(ExecutorStartTag, LeafSaveKeepsMatchingInside) {
    Driver d = run({all("div")}, "<div id=a><div id=b></div></div>");
    EXPECT_EQ(d.ids("div"), (Ids{"a", "b"}));
}

}  // namespace
}  // namespace tezu::engine
