// The executor's repairs through the whole parse: the scanner, the start-tag
// step and the close protocol around it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parse.hpp"
#include "test_executor_support.hpp"

namespace tezu::engine {
namespace {

using testing::all;
using testing::first;
using testing::Part;
using Ids = std::vector<std::string>;

struct Parsed {
    ParseResult result;
    util::SharedBytes input;
    std::vector<query::Query> queries;  // keep the tapes alive
};

// Compiles every part in order, then parses the document once with all of the queries together.
Parsed parse(const std::vector<Part>& parts, std::string html) {
    Parsed p;
    p.input = util::make_shared_bytes(std::move(html));
    for (const Part& part : parts) p.queries.push_back(testing::compile_query(part));
    p.result = parse_html(p.input, p.queries);
    return p;
}

// "id" of each element (its name when it has none) of the list `key` under `parent`.
Ids ids(const store::ResultStore& s, std::string_view key, std::optional<store::ElementId> parent = std::nullopt) {
    return parse_support::labels(s, key, parent);
}

// Returns the first record of the list `key` under `parent`. When no such list exists it records a
// non-fatal failure and returns element 0, so the test can go on.
store::ElementId only(const store::ResultStore& s, std::string_view key,
                      std::optional<store::ElementId> parent = std::nullopt) {
    auto list = store::find_hit_list(s, parent, key);
    EXPECT_TRUE(list) << key;
    return list ? s.queries[*list].first : 0;
}

// `:scope + p` also matches the p after the div, but the First child part keeps one match per
// anchor, and `in` comes first in document order.
TEST(ExecutorParse, FirstSectionStoresOneMatchPerAnchor) {
    Parsed p = parse({all("div", {first("p, :scope + p")})}, "<div><p id=in></p></div><p id=out></p>");
    ASSERT_TRUE(p.result.store);
    const store::ResultStore& s = *p.result.store;
    EXPECT_EQ(ids(s, "p, :scope + p", only(s, "div")), (Ids{"in"}));
}

// Elements reached through more than one earlier `a + img`, such as img 3 in the first case, must
// appear once. The second `a` has no id, so its label is its name. Each case also runs with a
// child part to check that this changes nothing.
TEST(ExecutorParse, SiblingWatchesStoreAnElementOnce) {
    struct Case {
        const char* selector;
        const char* html;
        Ids expected;
    };
    for (const Case& c : {Case{"a + img ~ img", "<a></a><img id=1><a></a><img id=2><img id=3>", {"2", "3"}},
                          Case{"a + img ~ *", "<a></a><img id=1><a></a><img id=2><i id=3></i>", {"a", "2", "3"}}}) {
        for (bool with_child : {false, true}) {
            Part part = all(c.selector);
            if (with_child) part.children.push_back(all(":scope + b"));
            Parsed p = parse({part}, c.html);
            ASSERT_TRUE(p.result.store);
            EXPECT_EQ(ids(*p.result.store, c.selector), c.expected) << c.selector << (with_child ? " with child" : "");
        }
    }
}

// The query can finish at its First `br` part, yet the child parts made from that match must still
// store li b and then li a, b's next sibling.
TEST(ExecutorParse, SiblingStatesOfTheExitMatchKeepTheQueryRunning) {
    Parsed p = parse({first("br", {first(":scope ~ li", {first(":scope + *")})}, testing::text_save())},
                     "<br><li id=b><li id=a>");
    ASSERT_TRUE(p.result.store);
    const store::ResultStore& s = *p.result.store;
    const store::ElementId br = only(s, "br");
    EXPECT_EQ(ids(s, ":scope ~ li", br), (Ids{"b"}));
    EXPECT_EQ(ids(s, ":scope + *", only(s, ":scope ~ li", br)), (Ids{"a"}));
}

}  // namespace
}  // namespace tezu::engine
