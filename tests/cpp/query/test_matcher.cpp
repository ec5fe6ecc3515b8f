// The predicate matcher: value tests per kind and case flag, class lists in
// all three size regimes, An+B arithmetic at the extremes, logical groups,
// structural pseudo-classes and whole compounds compiled from selectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "query/compiler/matcher.hpp"
#include "query/selector/selector_list.hpp"
#include "test_compiler_support.hpp"

using namespace tezu::query;
using namespace tezu::query::testing;
using tezu::tag::AttributeRecord;
using tezu::tag::CurrentTag;
using K = AttributeSelectionKind;
using CS = CaseSensitivity;

namespace {

// A start tag with its records; id and class are the first valued ones, as
// the tag scanner reports them.
struct Tag {
    // Reserved to the final size in the constructor, so the string_views in the records and the
    // tag keep pointing at live strings. Growing the vector would move short strings and leave
    // those views dangling.
    std::vector<std::string> storage;  // owns every name and value
    std::vector<AttributeRecord> records;
    CurrentTag tag;

    // Takes each attribute as a name with an optional value; a missing value becomes a record with
    // has_value false.
    Tag(std::string name, std::vector<std::pair<std::string, std::optional<std::string>>> attributes) {
        // One slot for the tag name, plus at most two per attribute, so no push_back ever
        // reallocates.
        storage.reserve(1 + 2 * attributes.size());
        storage.push_back(std::move(name));
        for (auto& [n, v] : attributes) {
            storage.push_back(n);
            AttributeRecord r;
            r.name = storage.back();
            if (v) {
                storage.push_back(*v);
                r.value = storage.back();
                r.has_value = true;
            }
            records.push_back(r);
        }
        // The tag's name and attribute list view this object's own storage and records.
        tag.name = storage[0];
        tag.attributes = records;
        // The kept id and class come from the first valued record whose name matches under ASCII
        // folding. Valueless records are skipped, so a valueless id attribute leaves tag.id empty.
        for (const AttributeRecord& r : records) {
            if (!r.has_value) continue;
            if (!tag.id && tezu::util::eq_ignore_ascii_case(r.name, "id")) tag.id = r.value;
            if (!tag.klass && tezu::util::eq_ignore_ascii_case(r.name, "class")) tag.klass = r.value;
        }
    }
    // A copy would hold views into the original's storage, so copying is forbidden.
    Tag(const Tag&) = delete;
};

// As in the metadata tests, text is built before result, so the predicate's slices point into this
// object's own string.
struct Compiled {
    std::string text;
    SelectorListResult result;
    explicit Compiled(std::string t) : text(std::move(t)), result(parse_selector_list(text, false)) {}
    // The first compound of the first alternative; at() throws if the parse gave none.
    const ElementPredicate& predicate() const { return result.alternatives.at(0).at(0).predicate; }
};

// ---- value tests ------------------------------------------------------

struct ValueCase {
    // The kind, the value the selection wants, and the attribute's actual value.
    K kind;
    const char* wanted;
    const char* actual;
    bool exact;   // byte for byte
    bool folded;  // under ASCII folding
};

class ValueTable : public ::testing::TestWithParam<ValueCase> {};

// Each row checks the byte-for-byte matcher and the ASCII-folding matcher on the same pair.
TEST_P(ValueTable, ExactAndFolded) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(match_value(c.kind, c.wanted, c.actual), c.exact) << c.wanted << " / " << c.actual;
    EXPECT_EQ(match_value_ascii_ci(c.kind, c.wanted, c.actual), c.folded) << c.wanted << " / " << c.actual;
}

