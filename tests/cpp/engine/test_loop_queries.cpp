// Query trees through the whole pass: child parts, the order of the executor
// calls at closes, and where parses that can finish early stop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;
using Ids = std::vector<std::optional<std::string>>;

const query::Save attrs = saves(false, false, false, true);

Ids ids(const store::ResultStore& st, std::string_view key, std::optional<store::ElementId> parent = std::nullopt) {
    Ids out;
    for (const Seen& s : hits(st, key, parent)) out.push_back(s.id);
    return out;
}

TEST(LoopQueries, FirstChildPartCountsPerEnclosingMatch) {
    ParseRun r = run_parts("<ul id=o><ul id=i><li id=A></li></ul><li id=B></li></ul>",
                           std::vector<Part>{all("ul", attrs, {first("li", attrs)})});
    auto uls = hit_ids(r.store(), "ul");
    ASSERT_EQ(uls.size(), 2u);
    EXPECT_EQ(ids(r.store(), "li", uls[0]), (Ids{"A"}));
    EXPECT_EQ(ids(r.store(), "li", uls[1]), (Ids{"A"}));
    EXPECT_FALSE(store::find_hit_list(r.store(), std::nullopt, "li"));
    EXPECT_EQ(r.store().elements.size(), 4u);
}

TEST(LoopQueries, ExitSectionIsTheChildWhenTheRootCapturesNothing) {
    const std::string html = "<div><p id=1>x</p><p id=2></p></div><p id=3></p>";
    ParseRun r = run_parts(html, std::vector<Part>{first("div", {}, {first("p", attrs)})});
    EXPECT_EQ(r.reader_position, html.find("<p id=2>"));
    ParseRun captured =
        run_parts(html, std::vector<Part>{first("div", saves(false, false, true), {first("p", attrs)})});
    EXPECT_EQ(captured.reader_position, html.find("<p id=3>"));
    auto div = hit_ids(captured.store(), "div");
    ASSERT_EQ(div.size(), 1u);
    EXPECT_EQ(ids(captured.store(), "p", div[0]), (Ids{"1"}));
    EXPECT_EQ(hits(captured.store(), "div")[0].text, std::optional<std::string>("x"));
}

// The close at depth runs for every query, then the element's parked sibling
// states are re-armed, and only then is completion tested: a sibling watch
// of the exit match still stores what follows it, and the pass ends after
// the start-tag step where nothing can match any more.
TEST(LoopQueries, SiblingWatchOfTheExitMatchIsRearmedBeforeCompletion) {
    const std::string html = "<div id=d></div><p id=p></p><p id=q></p><i></i>";
    ParseRun r = run_parts(html, std::vector<Part>{first("div", attrs, {all(":scope + p", attrs)})});
    auto div = hit_ids(r.store(), "div");
    ASSERT_EQ(div.size(), 1u);
    EXPECT_EQ(ids(r.store(), ":scope + p", div[0]), (Ids{"p"}));
    EXPECT_EQ(r.reader_position, html.find("</p>"));
    EXPECT_FALSE(r.state->finished);
}

TEST(LoopQueries, VoidElementRearmsItsSiblingStatesBeforeItsClose) {
    const std::string html = "<img id=d><p id=p></p><p id=q></p>";
    ParseRun r = run_parts(html, std::vector<Part>{first("img", attrs, {all(":scope + p", attrs)})});
    auto img = hit_ids(r.store(), "img");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(ids(r.store(), ":scope + p", img[0]), (Ids{"p"}));
}

TEST(LoopQueries, ImplicitCloseRearmsTheOutermostClosedElement) {
    // The new li closes the old one implicitly (with the b inside it); only
    // the li's watch is re-armed, and the new li is its next sibling.
    ParseRun r = run_parts("<ul><li id=1><b id=x><li id=2></ul>",
                           std::vector<Part>{all("li", attrs, {all(":scope + li", attrs)})});
    auto lis = hit_ids(r.store(), "li");
    ASSERT_EQ(lis.size(), 2u);
    EXPECT_EQ(ids(r.store(), ":scope + li", lis[0]), (Ids{"2"}));
}

TEST(LoopQueries, TwoQueriesFinishAtTheSecondCompletion) {
    const std::string html = "<a id=1></a><b id=2></b><a id=3></a><b id=4></b>";
    ParseRun r = run_parts(html, std::vector<Part>{first("b", attrs), first("a", attrs)});
    EXPECT_EQ(ids(r.store(), "a"), (Ids{"1"}));
    EXPECT_EQ(ids(r.store(), "b"), (Ids{"2"}));
    EXPECT_EQ(r.reader_position, html.find("<a id=3>"));
}

// The candidate test finds the runners of a tag through a per-bit runner
// mask up to 64 runners, by walking every runner beyond: both must store the
// same matches, whatever the number of runners that match nothing.
TEST(LoopQueries, RunnerCountDoesNotChangeTheMatches) {
    const std::string html =
        "<div id=d1><a id=a1 href=x></a><p id=p1><a id=a2></a><span id=s1></span></p></div>"
        "<ul id=u1><li id=l1>one</li><li id=l2><a id=a3></a></li></ul><p id=p2></p>";
    const std::vector<Part> wanted{all("a", attrs), all("div > p", attrs), first("span", attrs),
                                   all("ul", attrs, {all("li", attrs)}), all("p, li", attrs)};
    const std::vector<std::string> keys{"a", "div > p", "span", "ul", "p, li"};
    auto with_padding = [&](std::size_t padding) {
        std::vector<Part> parts;
        for (std::size_t k = 0; k < padding; ++k) parts.push_back(all("x-pad-" + std::to_string(k), attrs));
        parts.insert(parts.end(), wanted.begin(), wanted.end());
        ParseRun r = run_parts(html, parts);
        std::vector<Ids> found;
        for (const std::string& key : keys) found.push_back(ids(r.store(), key));
        for (store::ElementId ul : hit_ids(r.store(), "ul")) found.push_back(ids(r.store(), "li", ul));
        return found;
    };
    const std::vector<Ids> expected = with_padding(0);
    EXPECT_EQ(expected[0], (Ids{"a1", "a2", "a3"}));
    for (std::size_t padding : {std::size_t{58}, std::size_t{59}, std::size_t{60}, std::size_t{70}})
        EXPECT_EQ(with_padding(padding), expected) << padding << " padding queries";
}

TEST(LoopQueries, SameSelectorFromTwoQueriesFillsOneList) {
    ParseRun r = run_parts("<a id=1></a><a id=2></a>", std::vector<Part>{all("a", attrs), all("a", attrs)});
    EXPECT_EQ(ids(r.store(), "a"), (Ids{"1", "1", "2", "2"}));
}

TEST(LoopQueries, RawTextElementClosesItsCapture) {
    ParseRun r =
        run_parts("<div><title>a<b>c</title><textarea>\nx</textarea></div>",
                  std::vector<Part>{all("title", saves(true, true, true)), all("textarea", saves(false, false, true)),
                                    all("div", saves(false, true))});
    auto t = hits(r.store(), "title");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].inner_html, std::optional<std::string>("a<b>c"));
    EXPECT_EQ(t[0].raw_text, std::optional<std::string>("a<b>c"));
    EXPECT_EQ(hits(r.store(), "textarea")[0].text, std::optional<std::string>("x"));
    EXPECT_EQ(hits(r.store(), "div")[0].raw_text, std::optional<std::string>("a<b>c\nx"));
}

}  // namespace
}  // namespace tezu::engine
