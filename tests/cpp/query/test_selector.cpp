// Selector front end: comma split, unsupported-syntax diagnostics, compound
// and pseudo-class parsing, selector lists with their :scope rules, and the
// exact message and position every faulty selector reports.

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "query/selector/pseudo.hpp"
#include "query/selector/scan.hpp"
#include "query/selector/selector_list.hpp"
#include "util/work_counts.hpp"

using namespace tezu::query;

namespace {

// Declared ahead because members and summarize call each other: logical groups and nth-child
// filters hold nested predicate lists.
std::string summarize(const ElementPredicate& p);

// Joins the summaries of a nested predicate list with '|', so an :is(a, .b) group prints as a|.b;
// an empty list yields the empty string, which is how :is() summarizes.
std::string members(const StaticOrOwned<ElementPredicate>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += "|";
        out += summarize(list[i]);
    }
    return out;
}

// Gives the operator text that the summary prints right after an attribute name. Presence prints
// nothing, so [a] summarizes as [a]; the trailing "?" appears only for a value outside the listed
// enumerators.
const char* operator_text(AttributeSelectionKind kind) {
    switch (kind) {
        case AttributeSelectionKind::Presence: return "";
        case AttributeSelectionKind::Exact: return "=";
        case AttributeSelectionKind::WhitespaceSeparated: return "~=";
        case AttributeSelectionKind::HyphenSeparated: return "|=";
        case AttributeSelectionKind::Prefix: return "^=";
        case AttributeSelectionKind::Suffix: return "$=";
        case AttributeSelectionKind::Substring: return "*=";
    }
    return "?";
}

// Prints An+B as "a,b", so odd summarizes as 2,1 and -n+3 as -1,3.
std::string formula(const AnPlusB& f) { return std::to_string(f.a) + "," + std::to_string(f.b); }

// A compact, field-ordered picture of a predicate: name, #id, .classes,
// [attributes], logical groups, structural pseudo-classes; "*" when empty.
std::string summarize(const ElementPredicate& p) {
    std::string out;
    // Name and id are optional and print only when present; each slice is copied into a
    // std::string.
    if (p.name) out += std::string(*p.name);
    if (p.id) out += "#" + std::string(*p.id);
    for (TapeSlice c : p.classes) out += "." + std::string(c);
    for (const AttributeSelection& a : p.attributes) {
        out += "[" + std::string(a.name) + operator_text(a.kind);
        if (a.value) out += "\"" + std::string(*a.value) + "\"";
        // Only the two explicit flags print; any other sensitivity value adds nothing, so [a=b]
        // and [a=b i] stay distinguishable.
        if (a.case_sensitivity == CaseSensitivity::AsciiInsensitive) out += " i";
        if (a.case_sensitivity == CaseSensitivity::Sensitive) out += " s";
        out += "]";
    }
    for (const LogicalGroup& g : p.logical) {
        // Every logical kind other than Not prints as :is(, which is why :where(a, .b) appears as
        // :is(a|.b) in the expected strings.
        out += (g.kind == LogicalKind::Not ? ":not(" : ":is(") + members(g.members) + ")";
    }
    for (const StructuralPseudoClass& s : p.structural) {
        switch (s.kind) {
            case StructuralKind::Root: out += ":root"; break;
            case StructuralKind::Scope: out += ":scope"; break;
            case StructuralKind::FirstChild: out += ":first-child"; break;
            case StructuralKind::FirstOfType: out += ":first-of-type"; break;
            case StructuralKind::NthChild: out += ":nth-child(" + formula(s.formula) + ")"; break;
            case StructuralKind::NthOfType: out += ":nth-of-type(" + formula(s.formula) + ")"; break;
            // Only the filtered nth-child form carries a nested list, printed after " of " with
            // its members joined by '|'.
            case StructuralKind::NthChildOf:
                out += ":nth-child(" + formula(s.formula) + " of " + members(s.filter) + ")";
                break;
        }
    }
    // A predicate with no parts at all, such as the one from a bare *, summarizes as "*"; *.a
    // prints only .a because its class list is not empty.
    return out.empty() ? "*" : out;
}

// Gives the prefix that describe prints for each combinator. A leading compound without a
// combinator gets the Descendant guard, which is why most expected strings start with D:, while a
// leading > gives C:.
const char* guard_text(Combinator c) {
    switch (c) {
        case Combinator::Child: return "C:";
        case Combinator::Descendant: return "D:";
        case Combinator::NextSibling: return "N:";
        case Combinator::SubsequentSibling: return "S:";
        case Combinator::Namespace: return "NS:";
    }
    return "?:";
}

// Alternatives joined by " , ", transitions by spaces, each transition as
// its guard letter and its predicate; an error as "ERR[h|s] message @pos".
std::string describe(const SelectorListResult& r) {
    // An error replaces the whole output: h marks a hard error and s a soft one, followed by the
    // message and its byte position in the input.
    if (r.error) {
        return std::string("ERR[") + (r.error->hard ? "h" : "s") + "] " + std::string(r.error->message) + " @" +
               std::to_string(r.error->position);
    }
    std::string out;
    // Each alternative is a sequence of transitions, each printed as its guard prefix followed
    // directly by its predicate summary, so "div > a" becomes "D:div C:a".
    for (std::size_t a = 0; a < r.alternatives.size(); ++a) {
        if (a) out += " , ";
        for (std::size_t t = 0; t < r.alternatives[a].size(); ++t) {
            if (t) out += " ";
            out += guard_text(r.alternatives[a][t].guard) + summarize(r.alternatives[a][t].predicate);
        }
    }
    return out;
}

// Wraps a in levels nested :is( groups; for 2 this gives :is(:is(a)).
std::string nested_is(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += ":is(";
    s += "a";
    for (int i = 0; i < levels; ++i) s += ")";
    return s;
}

// Builds the summary expected for nested_is(levels), wrapping from the inside out so both strings
// have the same shape.
std::string nested_is_summary(int levels) {
    std::string s = "a";
    for (int i = 0; i < levels; ++i) s = ":is(" + s + ")";
    return s;
}

