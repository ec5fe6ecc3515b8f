// The structural tag index and the scanning Indexer against the plain
// reference walk: generated inputs across batch limits, raw-text bodies that
// the index misreads, every corpus page; the work an adversarial input costs;
// the probes and the index decision.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "html/attributes.hpp"
#include "html/index_decision.hpp"
#include "html/indexer.hpp"
#include "test_tokenizer_reference.hpp"

namespace tezu::html {
namespace {

using reference::u64;

// Walks `s` through the scanning Indexer (vector on and off) and through a
// forced structural index (vector on and off) and compares each walk with the
// reference walk.
void expect_all_walks_match(std::string_view s, const char* what) {
    SCOPED_TRACE(what);
    const std::vector<reference::Step> want = reference::reference_walk(s);
    for (bool vector : {true, false}) {
        Indexer scanning = make_scanning_indexer(vector);
        EXPECT_TRUE(reference::indexer_walk(s, scanning, nullptr) == want) << "scanning, vector " << vector;
        Indexer structural = make_structural_index(s, vector);
        Indexer scanning2 = make_scanning_indexer(vector);
        EXPECT_TRUE(reference::indexer_walk(s, scanning2, &structural) == want) << "structural, vector " << vector;
        Indexer scanning3 = make_scanning_indexer(vector);
        std::optional<Indexer> none;
        EXPECT_TRUE(reference::loop_entry_walk(s, scanning3, none) == want) << "loop entry, vector " << vector;
        Indexer scanning4 = make_scanning_indexer(vector);
        std::optional<Indexer> index = make_structural_index(s, vector);
        EXPECT_TRUE(reference::loop_entry_walk(s, scanning4, index) == want)
            << "loop entry with the index, vector " << vector;
    }
}

TEST(TagWalks, SmallRandomInputs) {
    std::mt19937_64 rng(23);
    for (int round = 0; round < 3000; ++round) {
        std::string s = reference::random_markup(rng, 1 + round % 80);
        expect_all_walks_match(s, s.c_str());
        if (HasFailure()) break;
    }
}

std::string many_tags(std::size_t count) {
    std::string s = "<!DOCTYPE html><html><body>";
    for (std::size_t i = 0; i < count; ++i) {
        s += "<p class=\"c" + std::to_string(i % 7) + "\">t" + std::to_string(i) + "</p>";
        if (i % 97 == 0) s += "<!-- note -->";
        if (i % 131 == 0) s += "<br/>";
    }
    return s + "</body></html>";
}

TEST(TagWalks, MoreTagsThanOneBatch) {
    std::string s = many_tags(5000);
    expect_all_walks_match(s, "many tags");
    Indexer ix = make_structural_index(s);
    fill_tag_index(ix, s);
    EXPECT_EQ(ix.records.size(), kTagBatchRecords);
    EXPECT_FALSE(ix.exhausted);
}

// Tags that start before a batch limit (every 64 KiB from where the batch
// began) and end after it, in attribute values and comments.
TEST(TagWalks, TagsAcrossTheBatchLimit) {
    std::string s;
    std::mt19937_64 rng(29);
    while (s.size() < 300000) {
        s += "<div title=\"" + std::string(rng() % 3000, 'v') + "\">" + std::string(rng() % 5000, 't') + "</div>";
        s += "<!--" + std::string(rng() % 2000, 'c') + "-->";
    }
    expect_all_walks_match(s, "long tags");
    // One whose tag spans the first limit exactly.
    std::string t(65530, 'x');
    t += "<a href='" + std::string(100, 'h') + "'>z</a><b>";
    expect_all_walks_match(t, "tag over the limit");
    Indexer ix = make_structural_index(t);
    fill_tag_index(ix, t);
    ASSERT_EQ(ix.records.size(), 1u);
    EXPECT_GT(ix.resume, 65536u);
    EXPECT_FALSE(ix.exhausted);
}

// Raw-text bodies that the index reads as tags swallowing the closing tag:
// unclosed quotes, unclosed comments, stray '<' in scripts and styles.
TEST(TagWalks, RawTextBodiesThatMisleadTheIndex) {
    const char* bodies[] = {
        "var a = \"<b title='\";",  "if (a<b) { s = \"it's\"; }",       "<!-- never closed",
        "x = '<!--'; y = \"-->\";", "document.write('<scr' + 'ipt>');", "a = '</scr' + 'ipt>'; b = \"<div class='\"",
        "</scripty> <p title=\"",
    };
    std::string s;
    for (int i = 0; i < 40; ++i) {
        for (const char* body : bodies) {
            s += "<div><script type=\"text/javascript\">";
            s += body;
            s += "</script><p id=x" + std::to_string(i) + ">after</p>";
            s += "<style>a[title='] { }</style ><textarea><b title=\"</textarea><title>'</TITLE>";
        }
    }
    s += "<script>unclosed '<a b=\"";
    expect_all_walks_match(s, "raw text");
    for (const char* body : bodies) {
        std::string one = std::string("<script>") + body + "</script><i>x</i><b>";
        expect_all_walks_match(one, body);
    }
}

TEST(TagWalks, LargeRandomInput) {
    std::mt19937_64 rng(31);
    std::string s = reference::random_markup(rng, 60000);
    ASSERT_GT(s.size(), 65536u);
    expect_all_walks_match(s, "large random");
}

TEST(TagWalks, EveryCorpusPage) {
#ifndef TEZU_CORPUS_DIR
    GTEST_SKIP() << "no corpus";
#else
    std::filesystem::path dir(TEZU_CORPUS_DIR);
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string page = buffer.str();
        expect_all_walks_match(page, entry.path().filename().c_str());
        ++pages;
        if (HasFailure()) break;
    }
    EXPECT_GT(pages, 0);
#endif
}

// Inputs in buffers of exactly their length, so that a read past the end is
// caught by the address sanitizer (a string's terminator would hide it):
// endings in the middle of a name, of a comment opener, of a quoted value,
// of a raw-text pattern, and partial last blocks of every length.
TEST(TagWalks, ExactSizeBuffersAndEveryPosition) {
    std::vector<std::string> inputs = {
        "<",       "<a",   "<!",   "<!-", "<!--",     "<!---",           "</",
        "</a",     "<a '", "<a\\", "<a/", "<script>", "<script></scrip", "<title></title",
        "<!--->--"};
    std::mt19937_64 rng(37);
    for (int i = 0; i < 200; ++i) inputs.push_back(reference::random_markup(rng, 1 + i % 40));
    for (std::size_t n = 1; n <= 40; ++n) inputs.push_back(std::string(n - 1, ' ') + "<");
    for (const std::string& text : inputs) {
        std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        std::string_view s(exact.get(), text.size());
        expect_all_walks_match(s, text.c_str());
        Indexer scanning = make_scanning_indexer();
        // Asked at every position in turn, also inside tags (where the index
        // passes over the record of the tag), the parse loop's entry answers
        // as the index's own.
        std::optional<Indexer> entry_index = make_structural_index(s);
        Indexer own_index = make_structural_index(s);
        for (u64 pos = 0; pos <= s.size(); ++pos) {
            ASSERT_EQ(next_tag_token(scanning, nullptr, s, pos), reference::next_token(s, pos));
            ASSERT_EQ(next_tag_token(scanning, entry_index, s, pos), next_tag_token(scanning, &own_index, s, pos));
            std::optional<Indexer> none;
            ASSERT_EQ(next_tag_token(scanning, none, s, pos), reference::next_token(s, pos));
            ASSERT_EQ(comment_end_scanning(scanning, s, pos), reference::comment_end(s, pos));
            ASSERT_EQ(find_tag_end_scanning(scanning, s, pos), reference::tag_end(s, pos));
            ASSERT_EQ(find_raw_text_end(scanning, nullptr, s, pos, kTextareaEndPattern),
                      reference::raw_text_end(s, pos, kTextareaEndPattern));
            Indexer structural = make_structural_index(s);
            ASSERT_EQ(find_raw_text_end(scanning, &structural, s, pos, kScriptEndPattern),
                      reference::raw_text_end(s, pos, kScriptEndPattern));
        }
    }
}

// The start-tag end walks the quote state over the candidates of whole
// 16-byte loads: quotes of both kinds, escaping backslash runs and '>' inside
// and outside sections, at every distance from a load's start and across
// loads, through every search form, against the plain rule.
TEST(TagWalks, StartTagEndsAtEveryPlaceOfALoad) {
    static const char alphabet[] = {'"', '\'', '\\', '>', 'a', ' ', '=', '"', '\\'};
    std::mt19937_64 rng(41);
    for (int round = 0; round < 4000; ++round) {
        std::string text(static_cast<std::size_t>(rng() % 100), 'a');
        const std::uint64_t density = 1 + rng() % 6;
        for (char& c : text)
            if (rng() % density == 0) c = alphabet[rng() % sizeof(alphabet)];
        std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view s(exact.get(), text.size());
        Indexer vector = make_scanning_indexer(true), masked = make_scanning_indexer(false);
        BlockWindow window = make_block_window(s, true);
        for (u64 pos = 0; pos <= s.size(); ++pos) {
            const u64 want = reference::tag_end(s, pos);
            ASSERT_EQ(find_tag_end_scanning(vector, s, pos), want) << text << " from " << pos;
            ASSERT_EQ(find_tag_end_scanning(masked, s, pos), want) << text << " from " << pos;
            ASSERT_EQ(find_tag_end_in_window(window, s, pos), want) << text << " from " << pos;
        }
    }
}

// The end search that notes "hidden" finds the plain end at every place of
// a load, and never rules out bytes that mention the word: the letters of
// the word in both cases beside quotes and '>', so that words and their
// parts fall across loads, before and after the end, and near the input's
// end (where the second load would not fit).
TEST(TagWalks, TagEndNotingHiddenAgreesAndNeverMissesTheWord) {
    static const char alphabet[] = {'"', '\'', '\\', '>', 'a', ' ', 'h', 'H', 'i', 'd', 'D', 'e', 'n', 'N'};
    std::mt19937_64 rng(43);
    u64 ruled_out = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text(static_cast<std::size_t>(rng() % 100), 'a');
        const std::uint64_t density = 1 + rng() % 6;
        for (char& c : text) {
            if (rng() % density == 0) c = alphabet[rng() % sizeof(alphabet)];
        }
        if (round % 3 == 0 && text.size() >= 6) {
            text.replace(rng() % (text.size() - 5), 6, round % 2 ? "HIDden" : "hidden");
        }
        std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view s(exact.get(), text.size());
        Indexer vector = make_scanning_indexer(true), masked = make_scanning_indexer(false);
        for (u64 pos = 0; pos <= s.size(); ++pos) {
            const u64 want = reference::tag_end(s, pos);
            const bool mentions = mentions_hidden(s.substr(pos, want - pos));
            for (const TagEnd found : {vector_tag_end_noting_hidden(s, pos), find_tag_end_noting_hidden(vector, s, pos),
                                       find_tag_end_noting_hidden(masked, s, pos)}) {
                ASSERT_EQ(found.end, want) << text << " from " << pos;
                if (mentions) {
                    ASSERT_TRUE(found.may_hold_hidden) << text << " from " << pos;
                }
                ruled_out += !found.may_hold_hidden;
            }
            ASSERT_TRUE(find_tag_end_noting_hidden(masked, s, pos).may_hold_hidden);
        }
    }
    // The test rules out tags, or the parse would gain nothing from it.
    EXPECT_GT(ruled_out, 10000u);
}