// Presence passes on any value. WhitespaceSeparated splits on space, tab and the like but not on
// \v, and never matches an empty word or a wanted value holding whitespace. HyphenSeparated
// matches the whole value, or the wanted text followed by '-', so "" matches "" and "-x". Prefix,
// Suffix and Substring never match an empty wanted value. Folding touches ASCII letters only.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueTable,
    ::testing::Values(
        ValueCase{K::Presence, "x", "", true, true}, ValueCase{K::Exact, "a", "a", true, true},
        ValueCase{K::Exact, "", "", true, true}, ValueCase{K::Exact, "TEXT", "text", false, true},
        ValueCase{K::Exact, "a", "ab", false, false}, ValueCase{K::Exact, "\xC3\x89", "\xC3\xA9", false, false},
        ValueCase{K::WhitespaceSeparated, "b", "a b\tc", true, true},
        ValueCase{K::WhitespaceSeparated, "B", "a b", false, true},
        ValueCase{K::WhitespaceSeparated, "b", "a\vb", false, false},
        ValueCase{K::WhitespaceSeparated, "", "a  b", false, false},
        ValueCase{K::WhitespaceSeparated, "", "", false, false},
        ValueCase{K::WhitespaceSeparated, "a b", "a b", false, false},
        ValueCase{K::HyphenSeparated, "en", "en", true, true}, ValueCase{K::HyphenSeparated, "en", "en-GB", true, true},
        ValueCase{K::HyphenSeparated, "en", "english", false, false},
        ValueCase{K::HyphenSeparated, "EN", "en-gb", false, true},
        ValueCase{K::HyphenSeparated, "en", "e", false, false}, ValueCase{K::HyphenSeparated, "", "", true, true},
        ValueCase{K::HyphenSeparated, "", "-x", true, true}, ValueCase{K::HyphenSeparated, "", "x", false, false},
        ValueCase{K::Prefix, "ab", "abc", true, true}, ValueCase{K::Prefix, "AB", "abc", false, true},
        ValueCase{K::Prefix, "", "abc", false, false}, ValueCase{K::Prefix, "abcd", "abc", false, false},
        ValueCase{K::Suffix, "bc", "abc", true, true}, ValueCase{K::Suffix, "BC", "abc", false, true},
        ValueCase{K::Suffix, "", "abc", false, false}, ValueCase{K::Suffix, "abcd", "abc", false, false},
        ValueCase{K::Substring, "b", "abc", true, true}, ValueCase{K::Substring, "B", "abc", false, true},
        ValueCase{K::Substring, "", "abc", false, false}, ValueCase{K::Substring, "abc", "abc", true, true},
        ValueCase{K::Substring, "x", "", false, false},
        // Long enough for the 16-byte block compare on both sides.
        ValueCase{K::Exact, "THE-QUICK-BROWN-FOX-JUMPS", "the-quick-brown-fox-jumps", false, true},
        ValueCase{K::Substring, "QUICK-BROWN-FOX-J", "the-quick-brown-fox-jumps", false, true},
        ValueCase{K::Suffix, "BROWN-FOX-JUMPS!!", "the-quick-brown-fox-jumps!!", false, true},
        ValueCase{K::Exact, "the-quick-brown-fox-jumps[", "the-quick-brown-fox-jumps{", false, false}));

// Reference: fold both strings, then test byte for byte.
std::string folded(std::string s) {
    // Folds each byte as unsigned, so high bytes go through ascii_fold without sign extension.
    for (char& c : s) c = static_cast<char>(tezu::util::ascii_fold(static_cast<unsigned char>(c)));
    return s;
}

// A random differential check: the folding matcher must equal the plain matcher run on folded
// copies. The alphabet holds the neighbours of the letter ranges ('@', '[', '`'), whitespace and
// high bytes, so an off-by-one in the folding range would show.
TEST(Matcher, FoldedValueTestsAgreeWithFoldThenCompare) {
    std::mt19937 rng(7);
    const std::string alphabet = "aAbBzZ-@[` \t\x80\xC3";
    auto random_text = [&](std::size_t max) {
        // Lengths run from 0 to max, so empty strings come up often.
        std::string s(rng() % (max + 1), ' ');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string v = random_text(40);
        // One round in three allows long wanted values; otherwise they stay at most 4 bytes, so
        // short ones often match by chance.
        std::string w = random_text(round % 3 == 0 ? 40 : 4);
        // Every fifth round uses a real slice of v with some lowercase letters raised to
        // uppercase, so the folded matches are exercised, not only misses.
        if (round % 5 == 0 && !v.empty()) {  // often a real slice of v, case scrambled
            const std::size_t start = rng() % v.size();
            // The slice length runs from 0 up to the rest of v, so empty slices are included.
            w = v.substr(start, rng() % (v.size() - start + 1));
            for (char& c : w) {
                if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            }
        }
        for (K kind : {K::Exact, K::WhitespaceSeparated, K::HyphenSeparated, K::Prefix, K::Suffix, K::Substring}) {
            // ASSERT stops the round loop at the first disagreement instead of reporting
            // thousands.
            ASSERT_EQ(match_value_ascii_ci(kind, w, v), match_value(kind, folded(w), folded(v)))
                << static_cast<int>(kind) << " [" << w << "] [" << v << "]";
        }
    }
}