// One table row: the selector text, the scope flag passed as the second argument to
// parse_selector_list, and the describe output it must produce.
struct Case {
    std::string text;
    bool scope;
    std::string expected;
};

// Lets gtest print a failing row as its text and flag instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << "\"" << c.text << "\" scope=" << c.scope; }

class SelectorListCases : public ::testing::TestWithParam<Case> {};

TEST_P(SelectorListCases, ParsesOrReports) {
    const Case& c = GetParam();
    // Comparing the whole describe string checks every transition, guard, predicate part and error
    // field at once.
    EXPECT_EQ(describe(parse_selector_list(c.text, c.scope)), c.expected);
}

// Compound selectors: type, id, class and attribute parts, their ordering rules and exact
// diagnostics. The summary regroups parts by kind, so div[a][b=c].d prints the class before the
// attributes. A second, different id becomes an [id="..."] attribute, a repeated identical id
// collapses into one, and repeated classes are kept, so .a.a stays .a.a.
const Case kCompoundCases[] = {
    {"div.a.b#x", false, "D:div#x.a.b"},
    {".a.a", false, "D:.a.a"},
    {"#a#b", false, "D:#a[id=\"b\"]"},
    {"#a#a", false, "D:#a"},
    {"#a.c#b#a", false, "D:#a.c[id=\"b\"]"},
    {"*", false, "D:*"},
    {"*.a", false, "D:.a"},
    {"DiV", false, "D:DiV"},
    {"-x_1", false, "D:-x_1"},
    {"--", false, "D:--"},
    {"-", false, "ERR[s] illegal selector token @0"},
    {"-1", false, "ERR[s] illegal selector token @0"},
    {"*div", false, "ERR[s] universal selector must be the only type selector @4"},
    // A run takes the '*', so the class name is what fails.
    {".a*", false, "ERR[s] missing class string @1"},
    {"a*", false, "ERR[s] illegal selector token @0"},
    {"**", false, "ERR[s] universal selector must start a compound selector @1"},
    {"[x]*", false, "ERR[s] universal selector must start a compound selector @3"},
    {"[x]div", false, "ERR[s] type selector must start a compound selector @3"},
    {":root.a b", false, "D:.a:root D:b"},
    {":root div", false, "D::root D:div"},
    {"#", false, "ERR[s] missing id string @1"},
    {".", false, "ERR[s] missing class string @1"},
    {"#.a", false, "ERR[s] missing id string @2"},
    {".#a", false, "ERR[s] missing class string @2"},
    {"#[a]", false, "ERR[s] missing id string @2"},
    {"#\"x\"", false, "ERR[s] missing id string @2"},
    {"#:root", false, "ERR[s] missing id string @6"},
    {".:is(a)", false, "ERR[s] missing class string @5"},
    {"#*", false, "ERR[s] missing id string @2"},
    {"a# b", false, "ERR[s] missing id string @2"},
    {"#1", false, "ERR[s] missing id string @1"},
    {".1", false, "ERR[s] missing class string @1"},
    {"\xc3\xa9", false, "ERR[h] illegal selector token @0"},
    {"#\xc3\xa9", false, "ERR[h] missing id string @1"},
    {".a\xc3\xa9", false, "ERR[h] missing class string @1"},
    {"1a", false, "ERR[s] illegal selector token @0"},
    {"a]", false, "ERR[s] illegal selector token @1"},
    {"'a'", false, "ERR[s] illegal selector token @0"},
    // Attribute selectors.
    {"[a]", false, "D:[a]"},
    {"[a=b]", false, "D:[a=\"b\"]"},
    {"[ a ~= b ]", false, "D:[a~=\"b\"]"},
    {"[a|=b]", false, "D:[a|=\"b\"]"},
    {"[a^=b]", false, "D:[a^=\"b\"]"},
    {"[a$=b]", false, "D:[a$=\"b\"]"},
    {"[a*=b]", false, "D:[a*=\"b\"]"},
    {"[a^ =b]", false, "D:[a^=\"b\"]"},
    {"[a='x' i]", false, "D:[a=\"x\" i]"},
    {"[a='x'i]", false, "D:[a=\"x\" i]"},
    {"[a=b S]", false, "D:[a=\"b\" s]"},
    {"[a=\"\" I]", false, "D:[a=\"\" i]"},
    {"[Data-X=VaL]", false, "D:[Data-X=\"VaL\"]"},
    {"[a=\xc3\xa9t\xc3\xa9]", false, "D:[a=\"\xc3\xa9t\xc3\xa9\"]"},
    {"[a=\"]\"]", false, "D:[a=\"]\"]"},
    {"[a='x,y'],b", false, "D:[a=\"x,y\"] , D:b"},
    {"div[a][b=c].d", false, "D:div.d[a][b=\"c\"]"},
    {"[a=1]", false, "ERR[s] unquoted attribute value must be an identifier @4"},
    {"[a='1']", false, "D:[a=\"1\"]"},
    {"[a=]", false, "ERR[s] attribute selector is missing a value @4"},
    {"[=b]", false, "ERR[s] attribute selector is missing a key @2"},
    {"[]", false, "ERR[s] attribute selector is missing a key @2"},
    {"[a==b]", false, "ERR[s] attribute selector has multiple '=' tokens @4"},
    {"[a=b=c]", false, "ERR[s] attribute selector has multiple values @5"},
    {"[a i]", false, "ERR[s] attribute value modifiers require a value comparison @4"},
    {"[a b]", false, "ERR[s] attribute value requires a comparison operator @4"},
    {"[a 'x']", false, "ERR[s] attribute value requires a comparison operator @6"},
    {"['x']", false, "ERR[s] attribute selector key must be an identifier @4"},
    {"[a='x' 'y']", false, "ERR[s] attribute value modifier must be an unquoted identifier @10"},
    {"[a=b c]", false, "ERR[s] attribute value modifier must be 'i' or 's' @6"},
    {"[a=b i s]", false, "ERR[s] attribute selector has multiple value modifiers @8"},
    {"[a=b \\i]", false, "ERR[h] escaped attribute value modifiers are not supported @7"},
    {"[a=\\62]", false, "ERR[h] escaped attribute values are not supported @7"},
    {"[a=\"\\\"\"]", false, "ERR[h] escaped attribute values are not supported @8"},
    {"[ns|a]", false, "ERR[h] attribute namespaces are not supported @5"},
    {"[*|a]", false, "ERR[h] attribute namespaces are not supported @3"},
    {"[|a]", false, "ERR[h] attribute namespaces are not supported @3"},
    {"[a~b]", false, "ERR[s] attribute match operator requires '=' @4"},
    {"[a~]", false, "ERR[s] attribute match operator requires '=' @4"},
    {"[a~^=b]", false, "ERR[s] attribute match operator requires '=' @4"},
    {"[a=b~]", false, "ERR[s] attribute match operator requires '=' @6"},
    {"[a~'x']", false, "ERR[s] attribute match operator requires '=' @6"},
    {"[1=x]", false, "ERR[s] attribute selector key is invalid @5"},
    {"[\xc3\xa9]", false, "ERR[h] attribute selector key is invalid @4"},
    {"[a='x", false, "ERR[s] attribute selector has an unclosed quoted value @5"},
    {"[a", false, "ERR[s] attribute selector is missing a closing ']' @2"},
    {"[", false, "ERR[s] attribute selector is missing a closing ']' @1"},
};
// Each table is instantiated under its own prefix, so a failing row is reported as Compound/,
// Pseudo/ or List/ followed by its index.
INSTANTIATE_TEST_SUITE_P(Compound, SelectorListCases, ::testing::ValuesIn(kCompoundCases));

