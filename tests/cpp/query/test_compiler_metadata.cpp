// Predicate summaries and the small tree analyses, on compiled selectors
// where the selector front end can build the case and on hand-built
// predicates where it refuses to (structural members inside groups).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/compiler/metadata.hpp"
#include "query/selector/selector_list.hpp"
#include "test_compiler_support.hpp"
#include "util/ascii_compare.hpp"

using namespace tezu::query;
using namespace tezu::query::testing;

namespace {

// Keeps the selector text alive: the predicate's strings are views into it.
struct Compiled {
    // Declared before result, so it is built first and the parse in the constructor reads this
    // member rather than the moved-from argument.
    std::string text;
    SelectorListResult result;
    explicit Compiled(std::string t) : text(std::move(t)), result(parse_selector_list(text, false)) {}
    // Returns the first transition of the first alternative. at() throws if the parse produced
    // none, so a failed parse shows up as an exception rather than as a read out of range.
    const Transition& first() const { return result.alternatives.at(0).at(0); }
};

// Copies each attribute-name slice into a std::string, so gtest can compare the list with the
// expected vector and print both when they differ.
std::vector<std::string> names_of(const PredicateMetadata& m) {
    std::vector<std::string> out;
    for (TapeSlice t : m.attribute_names) out.emplace_back(t);
    return out;
}

// One row of the table: a selector, and the expected summary of the metadata for its first
// compound.
struct MetadataCase {
    const char* selector;
    bool needs_id;
    bool needs_class;
    bool local_name_only;
    std::vector<std::string> attribute_names;
};

class MetadataTable : public ::testing::TestWithParam<MetadataCase> {};

// Besides the flags and names, each row checks that attribute_names is an owned list whose vector
// capacity equals its size, so the list is allocated exactly to fit.
TEST_P(MetadataTable, Summary) {
    const MetadataCase& c = GetParam();
    Compiled compiled(c.selector);
    ASSERT_TRUE(compiled.result.ok()) << c.selector;
    const PredicateMetadata m = build_predicate_metadata(compiled.first().predicate);
    EXPECT_EQ(m.needs_id, c.needs_id) << c.selector;
    EXPECT_EQ(m.needs_class, c.needs_class) << c.selector;
    EXPECT_EQ(m.local_name_only, c.local_name_only) << c.selector;
    EXPECT_EQ(names_of(m), c.attribute_names) << c.selector;
    EXPECT_FALSE(m.attribute_names.is_static()) << c.selector;
    EXPECT_EQ(m.attribute_names.items.capacity(), m.attribute_names.size()) << c.selector;
}

// The rows show that an "ID" or "Class" attribute sets needs_id or needs_class and is not listed
// as a name. A name repeated under ASCII case folding is listed once, keeping the first spelling
// ("data-x" over "DATA-X"). Only a bare type or * gives local_name_only. Members of :not, :is and
// nth-child "of" lists add to the flags and names too.
INSTANTIATE_TEST_SUITE_P(
    Selectors, MetadataTable,
    ::testing::Values(MetadataCase{"div", false, false, true, {}}, MetadataCase{"*", false, false, true, {}},
                      MetadataCase{"div.a", false, true, false, {}}, MetadataCase{"div[x]", false, false, false, {"x"}},
                      MetadataCase{"div:first-child", false, false, false, {}},
                      MetadataCase{"#a", true, false, false, {}}, MetadataCase{"[ID=x]", true, false, false, {}},
                      MetadataCase{"[Class~=x]", false, true, false, {}},
                      MetadataCase{"[data-x][DATA-X][y]", false, false, false, {"data-x", "y"}},
                      MetadataCase{"div:not(.a)", false, true, false, {}},
                      MetadataCase{"div:is([href])", false, false, false, {"href"}},
                      MetadataCase{":nth-child(2n of [title])", false, false, false, {"title"}},
                      // Own selections first, then the nth-child members, then the groups.
                      MetadataCase{"[b]:not([a][B]):nth-child(1 of [c], #x)", true, false, false, {"b", "c", "a"}},
                      MetadataCase{"#x.y#z", true, true, false, {}}));

// The fixed values pin the hash, so any change to it fails here. A type in any ASCII case hashes
// alike, while * and a compound with no type give 0.
TEST(Metadata, NameHashFoldsAsciiOnly) {
    Compiled lower("div"), upper("DIV"), star("*"), cls(".a"), p("p");
    const auto h = build_predicate_metadata(lower.first().predicate).name_hash;
    EXPECT_EQ(h, 14602985670603331720ULL);
    EXPECT_EQ(build_predicate_metadata(upper.first().predicate).name_hash, h);
    EXPECT_EQ(build_predicate_metadata(p.first().predicate).name_hash, 12638205892253321583ULL);
    EXPECT_EQ(build_predicate_metadata(star.first().predicate).name_hash, 0u);
    EXPECT_EQ(build_predicate_metadata(cls.first().predicate).name_hash, 0u);
    // Non-ASCII bytes are hashed unchanged, so É and é stay different.
    EXPECT_NE(tezu::util::name_hash("\xC3\x89"), tezu::util::name_hash("\xC3\xA9"));
    EXPECT_EQ(tezu::util::name_hash(""), 0xcbf29ce484222325ULL);
}

// The metadata name must point at the very bytes of the predicate's name, not a copy. The hash
// still comes from the folded name, so "P" hashes as "p".
TEST(Metadata, NameIsTheSameSlice) {
    Compiled c("section > P");
    // Index 1 is the second transition of the alternative, the one for "P" after the child
    // combinator.
    const Transition& t = c.result.alternatives[0][1];
    const PredicateMetadata m = build_predicate_metadata(t.predicate);
    ASSERT_TRUE(m.name.has_value());
    EXPECT_EQ(m.name->data(), t.predicate.name->data());
    EXPECT_EQ(m.name_hash, tezu::util::name_hash("p"));
}

// Runs the group and structural analyses on compiled selectors where the parser allows the case,
// then on hand-built groups where it doesn't.
TEST(Metadata, GroupAnalyses) {
    Compiled is_ab(":is(a, .b)"), is_plain(":is(a, b)"), not_id(":not(#x)"), nth_of(":nth-child(2n of .a)"),
        nth(":nth-child(2n)");
    EXPECT_FALSE(group_has_structural(is_ab.first().predicate.logical[0]));
    // A group of type-only members needs no attributes. A class member, or an id under :not, makes
    // the group need them.
    EXPECT_FALSE(group_needs_attributes(is_plain.first().predicate.logical[0]));
    EXPECT_TRUE(group_needs_attributes(is_ab.first().predicate.logical[0]));
    EXPECT_TRUE(group_needs_attributes(not_id.first().predicate.logical[0]));
    // An nth-child entry needs attributes only through its "of" list. The bare formula needs none.
    EXPECT_TRUE(structural_needs_attributes(nth_of.first().predicate.structural[0]));
    EXPECT_FALSE(structural_needs_attributes(nth.first().predicate.structural[0]));

    // A member holding :first-child, and one holding it two groups deep
    // (the parser refuses both; the matcher and the set-up still ask).
    ElementPredicate member = with_structural({structural(StructuralKind::FirstChild)});
    LogicalGroup direct = group(LogicalKind::Any, {member});
    EXPECT_TRUE(group_has_structural(direct));
    ElementPredicate outer = predicate();
    // Wraps direct in outer's logical list, so the :first-child sits two groups deep inside nested
    // and the search has to recurse through members.
    outer.logical = StaticOrOwned<LogicalGroup>::make_owned({direct});
    LogicalGroup nested = group(LogicalKind::Not, {outer});
    EXPECT_TRUE(group_has_structural(nested));

    // Attribute needs reached only through a member's nth-child list.
    ElementPredicate through = with_structural({nth_child_of(AnPlusB{1, 0}, {with_classes({"c"})})});
    // The only thing needing attributes here is a class in the member's nth-child "of" list, so
    // the group analysis must look into members' structural entries too.
    LogicalGroup via = group(LogicalKind::Any, {through});
    EXPECT_TRUE(group_needs_attributes(via));
    // A group with no members has nothing structural.
    EXPECT_FALSE(group_has_structural(group(LogicalKind::Any, {})));
}

// Only NthChildOf entries are collected, so :first-child is skipped. The two textually equal
// entries both count, because entries are told apart by address, not by value.
TEST(Metadata, CollectNthChildFiltersByIdentity) {
    Compiled c("a:nth-child(1 of .x):nth-child(1 of .x):first-child");
    ASSERT_TRUE(c.result.ok());
    const ElementPredicate& p = c.first().predicate;
    std::vector<const StructuralPseudoClass*> filters;
    collect_nth_child_filters(p, filters);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0], &p.structural[0]);
    EXPECT_EQ(filters[1], &p.structural[1]);
    // A second call on the same vector leaves the count at two, so collecting again doesn't add
    // the same entries twice.
    collect_nth_child_filters(p, filters);
    EXPECT_EQ(filters.size(), 2u);

    // Entries inside group members are found after the predicate's own.
    ElementPredicate member = with_structural({nth_child_of(AnPlusB{2, 1}, {with_classes({"y"})})});
    // outer copies p, so its own two entries are new objects. The expected addresses are taken
    // inside outer, not inside p.
    ElementPredicate outer = p;
    outer.logical = StaticOrOwned<LogicalGroup>::make_owned({group(LogicalKind::Not, {member})});
    // The overload taking non-const pointers walks a predicate that can be changed, and it
    // collects in the same order.
    std::vector<StructuralPseudoClass*> mutable_filters;
    collect_nth_child_filters(outer, mutable_filters);
    ASSERT_EQ(mutable_filters.size(), 3u);
    // The entry inside the Not group member comes third, after outer's own two.
    EXPECT_EQ(mutable_filters[2], &outer.logical.items[0].members.items[0].structural.items[0]);
}

}  // namespace