// ---- attribute selections on a tag ---------------------------------------

AttributeSelection selection(std::string_view name, std::optional<std::string_view> value, K kind,
                             CS cs = CS::Default) {
    // The case flag defaults to Default, which compares values byte for byte, as
    // CaseFlagOnlyFoldsWhenInsensitive shows.
    return AttributeSelection{name, value, kind, cs};
}

// Attribute names match under ASCII folding ("X" matches "x"). An Exact test fails on a valueless
// attribute, while Presence passes with or without a value.
TEST(Matcher, SelectionOnValuelessAttribute) {
    Tag bare("input", {{"x", std::nullopt}});
    Tag valued("input", {{"X", "a"}});
    const auto exact = selection("x", "a", K::Exact);
    const auto presence = selection("x", std::nullopt, K::Presence);
    EXPECT_FALSE(match_attribute_selections(std::span(&exact, 1), bare.tag));
    EXPECT_TRUE(match_attribute_selections(std::span(&exact, 1), valued.tag));
    EXPECT_TRUE(match_attribute_selections(std::span(&presence, 1), bare.tag));
    EXPECT_TRUE(match_attribute_selections(std::span(&presence, 1), valued.tag));
    // A presence kind passes whatever value the selection carries.
    EXPECT_TRUE(match_selection_attribute(selection("x", "zz", K::Presence), bare.records[0]));
    // Tested alone, a missing value fails even for Presence, while an empty value passes.
    EXPECT_FALSE(match_selection_value(presence, std::nullopt));
    EXPECT_TRUE(match_selection_value(presence, ""));
}

// The name "TYPE" still finds "type" under every flag. Only AsciiInsensitive folds the value, so
// Default and Sensitive both fail "TEXT" against "text".
TEST(Matcher, CaseFlagOnlyFoldsWhenInsensitive) {
    Tag t("input", {{"type", "text"}});
    for (auto [cs, expected] : {std::pair{CS::Default, false}, {CS::Sensitive, false}, {CS::AsciiInsensitive, true}}) {
        const auto s = selection("TYPE", "TEXT", K::Exact, cs);
        EXPECT_EQ(match_attribute_selections(std::span(&s, 1), t.tag), expected) << static_cast<int>(cs);
    }
}

// tag.id keeps the first id, "a", yet id=b still passes, so after the kept value fails the records
// are searched. class=y likewise finds the second class record.
TEST(Matcher, IdAndClassSelectionsTryTheKeptValuesThenTheRecords) {
    Tag two_ids("div", {{"id", "a"}, {"ID", "b"}, {"class", "x"}, {"class", "y"}});
    EXPECT_EQ(*two_ids.tag.id, "a");
    for (auto [name, value, expected] : {std::tuple{"ID", "a", true},
                                         {"id", "b", true},
                                         {"id", "c", false},
                                         {"CLASS", "y", true},
                                         {"class", "x", true},
                                         {"class", "z", false}}) {
        const auto s = selection(name, value, K::Exact);
        EXPECT_EQ(match_attribute_selections(std::span(&s, 1), two_ids.tag), expected) << name << "=" << value;
    }
    // A tag whose id attribute has no value has no kept id; presence still
    // passes through the record.
    Tag valueless("div", {{"id", std::nullopt}});
    // Presence finds the record even though the tag keeps no id.
    const auto presence = selection("id", std::nullopt, K::Presence);
    EXPECT_TRUE(match_attribute_selections(std::span(&presence, 1), valueless.tag));
    // An empty wanted id fails, because the record has no value at all.
    const auto empty = selection("id", "", K::Exact);
    EXPECT_FALSE(match_attribute_selections(std::span(&empty, 1), valueless.tag));
}

