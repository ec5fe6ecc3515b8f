#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "html/attributes.hpp"
#include "html/indexer.hpp"
#include "reader/reader.hpp"
#include "util/ascii_compare.hpp"

namespace tezu::html {
namespace {

// "name=value" per record, "name" for a record without value, joined by '|'.
std::string describe(std::span<const AttributeRecord> records) {
    std::string out;
    for (const AttributeRecord& r : records) {
        if (!out.empty()) out += '|';
        out += r.name;
        if (r.has_value) {
            out += '=';
            out += r.value;
        }
    }
    return out;
}

AttributeFilter keep_all_filter() {
    AttributeFilter f;
    f.keep_all = true;
    return f;
}

struct ScanCase {
    const char* after_name;  // the bytes after the tag name, to the end of the input
    std::string records;
    std::uint64_t end;  // reader position when the scan finished
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.after_name; }

class AttributeScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AttributeScan, PairsAndEnd) {
    const ScanCase& c = GetParam();
    const std::string input = c.after_name;
    CurrentTag tag;
    AttributeBuffer buffer;
    reader::Reader r(input);
    scan_start_tag_attributes(tag, r, buffer, keep_all_filter());
    EXPECT_EQ(describe(tag.attributes), c.records) << input;
    EXPECT_EQ(r.pos(), c.end) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AttributeScan,
    ::testing::Values(ScanCase{" a b=c d>", "a|b=c|d", 9}, ScanCase{" b = = 'c'>", "b=c", 11}, ScanCase{" b=>", "b", 4},
                      ScanCase{" b=''>", "b=", 6}, ScanCase{" =x>", "x", 4}, ScanCase{" b'c'>", "b|c", 6},
                      ScanCase{" b=c=d>", "b=c|d", 7}, ScanCase{" b/>", "b", 4}, ScanCase{" b=c/>", "b=c/", 6},
                      ScanCase{" />", "", 3}, ScanCase{" / x>", "/|x", 5}, ScanCase{" href=/x/>", "href=/x/", 10},
                      ScanCase{" b='x>y'>rest", "b=x>y", 9}, ScanCase{" b='x", "b=x", 5},
                      ScanCase{" b=\"a\\\"b\">", "b=a\\\"b", 10}, ScanCase{" b='&amp;'>", "b=&amp;", 11},
                      ScanCase{"\tA\nB\fC\rD>", "A|B|C|D", 9}, ScanCase{" a", "a", 2}, ScanCase{"", "", 0},
                      ScanCase{">", "", 1}, ScanCase{" a b/ c>", "a|b/|c", 8}, ScanCase{" a = /x>", "a=/x", 8},
                      ScanCase{" ''>", "", 4}, ScanCase{" a / >", "a|/", 6}, ScanCase{" b=/>", "b=/", 5}));

TEST(AttributeScan, EmptyQuotedTokenIsAnEmptyName) {
    const std::string input = " '' x>";
    CurrentTag tag;
    AttributeBuffer buffer;
    reader::Reader r(input);
    scan_start_tag_attributes(tag, r, buffer, keep_all_filter());
    ASSERT_EQ(tag.attributes.size(), 2u);
    EXPECT_EQ(tag.attributes[0].name, "");
    EXPECT_FALSE(tag.attributes[0].has_value);
}

struct KeepCase {
    const char* after_name;
    bool keep_all, needs_id, needs_class, keep_hidden;
    std::vector<std::string_view> names;
    std::string records;
    const char* id;     // nullptr: absent
    const char* klass;  // nullptr: absent
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.after_name; }

class AttributeKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(AttributeKeep, Decision) {
    const KeepCase& c = GetParam();
    const std::string input = c.after_name;
    AttributeFilter f;
    f.keep_all = c.keep_all;
    f.needs_id = c.needs_id;
    f.needs_class = c.needs_class;
    f.keep_hidden = c.keep_hidden;
    for (auto n : c.names) f.names.push_back(n);
    CurrentTag tag;
    AttributeBuffer buffer;
    reader::Reader r(input);
    scan_start_tag_attributes(tag, r, buffer, f);
    EXPECT_EQ(describe(tag.attributes), c.records) << input;
    if (c.id) {
        ASSERT_TRUE(tag.id.has_value()) << input;
        EXPECT_EQ(*tag.id, c.id);
    } else {
        EXPECT_FALSE(tag.id.has_value()) << input;
    }
    if (c.klass) {
        ASSERT_TRUE(tag.klass.has_value()) << input;
        EXPECT_EQ(*tag.klass, c.klass);
    } else {
        EXPECT_FALSE(tag.klass.has_value()) << input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AttributeKeep,
    ::testing::Values(KeepCase{" id=a id=b>", false, true, false, false, {}, "id=b", "a", nullptr},
                      KeepCase{" id id=a>", false, true, false, false, {}, "id", "a", nullptr},
                      KeepCase{" ID=a>", false, true, false, false, {}, "", "a", nullptr},
                      KeepCase{" class=''>", false, false, true, false, {}, "", nullptr, ""},
                      KeepCase{" class=a class=b>", false, false, true, false, {}, "class=b", nullptr, "a"},
                      KeepCase{" id=a>", false, false, false, false, {}, "", nullptr, nullptr},
                      KeepCase{" id=a class=b>", false, false, true, false, {}, "", nullptr, "b"},
                      KeepCase{" id=a class=b x=1>", true, false, false, false, {}, "x=1", "a", "b"},
                      KeepCase{" hidden>", false, false, false, true, {}, "hidden", nullptr, nullptr},
                      KeepCase{" HIDDEN=x>", false, false, false, true, {}, "HIDDEN=x", nullptr, nullptr},
                      KeepCase{" hidden>", false, false, false, false, {}, "", nullptr, nullptr},
                      KeepCase{" disabled>", false, false, false, false, {"DISABLED"}, "disabled", nullptr, nullptr},
                      KeepCase{" a=1 b=2 a=3>", false, false, false, false, {"a"}, "a=1|a=3", nullptr, nullptr},
                      KeepCase{" hrefx=1 href=2>", false, false, false, false, {"href"}, "href=2", nullptr, nullptr},
                      KeepCase{" data-a-very-long-attribute-name=1 DATA-A-VERY-LONG-ATTRIBUTE-NAMF=2>",
                               false,
                               false,
                               false,
                               false,
                               {"data-a-very-long-attribute-name"},
                               "data-a-very-long-attribute-name=1",
                               nullptr,
                               nullptr}));

TEST(AttributeScan, AppendsAfterExistingTapeRecords) {
    AttributeBuffer tape;
    tape.push_back(AttributeRecord{"old", "", false});
    const std::string input = " a=1 b>";
    CurrentTag tag;
    reader::Reader r(input);
    scan_start_tag_attributes(tag, r, tape, keep_all_filter());
    ASSERT_EQ(tape.size(), 3u);
    EXPECT_EQ(describe(tag.attributes), "a=1|b");
    EXPECT_EQ(tag.attributes.data(), tape.data() + 1);
}

TEST(AttributeScan, SlicesPointIntoTheInput) {
    const std::string input = " b='xy'>";
    CurrentTag tag;
    AttributeBuffer buffer;
    reader::Reader r(input);
    scan_start_tag_attributes(tag, r, buffer, keep_all_filter());
    ASSERT_EQ(tag.attributes.size(), 1u);
    EXPECT_EQ(tag.attributes[0].name.data(), input.data() + 1);
    EXPECT_EQ(tag.attributes[0].value.data(), input.data() + 4);
}

// The hidden-only shortcut against the full scan: for the start tag whose
// name ends at `after_name`, the tag end found without a scan (vector and
// plain) is the scan's end, and a tag whose bytes do not mention "hidden"
// gets no kept record from a filter that wants only `hidden`.
void expect_hidden_shortcut_agrees(std::string_view input, std::uint64_t after_name) {
    AttributeFilter hidden_only;
    hidden_only.keep_hidden = true;
    ASSERT_TRUE(hidden_only.wants_only_hidden());
    CurrentTag tag;
    AttributeBuffer buffer;
    reader::Reader r(input.substr(after_name));
    scan_start_tag_attributes(tag, r, buffer, hidden_only);
    const std::uint64_t scan_end = after_name + r.pos();
    for (bool vector : {true, false}) {
        Indexer indexer = make_scanning_indexer(vector);
        ASSERT_EQ(find_tag_end_scanning(indexer, input, after_name), scan_end) << input << " vector " << vector;
    }
    if (!mentions_hidden(input.substr(after_name, scan_end - after_name))) {
        ASSERT_TRUE(tag.attributes.empty()) << input;
    }
}

TEST(HiddenShortcut, MentionsHiddenTable) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"", false},
        {"hidde", false},
        {" hidden", true},
        {"HIDDEN", true},
        {"hIdDeN>", true},
        {"h idden", false},
        {"xhiddenx", true},
        {"hhidden", true},
        {"hidde n", false},
        {"\"hidden\"", true},
        {"aaaaaaaaaaaaaaahidden", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaahidde>", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaahidden", true}};
    for (const auto& [bytes, want] : cases) EXPECT_EQ(mentions_hidden(bytes), want) << bytes;
}

