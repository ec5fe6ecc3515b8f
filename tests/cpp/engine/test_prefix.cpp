// A parse of a prefix of a text, accepted when the pass stopped before the
// prefix ended, must answer exactly what the parse of the whole text answers.
// A pass that stops early at byte P reads only bytes before P, so a prefix is
// accepted exactly when it is longer than P: both directions are checked for
// every cut of small pages shaped to put comments, raw text, quotes, entities
// and tags across the cut, and for cuts around the stop of real pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;

// Each constant sets one positional flag of saves, so a part saves only that one thing; the cases
// below also pass mixed saves calls directly.
const query::Save text_only = saves(false, false, true);
const query::Save inner_only = saves(true);
const query::Save raw_only = saves(false, true);
const query::Save attributes_only = saves(false, false, false, true);

// Everything a caller can read from a parse: the outcome, every element, the
// lists of every key at the top and under every element, the text buffers.
struct Answer {
    // No error when the parse finished without one; comparing it lets a prefix whose parse fails
    // differently show up as a mismatch.
    std::optional<ParseError> error;
    std::vector<Seen> elements;
    // One flat list of hit lists, laid out by answer_of, so equal answers need the same element
    // count as well as the same hits in the same order.
    std::vector<std::vector<store::ElementId>> lists;
    std::string text, raw_text;
    // The defaulted comparison checks every field, so any difference in error, elements, lists or
    // either text buffer fails the test.
    bool operator==(const Answer&) const = default;
};

// gtest calls this to print an Answer when a comparison fails; -1 stands for no error, and only
// the element count is printed, not the elements.
void PrintTo(const Answer& a, std::ostream* os) {
    *os << "{error=" << (a.error ? static_cast<int>(*a.error) : -1) << " elements=" << a.elements.size() << " text=\""
        << a.text << "\" raw=\"" << a.raw_text << "\"}";
}

// Without a store only the error is filled in, so two failed parses compare by their errors alone.
Answer answer_of(const ParseResult& r, const std::vector<std::string>& keys) {
    Answer a;
    a.error = r.error;
    if (!r.store) return a;
    const store::ResultStore& st = *r.store;
    for (store::ElementId id = 0; id < st.elements.size(); ++id) a.elements.push_back(seen(st, id));
    for (const std::string& key : keys) {
        // For each key the top-level list comes first, then the key's list under every element in
        // id order; with 3 elements and 2 keys that makes 8 lists.
        a.lists.push_back(hit_ids(st, key));
        for (store::ElementId id = 0; id < st.elements.size(); ++id) a.lists.push_back(hit_ids(st, key, id));
    }
    a.text = st.text;
    a.raw_text = st.raw_text;
    return a;
}

// Pre-order walk over the tree; a selector used twice is pushed twice, which only repeats its
// lists.
void collect_keys(const Part& part, std::vector<std::string>& keys) {
    keys.push_back(part.selector);
    for (const Part& child : part.children) collect_keys(child, keys);
}

struct Whole {
    Answer answer;
    std::uint64_t stopped_at = 0;
};

class PrefixCheck {
public:
    // The whole text is parsed once, here; every later check compares against this stored answer
    // and stop position.
    PrefixCheck(const std::string& html, const std::vector<Part>& parts) : html_(html), queries_(build_all(parts)) {
        for (const Part& p : parts) collect_keys(p, keys_);
        // parse_html takes its queries by value, so a copy is passed and queries_ stays intact for
        // every cut.
        const ParseResult whole = parse_html(std::string_view(html_), std::vector<query::Query>(queries_));
        whole_ = {answer_of(whole, keys_), whole.stopped_at};
    }

    std::uint64_t stopped_at() const { return whole_.stopped_at; }

    // Answers whether the prefix of `cut` bytes was accepted.
    bool check(std::uint64_t cut, const std::string& label) const {
        // The prefix is a copy, so the parse cannot see any byte past the cut.
        const std::string prefix = html_.substr(0, cut);
        const ParseResult r = parse_html(std::string_view(prefix), std::vector<query::Query>(queries_));
        const bool holds = prefix_result_holds(r, prefix.size());
        // Acceptance must match the stop exactly: with a stop at 40, cut 40 must be rejected and
        // cut 41 accepted.
        EXPECT_EQ(holds, cut > whole_.stopped_at) << label << " cut " << cut << " stop " << whole_.stopped_at;
        if (holds) {
            EXPECT_EQ(answer_of(r, keys_), whole_.answer) << label << " cut " << cut;
        }
        return holds;
    }

    void check_every_cut(const std::string& label) const {
        // The loop includes cut 0 and the whole text; the whole text is expected to be accepted
        // only when the full parse stopped before its last byte.
        for (std::uint64_t cut = 0; cut <= html_.size(); ++cut) check(cut, label);
    }

private:
    std::string html_;
    std::vector<query::Query> queries_;
    std::vector<std::string> keys_;
    Whole whole_;
};

struct Case {
    const char* label;
    std::string html;
    std::vector<Part> parts;
};