// Which tags the noted end rules out: none that hold the word, and those
// without it when the input has room for whole loads.
TEST(TagWalks, TagEndNotingHiddenCases) {
    const std::string pad(32, ' ');
    const struct {
        std::string tag;
        bool may_hold_hidden;
    } cases[] = {
        {" class=\"x\">" + pad, false},
        {" hidden>" + pad, true},
        {" HIDDEN>" + pad, true},
        {" title=\"a>hidden\">" + pad, true},          // quoted: still the tag's bytes
        {" title=\"hn hxxxxn\">" + pad, true},         // 'h' and 'n' five on: a candidate
        {" href=\"https://x\" width=1>" + pad, false},  // 'h' without the 'n'
        {" a>hidden" + pad, false},                     // past the end
        {" hidden", true},                              // unclosed, short input
    };
    for (const auto& c : cases) {
        const TagEnd found = vector_tag_end_noting_hidden(c.tag, 0);
        EXPECT_EQ(found.end, reference::tag_end(c.tag, 0)) << c.tag;
        EXPECT_EQ(found.may_hold_hidden, c.may_hold_hidden) << c.tag;
    }
}

TEST(StructuralIndex, SameTokenTwiceAndPositionsInsideATag) {
    std::string s = "<a href='x'>1</a><b>2</b>";
    Indexer scanning = make_scanning_indexer();
    Indexer ix = make_structural_index(s);
    TagToken first = next_tag_token(scanning, &ix, s, 0);
    EXPECT_EQ(first.kind, TagTokenKind::StartTagWithEnd);
    EXPECT_EQ(first.end, 12u);
    EXPECT_EQ(next_tag_token(scanning, &ix, s, 0), first);
    // From inside the first tag the next record is the end tag "</a>".
    TagToken inside = next_tag_token(scanning, &ix, s, 3);
    EXPECT_EQ(inside.lt, 13u);
    EXPECT_FALSE(inside.is_markup);
    EXPECT_EQ(next_tag_token(scanning, &ix, s, s.size()).kind, TagTokenKind::NoTag);
}

