#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sibling_counters.hpp"
#include "util/invariant.hpp"
#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;

// Counters for the given selectors, as the parse set-up makes them.
struct Counters {
    std::vector<query::Query> queries;
    RunMode mode;
    std::optional<SiblingCounters> counters;

    explicit Counters(std::vector<std::string> selectors) {
        for (const std::string& s : selectors) queries.push_back(build(all(s)));
        number_nth_child_filters(queries);
        mode = derive_run_mode(queries);
        std::vector<const query::Query*> ptrs;
        for (const query::Query& q : queries) ptrs.push_back(&q);
        counters = new_sibling_counters(ptrs, mode);
    }

    query::SiblingPositions open(std::string_view name, std::optional<std::string_view> klass = std::nullopt,
                                 bool is_void = false) {
        html::CurrentTag tag;
        tag.name = name;
        tag.klass = klass;
        return compute_sibling_positions(*counters, name, !is_void, tag);
    }
    void close() { pop_sibling_frames(*counters); }
};

TEST(SiblingCounters, AbsentWithoutStructuralPseudoClasses) {
    Counters c({"div", "a + b", "a, b"});
    EXPECT_FALSE(c.counters);
}

TEST(SiblingCounters, ChildIndexAmongSiblings) {
    Counters c({"li:nth-child(2n+1)"});
    ASSERT_TRUE(c.counters);
    EXPECT_FALSE(c.counters->type_counts);
    auto root = c.open("ul");
    EXPECT_EQ(root.child_index, 1u);
    EXPECT_TRUE(root.is_root);
    EXPECT_TRUE(root.is_scope);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        auto li = c.open("li");
        EXPECT_EQ(li.child_index, i);
        EXPECT_FALSE(li.is_root);
        EXPECT_EQ(li.type_index, 0u);
        c.close();
    }
    c.close();
    EXPECT_EQ(c.open("div").child_index, 2u);  // a second top-level element
}

TEST(SiblingCounters, VoidElementsCountButPushNoFrame) {
    Counters c({"p:first-child", "p:first-of-type"});
    EXPECT_EQ(c.open("p").child_index, 1u);
    c.close();
    auto br = c.open("br", std::nullopt, true);
    EXPECT_EQ(br.child_index, 2u);
    EXPECT_EQ(br.type_index, 0u);  // only p is counted by name
    auto p = c.open("p");
    EXPECT_EQ(p.child_index, 3u);
    EXPECT_EQ(p.type_index, 2u);
}

TEST(SiblingCounters, SameNameFoldsCaseAndCountsOnlyListedNames) {
    Counters c({"p:nth-of-type(2)"});
    EXPECT_EQ(c.open("P").type_index, 1u);
    c.close();
    EXPECT_EQ(c.open("div").type_index, 0u);
    c.close();
    EXPECT_EQ(c.open("p").type_index, 2u);
    EXPECT_FALSE(c.counters->child_counts);
}

TEST(SiblingCounters, OfTypeWithoutNameCountsEveryName) {
    Counters c({"*:first-of-type", ".x:nth-of-type(1), a:nth-of-type(1)"});
    EXPECT_TRUE(c.counters->all_type_names);
    EXPECT_EQ(c.open("div").type_index, 1u);
    c.close();
    EXPECT_EQ(c.open("span").type_index, 1u);
    c.close();
    EXPECT_EQ(c.open("div").type_index, 2u);
}

TEST(SiblingCounters, RootAndScopeOnlyForTheFirstElement) {
    Counters c({":root"});
    EXPECT_FALSE(c.counters->child_counts);
    EXPECT_FALSE(c.counters->type_counts);
    auto meta = c.open("meta", std::nullopt, true);
    EXPECT_TRUE(meta.is_root);
    EXPECT_EQ(meta.child_index, 0u);
    EXPECT_FALSE(c.open("html").is_root);
}

TEST(SiblingCounters, NthChildOfCountsMatchingSiblingsPerFilter) {
    // Two textually equal occurrences are two filters.
    Counters c({":nth-child(2 of .x)", "i:nth-child(1 of .x)"});
    ASSERT_EQ(c.counters->filters.size(), 2u);
    EXPECT_EQ(c.counters->filters[0].filter_index, 0u);
    EXPECT_EQ(c.counters->filters[1].filter_index, 1u);
    ASSERT_TRUE(c.counters->filter_attributes);
    EXPECT_TRUE(c.counters->filter_attributes->needs_class);

    c.open("div");
    auto first = c.open("i", "x");
    c.close();
    ASSERT_EQ(first.nth_child_of.size(), 2u);
    EXPECT_EQ(first.nth_child_of[0].position, 1u);
    EXPECT_EQ(first.nth_child_of[1].filter_index, 1u);
    auto b = c.open("b");
    c.close();
    EXPECT_TRUE(b.nth_child_of.empty());
    auto third = c.open("i", "y x");
    ASSERT_EQ(third.nth_child_of.size(), 2u);
    EXPECT_EQ(third.nth_child_of[0].position, 2u);
    // Inside the third i the counts start again.
    auto inner = c.open("i", "x");
    EXPECT_EQ(inner.nth_child_of[0].position, 1u);
}

TEST(SiblingCounters, FilterIndexesRunAcrossQueries) {
    std::vector<query::Query> qs = build_all({all("a:nth-child(1 of b)"), all("c:nth-child(1 of d), e:nth-child(2 of f)")});
    number_nth_child_filters(qs);
    std::vector<std::uint32_t> seen;
    for (const query::Query& q : qs)
        for (const query::Transition& t : q.states)
            for (const query::StructuralPseudoClass& e : t.predicate.structural)
                if (e.kind == query::StructuralKind::NthChildOf) seen.push_back(e.filter_index);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(SiblingCounters, EmptyFilterStackIsAnInternalError) {
    Counters c({":nth-child(1 of .x)"});
    c.close();  // pops the document frame
    try {
        c.open("i", "x");
        FAIL();
    } catch (const util::InternalError& e) {
        EXPECT_EQ(e.message(), "filter parent count");
    }
}

TEST(SiblingCounters, CountsSaturate) {
    Counters c({":first-child"});
    c.counters->child_counts->back() = 0xffffffffu;
    EXPECT_EQ(c.open("a").child_index, 0xffffffffu);
}

TEST(SiblingCounters, NeedsScan) {
    auto needs = [](std::string sel) {
        std::vector<query::Query> qs = build_all({all(sel)});
        RunMode m = derive_run_mode(qs);
        return std::tuple{m.has_structural, m.needs_child_index, m.needs_type_index};
    };
    EXPECT_EQ(needs("li:nth-child(2n+1)"), std::tuple(true, true, false));
    EXPECT_EQ(needs("li:first-of-type"), std::tuple(true, false, true));
    EXPECT_EQ(needs(":root"), std::tuple(true, false, false));
    EXPECT_EQ(needs(":nth-child(1 of b)"), std::tuple(true, false, false));
    EXPECT_EQ(needs("a:not(.b)"), std::tuple(false, false, false));
}

}  // namespace
}  // namespace tezu::engine