// Every length up to three blocks, the word (or a near miss) at every
// position, on backgrounds of 'h' bytes and of bytes one bit away from
// them: the block, word and byte steps together find exactly the places a
// plain folded search finds.
TEST(HiddenShortcut, MentionsHiddenAgreesWithAPlainSearchAtEveryPosition) {
    const auto plain = [](std::string_view s) {
        std::string folded(s);
        for (char& c : folded) c = static_cast<char>(util::ascii_fold(static_cast<unsigned char>(c)));
        return folded.find("hidden") != std::string::npos;
    };
    const std::vector<std::string_view> words = {"hidden", "HIDDEN", "hIdDeN", "hidde", "idden", "hidd\x01n", "Hidden"};
    for (char background : {'a', 'h', 'H', 'i', '\x08', '\xe8'}) {
        for (std::size_t length = 0; length <= 48; ++length) {
            const std::string base(length, background);
            ASSERT_EQ(mentions_hidden(base), plain(base)) << length << " " << int(background);
            for (std::string_view word : words) {
                for (std::size_t at = 0; at + word.size() <= length; ++at) {
                    std::string s = base;
                    s.replace(at, word.size(), word);
                    ASSERT_EQ(mentions_hidden(s), plain(s)) << s;
                }
            }
        }
    }
}