// Pseudo-classes: names match case-insensitively, and An+B reduces to its (a,b) pair, whose values
// must fit a 32-bit signed integer, so -2147483648 is accepted and 2147483648 is not. The of
// filter works for nth-child only. Inside :is and :where, alternatives with soft errors are
// dropped, while :not rejects them and hard errors always propagate. Nesting is allowed to 32
// levels.
const Case kPseudoCases[] = {
    {":ROOT", false, "D::root"},
    {":First-Child", false, "D::first-child"},
    {"a:first-of-type:root", false, "D:a:first-of-type:root"},
    {":hover", false, "ERR[h] unsupported pseudo-class @0"},
    {"a:foo(x)", false, "ERR[h] unsupported pseudo-class @1"},
    {":root(x)", false, "ERR[h] unsupported pseudo-class @0"},
    {":is", false, "ERR[h] unsupported pseudo-class @0"},
    {":", false, "ERR[s] illegal selector token @1"},
    {"a:", false, "ERR[s] illegal selector token @2"},
    {":(a)", false, "ERR[s] illegal selector token @2"},
    {":1st", false, "ERR[s] illegal selector token @4"},
    {":\\72oot", false, "ERR[h] escaped pseudo-class names are not supported @7"},
    // An+B formulas.
    {":nth-child(odd)", false, "D::nth-child(2,1)"},
    {":nth-child(EVEN)", false, "D::nth-child(2,0)"},
    {":nth-child(5)", false, "D::nth-child(0,5)"},
    {":nth-child(+5)", false, "D::nth-child(0,5)"},
    {":nth-child(-5)", false, "D::nth-child(0,-5)"},
    {":nth-child(n)", false, "D::nth-child(1,0)"},
    {":nth-child(+n)", false, "D::nth-child(1,0)"},
    {":nth-child(-n+3)", false, "D::nth-child(-1,3)"},
    {":nth-child( 2n + 1 )", false, "D::nth-child(2,1)"},
    {":nth-child(2N-1)", false, "D::nth-child(2,-1)"},
    {":nth-child(3n- \t7)", false, "D::nth-child(3,-7)"},
    {":nth-child(0n+007)", false, "D::nth-child(0,7)"},
    {":nth-child()", false, "ERR[s] invalid An+B formula @0"},
    {":nth-child(x)", false, "ERR[s] invalid An+B formula @0"},
    {":nth-child(+odd)", false, "ERR[s] invalid An+B formula @0"},
    {":nth-child(2 n)", false, "ERR[s] invalid An+B coefficient @0"},
    {":nth-child(- n)", false, "ERR[s] invalid An+B coefficient @0"},
    {":nth-child(2n1)", false, "ERR[s] invalid An+B offset @2"},
    {":nth-child(n-)", false, "ERR[s] invalid An+B offset @1"},
    {":nth-child(  -3n + )", false, "ERR[s] invalid An+B offset @3"},
    {":nth-child(n+1a)", false, "ERR[s] invalid An+B offset @1"},
    {":nth-child(2147483647)", false, "D::nth-child(0,2147483647)"},
    {":nth-child(-2147483648)", false, "D::nth-child(0,-2147483648)"},
    {":nth-child(2147483648)", false, "ERR[h] An+B values outside the i32 range are not supported @0"},
    {":nth-child(99999999999999999999999)", false, "ERR[h] An+B values outside the i32 range are not supported @0"},
    {":nth-child(2147483648n)", false, "ERR[h] An+B values outside the i32 range are not supported @0"},
    {":nth-child(n+2147483648)", false, "ERR[h] An+B values outside the i32 range are not supported @0"},
    {":nth-child(n- 2147483648)", false, "D::nth-child(1,-2147483648)"},
    {":nth-child(n-2147483649)", false, "ERR[h] An+B values outside the i32 range are not supported @0"},
    {":nth-of-type(2n+1)", false, "D::nth-of-type(2,1)"},
    // The "of" filter.
    {":nth-child(2n of .a)", false, "D::nth-child(2,0 of .a)"},
    {":nth-child(2n OF .a, b)", false, "D::nth-child(2,0 of .a|b)"},
    {":nth-child(2n \t of\n.a)", false, "D::nth-child(2,0 of .a)"},
    {":nth-child(2n of.a)", false, "D::nth-child(2,0 of .a)"},
    {":nth-child(odd of :not(.a))", false, "D::nth-child(2,1 of :not(.a))"},
    {":nth-child(2n of)", false, "ERR[s] invalid filtered An+B formula @2"},
    {":nth-child( of .a)", false, "ERR[s] invalid filtered An+B formula @0"},
    {":nth-child(2n offset)", false, "ERR[s] invalid An+B offset @2"},
    {":nth-child(2n of-a)", false, "ERR[s] invalid An+B offset @2"},
    {":nth-child(2n[x of y])", false, "ERR[s] invalid An+B offset @2"},
    {":nth-child(2n 'x of y')", false, "ERR[s] invalid An+B offset @2"},
    {":nth-child(x of .a)", false, "ERR[s] invalid An+B formula @0"},
    {":nth-child(2n of .)", false, "ERR[s] missing class string @1"},
    {":nth-child(2n of .a,)", false, "ERR[s] pseudo-class selector list has an empty alternative @0"},
    {":nth-child(2n of a b)", false, "ERR[h] combinators are not supported inside local pseudo-classes @1"},
    {":nth-child(2n of :first-child)", false,
     "ERR[h] structural pseudo-classes are not supported inside local selector lists @0"},
    {":nth-of-type(2n of .a)", false, "ERR[s] filtered nth-of-type is not supported @22"},
    {":nth-of-type(x of .a)", false, "ERR[s] invalid An+B formula @0"},
    // Local selector lists.
    {":is()", false, "D::is()"},
    {":where(a, .b)", false, "D::is(a|.b)"},
    {":is(.,a)", false, "D::is(a)"},
    {":is(1a, b, #)", false, "D::is(b)"},
    {"div:is(:nth-child(2n1))", false, "D:div:is()"},
    {":not(a,b)", false, "D::not(a|b)"},
    {":not()", false, "ERR[s] pseudo-class selector list has an empty alternative @0"},
    {":not(.)", false, "ERR[s] missing class string @1"},
    {"div:not(.a,  #)", false, "ERR[s] missing id string @1"},
    {"div:not(:nth-child(2n1))", false, "ERR[s] invalid An+B offset @2"},
    {":is(a b)", false, "ERR[h] combinators are not supported inside local pseudo-classes @1"},
    {":is(a>b)", false, "ERR[h] combinators are not supported inside local pseudo-classes @1"},
    {":is(:first-child)", false, "ERR[h] structural pseudo-classes are not supported inside local selector lists @0"},
    {":not(:is(:root))", false, "ERR[h] structural pseudo-classes are not supported inside local selector lists @0"},
    {"div:is(:nth-child(2n+1))", false,
     "ERR[h] structural pseudo-classes are not supported inside local selector lists @0"},
    {":is(\xc3\xa9, b)", false, "ERR[h] illegal selector token @0"},
    {"div:is(.a, x:hover)", false, "ERR[h] unsupported pseudo-class @1"},
    {":is(&)", false, "ERR[h] the nesting selector '&' is not supported @0"},
    // Diagnostics inside a local list count within the untrimmed alternative.
    {":is(a,  &)", false, "ERR[h] the nesting selector '&' is not supported @2"},
    {":is(:not(a, 1b))", false, "D::is()"},
    {":is(:not(a, b c))", false, "ERR[h] combinators are not supported inside local pseudo-classes @1"},
    {":is([x=')'], a)", false, "D::is([x=\")\"]|a)"},
    {":is((a))", false, "D::is()"},
    {":is(a", false, "ERR[s] pseudo-class has an unclosed ')' @5"},
    {":is((a)", false, "ERR[s] pseudo-class has an unclosed ')' @7"},
    // The unclosed comment leaves the argument open; the diagnostics then win.
    {":is(a/*)", false, "ERR[h] CSS comments are not supported @5"},
    {":is('a", false, "ERR[s] pseudo-class has an unclosed quoted value @6"},
    {":is(a))", false, "ERR[s] type selector must start a compound selector @6"},
    {nested_is(32), false, "D:" + nested_is_summary(32)},
    {nested_is(33), false, "ERR[h] selector nesting exceeds the maximum depth @6"},
    {":not(" + nested_is(32) + ")", false, "ERR[h] selector nesting exceeds the maximum depth @6"},
};
// The pseudo-class rows use the same parameterized test body as the compound rows.
INSTANTIATE_TEST_SUITE_P(Pseudo, SelectorListCases, ::testing::ValuesIn(kPseudoCases));

