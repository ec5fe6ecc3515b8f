/*
 * Runs the parse loop end to end through run_parts and checks what lands in the result store. It
 * covers inner HTML, raw text and text captures, attribute saving, sibling re-arming when elements
 * close, early finish of `first` queries, the depth limit, the parse_html entry, the sixteen loop
 * variants and the parse state's set-up. Each test builds parts with all/first and a saves(...)
 * mask, runs them over a literal page, then reads the hit list whose key is the part's selector.
 * The text-start cost test reads work counters, so it only builds where counting is compiled in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parse.hpp"
#include "test_loop_support.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;
using Strings = std::vector<std::optional<std::string>>;

// Reads the hit list under `key` in store order and takes each hit's inner HTML; an element
// without inner HTML (a void one) adds nullopt, so the result always has one entry per hit.
Strings inner_htmls(const store::ResultStore& st, std::string_view key) {
    Strings out;
    for (const Seen& s : hits(st, key)) out.push_back(s.inner_html);
    return out;
}

// ---- inner HTML and raw-text bodies ----

struct InnerCase {
    const char* name;
    std::vector<Part> parts;
    const char* html;
    // The selector whose hit list is read back.
    const char* key;
    // One entry per hit, in list order.
    Strings expected;
};

// Lets gtest print a case by its name.
void PrintTo(const InnerCase& c, std::ostream* os) { *os << c.name; }

class LoopInnerHtml : public ::testing::TestWithParam<InnerCase> {};

// Every case uses `all` parts only, so nothing may stop early: the reader must reach the end of
// the input and the state must be finished.
TEST_P(LoopInnerHtml, CapturesTheBytesBetweenOpenAndClose) {
    const InnerCase& c = GetParam();
    ParseRun r = run_parts(c.html, c.parts);
    ASSERT_FALSE(r.error());
    EXPECT_EQ(inner_htmls(r.store(), c.key), c.expected);
    EXPECT_EQ(r.reader_position, std::string_view(c.html).size());
    EXPECT_TRUE(r.state->finished);
}

// The first flag of saves(), which these tests read back as inner_html.
const query::Save inner = saves(true);

// Notes on the cases: nested_all lists the outer div before the inner one, in open order. An end
// tag for an enclosing element ends the inner ones at its own '<', so the p in
// "<div><p><span>x</div>" holds "<span>x". A div start tag closes an open p, script bodies are not
// tokenized (</div> inside one is body text), and a void element has no inner HTML (nullopt, not
// an empty string).
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopInnerHtml,
    ::testing::Values(
        InnerCase{"text_then_child", {all("div", inner)}, "<div>a<b>x</b>&amp;</div>", "div", {"a<b>x</b>&amp;"}},
        InnerCase{"nested_all", {all("div", inner)}, "<div>1<div>2</div></div>", "div", {"1<div>2</div>", "2"}},
        // an enclosing end tag closes the inner elements at its own '<'
        InnerCase{"enclosing_end_tag_outer",
                  {all("div", inner), all("p", inner), all("span", inner)},
                  "<div><p><span>x</div>",
                  "p",
                  {"<span>x"}},
        InnerCase{
            "enclosing_end_tag_inner", {all("div", inner), all("span", inner)}, "<div><p><span>x</div>", "span", {"x"}},
        InnerCase{"closed_by_start_tag", {all("p", inner)}, "<p>a<div>b</div>", "p", {"a"}},
        InnerCase{"capitals_classified", {all("p", inner)}, "<P>a<DIV>b</DIV>", "p", {"a"}},
        InnerCase{
            "open_at_end_of_input", {all("div", inner)}, "<div><span>x</span>  \n ", "div", {"<span>x</span>  \n "}},
        InnerCase{"script_body_not_tokenized",
                  {all("div", inner), all("script", inner)},
                  "<div><script>a</div>b</script>",
                  "div",
                  {"<script>a</div>b</script>"}},
        InnerCase{"script_body", {all("script", inner)}, "<div><script>a</div>b</script>", "script", {"a</div>b"}},
        InnerCase{"script_unclosed",
                  {all("div", inner), all("script", inner)},
                  "<div><script>x<p>y",
                  "div",
                  {"<script>x<p>y"}},
        InnerCase{"script_closing_in_capitals", {all("script", inner)}, "<script>a</SCRIPT >b", "script", {"a"}},
        InnerCase{"void_has_no_inner_html", {all("br", inner)}, "<div><br></div>", "br", {std::nullopt}},
        InnerCase{"no_tags", {all("div", inner)}, "just text", "div", {}},
        InnerCase{"comment_inside", {all("p", inner)}, "<p>a<!-- <b> -->c</p>", "p", {"a<!-- <b> -->c"}}));

// Matching ignores case, but the stored name keeps the source's capitals.
TEST(Loop, NameKeepsItsCase) {
    ParseRun r = run_parts("<DIV>x</div>", std::vector<Part>{all("div", inner)});
    auto h = hits(r.store(), "div");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].name, "DIV");
    EXPECT_EQ(h[0].inner_html, std::optional<std::string>("x"));
}

// The name pre-filter looks at a tag name's length before its hash; lengths
// of 63 bytes and more share one bit. Around those lengths only the tag of the
// selector's own name matches, whatever its case.
TEST(Loop, NamesOfEveryLengthPassTheNamePrefilter) {
    // Builds a name of exactly n bytes: 'q' then n-1 fill bytes. Start tags use 'Z', end tags and
    // the selector use 'z', so every match must ignore case.
    const auto name_of = [](std::size_t n, char fill) { return "q" + std::string(n - 1, fill); };
    // Lengths on both sides of 8/9 and of the shared bit from 63 up.
    for (std::size_t n : {1u, 2u, 8u, 9u, 62u, 63u, 64u, 65u, 100u}) {
        std::string html;
        // Neighbours n-1 and n+1 come first, with the selector's own length last; n = 1 skips the
        // zero-length neighbour. Only the tag of length n may match.
        for (std::size_t m : {n - 1, n + 1, n}) {
            if (m == 0) continue;
            html += "<" + name_of(m, 'Z') + ">x</" + name_of(m, 'z') + ">";
        }
        ParseRun r = run_parts(html, std::vector<Part>{all(name_of(n, 'z'), inner), all("p", inner)});
        auto h = hits(r.store(), name_of(n, 'z'));
        ASSERT_EQ(h.size(), 1u) << n;
        EXPECT_EQ(h[0].name, name_of(n, 'Z')) << n;
    }
}

// ---- raw text and text ----

struct TextCase {
    const char* name;
    const char* selector;
    const char* html;
    // The expected raw text: source bytes with tags and comments dropped, references undecoded.
    std::optional<std::string> raw;
    // The expected text: whitespace trimmed and collapsed (kept inside pre), references decoded,
    // hidden content left out.
    std::optional<std::string> text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class LoopText : public ::testing::TestWithParam<TextCase> {};

// The second and third flags of saves() ask for raw text and text; each page holds exactly one
// match.
TEST_P(LoopText, CapturesRawTextAndText) {
    const TextCase& c = GetParam();
    ParseRun r = run_parts(c.html, std::vector<Part>{all(c.selector, saves(false, true, true))});
    auto h = hits(r.store(), c.selector);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].raw_text, c.raw);
    EXPECT_EQ(h[0].text, c.text);
}

// In hidden_content the hidden p's "x" stays in the raw text but not in the text; in open_at_end
// the div's capture runs to the end of the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopText,
    ::testing::Values(TextCase{"trimmed_and_collapsed", "span", "<span>  a  \n  b  </span>", "  a  \n  b  ", "a b"},
                      TextCase{"pre_keeps_whitespace", "pre", "<pre>  a  \n  b  </pre>", "  a  \n  b  ",
                               "  a  \n  b  "},
                      TextCase{"cell", "td", "<table><tr><td> a </td></tr></table>", " a ", "a"},
                      TextCase{"whitespace_only_is_empty", "span", "<span>   </span>", "   ", ""},
                      TextCase{"comment_left_out", "p", "<p>a<!-- c -->b</p>", "ab", "ab"},
                      TextCase{"tags_left_out", "p", "<p>a<b>c</b>d</p>", "acd", "acd"},
                      TextCase{"references", "p", "<p>x&amp;y</p>", "x&amp;y", "x&y"},
                      TextCase{"hidden_content", "div", "<div>a<p hidden>x</p>b</div>", "axb", "ab"},
                      TextCase{"void_is_empty", "br", "<p>a<br>b</p>", "", ""},
                      TextCase{"open_at_end", "div", "<div>a <span>b</span> ", "a b ", "a b"}));

// Many open captures with no content yet while separators are written (a
// tab per empty cell): each capture's text start moves once, at the first
// content, so the work stays linear however many separators come first.
TEST(LoopTextStarts, CapturesWithoutContentCostLinearWork) {
    // The result is a work counter, which only a counting build fills.
    static_assert(util::counts_work, "the cost tests need a build that counts work");
    // run(n): n nested divs with "a" in the first only, a table of n empty cells, then "x" after
    // the table, inside every open div.
    auto run = [](int n) {
        util::reset_work_counts();
        std::string html = "<div>a";
        for (int i = 1; i < n; ++i) html += "<div>";
        html += "<table><tr>";
        for (int i = 0; i < n; ++i) html += "<td></td>";
        html += "</table>x";
        // One part with two alternatives, saving text only.
        ParseRun r = run_parts(html, std::vector<Part>{all("div, td", saves(false, false, true))});
        const std::vector<Seen> got = hits(r.store(), "div, td");
        // n divs and n cells.
        EXPECT_EQ(got.size(), static_cast<std::size_t>(2 * n));
        // Index 0 is the outer div, whose text also holds the "a"; every other div has "x" and
        // every cell is empty.
        for (std::size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(got[i].text, got[i].name == "div" ? "x" : "") << i;  // as each would be alone
        return util::read_work_counts()[util::Work::text_start_move];
    };
    // At most one move per div capture bounds the 500-cell run at 500; doubling n may at most
    // double the moves.
    const std::uint64_t small = run(500), large = run(1000);
    EXPECT_LE(small, 500u);
    EXPECT_LE(large, 2 * small) << small << " then " << large;
}

TEST(Loop, NoElementNoCapture) {
    // A page without tags stores no elements and no text or raw text.
    ParseRun r = run_parts("only text", std::vector<Part>{all("p", saves(false, true, true))});
    EXPECT_EQ(r.store().elements.size(), 0u);
    EXPECT_TRUE(r.store().text.empty());
    EXPECT_TRUE(r.store().raw_text.empty());
}

// ---- attributes ----

TEST(Loop, TapeKeepsOnlyTheAttributesOfStoredElements) {
    // Only the `a` part saves attributes (fourth flag); [title] matches both elements but saves
    // none.
    ParseRun r = run_parts("<p title=t lang=en></p><a href=x id=i class=c title=y>1</a>",
                           std::vector<Part>{all("[title]"), all("a", saves(false, false, false, true))});
    auto a = hits(r.store(), "a");
    ASSERT_EQ(a.size(), 1u);
    // The id is read into its own field, and neither id nor class is among the saved attributes.
    EXPECT_EQ(a[0].id, std::optional<std::string>("i"));
    using Attr = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(a[0].attributes, (std::vector<Attr>{{"href", "x"}, {"title", "y"}}));
    // The tape holds only a's two attributes; the p's title and lang are never written.
    EXPECT_EQ(r.store().attributes.size(), 2u);
    // The [title] match does not save attributes.
    auto p = hits(r.store(), "[title]");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].attributes.empty());
    EXPECT_FALSE(p[0].id);
}

TEST(Loop, QuotedGreaterThanDoesNotEndTheTag) {
    // The '>' inside the quoted title must not end the tag, or the inner HTML would start at "y'".
    ParseRun r = run_parts("<a title='x>y' href=h>1</a>", std::vector<Part>{all("a", saves(true, false, false, true))});
    auto a = hits(r.store(), "a");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].inner_html, std::optional<std::string>("1"));
    // Without attribute needs the tag end is found without a scan.
    ParseRun plain = run_parts("<a title='x>y'>1</a>", std::vector<Part>{all("a", inner)});
    EXPECT_EQ(inner_htmls(plain.store(), "a"), (Strings{"1"}));
}

// ---- sibling combinators and the close protocol's re-arming ----

struct SiblingCase {
    const char* name;
    const char* html;
    // Expected ids of the "li + li" hits, in order.
    std::vector<std::optional<std::string>> ids;
};

void PrintTo(const SiblingCase& c, std::ostream* os) { *os << c.name; }

class LoopSiblings : public ::testing::TestWithParam<SiblingCase> {};

TEST_P(LoopSiblings, RearmsOnlyWhereTheElementEnds) {
    const SiblingCase& c = GetParam();
    // Saves attributes so each hit's id can be read.
    ParseRun r = run_parts(c.html, std::vector<Part>{all("li + li", saves(false, false, false, true))});
    std::vector<std::optional<std::string>> ids;
    for (const Seen& s : hits(r.store(), "li + li")) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids);
}

// closed_with_parent: </ul> closes li 1 along with the list, so li 2 stands outside it and has no
// previous li sibling. closed_by_enclosing_end_tag: </li> closes span and li 1 at once, and li 2
// still follows li 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopSiblings,
    ::testing::Values(SiblingCase{"own_end_tag", "<ul><li id=1></li><li id=2></li></ul>", {"2"}},
                      SiblingCase{"implied_close", "<ul><li id=1><li id=2><li id=3></ul>", {"2", "3"}},
                      SiblingCase{"closed_with_parent", "<ul><li id=1><b></ul><li id=2>", {}},
                      SiblingCase{"closed_by_enclosing_end_tag", "<ul><li><li id=1><span></li><li id=2>", {"1", "2"}}));

// ---- early finish ----

TEST(Loop, FirstQueryStopsAfterItsMatchCloses) {
    const std::string html = "<p>x</p><a>1</a><div><a>2</a></div>";
    // The single `first` query ends once its match's end tag is read, so the reader stops at
    // "<div>" and the state is not finished; the second a is never seen.
    ParseRun r = run_parts(html, std::vector<Part>{first("a", inner)});
    ASSERT_FALSE(r.error());
    EXPECT_EQ(inner_htmls(r.store(), "a"), (Strings{"1"}));
    EXPECT_EQ(r.reader_position, html.find("<div>"));
    EXPECT_FALSE(r.state->finished);
}

TEST(Loop, FirstVoidMatchStopsRightAfterItsTag) {
    const std::string html = "<div><img src=a><img src=b></div>";
    // A void element closes at its own tag, so the pass stops before the second img.
    ParseRun r = run_parts(html, std::vector<Part>{first("img")});
    EXPECT_EQ(r.store().elements.size(), 1u);
    EXPECT_EQ(r.reader_position, html.find("<img src=b>"));
}

TEST(Loop, EndTagClosingSeveralElementsClosesAllBeforeStopping) {
    // The first close completes the query; the outer elements still get
    // their captures, and the pass stops after that end tag.
    const std::string html = "<div><section><p>x</div><p>y</p>";
    // section's inner HTML ends at the '<' of </div>, giving "<p>x"; both queries finish on that
    // one end tag.
    ParseRun r = run_parts(html, std::vector<Part>{first("p", inner), first("section", inner)});
    EXPECT_EQ(inner_htmls(r.store(), "p"), (Strings{"x"}));
    EXPECT_EQ(inner_htmls(r.store(), "section"), (Strings{"<p>x"}));
    EXPECT_EQ(r.reader_position, html.find("<p>y"));
}

TEST(Loop, AnAllQueryNeverStopsEarly) {
    const std::string html = "<a>1</a><a>2</a>";
    // The `all` query keeps the run going to the end, yet the `first` query still records only one
    // a.
    ParseRun r = run_parts(html, std::vector<Part>{first("a"), all("b")});
    EXPECT_EQ(r.reader_position, html.size());
    EXPECT_TRUE(r.state->finished);
    EXPECT_EQ(hits(r.store(), "a").size(), 1u);
}

// ---- depth limit ----

std::string nested(const char* tag, std::size_t n) {
    std::string s;
    s.reserve(n * 5);
    for (std::size_t i = 0; i < n; ++i) s += tag;
    return s;
}

TEST(LoopDepth, LimitIsSixtyFiveThousandFiveHundredThirtyFour) {
    {
        // 65534 open elements is the deepest allowed, and each is stored.
        ParseRun r = run_parts(nested("<div>", 65534), std::vector<Part>{all("div")});
        EXPECT_FALSE(r.error());
        EXPECT_EQ(r.store().elements.size(), 65534u);
    }
    {
        // One more fails with DepthLimitExceeded and leaves the state unfinished.
        ParseRun r = run_parts(nested("<div>", 65535), std::vector<Part>{all("div")});
        EXPECT_EQ(r.error(), std::optional<ParseError>(ParseError::DepthLimitExceeded));
        EXPECT_FALSE(r.state->finished);
    }
    {
        // A void element at the limit fails as well.
        ParseRun r = run_parts(nested("<div>", 65534) + "<br>", std::vector<Part>{all("br")});
        EXPECT_EQ(r.error(), std::optional<ParseError>(ParseError::DepthLimitExceeded));
    }
}

TEST(LoopDepth, FirstQueryStopsBeforeTheLimit) {
    // The `first` query finishes after "<a></a>", 7 bytes in, before the deep divs, so no error;
    // an `all` query reads on into them and fails.
    const std::string html = "<a></a>" + nested("<div>", 65535);
    ParseRun first_only = run_parts(html, std::vector<Part>{first("a")});
    EXPECT_FALSE(first_only.error());
    EXPECT_EQ(first_only.reader_position, 7u);
    ParseRun collect = run_parts(html, std::vector<Part>{all("a")});
    EXPECT_EQ(collect.error(), std::optional<ParseError>(ParseError::DepthLimitExceeded));
}

TEST(LoopDepth, ParseEntryReportsTheLimitWithoutAStore) {
    // parse_html returns the depth error with no store at all.
    util::SharedBytes input = util::make_shared_bytes(nested("<div>", 65535));
    ParseResult result = parse_html(input, build_all({all("div")}));
    EXPECT_EQ(result.error, std::optional<ParseError>(ParseError::DepthLimitExceeded));
    EXPECT_FALSE(result.store);
}

// ---- the parse entry ----

TEST(ParseEntry, NoQueries) {
    // An empty query list is an error and yields no store.
    ParseResult result = parse_html(util::make_shared_bytes(std::string_view("<p>")), std::vector<query::Query>{});
    EXPECT_EQ(result.error, std::optional<ParseError>(ParseError::NoQueries));
    EXPECT_FALSE(result.store);
}

TEST(ParseEntry, CopiesQueriesAndSharesTheStore) {
    // The same query listed twice: both fill the one "p" list, one record each.
    query::Query q = build(all("p", inner));
    const query::Query* list[] = {&q, &q};
    util::SharedBytes input = util::make_shared_bytes(std::string_view("<p>1</p>"));
    ParseResult result = parse_html(input, std::span<const query::Query* const>(list));
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.store);
    // The same query twice fills one list, one record each.
    EXPECT_EQ(inner_htmls(*result.store, "p"), (Strings{"1", "1"}));
    // Parsing leaves the caller's query unchanged: it has as many states as a freshly built one.
    EXPECT_EQ(q.states.size(), build(all("p", inner)).states.size());
}

TEST(ParseEntry, EmptyInput) {
    // Empty input still yields a store, with no elements.
    ParseResult result = parse_html(util::make_shared_bytes(std::string_view("")), build_all({all("p")}));
    ASSERT_TRUE(result.store);
    EXPECT_EQ(result.store->elements.size(), 0u);
}

// ---- the sixteen loop variants ----

// Each companion switches on one of the loop's four switches; the main query
// must give identical results in every variant, and so must each companion
// run alone.
TEST(LoopVariants, EveryVariantGivesTheSameResults) {
    const std::string html =
        "<div id=m><h1>t</h1><p>x</p><span> s </span><div>in<br>ner</div><ul><li>a<li>b</ul></div>"
        "<p>tail<div>after</div>";
    // Saves inner HTML and attributes.
    const Part main_part = all("div", saves(true, false, false, true));
    const Part companions[4] = {
        all("h1:first-child", saves(true)),     // positions (bit 0)
        first("li", saves(true)),               // early finish (bit 1)
        all("h1 + p", saves(true)),             // siblings (bit 2)
        all("span", saves(false, true, true)),  // text (bit 3)
    };

    // The main part alone runs in variant 0 and finds three divs: m, the one inside it, and the
    // one after the tail p.
    ParseRun base = run_parts(html, std::vector<Part>{main_part});
    ASSERT_EQ(base.variant, 0u);
    const std::vector<Seen> expected = hits(base.store(), "div");
    ASSERT_EQ(expected.size(), 3u);

    std::vector<std::vector<Seen>> alone;
    // Each companion alone must find something, or comparing it with a combined run proves
    // nothing.
    for (const Part& c : companions) {
        ParseRun r = run_parts(html, std::vector<Part>{c});
        alone.push_back(hits(r.store(), c.selector));
        EXPECT_FALSE(alone.back().empty()) << c.selector;
    }

    // The variant number equals the mask, so companion k turns on variant bit k. The main part is
    // an `all` query, so every run reaches the end even with the early-finish companion.
    for (unsigned mask = 0; mask < 16; ++mask) {
        std::vector<Part> parts{main_part};
        for (unsigned bit = 0; bit < 4; ++bit)
            if (mask & (1u << bit)) parts.push_back(companions[bit]);
        ParseRun r = run_parts(html, parts);
        SCOPED_TRACE(mask);
        EXPECT_EQ(r.variant, mask);
        ASSERT_FALSE(r.error());
        EXPECT_EQ(hits(r.store(), "div"), expected);
        for (unsigned bit = 0; bit < 4; ++bit) {
            if (mask & (1u << bit)) {
                EXPECT_EQ(hits(r.store(), companions[bit].selector), alone[bit]) << bit;
            }
        }
        EXPECT_EQ(r.reader_position, html.size());
    }
}

// The same over the variants that can finish early: a first query alone, with
// the other switches turned on by companions that also finish.
TEST(LoopVariants, EarlyFinishVariantsStopAtTheSamePlace) {
    const std::string html = "<section><p>x</p><h1>a</h1><p>y</p><span>s</span></section><p>z</p><section></section>";
    // A `first` query alone runs in variant 2, the early-finish bit.
    const Part main_part = first("section", saves(true));
    const Part companions[3] = {
        first("p:first-child"),                    // positions
        first("h1 + p", saves(true)),              // siblings
        first("span", saves(false, false, true)),  // text
    };
    ParseRun base = run_parts(html, std::vector<Part>{main_part});
    ASSERT_EQ(base.variant, 2u);
    const std::vector<Seen> expected = hits(base.store(), "section");
    // The stop is right after the first section closes.
    const std::uint64_t stop = html.find("<p>z");
    EXPECT_EQ(base.reader_position, stop);
    for (unsigned mask = 0; mask < 8; ++mask) {
        std::vector<Part> parts{main_part};
        for (unsigned bit = 0; bit < 3; ++bit)
            if (mask & (1u << bit)) parts.push_back(companions[bit]);
        ParseRun r = run_parts(html, parts);
        SCOPED_TRACE(mask);
        // Mask bit 0 (positions) maps to variant bit 0, mask bits 1 and 2 (siblings, text) move up
        // to bits 2 and 3, and bit 1 is always set. Example: mask 3 gives 2|1|4 = 7. Every
        // companion finishes inside the first section, so the stop stays put.
        const unsigned variant = 2u | (mask & 1u) | ((mask & 2u) << 1) | ((mask & 4u) << 1);
        EXPECT_EQ(r.variant, variant);
        EXPECT_EQ(hits(r.store(), "section"), expected);
        EXPECT_EQ(r.reader_position, stop);
    }
}

// ---- positions ----

TEST(Loop, VoidSiblingsCountInPositions) {
    // The br counts as a child, so the second p is the third child; among p siblings it is the
    // second of its type.
    const std::string html = "<p id=1></p><br><p id=2></p>";
    ParseRun child = run_parts(html, std::vector<Part>{all("p:nth-child(3)", saves(false, false, false, true))});
    auto c = hits(child.store(), "p:nth-child(3)");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].id, std::optional<std::string>("2"));
    ParseRun type = run_parts(html, std::vector<Part>{all("p:nth-of-type(2)", saves(false, false, false, true))});
    auto t = hits(type.store(), "p:nth-of-type(2)");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, std::optional<std::string>("2"));
}

TEST(Loop, ImpliedCloseMakesSiblings) {
    // The second p start tag closes the first, so they are siblings and p id=2 is the second
    // child.
    ParseRun r =
        run_parts("<p id=1><p id=2>", std::vector<Part>{all("p:nth-child(2)", saves(false, false, false, true))});
    auto h = hits(r.store(), "p:nth-child(2)");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].id, std::optional<std::string>("2"));
}

TEST(Loop, NthChildOfCountsOnlyMatchingSiblings) {
    // Only siblings matching .x are counted: the b is skipped, so i id=2 is the second.
    ParseRun r = run_parts("<div><i id=1 class=x></i><b class=y></b><i id=2 class=x></i></div>",
                           std::vector<Part>{all(":nth-child(2 of .x)", saves(false, false, false, true))});
    auto h = hits(r.store(), ":nth-child(2 of .x)");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].id, std::optional<std::string>("2"));
}

// ---- set-up ----

TEST(ParseSetup, PreSizingFollowsTheInputLength) {
    // Builds a state for `length` input bytes and returns the capacities reserved for elements and
    // attributes.
    auto capacity = [](std::vector<Part> parts, std::uint64_t length) {
        std::vector<query::Query> qs = build_all(parts);
        bool collect = collect_all(qs);
        ParseState s = new_parse_state(build_multiplexer(std::move(qs)), collect, length, collect);
        return std::pair{s.store.elements.capacity(), s.store.attributes.capacity()};
    };
    const Part saving = all("a", saves(false, false, false, true));
    // Worked thresholds with attributes saved: one attribute slot per 24 bytes and one element
    // slot per 48 bytes, so 23 gives 0/0, 24 gives one attribute slot, and 48 gives 1/2.
    EXPECT_EQ(capacity({saving}, 23), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(capacity({saving}, 24).second, 1u);
    EXPECT_EQ(capacity({saving}, 47).first, 0u);
    EXPECT_EQ(capacity({saving}, 48), (std::pair<std::size_t, std::size_t>{1, 2}));
    // Without attribute saving, 4800 bytes gives 4800/48 = 100 element slots and no attribute
    // slots.
    EXPECT_EQ(capacity({all("a")}, 4800), (std::pair<std::size_t, std::size_t>{100, 0}));
    // First roots only: nothing is pre-sized.
    EXPECT_EQ(capacity({first("a", saves(false, false, false, true))}, 4800),
              (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(ParseSetup, RunModeAndOptionalParts) {
    auto state_of = [](std::vector<Part> parts) {
        std::vector<query::Query> qs = build_all(parts);
        bool collect = collect_all(qs);
        return new_parse_state(build_multiplexer(std::move(qs)), collect, 0, collect);
    };
    {
        // A `first` query alone can finish early and needs no index, sibling scopes or sibling
        // counters.
        ParseState s = state_of({first("a")});
        EXPECT_TRUE(s.executor.run_mode.can_finish_early);
        EXPECT_FALSE(s.index_allowed);
        EXPECT_FALSE(s.executor.sibling_scopes());
        EXPECT_FALSE(s.sibling_counters);
    }
    {
        // A sibling combinator in a child part turns on sibling scopes and allows the index.
        ParseState s = state_of({all("div", {}, {all("a ~ b")})});
        EXPECT_TRUE(s.executor.run_mode.has_sibling_combinators);
        EXPECT_TRUE(s.executor.sibling_scopes());
        EXPECT_TRUE(s.index_allowed);
    }
    {
        // Alternatives select loop variant 1 without sibling counters.
        ParseState s = state_of({all("a, b")});
        EXPECT_TRUE(s.executor.run_mode.has_selector_alternatives);
        EXPECT_FALSE(s.sibling_counters);
        EXPECT_EQ(loop_variant(s), 1u);
    }
    {
        // nth-child needs the child index only, so the counters keep child counts and no type
        // counts.
        ParseState s = state_of({all("li:nth-child(2n+1)")});
        EXPECT_TRUE(s.executor.run_mode.has_structural);
        EXPECT_TRUE(s.executor.run_mode.needs_child_index);
        EXPECT_FALSE(s.executor.run_mode.needs_type_index);
        ASSERT_TRUE(s.sibling_counters);
        EXPECT_TRUE(s.sibling_counters->child_counts);
        EXPECT_FALSE(s.sibling_counters->type_counts);
    }
    {
        // Raw text alone (second flag) gives text mode 1 with no tag contents; text (third flag)
        // gives mode 2, and the class selector needs tag contents. An attribute selector needs tag
        // contents even with no text saved.
        ParseState s = state_of({all("p", saves(false, true)), all("b")});
        EXPECT_EQ(s.text_mode, 1u);
        EXPECT_FALSE(s.needs_tag_contents);
        ParseState t = state_of({all("p", saves(false, false, true)), all("b.x")});
        EXPECT_EQ(t.text_mode, 2u);
        EXPECT_TRUE(t.needs_tag_contents);
        ParseState u = state_of({all("[x]")});
        EXPECT_TRUE(u.needs_tag_contents);
        EXPECT_EQ(u.text_mode, 0u);
    }
}

}  // namespace
}  // namespace tezu::engine
