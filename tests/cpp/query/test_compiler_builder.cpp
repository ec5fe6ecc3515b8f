// The query builder's tree shapes, the build step's tape, sections,
// alternatives and errors, and the navigation over built queries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/compiler/builder.hpp"
#include "query/compiler/navigation.hpp"
#include "util/invariant.hpp"

using namespace tezu::query;

namespace {

// Save holds four flags. By their names, kInner, kRaw, kText and kAttributes each set exactly one
// of them, in that order.
constexpr Save kNoSave{};
constexpr Save kText{false, false, true, false};
constexpr Save kAttributes{false, false, false, true};

// (selector, parent or -1, next_sibling or -1), one per part.
struct Shape {
    std::string selector;
    long parent;
    long next_sibling;
    bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
    return out << "{" << s.selector << ", " << s.parent << ", " << s.next_sibling << "}";
}

// The result has one entry per part, in the builder's order; the indexes in Shape refer to that
// order.
std::vector<Shape> shape(const QueryBuilder& b) {
    std::vector<Shape> out;
    for (const QueryPart& p : b.parts) {
        out.push_back(Shape{p.selector, p.parent ? static_cast<long>(*p.parent) : -1,
                            p.next_sibling ? static_cast<long>(*p.next_sibling) : -1});
    }
    return out;
}

// all starts a builder with a single part that saves nothing and is of kind All.
QueryBuilder all(std::string_view selector) { return start_query(selector, kNoSave, SectionKind::All); }

// The braced list of builders is turned into the vector that graft_builders takes.
void graft(QueryBuilder& b, std::initializer_list<const QueryBuilder*> others) {
    std::vector<const QueryBuilder*> list(others);
    graft_builders(b, list);
}

// push_part hangs each new part under the part added last, so the three parts form a chain 0 ← 1 ←
// 2.
TEST(Builder, StartAndPush) {
    QueryBuilder b = start_query("a", kText, SectionKind::First);
    ASSERT_EQ(b.parts.size(), 1u);
    EXPECT_EQ(b.parts[0].kind, SectionKind::First);
    EXPECT_EQ(b.parts[0].save, kText);
    push_part(b, "b", kAttributes, SectionKind::All);
    push_part(b, "c", kNoSave, SectionKind::First);
    EXPECT_EQ(shape(b), (std::vector<Shape>{{"a", -1, -1}, {"b", 0, -1}, {"c", 1, -1}}));
    EXPECT_EQ(b.parts[1].save, kAttributes);
}

// Grafted builders are copied after the existing parts, under the builder's last part. Each copied
// root's next_sibling points to the root of the following copy; in the first case c at index 2
// links to d at index 3.
TEST(Builder, GraftShapes) {
    const QueryBuilder c = all("c"), d = all("d");
    {
        QueryBuilder b = all("a");
        push_part(b, "b", kNoSave, SectionKind::All);
        graft(b, {&c, &d});
        EXPECT_EQ(shape(b), (std::vector<Shape>{{"a", -1, -1}, {"b", 0, -1}, {"c", 1, 3}, {"d", 1, -1}}));
    }
    {
        // After the first graft, b is the last part, so the second graft puts c under b and not
        // under a.
        QueryBuilder b = all("a");
        const QueryBuilder bb = all("b");
        graft(b, {&bb});
        graft(b, {&c});
        EXPECT_EQ(shape(b), (std::vector<Shape>{{"a", -1, -1}, {"b", 0, -1}, {"c", 1, -1}}));
    }
    {
        // A push after a graft goes under the grafted copy's last part, y at index 2, not under
        // its root x.
        QueryBuilder b = all("a");
        QueryBuilder x = all("x");
        push_part(x, "y", kNoSave, SectionKind::All);
        graft(b, {&x});
        push_part(b, "z", kNoSave, SectionKind::All);
        EXPECT_EQ(shape(b), (std::vector<Shape>{{"a", -1, -1}, {"x", 0, -1}, {"y", 1, -1}, {"z", 2, -1}}));
    }
    {
        // An empty graft changes nothing; the next push goes under the last part.
        QueryBuilder b = all("a");
        push_part(b, "b", kNoSave, SectionKind::All);
        graft(b, {});
        push_part(b, "c", kNoSave, SectionKind::All);
        EXPECT_EQ(shape(b), (std::vector<Shape>{{"a", -1, -1}, {"b", 0, -1}, {"c", 1, -1}}));
    }
    {
        // The same builder twice: two consecutive sibling copies.
        QueryBuilder b = all("a");
        graft(b, {&c, &c});
        EXPECT_EQ(shape(b), (std::vector<Shape>{{"a", -1, -1}, {"c", 0, 2}, {"c", 0, -1}}));
    }
    {
        // Grafted subtrees keep their own shape, sibling links included.
        QueryBuilder inner = all("p");
        // The worked indexes are d at 1, p at 2 with its c and d at 3 and 4, and the final c at 5.
        // The link inside p moves from 1→2 to 3→4, and the roots link 1→2→5.
        graft(inner, {&c, &d});  // p > (c, d)
        QueryBuilder b = all("a");
        graft(b, {&d, &inner, &c});
        EXPECT_EQ(shape(b), (std::vector<Shape>{
                                {"a", -1, -1}, {"d", 0, 2}, {"p", 0, 5}, {"c", 2, 4}, {"d", 2, -1}, {"c", 0, -1}}));
    }
}

// Grafting copies x's parts, so the later push into x does not reach b.
TEST(Builder, GraftCopiesParts) {
    QueryBuilder b = all("a");
    QueryBuilder x = all("x");
    graft(b, {&x});
    push_part(x, "later", kNoSave, SectionKind::All);
    EXPECT_EQ(b.parts.size(), 2u);
    EXPECT_EQ(x.parts.size(), 2u);
}

BuildQueryResult build(const QueryBuilder& b) { return build_query(b); }

// The tape is the concatenation of the part sources. Each section's source is a view into it,
// which is why the pointers are compared. Every section gets one list of alternative ranges, here
// just [0,1).
TEST(Build, OneLetterSelector) {
    const BuildQueryResult r = build(all("a"));
    ASSERT_TRUE(r.ok()) << r.error;
    const Query& q = *r.query;
    EXPECT_EQ(*q.tape, "a");
    ASSERT_EQ(q.queries.size(), 1u);
    EXPECT_EQ(q.queries[0].source, "a");
    EXPECT_EQ(q.queries[0].source.data(), q.tape->data());
    EXPECT_FALSE(q.queries[0].parent);
    EXPECT_EQ(q.queries[0].range, (TransitionRange{0, 1}));
    EXPECT_FALSE(q.queries[0].has_selector_alternatives);
    EXPECT_EQ(q.alternatives, (std::vector<std::vector<TransitionRange>>{{{0, 1}}}));
    EXPECT_FALSE(q.exit_at_section_end);
}

// Sources keep their whitespace. " a" takes 2 bytes, so the second part's source starts at tape
// offset 2. "b > c" yields two transitions, giving the range [1,3).
TEST(Build, TapeConcatenatesUntrimmedSources) {
    QueryBuilder b = all(" a");
    push_part(b, "b > c", kNoSave, SectionKind::All);
    const BuildQueryResult r = build(b);
    ASSERT_TRUE(r.ok()) << r.error;
    const Query& q = *r.query;
    EXPECT_EQ(*q.tape, " ab > c");
    EXPECT_EQ(q.queries[0].source, " a");
    EXPECT_EQ(q.queries[1].source, "b > c");
    EXPECT_EQ(q.queries[1].source.data(), q.tape->data() + 2);
    EXPECT_EQ(q.queries[1].parent, 0u);
    EXPECT_EQ(q.queries[1].range, (TransitionRange{1, 3}));
    // Every string of the model is a view into the tape.
    const char* lo = q.tape->data();
    const char* hi = lo + q.tape->size();
    for (const Transition& t : q.states) {
        ASSERT_TRUE(t.predicate.name);
        EXPECT_TRUE(t.predicate.name->data() >= lo && t.predicate.name->data() < hi);
    }
}

// Each comma-separated alternative gets its own range. The section range spans all of them: "a b,
// c" gives [0,2) and [2,3) inside [0,3). The capacity checks require every built vector to hold no
// spare room.
TEST(Build, AlternativesCoverTheSection) {
    QueryBuilder b = all("a b, c");
    push_part(b, "d, e f, g", kNoSave, SectionKind::All);
    const BuildQueryResult r = build(b);
    ASSERT_TRUE(r.ok()) << r.error;
    const Query& q = *r.query;
    EXPECT_EQ(q.alternatives, (std::vector<std::vector<TransitionRange>>{{{0, 2}, {2, 3}}, {{3, 4}, {4, 6}, {6, 7}}}));
    EXPECT_EQ(q.queries[0].range, (TransitionRange{0, 3}));
    EXPECT_EQ(q.queries[1].range, (TransitionRange{3, 7}));
    EXPECT_TRUE(q.queries[0].has_selector_alternatives);
    EXPECT_EQ(q.states.size(), 7u);
    EXPECT_EQ(q.states.capacity(), q.states.size());
    EXPECT_EQ(q.queries.capacity(), q.queries.size());
    EXPECT_EQ(q.alternatives.capacity(), q.alternatives.size());
    for (const auto& ranges : q.alternatives) EXPECT_EQ(ranges.capacity(), ranges.size());
}

// Each section takes its kind, save flags and links from the part it was built from.
TEST(Build, SectionFieldsComeFromTheParts) {
    QueryBuilder b = start_query("a", kText, SectionKind::First);
    const QueryBuilder c = start_query("c", kAttributes, SectionKind::All), d = all("d");
    graft(b, {&c, &d});
    const BuildQueryResult r = build(b);
    ASSERT_TRUE(r.ok()) << r.error;
    const Query& q = *r.query;
    EXPECT_EQ(q.queries[0].kind, SectionKind::First);
    EXPECT_EQ(q.queries[0].save, kText);
    EXPECT_EQ(q.queries[1].save, kAttributes);
    EXPECT_EQ(q.queries[1].next_sibling, 2u);
    EXPECT_EQ(q.queries[2].parent, 0u);
    EXPECT_FALSE(q.queries[2].next_sibling);
}

// An ErrorCase is a chain of selectors together with the exact error text the build must report.
struct ErrorCase {
    std::vector<std::string> selectors;  // a chain: each part under the previous
    const char* error;
};

class BuildErrors : public ::testing::TestWithParam<ErrorCase> {};

// The first part that fails to parse decides the error, and its byte offset counts within that
// part's own selector. For "a > > b", offset 4 is the second '>'. The build must also leave the
// builder unchanged.
TEST_P(BuildErrors, FirstFailingPartDecides) {
    const ErrorCase& c = GetParam();
    QueryBuilder b = all(c.selectors[0]);
    for (std::size_t i = 1; i < c.selectors.size(); ++i) push_part(b, c.selectors[i], kNoSave, SectionKind::All);
    const std::vector<Shape> before = shape(b);
    const BuildQueryResult r = build(b);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(shape(b), before);
}

// In the third case "+b" fails first, even though "c," would fail too.
INSTANTIATE_TEST_SUITE_P(
    Parts, BuildErrors,
    ::testing::Values(ErrorCase{{""}, "selector list has an empty alternative at byte 0"},
                      ErrorCase{{" \t "}, "selector list has an empty alternative at byte 0"},
                      ErrorCase{{"a", "+b", "c,"}, "combinator '+' requires a preceding selector at byte 0"},
                      ErrorCase{{"a", "b", "a > > b"}, "missing selector element at byte 4"},
                      ErrorCase{{"a", ":scope"}, "terminal :scope selectors are not supported at byte 0"}));

// Both builds yield two transitions. In the child part, transition 1 is "a" guarded by Child, and
// section 1 covers only [1,2).
TEST(Build, ScopeModeOnlyForChildParts) {
    const BuildQueryResult root = build(all(":scope > a"));
    ASSERT_TRUE(root.ok()) << root.error;
    EXPECT_EQ(root.query->states.size(), 2u);

    QueryBuilder b = all("div");
    push_part(b, ":scope > a", kNoSave, SectionKind::All);
    const BuildQueryResult child = build(b);
    ASSERT_TRUE(child.ok()) << child.error;
    ASSERT_EQ(child.query->states.size(), 2u);
    EXPECT_EQ(child.query->states[1].guard, Combinator::Child);
    EXPECT_EQ(*child.query->states[1].predicate.name, "a");
    EXPECT_EQ(child.query->alternatives[1], (std::vector<TransitionRange>{{1, 2}}));
}

// The two builds share no tape, though their tapes are equal. The class view sits at offset 4,
// just after "div.".
TEST(Build, EachBuildHasItsOwnTape) {
    QueryBuilder b = all("div.x");
    const BuildQueryResult r1 = build(b), r2 = build(b);
    ASSERT_TRUE(r1.ok() && r2.ok());
    EXPECT_NE(r1.query->tape.get(), r2.query->tape.get());
    EXPECT_EQ(*r1.query->tape, *r2.query->tape);
    EXPECT_EQ(r2.query->states[0].predicate.classes[0].data(), r2.query->tape->data() + 4);
    // The query outlives the builder, and a copy shares the tape.
    Query copy;
    {
        // The long id keeps the builder's strings out of short-string storage. Reading it after
        // temp is destroyed therefore shows that the copied query still views the tape it shares.
        QueryBuilder temp = all("span#long-enough-to-leave-short-string-storage");
        copy = *build(temp).query;
    }
    EXPECT_EQ(*copy.states[0].predicate.id, "long-enough-to-leave-short-string-storage");
}

// ---- exit sections ------------------------------------------------------

struct ExitCase {
    // `expected` is the exit section searched from section 0, or none.
    const char* name;
    std::vector<QueryPart> parts;
    std::optional<QuerySectionId> expected;
};

// Every part uses selector "a". The braces fill QueryPart in the order parent, next_sibling,
// selector, save, kind.
QueryPart part(std::optional<std::uint64_t> parent, SectionKind kind, Save save = kNoSave,
               std::optional<std::uint64_t> next = std::nullopt) {
    return QueryPart{parent, next, "a", save, kind};
}

class ExitSections : public ::testing::TestWithParam<ExitCase> {};

// The parts are assigned directly rather than through push_part and graft, so any tree shape can
// be built.
TEST_P(ExitSections, FromSectionZero) {
    const ExitCase& c = GetParam();
    QueryBuilder b;
    b.parts = c.parts;
    const BuildQueryResult r = build(b);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.query->exit_at_section_end, c.expected) << c.name;
}