// Selector lists: empty alternatives, combinators, whitespace (vertical tab is not whitespace),
// unsupported-syntax diagnostics, trimming and :scope. With the scope flag set, a leading :scope
// is consumed and its combinator becomes the first guard, so ":scope ~ a b" gives S:a D:b. A bare
// :scope, or a :scope compounded with another part, is rejected.
const Case kListCases[] = {
    {"a\vb", false, "ERR[s] illegal selector token @0"},
    {"[x=\"\v\"]", false, "ERR[s] illegal selector token @0"},
    {"a, \v", false, "ERR[s] illegal selector token @0"},
    {"", false, "ERR[s] selector list has an empty alternative @0"},
    {"   ", false, "ERR[s] selector list has an empty alternative @0"},
    {"a,", false, "ERR[s] selector list has an empty alternative @0"},
    {",a", false, "ERR[s] selector list has an empty alternative @0"},
    {"a,,b", false, "ERR[s] selector list has an empty alternative @0"},
    {":hover, ,b", false, "ERR[s] selector list has an empty alternative @0"},
    {"+a", false, "ERR[s] combinator '+' requires a preceding selector @0"},
    {"~a", false, "ERR[s] combinator '~' requires a preceding selector @0"},
    {"a+b", false, "D:a N:b"},
    {"a ~ b", false, "D:a S:b"},
    {">a", false, "C:a"},
    {"> a > b", false, "C:a C:b"},
    {"a >", false, "ERR[s] missing selector element @3"},
    {"a+", false, "ERR[s] missing selector element @2"},
    {"a ~", false, "ERR[s] missing selector element @3"},
    {"a > > b", false, "ERR[s] missing selector element @4"},
    {"a >+ b", false, "ERR[s] missing selector element @3"},
    {"a|b", false, "ERR[h] namespaces are not supported @1"},
    {"|a", false, "ERR[h] namespaces are not supported @0"},
    {"*|a", false, "ERR[h] namespaces are not supported @1"},
    {"div a", false, "D:div D:a"},
    {"div>a", false, "D:div C:a"},
    {"div + a", false, "D:div N:a"},
    {"div ~ a", false, "D:div S:a"},
    {"div\t\n a\f\r>b", false, "D:div D:a C:b"},
    {"div:hover", false, "ERR[h] unsupported pseudo-class @3"},
    {"d\\iv", false, "ERR[h] illegal selector token @0"},
    {"a:nth-child(\\32)", false, "ERR[h] CSS escapes are not supported @12"},
    // Diagnostics replace soft errors and successes, never hard errors.
    {"1a&", false, "ERR[h] the nesting selector '&' is not supported @2"},
    {std::string("[a=\"x\0\"]", 8), false, "ERR[h] NUL characters are not supported @5"},
    {"[a='&']", false, "D:[a=\"&\"]"},
    {"a /* c */ b", false, "ERR[h] CSS comments are not supported @2"},
    {"div:hover&", false, "ERR[h] unsupported pseudo-class @3"},
    // The escaped type name is a hard error of its own, so the diagnostics are not asked.
    {"&\\a", false, "ERR[h] illegal selector token @0"},
    {"+a&", false, "ERR[h] the nesting selector '&' is not supported @2"},
    {":scope:root a&", false, "ERR[h] the nesting selector '&' is not supported @13"},
    // Alternatives and trimming.
    {"a, b", false, "D:a , D:b"},
    {"  a  ,\tb\n", false, "D:a , D:b"},
    {"a, + b", false, "ERR[s] combinator '+' requires a preceding selector @0"},
    {"  a:hover", false, "ERR[h] unsupported pseudo-class @1"},
    {"x,  div:hover", false, "ERR[h] unsupported pseudo-class @3"},
    {"1a, :hover", false, "ERR[s] illegal selector token @0"},
    {":is(a,b), c", false, "D::is(a|b) , D:c"},
    {"\va", false, "ERR[s] illegal selector token @0"},
    // :scope in a root part.
    {":scope", false, "D::scope"},
    {":scope > a", false, "D::scope C:a"},
    {"*:scope a", false, "D::scope D:a"},
    {"div:scope", false, "D:div:scope"},
    {"div:scope a", false, "ERR[s] compound :scope anchors are not supported @0"},
    {"a :scope", false, "D:a D::scope"},
    // :scope in a child part.
    {":scope > a", true, "C:a"},
    {":scope a", true, "D:a"},
    {":scope + a", true, "N:a"},
    {":scope ~ a b", true, "S:a D:b"},
    {"*:scope > a", true, "C:a"},
    {":scope", true, "ERR[s] terminal :scope selectors are not supported @0"},
    {"> :scope", true, "C::scope"},
    {"> :scope a", true, "C::scope D:a"},
    {"> div:scope", true, "ERR[s] compound :scope anchors are not supported @0"},
    {"div:scope > a", true, "ERR[s] compound :scope anchors are not supported @0"},
    {"div:scope", true, "ERR[s] compound :scope anchors are not supported @0"},
    {":scope:scope a", true, "ERR[s] compound :scope anchors are not supported @0"},
    {"a :scope", true, "D:a D::scope"},
    {"a, :scope b", true, "D:a , D:b"},
    {":scope&", true, "ERR[h] the nesting selector '&' is not supported @6"},
    {"div a", true, "D:div D:a"},
};
// The list rows, including both values of the scope flag, run through the shared test body.
INSTANTIATE_TEST_SUITE_P(List, SelectorListCases, ::testing::ValuesIn(kListCases));