TEST(StructuralIndex, ANewInputRestartsTheIndex) {
    std::string a = "<a>x</a>", b = "zz<b>y";
    Indexer scanning = make_scanning_indexer();
    Indexer ix = make_structural_index(a);
    EXPECT_EQ(next_tag_token(scanning, &ix, a, 4).lt, 4u);
    EXPECT_TRUE(ix.exhausted);
    TagToken t = next_tag_token(scanning, &ix, b, 0);
    EXPECT_EQ(t.lt, 2u);
    EXPECT_EQ(t.kind, TagTokenKind::StartTagWithEnd);
    EXPECT_EQ(ix.data, b.data());
}

TEST(StructuralIndex, RealignsAtTheClosingTag) {
    // The index reads '<b title=' as a tag whose quote runs past </script>.
    std::string s = "<script>x='<b title=\"';</script><p>a</p>\"<i>";
    Indexer scanning = make_scanning_indexer();
    Indexer ix = make_structural_index(s);
    TagToken script = next_tag_token(scanning, &ix, s, 0);
    ASSERT_EQ(script.kind, TagTokenKind::StartTagWithEnd);
    RawTextEnd end = find_raw_text_end(scanning, &ix, s, script.end, kScriptEndPattern);
    ASSERT_TRUE(end.found);
    EXPECT_EQ(end.lt, s.find("</script"));
    EXPECT_EQ(ix.resume, end.lt);
    EXPECT_TRUE(ix.records.empty());
    TagToken p = next_tag_token(scanning, &ix, s, s.find("<p>"));
    EXPECT_EQ(p.lt, s.find("<p>"));
    // Not found: the index is left as it was.
    Indexer ix2 = make_structural_index(s);
    TagToken script2 = next_tag_token(scanning, &ix2, s, 0);
    EXPECT_FALSE(find_raw_text_end(scanning, &ix2, s, script2.end, kStyleEndPattern).found);
    EXPECT_EQ(ix2.cursor, 0u);
    // The batch ended at the script's start tag, leaving the body to the
    // closing-tag search.
    EXPECT_EQ(ix2.records.size(), 1u);
    EXPECT_TRUE(ix2.ends_at_raw_text);
}