// Each case sets its pages and queries so that a comment, raw text, quote, entity or tag lies
// across some cut.
TEST(PrefixParse, EveryCutOfShapedPagesAgreesWithTheWholePage) {
    const std::vector<Case> cases = {
        {"title", "<html><head><title>a &amp; b</title></head><body><p>x</p></body>", {first("title", text_only)}},
        {"open comment", "<p>a</p><!-- <title>no</title> --><title>yes</title><p>b", {first("title", inner_only)}},
        {"comment forms", "<!--><!---><!-- a --!><title>t</title>x", {first("title", text_only)}},
        {"raw text", "<script>var s='<title>no</title>';</script ><title>yes</title>x", {first("title", text_only)}},
        {"raw text kept", "<style>p{}</style><script>a<b</script>x", {first("script", raw_only)}},
        {"quotes",
         "<a title=\"x > <title>no</title>\" href='y>z'>l</a><title>yes</title>x",
         {first("a", attributes_only), first("title", text_only)}},
        {"backslash quote", "<a title=\"x\\\" >\" id=k>l</a>x", {first("a", saves(true, false, false, true))}},
        {"end tag spaces", "<div><b>t</b></div  ><p>x", {first("div", inner_only)}},
        {"end tag cut", "<div><span>t</span></divx></div>z", {first("div", saves(true, false, true))}},
        {"entities", "<title>&notin;&not &amp&#x41;&#66 x</title>z", {first("title", text_only)}},
        {"entities in attributes", "<a href=\"?a=1&notin=2&amp;b\" class=c>x</a>z", {first("a", attributes_only)}},
        {"multi-byte",
         "<title>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</title>z",
         {first("title", saves(true, true, true))}},
        {"pre newline", "<pre>\n<b>x</b>\n</pre>z", {first("pre", text_only)}},
        {"textarea", "<textarea>\n</textarea ><title>x</title>z", {first("textarea", saves(false, true, true))}},
        {"implied ends", "<p>one<p>two<div>three</div>z", {first("p", inner_only), first("div", text_only)}},
        {"markup", "<!doctype html><![CDATA[<title>no</title>]]><title>yes</title>z", {first("title", text_only)}},
        {"void and self-closing", "<br/><img src=x><title>x</title>z", {first("img", attributes_only)}},
        {"siblings", "<h2>a</h2> <p>b</p><p>c</p>z", {first("h2 + p", inner_only), first("p:nth-child(3)")}},
        {"lt runs", "<< <  <title>x</title>z", {first("title", text_only)}},
        {"nested first", "<ul><li>a</li><li>b<li>c</ul>z", {first("ul", inner_only, {all("li", text_only)})}},
        {"never matches", "<p>a</p><!-- x", {first("blink")}},
    };
    for (const Case& c : cases) {
        PrefixCheck check(c.html, c.parts);
        check.check_every_cut(c.label);
    }
}

std::string nested(std::string_view tag, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += tag;
    return out;
}

TEST(PrefixParse, TheDepthLimitStopsTheSameWayInAPrefix) {
    // One more nested div than max_open_elements, so the parse stops at the depth limit once it
    // reaches that depth.
    const std::string deep = nested("<div>", max_open_elements + 1);
    const std::vector<Case> cases = {
        {"limit before the match", deep + "<title>x</title>", {first("title", text_only)}},
        {"match before the limit", "<title>x</title>" + deep, {first("title", text_only)}},
        {"match inside the nesting", nested("<div>", 1000) + "<title>x</title>" + deep, {first("title", text_only)}},
    };
    for (const Case& c : cases) {
        PrefixCheck check(c.html, c.parts);
        const std::uint64_t stop = check.stopped_at();
        // A fixed cut, the stop and the bytes just before and after it, and the whole page; the
        // filter below drops any cut past the end of the page.
        for (std::uint64_t cut :
             {std::uint64_t{16384}, stop - 1, stop, stop + 1, stop + 5, stop + 6, std::uint64_t{c.html.size()}})
            if (cut <= c.html.size()) check.check(cut, c.label);
    }
}

TEST(PrefixParse, CutsAroundTheStopOfRealPagesAgree) {
    const std::vector<std::vector<Part>> sets = {
        {first("title", text_only)},
        {first("a", saves(true, false, false, true)), first("meta", attributes_only)},
        {first("script", raw_only), first("h1", saves(true, false, true))},
        {first("h2 + p", inner_only), first("li:nth-child(2)", text_only)},
        {first("ul", inner_only, {all("li", text_only)})},
    };
    const std::vector<std::string> paths = corpus_pages();
    // The test is skipped, not failed, when the corpus directory holds no pages.
    if (paths.empty()) GTEST_SKIP() << "no corpus pages at " << TEZU_CORPUS_DIR;
    std::size_t pages = 0, accepted = 0;
    for (const std::string& path : paths) {
        const std::string html = read_file(path);
        for (const std::vector<Part>& parts : sets) {
            PrefixCheck check(html, parts);
            const std::uint64_t stop = check.stopped_at();
            // Fixed cuts at 16 KiB, 128 KiB, a third of the page and the whole page; cuts past the
            // end are dropped below.
            std::vector<std::uint64_t> cuts = {16384, 131072, html.size() / 3, html.size()};
            for (std::uint64_t d = 0; d < 3; ++d) {
                // The guard keeps stop - d from wrapping below zero when the stop is near the
                // start.
                if (stop >= d) cuts.push_back(stop - d);
                cuts.push_back(stop + 1 + d);
            }
            for (std::uint64_t cut : cuts)
                if (cut <= html.size()) accepted += check.check(cut, path);
        }
        ++pages;
    }
    // Fails if every corpus path was skipped, so an empty corpus run cannot pass unnoticed.
    EXPECT_GT(pages, 0u);
    EXPECT_GT(accepted, pages);  // most pages stop early, so the comparison means something
}

}  // namespace
}  // namespace tezu::engine