// Checks that parse results view the caller's text instead of copying it: the div name points at
// offset 2, after the two leading spaces, and span's attribute name at offset 15. The text must
// therefore outlive the result.
TEST(SelectorList, ResultViewsTheGivenTextAndKeepsListKinds) {
    const std::string text = "  div.a , span[x]";
    const SelectorListResult r = parse_selector_list(text, false);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.alternatives.size(), 2u);
    const ElementPredicate& div = r.alternatives[0][0].predicate;
    EXPECT_EQ(div.name->data(), text.data() + 2);
    // The expected kinds differ per list: for div, only the attribute list reports static; for
    // span, the class list is static and the attribute list owned.
    EXPECT_FALSE(div.classes.is_static());
    EXPECT_TRUE(div.attributes.is_static());
    EXPECT_FALSE(div.logical.is_static());
    EXPECT_FALSE(div.structural.is_static());
    const ElementPredicate& span = r.alternatives[1][0].predicate;
    EXPECT_TRUE(span.classes.is_static());
    EXPECT_FALSE(span.attributes.is_static());
    EXPECT_EQ(span.attributes[0].name.data(), text.data() + 15);
    // Every transition carries the summary of its own predicate.
    EXPECT_EQ(r.alternatives[0][0].metadata.name, div.name);
    // The metadata name is the same optional slice as the predicate's name, and a named element
    // must get a nonzero hash.
    EXPECT_NE(r.alternatives[0][0].metadata.name_hash, 0u);
}