TEST(HiddenShortcut, RandomTagsAgreeWithTheScan) {
    // Pieces that stress quoting, escapes, "/>", valueless and repeated
    // attributes, case and a tag end inside or outside quotes.
    const std::vector<std::string_view> pieces = {" ",  "=",      "\"",     "'",   ">",       "/",  "\\",
                                                  "\t", "hidden", "HiDdEn", "hid", "den",     "x",  "h",
                                                  "id", "class",  "a=b",    "<",   "hidden=", "\n", "/>"};
    std::mt19937_64 rng(41);
    for (int round = 0; round < 20000; ++round) {
        std::string s = "<a";
        const std::size_t n = 1 + rng() % 24;
        for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        if (rng() % 2) s += "<b>text";
        expect_hidden_shortcut_agrees(s, 2);
        if (HasFailure()) break;
    }
}

TEST(HiddenShortcut, EveryCorpusTagAgreesWithTheScan) {
#ifndef TEZU_CORPUS_DIR
    GTEST_SKIP() << "no corpus";
#else
    std::filesystem::path dir(TEZU_CORPUS_DIR);
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string page = buffer.str();
        Indexer scanning = make_scanning_indexer();
        // Every '<' that names a tag, raw-text bodies included: more tags to compare.
        for (TagToken t = next_tag_token(scanning, nullptr, page, 0); t.kind != TagTokenKind::NoTag;
             t = next_tag_token(scanning, nullptr, page, t.lt + 1)) {
            if (t.is_start_tag()) expect_hidden_shortcut_agrees(page, t.after_name);
            if (HasFailure()) return;
        }
    }
#endif
}

}  // namespace
}  // namespace tezu::html