// After a re-alignment the next batch is the one built from the closing
// tag, up to the same record and span limits.
TEST(StructuralIndex, BatchAfterRealignmentIsTheBatchFromTheClosingTag) {
    auto repeat = [](const std::string& piece, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += piece;
        return r;
    };
    const std::string swallow = "<script>if (a<b) x = 1;</script>";
    const std::string tags = repeat("<p>t</p>", 1500);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a full batch after", swallow + tags},
        {"close to the record limit", repeat("<i>", 2040) + swallow + tags},
        {"close to the span limit", std::string(60000, 'x') + swallow + repeat("<p>" + std::string(300, 't') + "</p>", 400)},
        {"tags in a body past the first batch", "<script>" + repeat("if (a<b>c) ", 3000) + "x<y </script>" + tags},
        {"an unclosed quote", "<script>x='<b title=\"';</script><p>a</p>\"<i>" + tags},
        {"nothing after", swallow},
    };
    auto same_records = [](const Indexer& a, const Indexer& b) {
        if (a.records.size() != b.records.size() || a.resume != b.resume || a.exhausted != b.exhausted) return false;
        for (std::size_t i = 0; i < a.records.size(); ++i) {
            const TagRecord &x = a.records[i], &y = b.records[i];
            if (x.lt != y.lt || x.end != y.end || x.name_start != y.name_start || x.name_end != y.name_end ||
                x.after_name != y.after_name || x.kind != y.kind)
                return false;
        }
        return true;
    };
    for (const Case& c : cases) {
        const std::string& s = c.text;
        expect_all_walks_match(s, c.what);
        for (bool vector : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (vector ? ", vector" : ", scalar"));
            Indexer scanning = make_scanning_indexer(vector);
            Indexer ix = make_structural_index(s, vector);
            const u64 script_lt = s.find("<script>");
            TagToken script;
            for (u64 pos = 0; (script = next_tag_token(scanning, &ix, s, pos)).lt < script_lt;) pos = script.end;
            ASSERT_EQ(script.lt, script_lt);
            const RawTextEnd end = find_raw_text_end(scanning, &ix, s, script.end, kScriptEndPattern);
            ASSERT_TRUE(end.found);
            ASSERT_TRUE(ix.records.empty()) << "the batch was kept";
            EXPECT_EQ(next_tag_token(scanning, &ix, s, end.lt).lt, end.lt);
            Indexer fresh = make_structural_index(s, vector);
            fresh.resume = end.lt;
            fill_tag_index(fresh, s);
            EXPECT_TRUE(same_records(ix, fresh));
        }
    }
}

