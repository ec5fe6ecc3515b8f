// Tag tokens, start-tag ends, comment ends and raw-text ends: the fixed byte
// rules on small cases, the same answers from every search path, and the
// plain forms against the reference from every position.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "html/indexer.hpp"
#include "html/tokenizer.hpp"
#include "test_tokenizer_reference.hpp"
#include "util/invariant.hpp"

namespace tezu::html {
namespace {

using reference::u64;

// The token at `pos` from every way the parse can ask for it; all must agree
// (a start tag from the structural index also carries its end).
TagToken token_everywhere(std::string_view s, u64 pos) {
    // The reference tokenizer's answer is the yardstick, and every accelerated path below must
    // reproduce it field by field.
    TagToken expected = reference::next_token(s, pos);
    // Each path is checked twice, once with make_scanning_indexer's vector flag set and once
    // without.
    for (bool vector : {true, false}) {
        Indexer scanning = make_scanning_indexer(vector);
        EXPECT_EQ(next_tag_token(scanning, nullptr, s, pos), expected) << "scanning, vector " << vector;
        std::optional<Indexer> none;
        // An empty std::optional<Indexer> selects the loop-entry overload. The reference header
        // says that entry runs the token rules inline when there is no structural index.
        EXPECT_EQ(next_tag_token(scanning, none, s, pos), expected) << "loop entry, vector " << vector;
        // The structural index is built over the whole of s, so it is rebuilt for each input but
        // can answer from any pos.
        Indexer structural = make_structural_index(s, vector);
        TagToken indexed = next_tag_token(scanning, &structural, s, pos);
        // From the structural index, a start tag comes back as StartTagWithEnd with its end
        // already found. That end is checked against reference::tag_end from after_name. Kind and
        // end are then reset so the other fields compare with the plain answer.
        if (expected.kind == TagTokenKind::StartTag) {
            EXPECT_EQ(indexed.kind, TagTokenKind::StartTagWithEnd);
            EXPECT_EQ(indexed.end, reference::tag_end(s, expected.after_name));
            indexed.kind = TagTokenKind::StartTag;
            indexed.end = 0;
        }
        EXPECT_EQ(indexed, expected) << "structural, vector " << vector;
    }
    return expected;
}

// Here name is the expected name bytes, lt the offset of the '<', and after_name the offset of the
// delimiter where the name scan stopped. For "<br/>" the name is "br" but after_name is 4, the
// '>', because the dropped '/' still lies before it.
struct Start {
    std::string input;
    std::string name;
    u64 lt, after_name;
};

// Whitespace and extra '<' after the opening '<' are skipped: "< div>" names from 2 with
// after_name 5, and "<<p>" names from 2. In "<'x>y'>z<p>" the quote makes the first tag nameless;
// it is passed over to the '>' after the closing quote (offset 7), so the token is <p> at 8.
TEST(TagTokens, StartTags) {
    const Start cases[] = {
        {"< div>", "div", 0, 5},        {"<\n\tdiv>", "div", 0, 6},   {"a < b", "b", 2, 5},   {"<<p>", "p", 0, 3},
        {"<br/>", "br", 0, 4},          {"<br />", "br", 0, 3},       {"<a/b>", "a/b", 0, 4}, {"<a/ b>", "a/", 0, 3},
        {"<div class=x>", "div", 0, 4}, {"<div>", "div", 0, 4},       {"<div", "div", 0, 4},  {"<a\"b>", "a", 0, 2},
        {"<a=b>", "a", 0, 2},           {"<1?\x80>", "1?\x80", 0, 4}, {"<a<b>", "a<b", 0, 4}, {"<>", "", 0, 0},
        {"<'x>y'>z<p>", "p", 8, 10},    {"<=x><q>", "q", 4, 6},
        // A NUL byte is a byte of the name like any other.
        {std::string("<a\0b>", 5), std::string("a\0b", 3), 0, 4},
    };
    for (const Start& c : cases) {
        SCOPED_TRACE(c.input);
        TagToken t = token_everywhere(c.input, 0);
        // An empty expected name marks a case that yields no token at all.
        if (c.name.empty()) {
            EXPECT_EQ(t.kind, TagTokenKind::NoTag);
            continue;
        }
        // ASSERT rather than EXPECT, because the offset checks below mean nothing on a wrong kind.
        ASSERT_EQ(t.kind, TagTokenKind::StartTag);
        EXPECT_EQ(c.input.substr(t.name_start, t.name_end - t.name_start), c.name);
        EXPECT_EQ(t.lt, c.lt);
        EXPECT_EQ(t.after_name, c.after_name);
    }
}

struct Other {
    std::string input;
    bool markup;
    std::string name;
    u64 end;  // ~0: the input length
};

// L stands for "runs to the end of the input" and is resolved per case below. In "<!-- a -- > b
// -->c", the "-- >" does not close because of the space. The first '>' preceded by "--" is at 16,
// so end is 17. CDATA has no "--" and ends at its first '>', giving 12.
TEST(TagTokens, EndTagsAndMarkup) {
    const u64 L = ~u64{0};
    const Other cases[] = {
        {"< /p>", false, "p", L},
        {"<< /p>", false, "p", L},
        {"</div foo >", false, "div foo", L},
        {"</ div >", false, "div", L},
        {"</>", false, "", L},
        {"</ \t>x", false, "", 5},
        {"</div", false, "div", L},
        {"</a'>'>", false, "a'", 5},
        {"<!-->", true, "", L},
        {"<!--->", true, "", L},
        {"<!---->", true, "", L},
        {"<!--!>", true, "", L},
        {"<!-- a --!>", true, "", L},
        {"<!-- a -- >", true, "", L},
        {"<!-- a -- > b -->c", true, "", 17},
        {"<!--", true, "", L},
        {"<!--x", true, "", L},
        {"<!-", true, "", L},
        {"<!-x>", true, "", L},
        {"<!DOCTYPE html>", true, "", L},
        {"<![CDATA[ a>b ]]>", true, "", 12},
        {"<!x", true, "", L},
    };
    for (const Other& c : cases) {
        SCOPED_TRACE(c.input);
        TagToken t = token_everywhere(c.input, 0);
        // End tags and markup share one kind and are told apart by is_markup. Markup has an empty
        // name placed at its '!'.
        ASSERT_EQ(t.kind, TagTokenKind::EndTagOrMarkup);
        EXPECT_EQ(t.is_markup, c.markup);
        EXPECT_EQ(t.lt, 0u);
        EXPECT_EQ(c.input.substr(t.name_start, t.name_end - t.name_start), c.name);
        EXPECT_EQ(t.end, c.end == L ? c.input.size() : c.end);
    }
}

// Each string is tried from 0 and from its end. In "<'never>" the nameless tag's quote never
// closes, so the skip runs to the end and nothing follows.
TEST(TagTokens, NoTag) {
    for (std::string s : {"", "plain text", "ends with <", "ends with < ", "ends with <<", "<\t\n", "<>", "<'never>"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(token_everywhere(s, 0).kind, TagTokenKind::NoTag);
        EXPECT_EQ(token_everywhere(s, s.size()).kind, TagTokenKind::NoTag);
    }
}

// A pos equal to the input length is allowed, as the NoTag test shows; one past it must throw from
// both entries.
TEST(TagTokens, PositionBeyondInputIsAnInternalError) {
    Indexer scanning = make_scanning_indexer();
    EXPECT_THROW(next_tag_token(scanning, nullptr, "<a>", 4), util::InternalError);
    EXPECT_THROW(find_raw_text_end(scanning, nullptr, "<a>", 4, kScriptEndPattern), util::InternalError);
}

// Nameless tags are passed over in a loop: a long run costs no stack.
TEST(TagTokens, LongRunOfNamelessTags) {
    std::string s;
    // 400000 "<>" pairs put the '<' of "<p>" at 800000, so every nameless tag is skipped before
    // the token is found.
    for (int i = 0; i < 400000; ++i) s += "<>";
    s += "<p>";
    TagToken t = token_everywhere(s, 0);
    ASSERT_EQ(t.kind, TagTokenKind::StartTag);
    EXPECT_EQ(t.lt, 800000u);
}

TEST(TagEnds, QuoteRules) {
    struct Case {
        std::string input;  // searched from 2 (after "<a")
        u64 end;
    };
    // In "<a b='x\\'y>'>" the quote before y follows one backslash, an odd run, so it stays open.
    // The '>' after y is then inside the quote, and the end is 13. With two backslashes ("x\\\\'")
    // the run is even, the quote closes, and the end is 11.
    const Case cases[] = {
        {"<a b='x>y'>", 11},
        {"<a b='x\\'y>'>", 13},
        {"<a b='x\\\\'>", 11},
        {"<a b='x>", 8},
        {"<a title=it's>x'>", 17},
        {"<a b=\"it's\">", 12},
        {"<a b='\"'>", 9},
        {"<a>", 3},
        {"<a", 2},
    };
    // The reference is held to the table too, then the scanning search with vector on and off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(reference::tag_end(c.input, 2), c.end);
        for (bool vector : {true, false}) {
            Indexer ix = make_scanning_indexer(vector);
            EXPECT_EQ(find_tag_end_scanning(ix, c.input, 2), c.end);
        }
    }
}

// The reads that look back or ahead never leave the input, whatever the
// position: at the end, next to the start, with a one-byte input.
TEST(TagEnds, SearchesAtTheEdges) {
    // These strings put the look-back for "--", "--!" and backslash runs at the first bytes. For
    // example, "->" searched from 0 matches the leading "->" form and ends at 2.
    for (std::string s : {"", ">", "-", "->", "-->", "!>", "'", "\\'"}) {
        for (u64 pos = 0; pos <= s.size(); ++pos) {
            SCOPED_TRACE(s + " @" + std::to_string(pos));
            Indexer ix = make_scanning_indexer();
            EXPECT_EQ(comment_end_scanning(ix, s, pos), reference::comment_end(s, pos));
            EXPECT_EQ(find_tag_end_scanning(ix, s, pos), reference::tag_end(s, pos));
        }
    }
}

TEST(RawTextEnds, Patterns) {
    struct Case {
        std::string input;
        std::string_view pattern;
        bool found;
        u64 lt;
    };
    // Matching ignores case and needs whitespace, '/', '>' or the input end after the pattern. In
    // "x</scripty></script" the first candidate fails on the 'y', and the second ends the input,
    // so lt is 11. Quotes do not hide a closing tag, as the first case shows.
    const Case cases[] = {
        {"a='</script>'</script>", kScriptEndPattern, true, 3},
        {"x</Script\t>", kScriptEndPattern, true, 1},
        {"x</SCRIPT >", kScriptEndPattern, true, 1},
        {"x</script/>", kScriptEndPattern, true, 1},
        {"x</scripty></script", kScriptEndPattern, true, 11},
        {"x</scripty>", kScriptEndPattern, false, 0},
        {"no end", kScriptEndPattern, false, 0},
        {"</scrip", kScriptEndPattern, false, 0},
        {"<</style>", kStyleEndPattern, true, 1},
        {"a</textarea\n", kTextareaEndPattern, true, 1},
        {"</TITLE>", kTitleEndPattern, true, 0},
        {"</titles></title>", kTitleEndPattern, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        RawTextEnd want{c.found, c.lt};
        EXPECT_EQ(reference::raw_text_end(c.input, 0, c.pattern), want);
        for (bool vector : {true, false}) {
            Indexer scanning = make_scanning_indexer(vector);
            EXPECT_EQ(find_raw_text_end(scanning, nullptr, c.input, 0, c.pattern), want);
            Indexer structural = make_structural_index(c.input, vector);
            EXPECT_EQ(find_raw_text_end(scanning, &structural, c.input, 0, c.pattern), want);
        }
    }
}

// Every position of many small inputs: tokens, tag ends, comment ends and
// '>' searches through the scanning Indexer (vector on and off) and the
// plain forms, against the reference.
TEST(TagTokens, EveryPositionAgainstReference) {
    // The fixed seed makes each round's input the same on every run, so a failing round and pos
    // can be replayed.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Piece counts cycle from 1 to 60 across the rounds.
        std::string s = reference::random_markup(rng, 1 + round % 60);
        // The two Indexers are reused for every position of an input, so no answer may depend on
        // earlier queries.
        Indexer on = make_scanning_indexer(true), off = make_scanning_indexer(false);
        // pos runs up to and including s.size(), which is a valid position.
        for (u64 pos = 0; pos <= s.size(); ++pos) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " pos " << pos);
            TagToken want = reference::next_token(s, pos);
            ASSERT_EQ(next_tag_token(on, nullptr, s, pos), want);
            ASSERT_EQ(next_tag_token(off, nullptr, s, pos), want);
            ASSERT_EQ(find_tag_end_scanning(on, s, pos), reference::tag_end(s, pos));
            ASSERT_EQ(comment_end_scanning(off, s, pos), reference::comment_end(s, pos));
            ASSERT_EQ(next_gt_scanning(on, s, pos), reference::find_byte(s, pos, '>'));
            for (std::string_view pat : {kScriptEndPattern, kTitleEndPattern})
                ASSERT_EQ(find_raw_text_end(on, nullptr, s, pos, pat), reference::raw_text_end(s, pos, pat));
        }
    }
}

}  // namespace
}  // namespace tezu::html