// Every selection must pass, and an empty list passes.
TEST(Matcher, EverySelectionMustPass) {
    Tag t("a", {{"href", "/x"}, {"rel", "nofollow noopener"}});
    const std::vector<AttributeSelection> both{selection("href", "/", K::Prefix),
                                               selection("rel", "noopener", K::WhitespaceSeparated)};
    const std::vector<AttributeSelection> one_fails{selection("href", "/", K::Prefix),
                                                    selection("title", {}, K::Presence)};
    EXPECT_TRUE(match_attribute_selections(both, t.tag));
    EXPECT_FALSE(match_attribute_selections(one_fails, t.tag));
    EXPECT_TRUE(match_attribute_selections({}, t.tag));
}

// A name long enough for a block compare, folded. The near miss differs only in its last byte.
TEST(Matcher, LongAttributeNamesCompareFolded) {
    Tag t("div", {{"data-Some-Long-Attribute-Name", "v"}});
    EXPECT_TRUE(match_selection_attribute(selection("DATA-SOME-LONG-ATTRIBUTE-NAME", "v", K::Exact), t.records[0]));
    EXPECT_FALSE(match_selection_attribute(selection("data-some-long-attribute-namf", "v", K::Exact), t.records[0]));
}

// ---- class lists ----------------------------------------------------------

struct ClassCase {
    // Class names the compound requires, the class attribute value, and the expected result.
    std::vector<std::string> required;
    const char* value;
    bool expected;
};

class ClassTable : public ::testing::TestWithParam<ClassCase> {};

// The slices view the row's own strings, which live as long as the parameter.
TEST_P(ClassTable, Words) {
    const ClassCase& c = GetParam();
    std::vector<TapeSlice> names(c.required.begin(), c.required.end());
    EXPECT_EQ(match_class_list(names, c.value), c.expected) << c.value;
}

// Separators are space, tab, LF, FF and CR, but not \v. Class words compare byte for byte ("A"
// fails "a"). An empty requirement passes even on an empty value, and a repeated name is satisfied
// by one word.
INSTANTIATE_TEST_SUITE_P(Lists, ClassTable,
                         ::testing::Values(ClassCase{{}, "", true}, ClassCase{{"a"}, "a", true},
                                           ClassCase{{"a"}, "  b\fa\r", true}, ClassCase{{"a"}, "A", false},
                                           ClassCase{{"a"}, "", false}, ClassCase{{"a"}, "ab", false},
                                           ClassCase{{"a", "b"}, "a\tb", true}, ClassCase{{"a", "b"}, "b  a", true},
                                           ClassCase{{"a", "b"}, "a\vb", false}, ClassCase{{"a", "b"}, "A b", false},
                                           ClassCase{{"a", "a"}, "a", true},
                                           ClassCase{{"a", "b", "c"}, "c\nb", false}));

// Names c0, c1, ..., used to build sets of distinct or repeated class words.
std::string class_name(int k) {
    std::string name = "c";
    name += std::to_string(k);
    return name;
}

// The sizes straddle 64, so the lists on both sides of that count take their own paths. Dropping
// the middle word of the shuffled order leaves exactly one required name missing.
TEST(Matcher, ClassListsBeyondTheMask) {
    for (int n : {63, 64, 65, 100}) {
        std::vector<std::string> owned;
        for (int k = 0; k < n; ++k) owned.push_back(class_name(k));
        std::vector<TapeSlice> names(owned.begin(), owned.end());
        std::vector<std::string> words = owned;
        std::shuffle(words.begin(), words.end(), std::mt19937(n));
        std::string value, without;
        for (std::size_t k = 0; k < words.size(); ++k) {
            value.append(words[k]).append(" ");
            if (k != words.size() / 2) without.append(words[k]).append(" ");
        }
        EXPECT_TRUE(match_class_list(names, value)) << n;
        EXPECT_FALSE(match_class_list(names, without)) << n;
    }
}

// Required names are drawn with repeats from 80 names, up to 71 of them, and the expected result
// is plain set inclusion of the words present.
TEST(Matcher, ClassListsAgreeWithSetInclusion) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        const int n = static_cast<int>(rng() % 72);
        std::vector<std::string> owned;
        for (int k = 0; k < n; ++k) owned.push_back(class_name(static_cast<int>(rng() % 80)));
        std::vector<TapeSlice> names(owned.begin(), owned.end());
        std::set<std::string> present;
        std::string value;
        const int words = static_cast<int>(rng() % 90);
        for (int k = 0; k < words; ++k) {
            std::string w = class_name(static_cast<int>(rng() % 80));
            present.insert(w);
            value += w;
            // Each word ends with one of five whitespace characters, so the value always has a
            // trailing separator.
            value += " \t\n\f\r"[rng() % 5];
        }
        // An empty requirement gives true, matching the empty-list row in the table.
        const bool expected =
            std::all_of(owned.begin(), owned.end(), [&](const std::string& s) { return present.count(s) > 0; });
        ASSERT_EQ(match_class_list(names, value), expected) << n << " [" << value << "]";
    }
}