// split_selector_list cuts only at commas outside brackets, parentheses, quotes, comments and
// escapes, and it keeps each part untrimmed; an empty input still yields one empty part.
TEST(SelectorScan, SplitsAtTopLevelCommasOnly) {
    using V = std::vector<std::string_view>;
    // In "a\\31 ,b" the hex escape consumes one trailing space, so the comma still splits, while
    // in "a\\,b" the comma itself is escaped. An unmatched ']' never closes a '(', so "(a],b"
    // stays whole, and an unclosed quote or comment swallows every later comma.
    const struct {
        std::string text;
        V parts;
    } cases[] = {
        {"a,b", {"a", "b"}},
        {"a, b ", {"a", " b "}},
        {"", {""}},
        {",", {"", ""}},
        {":is(a,b),c", {":is(a,b)", "c"}},
        {"[x=\"a,b\"],c", {"[x=\"a,b\"]", "c"}},
        {"a/*,*/b", {"a/*,*/b"}},
        {"a/*/,b", {"a/*/,b"}},
        {"a\\,b", {"a\\,b"}},
        {"a\\31 ,b", {"a\\31 ", "b"}},
        {"a\\31\r\n,b", {"a\\31\r\n", "b"}},
        {")a,b", {")a", "b"}},
        {"(a,b", {"(a,b"}},
        {"(a],b", {"(a],b"}},
        {"\"a,b", {"\"a,b"}},
        {"'a\\',b',c", {"'a\\',b'", "c"}},
    };
    // The text is streamed after each expectation because all rows share one loop.
    for (const auto& c : cases) {
        EXPECT_EQ(split_selector_list(c.text), c.parts) << c.text;
    }
}

