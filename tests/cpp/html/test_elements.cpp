/*
 * Tests element-name classification and the open-element stack that the tokenizer keeps.
 * Classification is checked in three ways: against a table of expected rows, against a plain rule
 * applied to many altered spellings of every known name, and through the raw-text helpers built on
 * it. The stack is checked in three ways as well. Parameterised cases cover implied end tags and
 * end tags. Random shallow and deep documents are fed at once to OpenElementStack and to a naive
 * top-down walk and must agree at every step. Work counters, which must be reset before each
 * measurement, show that scope questions cost time linear in the document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "html/elements.hpp"
#include "html/open_elements.hpp"
#include "html/tokenizer.hpp"
#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"
#include "util/work_counts.hpp"

namespace tezu::html {
namespace {

namespace ef = element_flag;
namespace tk = text_kind;

// One table row: the name to look up, the flags both any-case lookups must return, and the text
// kind the for-text lookup must return.
struct ClassCase {
    const char* name;
    ElementFlags flags;  // from the any-case lookup
    TextKind kind;
};

// Lets gtest label each instantiated case by its element name.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class Classification : public ::testing::TestWithParam<ClassCase> {};

// The any-case flags lookup and the flags half of the for-text lookup must both equal the row, so
// the two lookups cannot drift apart.
TEST_P(Classification, AnyCase) {
    const ClassCase& c = GetParam();
    EXPECT_EQ(classify_element_name_any_case(c.name), c.flags) << c.name;
    const ElementClass cls = classify_element_name_for_text_any_case(c.name);
    EXPECT_EQ(cls.flags, c.flags) << c.name;
    EXPECT_EQ(cls.kind, c.kind) << c.name;
}

// Rows mix exact names with case variants ("div", "DIV", "Div" give one result) and near misses
// ("d", "di", "divx", "BLOCKQUOTEX", "h7", the empty name), all of which must classify as nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    ::testing::Values(
        ClassCase{"div", 0x2, tk::Block}, ClassCase{"DIV", 0x2, tk::Block}, ClassCase{"Div", 0x2, tk::Block},
        ClassCase{"BLOCKQUOTEX", 0, 0}, ClassCase{"h7", 0, 0}, ClassCase{"Td", 0xa00, tk::Cell},
        ClassCase{"p", 0x6, tk::Block}, ClassCase{"hr", 0x3, tk::LineBreak}, ClassCase{"br", 0x1, tk::LineBreak},
        ClassCase{"ol", 0x1002, tk::Block}, ClassCase{"UL", 0x1002, tk::Block}, ClassCase{"table", 0x2802, tk::Block},
        ClassCase{"html", 0x6000, 0}, ClassCase{"template", 0x6000, tk::Hidden},
        ClassCase{"tr", 0x500, tk::Block | tk::Row}, ClassCase{"th", 0xa00, tk::Cell}, ClassCase{"body", 0, tk::Block},
        ClassCase{"figure", 0, tk::Block}, ClassCase{"summary", 0, tk::Block}, ClassCase{"title", ef::Title, 0},
        ClassCase{"script", ef::Script, tk::Hidden}, ClassCase{"style", ef::Style, tk::Hidden},
        ClassCase{"textarea", ef::Textarea, tk::Preformatted}, ClassCase{"pre", 0x2, tk::Block | tk::Preformatted},
        ClassCase{"blockquote", 0x2, tk::Block}, ClassCase{"FIGCAPTION", 0, tk::Block},
        ClassCase{"optgroup", ef::Optgroup, 0}, ClassCase{"colgroup", ef::TablePart, tk::Block},
        ClassCase{"caption", ef::TablePart, tk::Block}, ClassCase{"marquee", ef::ScopeBoundary, 0},
        ClassCase{"wbr", ef::Void, 0}, ClassCase{"", 0, 0}, ClassCase{"d", 0, 0}, ClassCase{"divx", 0, 0},
        ClassCase{"di", 0, 0}, ClassCase{"xyz", 0, 0}, ClassCase{"h1", 0x2, tk::Block}, ClassCase{"H6", 0x2, tk::Block},
        ClassCase{"li", ef::Li, tk::Block}, ClassCase{"dd", ef::DdDt, tk::Block}, ClassCase{"button", ef::Button, 0},
        ClassCase{"search", 0, tk::Block}));

// The exact lookups match bytes as written: "DIV" and "Body" get nothing here, although the
// any-case table gives "body" a Block kind.
TEST(Classification, ExactLookupIsCaseSensitive) {
    EXPECT_EQ(classify_element_name("DIV"), 0u);
    EXPECT_EQ(classify_element_name("div"), 0x2u);
    EXPECT_EQ(classify_element_name_for_text("Body"), ElementClass{});
    // A name with a NUL byte is not a shorter name.
    EXPECT_EQ(classify_element_name(std::string_view("p\0", 2)), 0u);
}

// Names absent from the parameter table, so the plain flags lookup and the for-text lookup are
// compared only with each other.
TEST(Classification, BothLookupsAgreeOnFlags) {
    for (const char* n : {"a", "abbr", "img", "input", "section", "nav", "thead", "tbody", "tfoot", "legend", "details",
                          "dialog", "hgroup", "menu", "main", "form", "footer", "header", "fieldset"}) {
        EXPECT_EQ(classify_element_name(n), classify_element_name_for_text(n).flags) << n;
    }
}

// The any-case look-ups against the plain rule: a name outside the table
// classifies as nothing, and one within it by the name as written or else
// by its lowercased copy. Each table name is tried in every spelling of its
// first letters' case, one byte changed at each place (case bit flipped, a
// digit turned into a control byte, a NUL, a neighbour byte), cut short by a
// byte and grown by one.
TEST(Classification, AnyCaseLookupsFollowThePlainRule) {
    // Every name the lookups know; membership in it is the whole expected rule.
    const std::vector<std::string> table = {
        "p",       "br",       "hr",       "dl",       "h1",       "h2",       "h3",         "h4",        "h5",
        "h6",      "ol",       "ul",       "li",       "dd",       "dt",       "tr",         "td",        "th",
        "div",     "nav",      "pre",      "col",      "img",      "wbr",      "area",       "base",      "link",
        "meta",    "form",     "main",     "html",     "body",     "menu",     "embed",      "input",     "param",
        "track",   "aside",    "table",    "tbody",    "tfoot",    "thead",    "style",      "title",     "source",
        "footer",  "header",   "button",   "option",   "applet",   "object",   "script",     "dialog",    "figure",
        "hgroup",  "legend",   "search",   "address",  "article",  "section",  "caption",    "marquee",   "details",
        "summary", "fieldset", "optgroup", "colgroup", "template", "textarea", "blockquote", "figcaption"};
    // Any dropped or added name changes the count, so the table cannot shrink or grow without this
    // failing.
    ASSERT_EQ(table.size(), 71u);
    // Exact, case-sensitive membership.
    const auto in_table = [&](const std::string& n) { return std::find(table.begin(), table.end(), n) != table.end(); };
    // Folds each byte with util::ascii_fold to give the lowercased copy that the plain rule tries
    // second.
    const auto lower = [](std::string n) {
        for (char& c : n) c = static_cast<char>(util::ascii_fold(static_cast<unsigned char>(c)));
        return n;
    };
    // Every probe spelling, duplicates included; each one gets its own expectation, so repeats
    // cost time but change nothing.
    std::vector<std::string> names;
    for (const std::string& t : table) {
        // Bits 0 to 3 of mask uppercase the first four letters, e.g. "div" with mask 5 gives
        // "DiV". Digits and positions past the name's end are left alone, so "h1" with mask 3
        // gives "H1".
        for (unsigned mask = 0; mask < 16; ++mask) {
            std::string n = t;
            for (std::size_t i = 0; i < n.size() && i < 4; ++i)
                if ((mask >> i) & 1 && n[i] >= 'a' && n[i] <= 'z') n[i] = static_cast<char>(n[i] - 0x20);
            names.push_back(n);
        }
        // Four single-byte changes at each place: XOR 0x20, minus 0x20, plus one and minus one. On
        // a digit, '1' (0x31) becomes the control byte 0x11.
        for (std::size_t i = 0; i < t.size(); ++i) {
            for (int delta : {0x20, -0x20, 1, -1}) {
                std::string n = t;
                n[i] = static_cast<char>(delta == 0x20 ? n[i] ^ 0x20 : n[i] + delta);
                names.push_back(n);
            }
            // A NUL in place keeps the length, so "div" becomes "d\0v" and must not match "d" or
            // "div".
            std::string n = t;
            n[i] = '\0';
            names.push_back(n);
        }
        // One byte short, which tests that a prefix of a table name is not taken for it.
        names.push_back(t.substr(0, t.size() - 1));
        names.push_back(t + "a");
        // Built with std::string(1, '\0') because a "\0" literal would append nothing.
        names.push_back(t + std::string(1, '\0'));
    }
    // Expected class: the name as written if it is in the table, else its lowercased copy if that
    // is, else the empty ElementClass; so "DiV" wants div's class and "d\0v" wants nothing.
    for (const std::string& n : names) {
        ElementClass want{};
        if (in_table(n))
            want = classify_element_name_for_text(n);
        else if (in_table(lower(n)))
            want = classify_element_name_for_text(lower(n));
        EXPECT_EQ(classify_element_name_for_text_any_case(n), want) << n;
        EXPECT_EQ(classify_element_name_any_case(n), want.flags) << n;
        // Inside a buffer, whatever follows the name and however much of it
        // can be read.
        for (const char* after : {"aaaaaaaa", "AAAAAAAA", "\x20\x20\x20\x20\x20\x20\x20\x20"}) {
            const std::string buffer = n + after;
            const std::string_view name(buffer.data(), n.size());
            // readable runs from exactly the name's length to the buffer's end; the answer must
            // not depend on how many bytes after the name may be read.
            for (std::size_t readable = n.size(); readable <= buffer.size(); ++readable) {
                EXPECT_EQ(classify_element_name_for_text_any_case(name, readable), want) << n << " " << readable;
                EXPECT_EQ(classify_element_name_any_case(name, readable), want.flags) << n << " " << readable;
            }
        }
        // The exact look-ups know the table's names as written and nothing else.
        EXPECT_EQ(classify_element_name_for_text(n) != ElementClass{}, in_table(n)) << n;
    }
}

// Each raw-text flag maps to its closing-tag prefix; a flag without raw text, such as ClosesP,
// gives the empty pattern.
TEST(Classification, RawTextPatterns) {
    EXPECT_EQ(raw_text_end_pattern(ef::Script), "</script");
    EXPECT_EQ(raw_text_end_pattern(ef::Style), "</style");
    EXPECT_EQ(raw_text_end_pattern(ef::Textarea), "</textarea");
    EXPECT_EQ(raw_text_end_pattern(ef::Title), "</title");
    EXPECT_EQ(raw_text_end_pattern(ef::ClosesP), "");
}

// The names the structural index ends a batch at are those the
// classification reads as raw text, in any case.
TEST(Classification, RawTextNamesFollowTheClassification) {
    // Includes prefixes ("scrip", "titl"), extensions ("scripts") and other names that are not in
    // the table, so names_raw_text_element must follow the RawText flag and not a looser match.
    for (const char* name : {"script", "SCRIPT", "Style", "textarea", "TITLE", "scripts", "scrip", "styl", "text",
                             "textareas", "titl", "div", "p", "svg", "noscript", "xmp", "iframe", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(names_raw_text_element(name), (classify_element_name_any_case(name) & ef::RawText) != 0);
    }
}

// ---- open-element rules ----

std::string names_of(const OpenElementList& list) {
    // Joins entry names with single spaces in list order, the form RuleCase::moved uses.
    std::string out;
    for (const OpenElement& e : list) {
        if (!out.empty()) out += ' ';
        out += e.name;
    }
    return out;
}

// One rule case: a space-separated stack with the bottom first, the tag applied, and the expected
// closed names, top first.
struct RuleCase {
    const char* stack;  // bottom first
    const char* tag;
    const char* moved;  // names moved, in list order
};

// Literal views into the test's string constants stay valid for the run.
OpenElementStack literal_stack(const char* names) {
    // Splits on single spaces; an empty string gives an empty stack. Each view points into the
    // literal, which lives for the whole run.
    OpenElementStack s;
    std::string_view all(names);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find(' ', pos);
        if (end == std::string_view::npos) end = all.size();
        std::string_view n = all.substr(pos, end - pos);
        OpenElement e;
        e.name = n;
        // Flags come from the any-case lookup, so "P" on a stack acts as a p.
        e.flags = classify_element_name_any_case(n);
        s.push(e);
        pos = end + 1;
    }
    return s;
}

void PrintTo(const RuleCase& c, std::ostream* os) { *os << "[" << c.stack << "] " << c.tag; }

class ImpliedEndTags : public ::testing::TestWithParam<RuleCase> {};

// After the rule runs, the entries kept plus the entries moved must equal the number of names
// given, so nothing is lost or duplicated. The empty stack is special-cased because counting
// spaces would give one name.
TEST_P(ImpliedEndTags, Moves) {
    const RuleCase& c = GetParam();
    OpenElementStack s = literal_stack(c.stack);
    OpenElementList pending;
    pending.push_back(OpenElement{});  // emptied first
    apply_implied_end_tags(s, classify_element_name_any_case(c.tag), pending);
    // Moved entries come out top first: "html body p b" with a p start tag moves "b p".
    EXPECT_EQ(names_of(pending), c.moved) << c.stack << " + <" << c.tag << ">";
    EXPECT_EQ(s.size() + pending.size(),
              std::string_view(c.stack).empty() ? 0 : 1 + std::count(c.stack, c.stack + std::strlen(c.stack), ' '));
}

// Among the rows, "p table td" plus div and "p html" plus p move nothing because something above
// the p stops the search, while "P" plus div moves "P" through its any-case flags.
INSTANTIATE_TEST_SUITE_P(
    Table, ImpliedEndTags,
    ::testing::Values(RuleCase{"html body p b", "p", "b p"}, RuleCase{"p table td", "div", ""},
                      RuleCase{"p span", "div", "span p"}, RuleCase{"p", "hr", "p"}, RuleCase{"p", "table", "p"},
                      RuleCase{"p", "span", ""}, RuleCase{"li ul", "li", ""}, RuleCase{"ul li span", "li", "span li"},
                      RuleCase{"dl dd", "dt", "dd"}, RuleCase{"dl dt b", "dd", "b dt"}, RuleCase{"p", "li", ""},
                      RuleCase{"li p", "li", "p li"}, RuleCase{"select optgroup option", "option", "option"},
                      RuleCase{"select optgroup option", "optgroup", "option optgroup"},
                      RuleCase{"select option optgroup", "option", "optgroup option"},
                      RuleCase{"select option b", "option", ""}, RuleCase{"option", "optgroup", "option"},
                      RuleCase{"table tbody tr td", "tr", "td tr"}, RuleCase{"table tr td div", "td", "div td"},
                      RuleCase{"td table tr", "td", ""}, RuleCase{"tr template td", "tr", ""},
                      RuleCase{"button span", "button", "span button"}, RuleCase{"button td", "button", ""},
                      RuleCase{"p button", "p", "button p"}, RuleCase{"html p", "p", "p"}, RuleCase{"p html", "p", ""},
                      RuleCase{"P", "div", "P"}, RuleCase{"p object span", "div", ""}, RuleCase{"p applet", "p", ""},
                      RuleCase{"", "p", ""}, RuleCase{"li ol li", "li", "li"}, RuleCase{"li div", "li", "div li"},
                      RuleCase{"tr td", "td", "td"}, RuleCase{"table tr th", "td", "th"},
                      RuleCase{"table td", "tr", ""}));

class EndTags : public ::testing::TestWithParam<RuleCase> {};

// pop_for_end_tag receives the tag name as written and matches it without regard to case, so
// "SPAN" closes "span" and "XYZ" closes "xyz" with everything above it.
TEST_P(EndTags, Closes) {
    const RuleCase& c = GetParam();
    OpenElementStack s = literal_stack(c.stack);
    OpenElementList closed;
    closed.push_back(OpenElement{});
    pop_for_end_tag(s, c.tag, closed);
    EXPECT_EQ(names_of(closed), c.moved) << c.stack << " + </" << c.tag << ">";
}

// Custom names close like any other in default scope, as long as no boundary such as td or html
// sits between them and the top.
INSTANTIATE_TEST_SUITE_P(
    Table, EndTags,
    ::testing::Values(RuleCase{"span", "SPAN", "span"}, RuleCase{"div span b", "span", "b span"},
                      RuleCase{"div table td b", "div", ""}, RuleCase{"table tr td", "table", ""},
                      RuleCase{"li ul b", "li", ""}, RuleCase{"table tr td div", "td", "div td"},
                      RuleCase{"select option b", "option", ""},
                      RuleCase{"select option optgroup", "option", "optgroup option"},
                      RuleCase{"xyz b i", "XYZ", "i b xyz"}, RuleCase{"xyz td b", "xyz", ""},
                      RuleCase{"xyz html b", "xyz", ""}, RuleCase{"b", "i", ""}, RuleCase{"", "b", ""},
                      RuleCase{"button div button span", "button", "span button"},
                      RuleCase{"button table span", "button", ""}, RuleCase{"table tbody tr td", "tr", "td tr"},
                      RuleCase{"tr table td", "tr", ""}, RuleCase{"dl dd b", "dd", "b dd"}, RuleCase{"p b", "p", "b p"},
                      RuleCase{"div b", "div", "b div"}, RuleCase{"td b", "td", "b td"},
                      RuleCase{"a-very-long-custom-element-name b", "A-VERY-LONG-CUSTOM-ELEMENT-NAME",
                               "b a-very-long-custom-element-name"}));

// The rules exactly as a plain reading gives them: every walk goes down from
// the top, no counts, no name filter.
namespace naive {

// Walks down from the top and returns how many entries to pop to take the nearest target, e.g. 2
// for target P on "p span". It returns 0 when a stop flag or, in select mode, an entry that is
// neither option nor optgroup comes first. The target test runs before the stop test, so a target
// that is also a boundary is still found.
std::size_t nearest(const std::vector<OpenElement>& s, ElementFlags target, ElementFlags stop, bool select) {
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i].flags & target) return s.size() - i;
        if (s[i].flags & stop) return 0;
        if (select && !(s[i].flags & (ef::Option | ef::Optgroup))) return 0;
    }
    return 0;
}

// Pops n entries top first into out; n comes from nearest, so it never exceeds the stack size.
void move(std::vector<OpenElement>& s, std::size_t n, std::vector<OpenElement>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(s.back());
        s.pop_back();
    }
}

// Applies the p rule first and then at most one of the specific rules, in this order of
// precedence. Optgroup first closes an open option and then an optgroup, so "select optgroup
// option" plus optgroup moves "option optgroup".
void implied(std::vector<OpenElement>& s, ElementFlags f, std::vector<OpenElement>& out) {
    out.clear();
    const ElementFlags scope = ef::HardBoundary | ef::ScopeBoundary;
    if (f & ef::ClosesP) move(s, nearest(s, ef::P, scope, false), out);
    if (f & ef::Button)
        move(s, nearest(s, ef::Button, scope, false), out);
    else if (f & ef::Li)
        move(s, nearest(s, ef::Li, scope | ef::ListBoundary, false), out);
    else if (f & ef::DdDt)
        move(s, nearest(s, ef::DdDt, scope | ef::ListBoundary, false), out);
    else if (f & ef::Option)
        move(s, nearest(s, ef::Option, ef::HardBoundary, true), out);
    else if (f & ef::Optgroup) {
        move(s, nearest(s, ef::Option, ef::HardBoundary, true), out);
        move(s, nearest(s, ef::Optgroup, ef::HardBoundary, true), out);
    } else if (f & ef::Tr)
        move(s, nearest(s, ef::Tr, ef::HardBoundary | ef::TableBoundary, false), out);
    else if (f & ef::TdTh)
        move(s, nearest(s, ef::TdTh, ef::HardBoundary | ef::TableBoundary, false), out);
}

// The tag's own flags choose the stop set, and the walk then closes the nearest entry of the same
// name, ignoring case, with everything above it. The name test comes before the stop test, so "td
// b" plus </td> closes both even though td would stop other searches.
void end_tag(std::vector<OpenElement>& s, std::string_view name, std::vector<OpenElement>& out) {
    out.clear();
    if (s.empty()) return;
    const ElementFlags f = classify_element_name_any_case(name);
    ElementFlags stop = ef::HardBoundary;
    bool select = false;
    if (f & (ef::Li | ef::DdDt))
        stop |= ef::ScopeBoundary | ef::ListBoundary;
    else if (f & ef::Button)
        stop |= ef::ScopeBoundary | ef::Button;
    else if (f & (ef::Tr | ef::TdTh | ef::TablePart))
        stop |= ef::TableBoundary;
    else if (f & (ef::Option | ef::Optgroup))
        select = true;
    else
        stop |= ef::ScopeBoundary;
    for (std::size_t i = s.size(); i-- > 0;) {
        if (util::eq_ignore_ascii_case(s[i].name, name)) return move(s, s.size() - i, out);
        if (s[i].flags & stop) return;
        if (select && !(s[i].flags & (ef::Option | ef::Optgroup))) return;
    }
}

}  // namespace naive

// The stack and the plain walks fed the same tags, with what the last tag
// closed on each side.
struct StackAndModel {
    // Default construction leaves the fast stack's name table on its default key.
    StackAndModel() = default;
    // The key goes to the fast stack only; the deep test runs the same documents under several
    // keys and expects identical answers.
    explicit StackAndModel(const util::HashKey& key) : fast(key) {}

    // The stack under test; slow is the plain vector the naive walks act on, and the two outs hold
    // what the last tag closed on each side.
    OpenElementStack fast;
    std::vector<OpenElement> slow;
    OpenElementList fast_out;
    std::vector<OpenElement> slow_out;
    std::uint64_t pushes = 0;

    // Feeds one end tag to both sides; each side clears its own out before filling it.
    void end_tag(std::string_view name) {
        pop_for_end_tag(fast, name, fast_out);
        naive::end_tag(slow, name, slow_out);
    }

    // Mirrors the parse loop: implied end tags run only for flags with ImpliesEndTags. Otherwise
    // both outs are cleared so agree compares empty lists and not what the previous step closed.
    void start_tag(std::string_view name) {
        const ElementFlags f = classify_element_name_any_case(name);
        if (f & ef::ImpliesEndTags) {
            apply_implied_end_tags(fast, f, fast_out);
            naive::implied(slow, f, slow_out);
        } else {
            fast_out.clear();
            slow_out.clear();
        }
        OpenElement e;
        e.name = name;
        e.flags = f;
        // Distinct per push, so a slot handed back stale or swapped shows.
        e.first_saved_hit = ++pushes;
        // A value different from first_saved_hit, so an entry whose two fields are swapped or
        // copied from another push fails same_entry.
        e.saved_hit_count = static_cast<std::uint32_t>(pushes * 7);
        fast.push(e);
        slow.push_back(e);
    }

    // Names are compared by pointer and length, not content. Together with the per-push hit fields
    // this tells apart two pushes of the same spelling.
    static bool same_entry(const OpenElement& a, const OpenElement& b) {
        return a.name.data() == b.name.data() && a.name.size() == b.name.size() && a.flags == b.flags &&
               a.first_saved_hit == b.first_saved_hit && a.saved_hit_count == b.saved_hit_count;
    }

    // Both closed the same entries, whole, and hold as many under the same top.
    ::testing::AssertionResult agree() const {
        // Only the top is compared beyond the sizes; deeper entries are checked when later tags
        // close them.
        if (fast_out.size() != slow_out.size())
            return ::testing::AssertionFailure() << "closed " << fast_out.size() << " against " << slow_out.size();
        for (std::size_t i = 0; i < fast_out.size(); ++i)
            if (!same_entry(fast_out[i], slow_out[i]))
                return ::testing::AssertionFailure() << "closed element " << i << " differs";
        if (fast.size() != slow.size())
            return ::testing::AssertionFailure() << "holds " << fast.size() << " against " << slow.size();
        if (!fast.empty() && !same_entry(fast.top(), slow.back()))
            return ::testing::AssertionFailure() << "top entry differs";
        return ::testing::AssertionSuccess();
    }
};

// 300 documents of 200 steps, about one step in three an end tag, over a small name set that
// includes case variants and a custom name.
TEST(OpenElementRules, AgreeWithPlainWalksOnRandomDocuments) {
    static const char* const kNames[] = {"p",  "div",   "span",   "li",       "ul",       "ol",       "dd",
                                         "dt", "dl",    "option", "optgroup", "select",   "tr",       "td",
                                         "th", "table", "tbody",  "button",   "html",     "template", "object",
                                         "b",  "P",     "TD",     "Li",       "custom-el"};
    constexpr std::size_t kCount = sizeof(kNames) / sizeof(kNames[0]);
    std::mt19937 rng(12345);
    for (int doc = 0; doc < 300; ++doc) {
        StackAndModel both;
        for (int step = 0; step < 200; ++step) {
            const std::string_view name = kNames[rng() % kCount];
            const bool end = rng() % 3 == 0;
            if (end)
                both.end_tag(name);
            else
                both.start_tag(name);
            ASSERT_TRUE(both.agree()) << doc << "/" << step;
            // The per-flag open counts the fast stack keeps must equal a plain count over the
            // model after every step.
            for (ElementFlags t : {ef::P, ef::Li, ef::TdTh, ef::Option}) {
                std::uint32_t n = 0;
                for (const OpenElement& e : both.slow) n += (e.flags & t) ? 1 : 0;
                ASSERT_EQ(both.fast.open_count(t), n);
            }
        }
    }
}

// Deep stacks (thousands of levels), boundaries, stray end tags and many
// distinct names, with the name table forgetting closed names on the way: every step agrees with the
// plain walks, and so does every answer about which names are open. The same
// documents under other hash keys: where names sit changes no answer.
TEST(OpenElementRules, AgreeWithPlainWalksOnDeepWideDocuments) {
    // Rule names with case variants; "git" sits beside "div" and "DIV" because those names met in
    // a hashed open-name filter, as the ScopeWork shapes note.
    static const char* const kRuleNames[] = {"p",        "div",    "li", "ul", "dd",    "dt",     "option", "optgroup",
                                             "select",   "tr",     "td", "th", "table", "tbody",  "button", "html",
                                             "template", "object", "P",  "TD", "Li",    "OPTION", "git",    "DIV"};
    constexpr std::size_t kRuleCount = sizeof(kRuleNames) / sizeof(kRuleNames[0]);
    // Distinct names in two spellings each; views stay valid for the test.
    std::vector<std::string> spelled;
    // 1200 distinct names in pairs such as "n5x" and "N5X" that are equal when case is ignored, so
    // an end tag in one spelling closes the other.
    for (int i = 0; i < 600; ++i) {
        spelled.push_back("n" + std::to_string(i) + "x");
        spelled.push_back("N" + std::to_string(i) + "X");
    }
    // Three hash keys; the generator is reseeded for each, so every key sees the same documents.
    for (const util::HashKey& key :
         {util::process_hash_key(), util::HashKey{0, 0}, util::HashKey{~0ull, 0x9e3779b9ull}}) {
        std::mt19937 rng(777);
        for (int doc = 0; doc < 8; ++doc) {
            StackAndModel both(key);
            // Phases lean towards opening (deep), closing, or stray end tags.
            int lean = 0;
            for (int step = 0; step < 8000; ++step) {
                // Every 400 steps a new lean is drawn. End-tag odds are 1 in 10 for lean 0 (deep
                // opening), 7 in 10 for lean 1 (closing) and 5 in 10 for lean 2.
                if (step % 400 == 0) lean = static_cast<int>(rng() % 3);
                const bool distinct = rng() % 2 == 0;
                const std::string_view name = distinct ? std::string_view(spelled[rng() % spelled.size()])
                                                       : std::string_view(kRuleNames[rng() % kRuleCount]);
                const unsigned roll = rng() % 10;
                const bool end = lean == 0 ? roll < 1 : lean == 1 ? roll < 7 : roll < 5;
                // In the closing lean, half the end tags name an entry that is actually open,
                // chosen uniformly, so targets often sit far below the top.
                if (end && lean == 1 && !both.slow.empty() && rng() % 2) {
                    // An end tag for something open, often deep below the top.
                    both.end_tag(both.slow[rng() % both.slow.size()].name);
                } else if (end) {
                    both.end_tag(name);
                } else {
                    both.start_tag(name);
                }
                ASSERT_TRUE(both.agree()) << doc << "/" << step;
                // holds_name must equal a case-insensitive search of the model for a probe that
                // may or may not be open.
                const std::string_view probe = rng() % 2 ? std::string_view(spelled[rng() % spelled.size()])
                                                         : std::string_view(kRuleNames[rng() % kRuleCount]);
                bool open = false;
                for (const OpenElement& e : both.slow) open |= util::eq_ignore_ascii_case(e.name, probe);
                ASSERT_EQ(both.fast.holds_name(probe), open) << doc << "/" << step << " " << probe;
            }
        }
    }
}

// Feeds start and end tags written as "<a></b>..." to the stack as the parse
// loop does (implied end tags before a push, the nesting limit, the end-tag
// search) and answers the work of the searches, linking names included.
static_assert(util::counts_work, "the cost tests need a build that counts work");

// Scope comparisons, name slots probed and name links since the last reset.
std::uint64_t stack_work() {
    // Sum of scope comparisons, name slots probed and name links counted since the last reset.
    const util::WorkCounts w = util::read_work_counts();
    return w[util::Work::scope_walk] + w[util::Work::name_probe] + w[util::Work::name_link];
}

// Expects a well-formed string of "<name>" and "</name>" tags: each tag starts at pos, and a '/'
// right after '<' marks an end tag. Counters are reset first so only this document is measured.
std::uint64_t scope_work(const std::string& tags) {
    util::reset_work_counts();
    OpenElementStack s;
    OpenElementList out;
    for (std::size_t pos = 0; pos < tags.size();) {
        const std::size_t close = tags.find('>', pos);
        const bool end = tags[pos + 1] == '/';
        const std::string_view name = std::string_view(tags).substr(pos + (end ? 2 : 1), close - pos - (end ? 2 : 1));
        pos = close + 1;
        if (end) {
            pop_for_end_tag(s, name, out);
            continue;
        }
        const ElementFlags f = classify_element_name_any_case(name);
        if (f & ef::ImpliesEndTags) apply_implied_end_tags(s, f, out);
        // Pushes stop at 65534 entries, the same nesting limit the parse loop keeps, while implied
        // end tags and end-tag searches still run.
        if (s.size() < 65534) s.push(OpenElement{name, 0, f, 0});
    }
    return stack_work();
}

// Concatenates n copies of unit, reserving the final size first.
std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// A named document shape; make builds it at a size n.
struct ScopeShape {
    const char* what;
    std::string (*make)(std::size_t n);
};

class ScopeWork : public ::testing::TestWithParam<ScopeShape> {};

// Doubling the document at most doubles the work of the scope questions.
TEST_P(ScopeWork, GrowsLinearly) {
    const ScopeShape& shape = GetParam();
    const std::uint64_t small = scope_work(shape.make(20000));
    const std::uint64_t large = scope_work(shape.make(40000));
    EXPECT_LE(large, 2 * small + 64) << shape.what << ": " << small << " then " << large;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ScopeWork,
    ::testing::Values(
        // Each </b> finds its b below a cell boundary and closes nothing.
        ScopeShape{"stray end tags below a boundary",
                   [](std::size_t n) { return "<b><td>" + repeated("<div>", n) + repeated("</b>", 2 * n); }},
        // "git" and "div" shared a slot of a hashed open-name filter.
        ScopeShape{"stray end tags sharing a hash slot with open names",
                   [](std::size_t n) { return repeated("<div>", n) + repeated("</git>", 2 * n); }},
        // Each div start tag finds the open p below a cell boundary.
        ScopeShape{"implied end tags below a boundary",
                   [](std::size_t n) { return "<p><td>" + repeated("<div>", n) + repeated("<div></div>", n); }},
        ScopeShape{"list items below a list boundary",
                   [](std::size_t n) { return "<li><ul>" + repeated("<span>", n) + repeated("<li></li>", n); }},
        ScopeShape{"distinct names opened and closed over a deep stack",
                   [](std::size_t n) {
                       // n divs, then 2n start tags with distinct names, each followed by an end
                       // tag of another unopened name. The e-names stay open, so both the stack
                       // and the name table keep growing.
                       std::string out = repeated("<div>", n);
                       for (std::size_t i = 0; i < 2 * n; ++i)
                           out += "<e" + std::to_string(i) + "></x" + std::to_string(i) + ">";
                       return out;
                   }}),
    [](const ::testing::TestParamInfo<ScopeShape>& info) { return "Shape" + std::to_string(info.index); });

TEST(OpenElementRules, DeepNestingIsLinear) {
    // 65,534 nested divs: each div start tag looks for an open p, and an
    // end tag of a name that is not open looks for it. Neither may walk.
    constexpr std::size_t kDepth = 65534;
    // Resets the counters so the checks below see only this test's work.
    util::reset_work_counts();
    OpenElementStack s;
    OpenElementList out;
    // Exact lookup; the name is already lowercase.
    const ElementFlags div = classify_element_name("div");
    for (std::size_t i = 0; i < kDepth; ++i) {
        apply_implied_end_tags(s, div, out);
        ASSERT_TRUE(out.empty());
        s.push(OpenElement{"div", 0, div, 0});
        pop_for_end_tag(s, "span", out);
        ASSERT_TRUE(out.empty());
    }
    // None of these start tags has its target open, so each rule must answer from counts and move
    // nothing.
    for (const char* t : {"li", "dd", "option", "optgroup", "tr", "td", "button"}) {
        apply_implied_end_tags(s, classify_element_name(t), out);
        ASSERT_TRUE(out.empty());
    }
    EXPECT_EQ(util::read_work_counts()[util::Work::scope_walk], 0u);
    // The name table holds only div: at most one slot more per span lookup.
    EXPECT_LE(util::read_work_counts()[util::Work::name_probe], kDepth);
    EXPECT_EQ(s.size(), kDepth);
    pop_for_end_tag(s, "DIV", out);  // the top one, without a walk
    // The matching div is the top, so exactly one entry closes.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(util::read_work_counts()[util::Work::scope_walk], 0u);
}

TEST(OpenElementRules, OpenTargetStillFound) {
    // A target below other entries is found without walking to it: one
    // comparison per boundary bit of the scope.
    util::reset_work_counts();
    // The p sits under three divs, yet the expected count below is two scope comparisons, not a
    // walk to its depth.
    OpenElementStack s = literal_stack("p div div div");
    OpenElementList out;
    apply_implied_end_tags(s, classify_element_name("div"), out);
    EXPECT_EQ(names_of(out), "div div div p");
    // Closing the p drops its per-flag count back to zero.
    EXPECT_EQ(s.open_count(ef::P), 0u);
    EXPECT_EQ(util::read_work_counts()[util::Work::scope_walk], 2u);
}

// List items and dd/dt share the ListItem scope, tbody and th share Table, optgroup gets Select,
// and table itself and empty flags fall back to Default.
TEST(OpenElementRules, EndTagScopes) {
    EXPECT_EQ(end_tag_scope(classify_element_name("li")), EndTagScope::ListItem);
    EXPECT_EQ(end_tag_scope(classify_element_name("dt")), EndTagScope::ListItem);
    EXPECT_EQ(end_tag_scope(classify_element_name("button")), EndTagScope::Button);
    EXPECT_EQ(end_tag_scope(classify_element_name("tbody")), EndTagScope::Table);
    EXPECT_EQ(end_tag_scope(classify_element_name("th")), EndTagScope::Table);
    EXPECT_EQ(end_tag_scope(classify_element_name("optgroup")), EndTagScope::Select);
    EXPECT_EQ(end_tag_scope(classify_element_name("table")), EndTagScope::Default);
    EXPECT_EQ(end_tag_scope(0), EndTagScope::Default);
}

// count_saved_hit needs an open element, raises only the top's count (from 0 to 2 here while the
// bottom stays 0), and refuses to go past 0xFFFFFFFF instead of wrapping.
TEST(OpenElementRules, SavedHitCount) {
    OpenElementStack s;
    try {
        count_saved_hit(s);
        FAIL() << "expected an internal error";
    } catch (const util::InternalError& e) {
        EXPECT_STREQ(e.what(), "saved query hit requires an open element");
    }
    s.push(OpenElement{"a", 0, 0, 0});
    s.push(OpenElement{"b", 3, 0, 0});
    count_saved_hit(s);
    count_saved_hit(s);
    EXPECT_EQ(s.top().saved_hit_count, 2u);
    EXPECT_EQ(s[0].saved_hit_count, 0u);
    s.pop();
    s.push(OpenElement{"c", 0, 0, 0xFFFFFFFFu});
    try {
        count_saved_hit(s);
        FAIL() << "expected an internal error";
    } catch (const util::InternalError& e) {
        EXPECT_STREQ(e.what(), "too many saved query hits for one element");
    }
}

// clear must reset the per-flag counts and the name table as well as the entries; a push
// afterwards is found again in any case.
TEST(OpenElementRules, ClearResetsCounts) {
    OpenElementStack s = literal_stack("p li td");
    s.clear();
    EXPECT_EQ(s.open_count(ef::P), 0u);
    EXPECT_FALSE(s.holds_name("p"));
    s.push(OpenElement{"Td", 0, classify_element_name_any_case("Td"), 0});
    EXPECT_TRUE(s.holds_name("TD"));
    EXPECT_EQ(s.open_count(ef::TdTh), 1u);
}

}  // namespace
}  // namespace tezu::html