constexpr auto F = SectionKind::First;
constexpr auto A = SectionKind::All;
constexpr Save kInner{true, false, false, false};
constexpr Save kRaw{false, true, false, false};

// By this table, no exit exists unless root section 0 is First. The search then moves down while
// the current section saves nothing or only attributes and has exactly one child, and that child
// is First. "chain stops at text" ends at 2, the first part that saves text.
INSTANTIATE_TEST_SUITE_P(
    Trees, ExitSections,
    ::testing::Values(ExitCase{"root all", {part({}, A)}, std::nullopt},
                      ExitCase{"root all with first child", {part({}, A), part(0, F)}, std::nullopt},
                      ExitCase{"root first alone", {part({}, F)}, 0},
                      ExitCase{"root first with text", {part({}, F, kText), part(0, F)}, 0},
                      ExitCase{"root first with inner html", {part({}, F, kInner), part(0, F)}, 0},
                      ExitCase{"root first with raw text", {part({}, F, kRaw), part(0, F)}, 0},
                      ExitCase{"attributes do not stop the chain", {part({}, F, kAttributes), part(0, F)}, 1},
                      ExitCase{"single first child", {part({}, F), part(0, F)}, 1},
                      ExitCase{"chain stops at text", {part({}, F), part(0, F), part(1, F, kText), part(2, F)}, 2},
                      ExitCase{"chain to the leaf", {part({}, F), part(0, F), part(1, F)}, 2},
                      ExitCase{"single all child", {part({}, F), part(0, A)}, 0},
                      ExitCase{"two children", {part({}, F), part(0, F, kNoSave, 2), part(0, F)}, 0},
                      ExitCase{"two children, all first", {part({}, F), part(0, A, kNoSave, 2), part(0, F)}, 0},
                      ExitCase{"deeper fork", {part({}, F), part(0, F), part(1, F, kNoSave, 3), part(1, A)}, 1}));