// ---- An+B ----------------------------------------------------------------

struct FormulaCase {
    // The formula's a and b, and the child index to test.
    std::int32_t a;
    std::int32_t b;
    std::uint32_t index;
    bool expected;
};

class FormulaTable : public ::testing::TestWithParam<FormulaCase> {};

// The message prints the formula in An+B form with the index.
TEST_P(FormulaTable, Exact) {
    const FormulaCase& c = GetParam();
    EXPECT_EQ(matches_an_plus_b(AnPlusB{c.a, c.b}, c.index), c.expected) << c.a << "n+" << c.b << " @" << c.index;
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// The rows check arithmetic past 32 bits. With a = 2, b = kMin and index kTop - 1, index - b =
// 3·2^31 - 2 is even, so it matches. With index kTop the difference is odd, so it fails. With a =
// -1, b = kMax, index kTop lies above b, which a negative a cannot reach. With a = -2, b = 5, the
// indices are 5, 3, 1, so 4 and 7 fail.
INSTANTIATE_TEST_SUITE_P(Extremes, FormulaTable,
                         ::testing::Values(FormulaCase{0, 0, 0, false}, FormulaCase{0, -2, 1, false},
                                           FormulaCase{0, 3, 3, true}, FormulaCase{0, kMax, kMax, true},
                                           FormulaCase{0, kMin, 0, false}, FormulaCase{1, -3, 1, true},
                                           FormulaCase{1, kMin, kTop, true}, FormulaCase{kMax, kMax, kMax, true},
                                           FormulaCase{kMax, 0, kTop, false},
                                           FormulaCase{kMax, 1, kTop, true},  // 1 + 2 * (2^31 - 1) = 2^32 - 1
                                           FormulaCase{kMin, kMax, kMax, true}, FormulaCase{kMin, kMax, 1, false},
                                           FormulaCase{kMin, 0, 0, true}, FormulaCase{-1, kMax, kTop, false},
                                           FormulaCase{2, kMin, kTop, false}, FormulaCase{2, kMin, kTop - 1, true},
                                           FormulaCase{-2, 5, 3, true}, FormulaCase{-2, 5, 4, false},
                                           FormulaCase{-2, 5, 7, false}));

// The reference lists a·n + b for n from 0 to 40, which reaches every index up to 30 for these
// ranges. For example, a = 1, b = -8 reaches 30 at n = 38.
TEST(Matcher, FormulaAgreesWithEnumeration) {
    for (int a = -6; a <= 6; ++a) {
        for (int b = -8; b <= 12; ++b) {
            std::set<std::uint32_t> selected;
            for (int n = 0; n <= 40; ++n) {
                const int i = a * n + b;
                if (i >= 1 && i <= 30) selected.insert(static_cast<std::uint32_t>(i));
            }
            for (std::uint32_t i = 1; i <= 30; ++i) {
                ASSERT_EQ(matches_an_plus_b(AnPlusB{a, b}, i), selected.count(i) > 0) << a << "n+" << b << " @" << i;
            }
        }
    }
}

// ---- whole compounds ----------------------------------------------------

struct CompoundCase {
    // A selector, and whether its first compound should match the table's tag.
    const char* selector;
    bool expected;
};

// One tag, given by name and attributes, and the selectors run against it.
struct CompoundTable {
    const char* tag_name;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    std::vector<CompoundCase> cases;
};

// Each selector is compiled and matched with no positions. When the compound has no structural
// entries, the unpositioned matcher must agree.
void run_compounds(const CompoundTable& table) {
    Tag t(table.tag_name, table.attributes);
    for (const CompoundCase& c : table.cases) {
        Compiled compiled(c.selector);
        ASSERT_TRUE(compiled.result.ok()) << c.selector;
        EXPECT_EQ(match_element_predicate(compiled.predicate(), t.tag, nullptr), c.expected)
            << c.selector << " on " << table.tag_name;
        if (compiled.predicate().structural.empty()) {
            EXPECT_EQ(match_element_predicate_unpositioned(compiled.predicate(), t.tag), c.expected) << c.selector;
        }
    }
}

// The tag name "Div" matches div and DIV, so type names fold. "#MAIN" fails, so ids compare
// exactly. "[hidden=\"\"]" fails because hidden has no value, and ":not(*)" fails every tag.
TEST(Matcher, Compounds) {
    run_compounds({"Div",
                   {{"id", "main"}, {"class", "b  a"}, {"lang", "en-GB"}, {"hidden", std::nullopt}},
                   {{"*", true},
                    {"DIV", true},
                    {"div", true},
                    {"span", false},
                    {"#main", true},
                    {"#MAIN", false},
                    {"div#main.a.b", true},
                    {".a.c", false},
                    {".a.a", true},
                    {"[lang|=en]", true},
                    {"[hidden]", true},
                    {"[hidden=\"\"]", false},
                    {":not(.c)", true},
                    {":not(.a, .c)", false},
                    {":not(*)", false},
                    {":is(.x, .b)", true},
                    {":is(.x, .y)", false},
                    {":where(span, div)", true},
                    {"div:not(:is(.x))", true}}});
    // Type names are ASCII in compiled selectors; non-ASCII letters never fold.
    Tag accented("\xC3\xA9l\xC3\xA9ment", {});
    // Hand-built, since compiled type names are ASCII. The ASCII letters of "L...MENT" fold to
    // match, but the accented letter must match byte for byte.
    ElementPredicate upper = predicate(), lower = predicate();
    upper.name = "\xC3\x89L\xC3\x89MENT";
    lower.name = "\xC3\xA9L\xC3\xA9MENT";
    EXPECT_FALSE(match_element_predicate(upper, accented.tag, nullptr));
    EXPECT_TRUE(match_element_predicate(lower, accented.tag, nullptr));
    // A long custom-element name folds, and a near miss in its last byte fails.
    run_compounds({"my-very-long-custom-element",
                   {},
                   {{"MY-VERY-LONG-CUSTOM-ELEMENT", true}, {"my-very-long-custom-elemenu", false}}});
    // An id selector fails when the only id attribute has no value.
    run_compounds({"p", {{"id", std::nullopt}}, {{"#x", false}, {"[id]", true}}});
}

// An Any group with no members fails and a Not group with no members passes, in both matchers.
TEST(Matcher, EmptyGroups) {
    Tag t("p", {});
    ElementPredicate any = predicate();
    any.logical = StaticOrOwned<LogicalGroup>::make_owned({group(LogicalKind::Any, {})});
    ElementPredicate none = predicate();
    none.logical = StaticOrOwned<LogicalGroup>::make_owned({group(LogicalKind::Not, {})});
    EXPECT_FALSE(match_element_predicate(any, t.tag, nullptr));
    EXPECT_FALSE(match_element_predicate_unpositioned(any, t.tag));
    EXPECT_TRUE(match_element_predicate(none, t.tag, nullptr));
    EXPECT_TRUE(match_element_predicate_unpositioned(none, t.tag));
}

// ---- structural pseudo-classes ---------------------------------------------

SiblingPositions at(std::uint32_t child, std::uint32_t type = 0, bool root = false) {
    // is_scope is set together with is_root, so one flag drives both :root and :scope in these
    // tests.
    SiblingPositions p;
    p.child_index = child;
    p.type_index = type;
    p.is_root = root;
    p.is_scope = root;
    return p;
}

// Passes the positions by address, since match_element_predicate takes a pointer and null means no
// positions.
bool matches_at(const ElementPredicate& p, const CurrentTag& tag, const SiblingPositions& positions) {
    return match_element_predicate(p, tag, &positions);
}

// Each row lists which of children 1 to 6 it selects. 0n+0 selects none, and two nth-child entries
// must both hold.
TEST(Matcher, StructuralOnPositions) {
    Tag t("li", {});
    struct Row {
        const char* selector;
        std::vector<std::uint32_t> selected_children;  // of 1..6
    };
    for (const Row& row :
         {Row{":nth-child(2n+1)", {1, 3, 5}}, Row{":nth-child(-n+2)", {1, 2}}, Row{":nth-child(0n+0)", {}},
          Row{":first-child", {1}}, Row{":nth-child(odd):nth-child(-n+4)", {1, 3}}}) {
        Compiled c(row.selector);
        ASSERT_TRUE(c.result.ok()) << row.selector;
        for (std::uint32_t i = 1; i <= 6; ++i) {
            const SiblingPositions p = at(i);
            // A child is expected to match only when the row lists its index.
            const bool expected = std::count(row.selected_children.begin(), row.selected_children.end(), i) > 0;
            EXPECT_EQ(match_element_predicate(c.predicate(), t.tag, &p), expected) << row.selector << " @" << i;
        }
    }
    Compiled of_type("li:nth-of-type(2)"), first_of_type(":first-of-type"), root(":root"), scope(":scope");
    // nth-of-type reads type_index, not child_index: child 5 as the second of its type passes, and
    // child 2 as the first fails.
    EXPECT_TRUE(matches_at(of_type.predicate(), t.tag, at(5, 2)));
    EXPECT_FALSE(matches_at(of_type.predicate(), t.tag, at(2, 1)));
    EXPECT_TRUE(matches_at(first_of_type.predicate(), t.tag, at(3, 1)));
    // A type_index of 0 doesn't count as the first of its type.
    EXPECT_FALSE(matches_at(first_of_type.predicate(), t.tag, at(1, 0)));
    EXPECT_TRUE(matches_at(root.predicate(), t.tag, at(1, 1, true)));
    EXPECT_FALSE(matches_at(root.predicate(), t.tag, at(1, 1, false)));
    EXPECT_TRUE(matches_at(scope.predicate(), t.tag, at(1, 1, true)));
    // Without positions a positional condition never holds.
    EXPECT_FALSE(match_element_predicate(root.predicate(), t.tag, nullptr));
}

// An NthChildOf entry reads its position from positions.nth_child_of, from a pair carrying its own
// filter_index (3 here). It does not compute the position from child_index.
TEST(Matcher, NthChildOfLooksUpItsOwnFilter) {
    Tag t("i", {{"class", "x"}});
    ElementPredicate p = with_structural({nth_child_of(AnPlusB{0, 2}, {with_classes({"x"})}, 3)});
    SiblingPositions first_child = at(1);
    // Not matching S: no pair for the filter, even for a first child.
    EXPECT_FALSE(match_element_predicate(p, t.tag, &first_child));
    SiblingPositions pairs = at(1);
    // The first value names the filter and the second the position, so {2, 2} belongs to another
    // filter and is ignored.
    pairs.nth_child_of.push_back({2, 2});  // another filter at the right position
    EXPECT_FALSE(match_element_predicate(p, t.tag, &pairs));
    pairs.nth_child_of.push_back({3, 1});  // this filter, failing the formula
    EXPECT_FALSE(match_element_predicate(p, t.tag, &pairs));
    // A pair that fails the formula doesn't end the search; a later pair of the same filter can
    // still pass.
    pairs.nth_child_of.push_back({3, 2});  // a later pair of the same filter
    EXPECT_TRUE(match_element_predicate(p, t.tag, &pairs));
}

TEST(Matcher, StructuralInsideGroups) {
    // Refused by the parser but answered all the same: members get the
    // positions; without positions the whole test is false.
    Tag t("p", {});
    ElementPredicate p = predicate();
    p.logical = StaticOrOwned<LogicalGroup>::make_owned(
        {group(LogicalKind::Any, {with_structural({structural(StructuralKind::FirstChild)})})});
    // Only the first child satisfies the member's :first-child.
    const SiblingPositions first = at(1), second = at(2);
    EXPECT_TRUE(match_element_predicate(p, t.tag, &first));
    EXPECT_FALSE(match_element_predicate(p, t.tag, &second));
    EXPECT_FALSE(match_element_predicate(p, t.tag, nullptr));
    // Without positions, the combined logical and structural test is false too.
    EXPECT_FALSE(match_logical_and_structural(p, t.tag, nullptr));
    // The unpositioned group test ignores the member's positional condition.
    EXPECT_TRUE(match_logical_groups(p, t.tag));
}

}  // namespace