namespace tezu::html {
namespace {

// A token of every length up to three blocks, from every start offset,
// ended by every byte value: the block form stops where the scalar form
// does. Bytes above '>' (letters, non-ASCII) must never stop it; the stop
// bytes below it must, in every lane.
TEST(UnquotedTokenEnd, BlocksAgreeWithScalarForEveryStopByte) {
    const std::string filler = "a-Z0:9;<\x01\x7f\xc3\xa9/.?";
    for (std::size_t start = 0; start < 3; ++start) {
        for (std::size_t run = 0; run <= 48; ++run) {
            for (int stop = 0; stop < 256; ++stop) {
                std::string s(start, '=');
                for (std::size_t k = 0; k < run; ++k) s.push_back(filler[(k * 5 + run) % filler.size()]);
                s.push_back(static_cast<char>(stop));
                s.append("xyz>");
                for (std::uint64_t len :
                     {std::uint64_t(start + run), std::uint64_t(start + run + 1), std::uint64_t(s.size())}) {
                    ASSERT_EQ(unquoted_token_end(s.data(), start, len), unquoted_token_end_scalar(s.data(), start, len))
                        << start << " " << run << " " << stop << " " << len;
                }
            }
        }
    }
    EXPECT_EQ(unquoted_token_end_scalar("ab\tcd", 0, 5), 2u);
    EXPECT_EQ(unquoted_token_end_scalar("ab<c", 0, 4), 4u);
}

// Bodies of every length up to three blocks, with the quote, the other
// quote and runs of backslashes at every place (before a block boundary,
// across it, at the end), in buffers cut at, just past and well past the
// body: the block search ends where the reader's quote rule ends.
TEST(QuotedValueEnd, BlocksAgreeWithTheReaderAtEveryPlace) {
    const std::vector<std::string> inserts = {"\"", "\\\"", "\\\\\"", "\\\\\\\"", "\\", "'", "\\'", "\"\""};
    const std::string filler = "a b=c/\x01\x7f\xc3\xa9>x<";
    for (char q : {'"', '\''}) {
        for (std::size_t lead = 0; lead < 3; ++lead) {
            for (std::size_t run = 0; run <= 48; ++run) {
                std::string body;
                for (std::size_t k = 0; k < run; ++k) body.push_back(filler[(k * 3 + run) % filler.size()]);
                for (const std::string& insert : inserts) {
                    for (std::size_t at = 0; at <= run; ++at) {
                        std::string s(lead, '\\');
                        s.push_back(q);
                        const std::size_t from = s.size();
                        s += body.substr(0, at) + insert + body.substr(at);
                        for (std::uint64_t len : {std::uint64_t(from + at), std::uint64_t(from + at + insert.size()),
                                                  std::uint64_t(s.size())}) {
                            reader::Reader r(std::string_view(s.data(), len));
                            r.advance_to(from);
                            r.skip_quoted(static_cast<unsigned char>(q));
                            ASSERT_EQ(quoted_value_end(s.data(), from, len, static_cast<unsigned char>(q)), r.pos())
                                << q << " " << lead << " " << run << " " << insert << " " << at << " " << len;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(quoted_value_end("a\\\"b\"", 0, 5, '"'), 4u);
    EXPECT_EQ(quoted_value_end("a\\\\\"b", 0, 5, '"'), 3u);
    EXPECT_EQ(quoted_value_end("ab'", 0, 3, '"'), 3u);
}

// The reference of the attribute scan, in two stages the scan does not
// have: a byte-by-byte walk with an explicit state cuts the tag body into
// words ('=' marks and texts) up to the '>' that ends the tag, then the
// words are paired into attributes. The keep decision is the product's own
// (its table is AttributeKeep above); only the scan is checked here.
struct Word {
    bool equals = false;     // a '=' mark, no text
    std::string_view text;   // a quoted token's content or an unquoted run
    bool quoted = false;
    bool before_gt = false;  // an unquoted run that the tag's '>' ended

    static Word mark() { return Word{true, {}, false, false}; }
    static Word unquoted(std::string_view text, bool before_gt) { return Word{false, text, false, before_gt}; }
    static Word in_quotes(std::string_view text) { return Word{false, text, true, false}; }
};

struct Words {
    std::vector<Word> words;
    std::uint64_t end = 0;  // just past the tag's '>', or the input length
};

Words split_into_words(std::string_view data) {
    enum class In { Gap, Unquoted, Quoted };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    Words out;
    In state = In::Gap;
    char quote = 0;
    bool escaped = false;  // an odd run of backslashes stands just before
    std::uint64_t from = 0;
    std::uint64_t i = 0;
    while (i < data.size()) {
        const char c = data[i];
        switch (state) {
            case In::Gap:
                if (c == '>') {
                    out.end = i + 1;
                    return out;
                }
                if (c == '=') out.words.push_back(Word::mark());
                if (c == '"' || c == '\'') {
                    state = In::Quoted;
                    quote = c;
                    escaped = false;
                    from = i + 1;
                } else if (!space(c) && c != '=') {
                    state = In::Unquoted;
                    from = i;
                }
                ++i;
                break;
            case In::Unquoted:
                if (space(c) || c == '"' || c == '\'' || c == '=' || c == '>') {
                    out.words.push_back(Word::unquoted(data.substr(from, i - from), c == '>'));
                    state = In::Gap;  // the gap reads this byte again
                } else {
                    ++i;
                }
                break;
            case In::Quoted:
                if (c == quote && !escaped) {
                    out.words.push_back(Word::in_quotes(data.substr(from, i - from)));
                    state = In::Gap;
                } else {
                    escaped = c == '\\' && !escaped;
                }
                ++i;
                break;
        }
    }
    if (state == In::Unquoted) out.words.push_back(Word::unquoted(data.substr(from), false));
    if (state == In::Quoted) out.words.push_back(Word::in_quotes(data.substr(from)));
    out.end = data.size();
    return out;
}

std::uint64_t reference_scan(CurrentTag& tag, std::string_view data, AttributeBuffer& buffer,
                             const AttributeFilter& filter) {
    const std::size_t first = buffer.size();
    const Words split = split_into_words(data);
    std::optional<std::string_view> name;  // waiting for a value
    bool after_equals = false;
    auto valueless = [&](std::string_view n) { keep_attribute(tag, AttributeRecord{n, {}, false}, buffer, filter); };
    for (Word w : split.words) {
        if (w.equals) {
            after_equals = true;
            continue;
        }
        // "/>": the '/' belongs to no name, and alone it only closes the tag;
        // after '=' it stays in the value.
        if (!w.quoted && !after_equals && w.before_gt && w.text.ends_with('/')) {
            if (w.text == "/") break;
            w.text = w.text.substr(0, w.text.size() - 1);
        }
        if (name && after_equals) {
            keep_attribute(tag, AttributeRecord{*name, w.text, true}, buffer, filter);
            name.reset();
        } else {
            if (name) valueless(*name);
            name = w.text;
        }
        after_equals = false;
    }
    if (name) valueless(*name);
    tag.attributes = std::span<const AttributeRecord>(buffer.data() + first, buffer.size() - first);
    return split.end;
}

// Random tag bodies from the pieces of attribute syntax (names, '=', both
// quotes, backslashes, spaces, '/', '>'), some cut short, against the plain
// walk: the same records, id, class and end, under filters that keep all,
// only id and class, or a name and `hidden`.
TEST(AttributeScan, AgreesWithThePlainWalkOnRandomTags) {
    static const char* const pieces[] = {"a", "id", "class", "hidden", "Href", "data-x", "=", "=", "\"", "'",
                                         "\\", " ", " ", "\t", "/", ">", "v/", "\"q\"", "'r'", "=\"", "='"};
    std::vector<AttributeFilter> filters(3);
    filters[0].keep_all = true;
    filters[1].needs_id = filters[1].needs_class = true;
    filters[2].keep_hidden = true;
    filters[2].names.push_back("href");
    std::mt19937_64 rng(53);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t n = rng() % 24;
        for (std::size_t i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        if (round % 4 == 0) text += std::string(rng() % 40, 'x') + ">";
        std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view s(exact.get(), text.size());
        for (const AttributeFilter& filter : filters) {
            CurrentTag tag, want_tag;
            AttributeBuffer buffer, want_buffer;
            reader::Reader r(s);
            scan_start_tag_attributes(tag, r, buffer, filter);
            const std::uint64_t want_end = reference_scan(want_tag, s, want_buffer, filter);
            ASSERT_EQ(r.pos(), want_end) << text;
            ASSERT_EQ(describe(tag.attributes), describe(want_tag.attributes)) << text;
            ASSERT_EQ(tag.id, want_tag.id) << text;
            ASSERT_EQ(tag.klass, want_tag.klass) << text;
        }
    }
}

TEST(AttributeScan, LongNamesAndUnquotedValues) {
    const std::string name(37, 'n'), value = "v-" + std::string(40, 'x') + "/";
    const std::string input = " " + name + "=" + value + " " + name + "2 data-" + std::string(20, 'q') + ">";
    reader::Reader r(input);
    CurrentTag tag;
    AttributeBuffer buffer;
    scan_start_tag_attributes(tag, r, buffer, keep_all_filter());
    EXPECT_EQ(describe(tag.attributes), name + "=" + value + "|" + name + "2|data-" + std::string(20, 'q'));
    EXPECT_EQ(r.pos(), input.size());
}

}  // namespace
}  // namespace tezu::html