// A start index past the sections answers none, and a lone First section is its own exit.
TEST(ExitSection, OutOfRangeIsNone) {
    EXPECT_FALSE(find_exit_section(0, {}));
    std::vector<QuerySection> one(1);
    one[0].kind = SectionKind::First;
    EXPECT_EQ(find_exit_section(0, one), 0u);
    EXPECT_FALSE(find_exit_section(1, one));
}

// ---- navigation -----------------------------------------------------------

Query built(const QueryBuilder& b) {
    // built moves the query out of a successful result so that each navigation test can hold its
    // own query.
    BuildQueryResult r = build_query(b);
    if (!r.ok()) ADD_FAILURE() << r.error;
    return std::move(*r.query);
}

// successors flattens next_transitions into (section, transition) pairs for comparison.
std::vector<std::pair<int, int>> successors(const Query& q, QuerySectionId s, TransitionId t) {
    std::vector<std::pair<int, int>> out;
    for (const Successor& n : next_transitions(q, s, t)) out.emplace_back(n.section, n.transition);
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(Navigation, SuccessorsWithinAndAcrossSections) {
    QueryBuilder b = all("a b, c");
    const QueryBuilder x = all("x, y"), z = all("z");
    graft(b, {&x, &z});
    // w is pushed after z, the last grafted part, so section 3 is a child of section 2.
    push_part(b, "w", kNoSave, SectionKind::All);  // under z
    const Query q = built(b);
    // Sections: 0 "a b, c" [0,2)+[2,3); 1 "x, y" [3,4)+[4,5); 2 "z" [5,6); 3 "w" [6,7).
    EXPECT_EQ(successors(q, 0, 0), (Pairs{{0, 1}}));
    // Both save points of section 0 start every alternative of every child.
    EXPECT_EQ(successors(q, 0, 1), (Pairs{{1, 3}, {1, 4}, {2, 5}}));
    EXPECT_EQ(successors(q, 0, 2), (Pairs{{1, 3}, {1, 4}, {2, 5}}));
    // A section with no child sections, such as 1 or 3, has no successors after its save points.
    EXPECT_EQ(successors(q, 1, 3), (Pairs{}));
    EXPECT_EQ(successors(q, 2, 5), (Pairs{{3, 6}}));
    EXPECT_EQ(successors(q, 3, 6), (Pairs{}));

    EXPECT_FALSE(is_alternative_end(q.alternatives, 0, 0));
    EXPECT_TRUE(is_alternative_end(q.alternatives, 0, 1));
    EXPECT_FALSE(is_alternative_end(q.alternatives, 0, 2));  // last alternative: found by the range end
    EXPECT_TRUE(is_save_point(q, 0, 1));
    EXPECT_TRUE(is_save_point(q, 0, 2));
    EXPECT_FALSE(is_save_point(q, 0, 0));
}

// One child with five alternatives gives five successors, listed in order.
TEST(Navigation, ManySuccessorsSpill) {
    QueryBuilder b = all("a");
    push_part(b, "b, c, d, e, f", kNoSave, SectionKind::All);
    const Query q = built(b);
    EXPECT_EQ(successors(q, 0, 0), (Pairs{{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}));
}

// By these rows, transition 0 before a '>', '+' or '~' step is anchored, and one before a
// descendant step is not. The last transition of a section counts as anchored only when the
// section is All and has a child, and "> div" counts as not anchored.
TEST(Navigation, AnchoredSteps) {
    struct Row {
        const char* selector;
        SectionKind kind;
        bool with_child;
        TransitionId t;
        bool expected;
    };
    for (const Row& row :
         {Row{"div > p", A, false, 0, true}, Row{"div + p", A, false, 0, true}, Row{"div ~ p", A, false, 0, true},
          Row{"div p", A, false, 0, false}, Row{"div > p", A, false, 1, false}, Row{"div > p", A, true, 1, false},
          Row{"div", A, true, 0, true}, Row{"div", F, true, 0, false}, Row{"div", A, false, 0, false},
          Row{"a b, c", A, true, 1, true}, Row{"a b, c", F, true, 1, false}, Row{"a > b, c", A, false, 0, true},
          Row{"> div", A, true, 0, false}}) {
        QueryBuilder b = start_query(row.selector, kNoSave, row.kind);
        if (row.with_child) push_part(b, "x", kNoSave, SectionKind::All);
        const Query q = built(b);
        EXPECT_EQ(next_step_is_anchored(q, 0, row.t), row.expected) << row.selector << " @" << row.t;
    }
}

// A section or transition index outside the query throws InternalError and is not read past the
// end.
TEST(Navigation, IndexesOutsideTheQueryAreInternalErrors) {
    const Query q = built(all("a b"));
    EXPECT_THROW(next_transitions(q, 1, 0), tezu::util::InternalError);
    EXPECT_THROW(next_transitions(q, 0, 2), tezu::util::InternalError);
    EXPECT_THROW(next_step_is_anchored(q, 0, 5), tezu::util::InternalError);
    EXPECT_THROW(is_alternative_end(q.alternatives, 3, 0), tezu::util::InternalError);
}

}  // namespace