// diagnose_unsupported_syntax reports one hard error for the whole text and chooses it by kind,
// not by position: escapes first, then comments, the nesting selector and NUL, and last a
// namespace bar outside any attribute bracket. "&\\a" thus reports the escape at 1 although '&'
// sits at 0, and in "([)]|" the ')' never matches the '[', so the bar at 4 counts.
TEST(SelectorScan, DiagnosesFirstKindByPriority) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a|b", "namespaces are not supported @1"},
        {"[lang|=en]", ""},
        {"[a]|b", "namespaces are not supported @3"},
        {"[(]|b)", ""},
        {"([)]|", "namespaces are not supported @4"},
        {"&\\a", "CSS escapes are not supported @1"},
        {"a/* & b", "CSS comments are not supported @1"},
        {std::string("\"\0\"", 3), "NUL characters are not supported @1"},
        {std::string("/*\0*/", 5), "CSS comments are not supported @0"},
        {"\"&|\"", ""},
        {"\"\\", "CSS escapes are not supported @1"},
        {"a&b&", "the nesting selector '&' is not supported @1"},
        {std::string("|\0&/*", 5), "CSS comments are not supported @3"},
        {"a\"b & c", ""},
        {"a", ""},
    };
    // Every reported diagnostic must be hard; an absent one compares as the empty string.
    for (const auto& c : cases) {
        const auto error = diagnose_unsupported_syntax(c.text);
        std::string got;
        if (error) {
            EXPECT_TRUE(error->hard);
            got = std::string(error->message) + " @" + std::to_string(error->position);
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

// Only space, tab, newline, form feed and carriage return are trimmed; a vertical tab and bytes at
// or above 0x80 stay in place.
TEST(SelectorScan, TrimsOnlyAsciiWhitespace) {
    EXPECT_EQ(trim_ascii_whitespace(" \t\n\f\ra b\r\f\n\t "), "a b");
    EXPECT_EQ(trim_ascii_whitespace("\va\v"), "\va\v");
    EXPECT_EQ(trim_ascii_whitespace("\xc2\xa0"
                                    "a"),
              "\xc2\xa0"
              "a");
    // trim_leading_whitespace trims only the front, leaving the two trailing spaces.
    EXPECT_EQ(trim_leading_whitespace("  a  "), "a  ");
    EXPECT_TRUE(contains_backslash("abc\\"));
    EXPECT_FALSE(contains_backslash("abc"));
}

// skip_css_escape advances past one escape body: up to six hex digits plus one optional
// whitespace, where CR LF counts as one; otherwise a single byte, even one at or above 0x80.
// "1234567" stops at 6 after six digits, "41\\vx" stops at 2 because a vertical tab does not end
// an escape, and an empty text leaves the position at 0.
TEST(SelectorScan, CssEscapeSkip) {
    const struct {
        std::string text;  // the reader starts at 0, just past a backslash
        std::uint64_t end;
    } cases[] = {
        {"", 0}, {"a", 1}, {"\xc3\xa9", 1}, {"41 x", 3}, {"1234567", 6}, {"41\r\nx", 4}, {"41\rx", 3}, {"41\vx", 2},
    };
    for (const auto& c : cases) {
        tezu::reader::Reader r(c.text);
        skip_css_escape(r);
        EXPECT_EQ(r.pos(), c.end) << c.text;
    }
}

// Resets the work counters, runs one parse and returns only the selector_scan counter, optionally
// storing the describe output. The static_assert stops compilation in builds that do not count
// work.
std::uint64_t work_of(const std::string& text, std::string* outcome = nullptr) {
    static_assert(tezu::util::counts_work, "the cost tests need a build that counts work");
    tezu::util::reset_work_counts();
    const SelectorListResult r = parse_selector_list(text, false);
    if (outcome) *outcome = describe(r);
    return tezu::util::read_work_counts()[tezu::util::Work::selector_scan];
}

// Long whitespace runs in An+B arguments and long '[' runs before bars must
// cost work proportional to their length.
TEST(SelectorScan, AdversarialSelectorsCostLinearWork) {
    // Each shape builds a selector from a length n, and every shape must keep its expected outcome
    // at both sizes.
    struct Shape {
        std::string (*make)(std::size_t);
        std::string expected;
    };
    const Shape shapes[] = {
        {[](std::size_t n) { return ":nth-child(2n" + std::string(n, ' ') + "+1)"; }, "D::nth-child(2,1)"},
        {[](std::size_t n) { return ":nth-child(2n" + std::string(n, ' ') + "ofx)"; }, "ERR[s] invalid An+B offset @2"},
        {[](std::size_t n) { return ":nth-child(2n" + std::string(n, ' ') + "of a)"; }, "D::nth-child(2,0 of a)"},
        {[](std::size_t n) { return std::string(n, '[') + std::string(n, '|'); },
         "ERR[s] attribute match operator requires '=' @"},
        {[](std::size_t n) { return "a" + std::string(n, '(') + std::string(n, '|'); }, "ERR[h] namespaces"},
    };
    for (const Shape& shape : shapes) {
        std::string small_outcome, large_outcome;
        // Each shape is parsed at 50000 and at 100000 to compare how the work grows when the
        // length doubles.
        const std::uint64_t small = work_of(shape.make(50000), &small_outcome);
        const std::uint64_t large = work_of(shape.make(100000), &large_outcome);
        // rfind with position 0 returning 0 is a starts-with check, so the bracket and parenthesis
        // shapes match their message without a fixed error position.
        EXPECT_EQ(small_outcome.rfind(shape.expected, 0), 0u) << small_outcome;
        EXPECT_EQ(large_outcome.rfind(shape.expected, 0), 0u) << large_outcome;
        EXPECT_GT(small, 0u);
        // Doubling n may at most double the work, plus a constant 64; the second bound also caps
        // it absolutely at 16 units per byte of the longest, 200000-byte, input.
        EXPECT_LE(large, 2 * small + 64) << shape.expected;
        EXPECT_LE(large, 16u * 200000u) << shape.expected;
    }
}

// A plain reading of the scanning rules, kept deliberately naive: the bar
// check searches the whole closer stack and the "of" search measures the
// whitespace run again at every byte of it.
struct ReferenceScan {
    explicit ReferenceScan(std::string_view text) : t(text) {}

    // d records the first position of each diagnostic kind; stack holds the closer expected for
    // each open bracket, innermost last; split and find_of choose which extra result run produces,
    // in parts or of.
    std::string_view t;
    SyntaxDiagnostics d;
    std::vector<char> stack;
    std::vector<std::string_view> parts;
    bool split = false;
    bool find_of = false;
    std::optional<OfSplit> of;

    // Returns the index just past the escape whose backslash sits at i. Callers make sure a byte
    // follows the backslash, so reading t[j] stays in range.
    std::size_t escape_end(std::size_t i) const {
        std::size_t j = i + 1;
        if (tezu::util::is_ascii_hex_digit(static_cast<unsigned char>(t[j]))) {
            std::size_t k = 0;
            while (j < t.size() && k < 6 && tezu::util::is_ascii_hex_digit(static_cast<unsigned char>(t[j]))) ++j, ++k;
            // After the hex digits, one space, tab, newline or form feed belongs to the escape,
            // and a CR also takes a directly following LF.
            if (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\f')) return j + 1;
            if (j < t.size() && t[j] == '\r') return j + 1 < t.size() && t[j + 1] == '\n' ? j + 2 : j + 1;
            return j;
        }
        ++j;
        while (j < t.size() && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) ++j;
        return j;
    }

    // Makes one left-to-right pass. Quoted strings, comments and escapes are skipped as units so
    // their contents never count as structure, and an unclosed quote, an unclosed comment or a
    // trailing backslash ends the scan at once.
    void run() {
        const std::size_t n = t.size();
        std::size_t i = 0, cut = 0;
        while (i < n) {
            const char c = t[i];
            if (c == '"' || c == '\'') {
                std::size_t j = i + 1;
                bool closed = false;
                while (j < n) {
                    if (t[j] == c) {
                        closed = true;
                        ++j;
                        break;
                    }
                    // A NUL or escape inside quotes still records its first position, which is why
                    // a NUL between two quotes reports position 1.
                    if (t[j] == '\0' && !d.nul) d.nul = j;
                    if (t[j] == '\\') {
                        if (!d.escape) d.escape = j;
                        // A backslash that is the last byte just steps past itself; otherwise the
                        // escape body is skipped so an escaped quote cannot close the string.
                        j = j + 1 < n ? escape_end(j) : j + 1;
                        continue;
                    }
                    ++j;
                }
                if (!closed) {
                    // Breaking out keeps any later '&', '|' or ',' from counting, so everything
                    // after the last split forms one part.
                    d.unclosed_quote = true;
                    break;
                }
                i = j;
            } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
                if (!d.comment) d.comment = i;
                std::size_t j = i + 2;
                while (j + 1 < n && !(t[j] == '*' && t[j + 1] == '/')) ++j;
                if (j + 1 >= n) break;
                i = j + 2;
            } else if (c == '\\') {
                if (!d.escape) d.escape = i;
                if (i + 1 == n) break;
                i = escape_end(i);
            } else if (c == '\0') {
                if (!d.nul) d.nul = i;
                ++i;
            } else if (c == '&') {
                if (!d.nesting_selector) d.nesting_selector = i;
                ++i;
            } else if (c == '|') {
                bool inside = false;
                // Searches the whole stack, so a bar is an attribute operator whenever any
                // enclosing bracket is '[', however many parentheses lie between.
                for (char closer : stack) inside = inside || closer == ']';
                if (!inside && !d.namespace_) d.namespace_ = i;
                ++i;
            } else if (c == '(' || c == '[' || c == '{') {
                // Pushes the matching closer instead of the opener, so a closing byte can be
                // compared directly with the top.
                stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
                ++i;
            } else if (c == ')' || c == ']' || c == '}') {
                // A closer that does not match the top is ignored and leaves the stack unchanged,
                // so in "([)]|" the ')' stays open.
                if (!stack.empty() && stack.back() == c) stack.pop_back();
                ++i;
            } else {
                // Commas split only at depth zero; the part excludes the comma, and the next part
                // begins after it.
                if (split && c == ',' && stack.empty()) {
                    parts.push_back(t.substr(cut, i - cut));
                    cut = i + 1;
                }
                // Because each whitespace byte is visited in order, a match is found at the first
                // byte of the run: at is that byte, and selector_from is the index just past of.
                if (find_of && stack.empty() && tezu::util::is_ascii_whitespace(static_cast<unsigned char>(c))) {
                    std::size_t j = i;
                    while (j < n && tezu::util::is_ascii_whitespace(static_cast<unsigned char>(t[j]))) ++j;
                    auto lower = [](char x) { return static_cast<char>(x >= 'A' && x <= 'Z' ? x + 32 : x); };
                    if (j + 2 <= n && lower(t[j]) == 'o' && lower(t[j + 1]) == 'f') {
                        // The byte after of decides whether of is a whole word. A letter, digit,
                        // '(', '-', '\\', '_', NUL or byte at or above 0x80 continues a word, so
                        // "offset" and "of-a" do not match, "of.a" does, and the end of text
                        // counts as a space.
                        const unsigned char after = j + 2 < n ? static_cast<unsigned char>(t[j + 2]) : ' ';
                        const bool word = std::isalnum(after) || after == '(' || after == '-' || after == '\\' ||
                                          after == '_' || after == 0 || after >= 0x80;
                        if (!word) {
                            of = OfSplit{true, i, j + 2};
                            return;
                        }
                    }
                }
                ++i;
            }
        }
        // The remainder after the last comma is always a part, so an empty text gives one empty
        // part.
        if (split) parts.push_back(t.substr(cut));
    }
};

// Draws texts of up to max_len bytes from an alphabet of bytes that the scanners treat specially;
// the space is listed twice, so it is picked twice as often.
std::string random_text(std::mt19937& rng, std::size_t max_len) {
    static const char alphabet[] = {'a',  'o',  'f', 'O', '1', ',',  '|', '[', ']',  '(',  ')',  '{',    '}',    '"',
                                    '\'', '\\', '/', '*', '&', '\0', ' ', ' ', '\t', '\r', '\n', '\xc3', '\xa9', '-'};
    std::uniform_int_distribution<std::size_t> len(0, max_len);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 1);
    // The string is sized first, then every byte is overwritten with a random pick.
    std::string s(len(rng), 'a');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

// Renders a diagnostic in the same message-and-position form as reference_diagnostics so the two
// can be compared as strings.
std::string diagnostics_text(const std::optional<SelectorError>& e) {
    return e ? std::string(e->message) + " @" + std::to_string(e->position) : "";
}

// Applies the kind priority to the reference's first positions: any escape wins over any comment,
// and so on down to namespaces.
std::string reference_diagnostics(const SyntaxDiagnostics& d) {
    if (d.escape) return "CSS escapes are not supported @" + std::to_string(*d.escape);
    if (d.comment) return "CSS comments are not supported @" + std::to_string(*d.comment);
    if (d.nesting_selector) return "the nesting selector '&' is not supported @" + std::to_string(*d.nesting_selector);
    if (d.nul) return "NUL characters are not supported @" + std::to_string(*d.nul);
    if (d.namespace_) return "namespaces are not supported @" + std::to_string(*d.namespace_);
    return "";
}

// Compares the library's diagnostics, comma split and of search with the reference on each random
// text. The fixed seed gives the same sequence of texts on every run with the same standard
// library.
TEST(SelectorScan, AgreesWithNaiveScanOnRandomTexts) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = random_text(rng, 24);
        // A separate ReferenceScan is built for each mode, because run fills the stack and its
        // result fields and stops early once of is found.
        ReferenceScan diag{text};
        diag.run();
        EXPECT_EQ(diagnostics_text(diagnose_unsupported_syntax(text)), reference_diagnostics(diag.d)) << text;

        ReferenceScan split{text};
        split.split = true;
        split.run();
        EXPECT_EQ(split_selector_list(text), split.parts) << text;

        ReferenceScan of{text};
        of.find_of = true;
        of.run();
        const OfSplit got = find_of_keyword(text);
        EXPECT_EQ(got.found, of.of.has_value()) << text;
        // Positions are compared only when both sides found of; a mismatch in found is already
        // reported above.
        if (of.of && got.found) {
            EXPECT_EQ(got.at, of.of->at) << text;
            EXPECT_EQ(got.selector_from, of.of->selector_from) << text;
        }
    }
}