// Every raw-text body leaves a construct open to the end of the input. The
// index never reads a body (each batch ends at a raw-text start tag), so
// nothing is scanned twice and the work stays linear, with the same tokens.
TEST(StructuralIndex, AdversarialRawTextCostsLinearWork) {
    const char* openers[] = {"<!--", "<b title='"};
    for (const char* opener : openers) {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += std::string("<script>") + opener + std::string(150, 't') + "</script>";
        SCOPED_TRACE(opener);
        const std::vector<reference::Step> want = reference::reference_walk(s);
        Indexer scanning = make_scanning_indexer();
        Indexer ix = make_structural_index(s);
        EXPECT_TRUE(reference::indexer_walk(s, scanning, &ix) == want);
        const u64 work_bytes = ix.index_blocks_classified * 16;
        EXPECT_LE(work_bytes, 2 * s.size()) << "blocks classified: " << ix.index_blocks_classified;
        EXPECT_EQ(ix.rescanned_bytes, 0u);
        EXPECT_FALSE(ix.scanning_fallback);
    }
}

// A closing-tag search after a tag the index does not take for a raw-text
// element (here a made-up "</em" body) re-aligns over a batch that read the
// body. When every body leaves a construct open to the end, the thrown-away
// batches add up, and the index falls back to scanning: linear work, the
// same answers as the plain rules.
TEST(StructuralIndex, RepeatedRealignmentFallsBackToScanning) {
    const char* openers[] = {"<!--", "<b title='"};
    for (const char* opener : openers) {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += std::string("<em>") + opener + std::string(150, 't') + "</em>";
        SCOPED_TRACE(opener);
        // Every start tag taken for a raw-text element closed by "</em".
        const auto em = [](std::string_view) { return std::optional<std::string_view>("</em"); };
        Indexer scanning = make_scanning_indexer();
        Indexer ix = make_structural_index(s);
        const auto got = reference::walk(
            s,
            {[&](u64 p) { return next_tag_token(scanning, &ix, s, p); },
             [&](u64 p) { return find_tag_end_scanning(scanning, s, p); },
             [&](u64 p, std::string_view pat) { return find_raw_text_end(scanning, &ix, s, p, pat); }},
            em);
        const auto want = reference::walk(s,
                                          {[&](u64 p) { return reference::next_token(s, p); },
                                           [&](u64 p) { return reference::tag_end(s, p); },
                                           [&](u64 p, std::string_view pat) { return reference::raw_text_end(s, p, pat); }},
                                          em);
        EXPECT_TRUE(got == want);
        EXPECT_EQ(got.size(), 6000u);  // each start tag and its closing-tag search
        EXPECT_LE(ix.index_blocks_classified * 16, 4 * s.size()) << "blocks classified: " << ix.index_blocks_classified;
        EXPECT_TRUE(ix.scanning_fallback);
    }
}

