// The debug text of the query model: the exact text of built queries, every
// variant and wrapper form, the string escapes, and a sink that refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/compiler/builder.hpp"
#include "query/compiler/debug_text.hpp"
#include "test_compiler_support.hpp"

using namespace tezu::query;
using namespace tezu::query::testing;

namespace {

// The Save fields run inner_html, raw_text, text, attributes, as the printed Save shows, so
// kAttributes saves the attributes only.
constexpr Save kAttributes{false, false, false, true};
constexpr Save kAll{true, true, true, true};

// A failed build is reported as a test failure, and an empty Query is returned so the caller's
// checks still run and fail against it.
Query built(const QueryBuilder& b) {
    BuildQueryResult r = build_query(b);
    if (!r.ok()) ADD_FAILURE() << r.error;
    return r.ok() ? std::move(*r.query) : Query{};
}

// Builds a one-part query from the selector text, saving attributes and keeping every match unless
// told otherwise.
Query built(std::string_view selector, Save save = kAttributes, SectionKind kind = SectionKind::All) {
    return built(start_query(selector, save, kind));
}

// The full one-line debug text for "div > p.x". The parsed class list prints as Owned while the
// untouched empty lists stay Static. The section's range TransitionId(0)..TransitionId(2) is
// half-open over the two transitions, and the single alternative covers the same range. The name
// hashes are the same values the metadata tests pin.
const char* const kDivPxQuery =
    "Query { states: [Transition { guard: Descendant, predicate: ElementPredicate { name: Some(\"div\"), id: None, "
    "classes: Static([]), attributes: Static([]), logical: Owned([]), structural: Owned([]) }, metadata: "
    "PredicateMetadata { name: Some(\"div\"), name_hash: 14602985670603331720, needs_id: false, needs_class: false, "
    "local_name_only: true, attribute_names: Owned([]) } }, "
    "Transition { guard: Child, predicate: ElementPredicate { name: Some(\"p\"), id: None, classes: Owned([\"x\"]), "
    "attributes: Static([]), logical: Owned([]), structural: Owned([]) }, metadata: PredicateMetadata { name: "
    "Some(\"p\"), name_hash: 12638205892253321583, needs_id: false, needs_class: true, local_name_only: false, "
    "attribute_names: Owned([]) } }], "
    "queries: [QuerySection { source: \"div > p.x\", range: TransitionId(0)..TransitionId(2), parent: None, "
    "next_sibling: None, save: Save { inner_html: false, raw_text: false, text: false, attributes: true }, kind: All, "
    "has_selector_alternatives: false }], "
    "exit_at_section_end: None, alternatives: [[TransitionId(0)..TransitionId(2)]] }";

// py_query_repr wraps the same debug text and adds the tape, printed as a list of decimal byte
// values in the form debug_bytes uses.
TEST(DebugText, WorkedExample) {
    const Query q = built("div > p.x");
    EXPECT_EQ(debug_text(q), kDivPxQuery);
    EXPECT_EQ(py_query_repr(q),
              std::string("PyQuery(tape=[100, 105, 118, 32, 62, 32, 112, 46, 120], query=") + kDivPxQuery + ")");
}

// Building twice from one builder must print the same text, yet each Query gets a tape object of
// its own. A copied Query prints the same as its source.
TEST(DebugText, TwoBuildsPrintAlike) {
    QueryBuilder b = start_query("ul > li:nth-child(2n+1), a[href]", kAttributes, SectionKind::First);
    push_part(b, "span", Save{}, SectionKind::All);
    const BuildQueryResult r1 = build_query(b), r2 = build_query(b);
    ASSERT_TRUE(r1.ok() && r2.ok());
    EXPECT_EQ(py_query_repr(*r1.query), py_query_repr(*r2.query));
    EXPECT_NE(r1.query->tape.get(), r2.query->tape.get());
    const Query copy = *r1.query;
    EXPECT_EQ(debug_text(copy), debug_text(*r1.query));
}

// With SectionKind::First, the query exits at the end of its only section, so exit_at_section_end
// names section 0.
TEST(DebugText, FirstWithEverythingSaved) {
    const std::string text = debug_text(built("div > p.x", kAll, SectionKind::First));
    EXPECT_NE(text.find("save: Save { inner_html: true, raw_text: true, text: true, attributes: true }, kind: First, "),
              std::string::npos);
    EXPECT_NE(text.find("exit_at_section_end: Some(QuerySectionId(0)), "), std::string::npos);
}

// One query covering each guard, attribute kind, case flag, structural kind and section link. It
// checks fragments instead of the whole text to keep the expectations readable.
TEST(DebugText, EveryFormOfBuiltQueries) {
    QueryBuilder b = start_query(
        "a:not(.a):is([lang^=en i], [hidden]):nth-child(-n+3):nth-of-type(2n):first-child:first-of-type:root",
        kAttributes, SectionKind::All);
    // A second part nested under the first becomes a child section, which the later fragment shows
    // as parent: Some(QuerySectionId(1)).
    push_part(b, ":scope > b:nth-child(2 of .y, #z)", Save{}, SectionKind::First);
    const QueryBuilder sibling = start_query("c[t=\"q'x\"][u~=v s][w|=x][y$=z][p*=q], d\te", Save{}, SectionKind::All);
    const QueryBuilder other = start_query("f + g ~ h", Save{}, SectionKind::All);
    const QueryBuilder* const grafted[] = {&sibling, &other};
    // Grafting adds the two builders' queries as further sections. The alternatives then list one
    // range list per section, and the third section, with two selector alternatives, has two
    // ranges.
    graft_builders(b, grafted);
    const Query q = built(b);
    const std::string text = debug_text(q);
    for (const char* fragment : {
             "logical: Owned([Not(Owned([ElementPredicate { name: None, id: None, classes: Owned([\"a\"]), attributes: "
             "Static([]), logical: Owned([]), structural: Owned([]) }])), Any(Owned([",
             "AttributeSelection { name: \"lang\", value: Some(\"en\"), kind: Prefix, case_sensitivity: "
             "AsciiInsensitive }",
             "AttributeSelection { name: \"hidden\", value: None, kind: Presence, case_sensitivity: Default }",
             "structural: Owned([NthChild(AnPlusB { a: -1, b: 3 }), NthOfType(AnPlusB { a: 2, b: 0 }), FirstChild, "
             "FirstOfType, Root]) }",
             "attribute_names: Owned([\"lang\", \"hidden\"]) }",
             "Transition { guard: Child, predicate: ElementPredicate { name: Some(\"b\"), ",
             "structural: Owned([NthChildOf(AnPlusB { a: 0, b: 2 }, Owned([ElementPredicate { name: None, id: None, "
             "classes: Owned([\"y\"]), ",
             "ElementPredicate { name: None, id: Some(\"z\"), classes: Static([]), ",
             "needs_id: true, needs_class: true, local_name_only: false",
             "AttributeSelection { name: \"t\", value: Some(\"q'x\"), kind: Exact, case_sensitivity: Default }",
             "kind: WhitespaceSeparated, case_sensitivity: Sensitive }",
             "kind: HyphenSeparated, ",
             "kind: Suffix, ",
             "kind: Substring, ",
             "guard: NextSibling, ",
             "guard: SubsequentSibling, ",
             "source: \"c[t=\\\"q'x\\\"][u~=v s][w|=x][y$=z][p*=q], d\\te\"",
             "parent: Some(QuerySectionId(1)), next_sibling: Some(QuerySectionId(3)), ",
             "kind: All, has_selector_alternatives: true }",
             "alternatives: [[TransitionId(0)..TransitionId(1)], [TransitionId(1)..TransitionId(2)], "
             "[TransitionId(2)..TransitionId(3), TransitionId(3)..TransitionId(5)], "
             "[TransitionId(5)..TransitionId(8)]] }",
         }) {
        // On a miss, prints the missing fragment and the whole text, so the difference can be
        // found.
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\nin: " << text;
    }
    // The debug text stays on one line: a newline or tab in a source or value appears only as an
    // escape.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
}

// The tape holds both parts' selector bytes, and the tab inside "b\tc" is printed in the source as
// the escape \t.
TEST(DebugText, TapeOfTwoParts) {
    QueryBuilder b = start_query("a", kAttributes, SectionKind::All);
    push_part(b, "b\tc", kAttributes, SectionKind::All);
    const std::string repr = py_query_repr(built(b));
    // rfind with start 0 can only match at position 0, so this checks that the text begins with
    // the expected prefix.
    EXPECT_EQ(repr.rfind("PyQuery(tape=[97, 98, 9, 99], query=Query { states: [", 0), 0u) << repr;
    EXPECT_NE(repr.find("source: \"b\\tc\""), std::string::npos);
    EXPECT_EQ(repr.substr(repr.size() - 3), " })");
    EXPECT_EQ(debug_bytes(""), "[]");
    // The literal is split after \x00, so that "a" isn't read as another hex digit of that escape.
    // The explicit length of 3 keeps the NUL byte, which a plain C string would end at.
    EXPECT_EQ(debug_bytes(std::string_view("\xff\x00"
                                           "a",
                                           3)),
              "[255, 0, 97]");
}

// One escape row: the raw bytes, and their expected escaped form.
struct EscapeCase {
    std::string input;
    std::string expected;  // without the surrounding quotes
};

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

// debug_string always adds the surrounding double quotes, even around an empty input.
TEST_P(StringEscapes, Exact) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(debug_string(c.input), "\"" + c.expected + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Characters, StringEscapes,
    ::testing::Values(
        EscapeCase{"", ""}, EscapeCase{" azAZ09~!#", " azAZ09~!#"}, EscapeCase{std::string(1, '\0'), "\\0"},
        EscapeCase{"\t\n\r", "\\t\\n\\r"}, EscapeCase{"\"\\'", "\\\"\\\\'"},
        EscapeCase{"\x01\x0b\x0c\x1f\x7f", "\\u{1}\\u{b}\\u{c}\\u{1f}\\u{7f}"},
        EscapeCase{"\xc2\x80\xc2\x9f", "\\u{80}\\u{9f}"},              // C1 controls
        EscapeCase{"\xc2\xa0", "\\u{a0}"},                             // no-break space
        EscapeCase{"\xe2\x80\xa8\xe2\x80\xa9", "\\u{2028}\\u{2029}"},  // line and paragraph separators
        EscapeCase{"\xe3\x80\x80", "\\u{3000}"},                       // ideographic space
        EscapeCase{"\xc2\xad\xe2\x80\x8b", "\\u{ad}\\u{200b}"},        // format characters
        EscapeCase{"e\xcc\x81", "e\\u{301}"},                          // combining acute: Grapheme_Extend
        EscapeCase{"\xe2\x80\x8c", "\\u{200c}"},                       // ZWNJ: extends, though format
        EscapeCase{"\xe0\xa6\xbe", "\\u{9be}"},                        // a spacing mark that extends
        EscapeCase{"\xee\x80\x80", "\\u{e000}"},                       // private use
        EscapeCase{"\xcd\xb8", "\\u{378}"},                            // unassigned
        EscapeCase{"\xed\xa0\x80", "\\u{d800}"},                       // a surrogate's encoding
        EscapeCase{"\xf3\xa0\x80\x81", "\\u{e0001}"},                  // language tag
        EscapeCase{"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80"},
        EscapeCase{"\xe0\xa4\x95\xe0\xa4\xbf", "\xe0\xa4\x95\xe0\xa4\xbf"},  // a spacing mark that does not extend
        EscapeCase{"a\xffz\xc3", "a\\xffz\\xc3"}));                          // bytes that are not UTF-8

// Forms the builders don't produce: the Scope kind, an NthChildOf with an empty filter, the int32
// extremes, the Namespace guard, the largest 64-bit hash, and a selector error written through a
// StringSink.
TEST(DebugText, HandBuiltForms) {
    EXPECT_EQ(
        debug_text(predicate()),
        "ElementPredicate { name: None, id: None, classes: Static([]), attributes: Static([]), logical: Owned([]), "
        "structural: Owned([]) }");
    ElementPredicate p =
        with_structural({structural(StructuralKind::Scope), structural(StructuralKind::NthChild, {2, 1}),
                         nth_child_of({-2147483647 - 1, 2147483647}, {}, 7)});
    p.classes = StaticOrOwned<TapeSlice>::make_owned();  // an empty Owned list still says Owned
    p.logical = StaticOrOwned<LogicalGroup>::make_owned({group(LogicalKind::Any, {})});
    EXPECT_EQ(debug_text(p),
              "ElementPredicate { name: None, id: None, classes: Owned([]), attributes: Static([]), logical: "
              "Owned([Any(Owned([]))]), structural: Owned([Scope, NthChild(AnPlusB { a: 2, b: 1 }), "
              "NthChildOf(AnPlusB { a: -2147483648, b: 2147483647 }, Owned([]))]) }");

    Transition t;
    t.guard = Combinator::Namespace;
    t.predicate = predicate();
    t.metadata.name = "x";
    t.metadata.name_hash = 18446744073709551615ULL;
    EXPECT_EQ(
        debug_text(t),
        "Transition { guard: Namespace, predicate: " + debug_text(t.predicate) +
            ", metadata: PredicateMetadata { name: Some(\"x\"), name_hash: 18446744073709551615, needs_id: false, "
            "needs_class: false, local_name_only: false, attribute_names: Owned([]) } }");

    std::string text;
    StringSink sink(text);
    // Returns true once the sink has taken every piece. The message's quotes are escaped inside
    // the printed string.
    EXPECT_TRUE(fmt_debug_selector_error(SelectorError{"missing \"x\"", 12, true}, sink));
    EXPECT_EQ(text, "SelectorError { message: \"missing \\\"x\\\"\", position: 12, hard: true }");
}

// Accepts a number of writes, then refuses every further one.
class RefusingSink final : public DebugSink {
public:
    // accepted is the number of writes taken before the first refusal; 0 refuses the very first
    // write.
    explicit RefusingSink(int accepted) : remaining_(accepted) {}
    // Every call is counted, refused ones too. Once remaining_ reaches 0, the piece is dropped and
    // false is returned.
    bool write(std::string_view piece) override {
        ++calls;
        if (remaining_ == 0) return false;
        --remaining_;
        text.append(piece);
        return true;
    }
    // Holds everything the accepted writes appended, in order.
    std::string text;
    int calls = 0;

private:
    int remaining_;
};

// For each write budget, formatting must fail, make exactly one refused write and then stop, and
// leave a prefix of the full text. For example, with 7 accepted there are 8 calls.
TEST(DebugText, StopsAtTheFirstRefusal) {
    const Query q = built("div > p.x");
    const std::string full = debug_text(q);
    for (int accepted : {0, 1, 7, 40, 150}) {
        RefusingSink sink(accepted);
        EXPECT_FALSE(fmt_debug_query(q, sink));
        EXPECT_EQ(sink.calls, accepted + 1);
        // Whatever got through must be the start of the full text, so no piece is skipped or
        // reordered before the refusal.
        EXPECT_EQ(full.rfind(sink.text, 0), 0u);
    }
    // A budget of 2^20 writes is far more than this query needs, so formatting succeeds and writes
    // the same text as debug_text.
    RefusingSink roomy(1 << 20);
    EXPECT_TRUE(fmt_debug_query(q, roomy));
    EXPECT_EQ(roomy.text, full);
}

}  // namespace