// Any text either compiles or reports an error; none trips an internal
// check, and every compiled string views the given text.
TEST(SelectorList, RandomTextsNeverBreakInvariants) {
    // The pieces are whole tokens and keywords, so concatenations form pseudo-class names, An+B
    // terms and operators more often than random bytes would.
    static const char* const pieces[] = {
        "a",    "div", ".",  "#",  "*", "[", "]", "=", "~",  "|",   "^",        "$",         "'",           "\"",
        "\\",   ":",   "(",  ")",  ",", " ", ">", "+", "is", "not", "where",    "nth-child", "nth-of-type", "scope",
        "root", "of",  "2n", "+1", "-", "i", "s", "&", "/*", "*/",  "\xc3\xa9", "1",         "first-child"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> count(0, 14);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 30000; ++round) {
        std::string text;
        for (std::size_t k = count(rng); k > 0; --k) text += pieces[pick(rng)];
        // Each text is parsed both without and with the scope flag.
        for (bool scope : {false, true}) {
            SelectorListResult r;
            // ASSERT_NO_THROW requires every input to return a result; any exception fails the
            // test and stops it.
            ASSERT_NO_THROW(r = parse_selector_list(text, scope)) << text;
            // A failed result must carry no alternatives and an error position no later than the
            // end of the text; the position may equal the size, as in "[a" at 2.
            if (!r.ok()) {
                EXPECT_TRUE(r.alternatives.empty());
                EXPECT_LE(r.error->position, text.size()) << text;
                continue;
            }
            // A success must have at least one alternative, each with at least one transition, and
            // no transition may use the Namespace guard.
            ASSERT_FALSE(r.alternatives.empty()) << text;
            for (const SelectorAlternative& alternative : r.alternatives) {
                ASSERT_FALSE(alternative.empty()) << text;
                for (const Transition& t : alternative) {
                    EXPECT_NE(t.guard, Combinator::Namespace);
                    // An element name must lie wholly inside the given text's bytes, so the result
                    // holds views into the caller's string.
                    if (t.predicate.name) {
                        EXPECT_GE(t.predicate.name->data(), text.data());
                        EXPECT_LE(t.predicate.name->data() + t.predicate.name->size(), text.data() + text.size());
                    }
                }
            }
        }
    }
}

}  // namespace