// A page whose bodies mislead the index only now and then keeps its index.
TEST(StructuralIndex, OccasionalRealignmentKeepsTheIndex) {
    std::string s = many_tags(3000);
    for (int i = 0; i < 20; ++i) s += "<script>a='<b c=\"';</script><p>q</p>";
    Indexer scanning = make_scanning_indexer();
    Indexer ix = make_structural_index(s);
    EXPECT_TRUE(reference::indexer_walk(s, scanning, &ix) == reference::reference_walk(s));
    EXPECT_FALSE(ix.scanning_fallback);
    EXPECT_LE(ix.index_blocks_classified * 16, 2 * s.size());
}

// --- probes --------------------------------------------------------------

TEST(IndexProbes, MeasureTagBytes) {
    struct Case {
        std::string input;
        u64 from, to;
        TagBytes want;
    };
    constexpr TagBytesStatus ok = TagBytesStatus::Measured, too_long_tag = TagBytesStatus::TagTooLong,
                             no_tag_before = TagBytesStatus::NoTagBefore;
    std::string long_tag = "<" + std::string(1023, 'a') + ">";
    std::string too_long = "<" + std::string(1024, 'a') + ">";
    const Case cases[] = {
        {"<p>abc<b>de", 0, 11, {6, ok}},
        {"<a href='x'>text", 3, 16, {9, ok}},
        {"<a href='x'>text<b>", 3, 13, {9, ok}},
        {"aaaa<p>", 2, 7, {0, no_tag_before}},
        {"<a 'xx>", 0, 7, {0, too_long_tag}},
        {"<a b='x\\'>'>", 0, 12, {12, ok}},
        {"<p>", 0, 0, {0, ok}},
        {long_tag, 0, long_tag.size(), {long_tag.size(), ok}},
        {too_long, 0, too_long.size(), {0, too_long_tag}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(measure_tag_bytes(c.input, c.from, c.to), c.want);
    }
    // The '<' looked for before `from` lies within 1,024 bytes of it.
    std::string far = "<p " + std::string(1030, 'x') + ">";
    EXPECT_EQ(measure_tag_bytes(far, 1030, far.size()).status, no_tag_before);
    EXPECT_EQ(measure_tag_bytes(far, 1020, far.size()).status, too_long_tag);
}

TEST(IndexProbes, FollowsQuote) {
    struct Case {
        std::string input;
        bool want;
    };
    const Case cases[] = {
        {"\"   ", true},
        {"a'", true},
        {"a\"\t\n\r\f", true},
        {"x" + std::string(15, ' '), false},
        {"\"" + std::string(15, ' '), true},
        {"\"" + std::string(16, ' '), false},
        {"   ", false},
        {"", false},
        {"ab", false},
    };
    for (const Case& c : cases) EXPECT_EQ(follows_quote(c.input, c.input.size()), c.want) << c.input;
}

// --- the decision ------------------------------------------------------------

// A document of `length` bytes of text with a "<p>" every `gap` bytes.
std::string spaced_tags(u64 length, u64 gap) {
    std::string s(length, 'a');
    for (u64 i = 0; i + 3 <= length; i += gap) s.replace(i, 3, "<p>");
    return s;
}

TEST(IndexDecision, LengthThresholds) {
    EXPECT_FALSE(decide_tag_index(spaced_tags(16383, 200), true, false));
    EXPECT_TRUE(decide_tag_index(spaced_tags(16384, 200), true, false));
    EXPECT_FALSE(decide_tag_index(spaced_tags(16384, 200), false, false));  // every query may stop early
    EXPECT_FALSE(decide_tag_index(spaced_tags(131071, 200), true, true));
    EXPECT_TRUE(decide_tag_index(spaced_tags(131072, 200), true, true));
    EXPECT_FALSE(decide_tag_index(std::string(200000, 'a'), true, false));  // fewer than 4 '<'
}

TEST(IndexDecision, DenseSamples) {
    // One '<' per 50 bytes is dense in every sample.
    EXPECT_FALSE(decide_tag_index(spaced_tags(40000, 50), true, false));
    // A single dense sample is tolerated.
    std::string one = spaced_tags(40000, 200);
    std::string dense = spaced_tags(10000, 50);
    one.replace(0, dense.size(), dense);
    EXPECT_TRUE(decide_tag_index(one, true, false));
    std::string two = one;
    two.replace(20000, dense.size(), dense);
    EXPECT_FALSE(decide_tag_index(two, true, false));
}

TEST(IndexDecision, TagHeavySamples) {
    std::string s;
    while (s.size() < 200000) s += "<div class=\"" + std::string(150, 'k') + "\">" + std::string(20, 't');
    EXPECT_FALSE(decide_tag_index(s, true, true));
    EXPECT_TRUE(decide_tag_index(s, true, false));
}

// Samples 1 to 3 start inside long attribute values: no '<' in the 1,024
// bytes before them, and the first '>' after them follows a quote.
TEST(IndexDecision, SamplesInsideAttributeValues) {
    const u64 length = 200 * 1024;
    std::string s = spaced_tags(length, 200);
    const u64 quarter = length / 4;
    for (u64 k = 1; k < 4; ++k) {
        const u64 start = k * quarter;
        std::string value = "<div data-x=\"" + std::string(1500, 'v') + "\">";
        s.replace(start - 1100, value.size(), value);
    }
    EXPECT_FALSE(decide_tag_index(s, true, true));
    EXPECT_TRUE(decide_tag_index(s, true, false));
    // The same values closed well before the samples start: an index.
    std::string closed = spaced_tags(length, 200);
    for (u64 k = 1; k < 4; ++k) {
        std::string value = "<div data-x=\"" + std::string(100, 'v') + "\">";
        closed.replace(k * quarter - 1100, value.size(), value);
    }
    EXPECT_TRUE(decide_tag_index(closed, true, true));
}

TEST(IndexDecision, UnclosedTagInTheTail) {
    std::string s = spaced_tags(200 * 1024, 200);
    // The last 4 KiB start with "<"; the probe before it meets a tag whose
    // quote never closes within the probe's reach.
    const u64 tail = s.size() - 4096;
    s.replace(tail - 600, 3, "<a ");
    s.replace(tail - 590, 1, "'");
    for (u64 i = tail - 589; i < s.size(); ++i)
        if (s[i] == '<' || s[i] == '>' || s[i] == '\'') s[i] = 'z';
    s[tail] = '<';
    EXPECT_FALSE(decide_tag_index(s, true, true));
}

}  // namespace
}  // namespace tezu::html
