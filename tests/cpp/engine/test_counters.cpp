/*
 * Tests the sibling counters behind structural pseudo-classes. `Counters` builds queries from
 * selectors, numbers their nth-child-of filters, derives a run mode and makes the counters from
 * them; `open` and `close` then drive the counters as a stream of tags would. Each `open` answers
 * the positions computed for that tag: child index, same-name index, root and scope flags, and one
 * position per nth-child-of filter. The tests check which counters exist for which selectors, how
 * names are folded, how void elements count, agreement with a plain model on random trees, linear
 * cost with many distinct names, saturation, and the error raised when no frame is left.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/sibling_counters.hpp"
#include "test_loop_support.hpp"
#include "util/invariant.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;

// Counters for the given selectors, as the parse set-up makes them.
struct Counters {
    std::vector<query::Query> queries;
    RunMode mode;
    // Left empty when no selector needs a structural pseudo-class, as the first test shows.
    std::optional<SiblingCounters> counters;

    // Filters are numbered over all the queries before the run mode and counters are derived from
    // them, so filter indexes run through every selector.
    explicit Counters(std::vector<std::string> selectors) {
        for (const std::string& s : selectors) queries.push_back(build(all(s)));
        number_nth_child_filters(queries);
        mode = derive_run_mode(queries);
        std::vector<const query::Query*> ptrs;
        for (const query::Query& q : queries) ptrs.push_back(&q);
        counters = new_sibling_counters(ptrs, mode);
    }

    // Only the name and the class are set on the tag. The third argument is false for a void
    // element, which is counted but pushes no frame, so no close follows it.
    query::SiblingPositions open(std::string_view name, std::optional<std::string_view> klass = std::nullopt,
                                 bool is_void = false) {
        html::CurrentTag tag;
        tag.name = name;
        tag.klass = klass;
        return compute_sibling_positions(*counters, name, !is_void, tag);
    }
    // Pops the innermost open frame; with nothing else open it pops the document frame itself.
    void close() { pop_sibling_frames(*counters); }
};

TEST(SiblingCounters, AbsentWithoutStructuralPseudoClasses) {
    Counters c({"div", "a + b", "a, b"});
    EXPECT_FALSE(c.counters);
}

// Only child indexes are asked for: ul is the first top-level element (index 1, root and scope),
// its li children count 1 to 3, and after ul closes div is the second at the top.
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

// The br takes child index 2 but pushes no frame, so the next p is the third child and the second
// p.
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

// "P" and "p" share one count (1, then 2); div is not listed and answers 0. No child counter is
// kept, as only an of-type selector is asked for.
TEST(SiblingCounters, SameNameFoldsCaseAndCountsOnlyListedNames) {
    Counters c({"p:nth-of-type(2)"});
    EXPECT_EQ(c.open("P").type_index, 1u);
    c.close();
    EXPECT_EQ(c.open("div").type_index, 0u);
    c.close();
    EXPECT_EQ(c.open("p").type_index, 2u);
    EXPECT_FALSE(c.counters->child_counts);
}

// An of-type selector with no element name (* or .x) makes every name counted, each on its own.
TEST(SiblingCounters, OfTypeWithoutNameCountsEveryName) {
    Counters c({"*:first-of-type", ".x:nth-of-type(1), a:nth-of-type(1)"});
    EXPECT_TRUE(c.counters->all_type_names);
    EXPECT_EQ(c.open("div").type_index, 1u);
    c.close();
    EXPECT_EQ(c.open("span").type_index, 1u);
    c.close();
    EXPECT_EQ(c.open("div").type_index, 2u);
}

// Same-name indexes against a plain model (per open parent, a list of folded
// names and counts), on random documents whose parents have up to hundreds
// of distinct child names in mixed case.
TEST(SiblingCounters, SameNameIndexesAgreeWithAPlainModel) {
    // Three draws in four come from the first 40 names, so names often repeat under one parent;
    // the rest come from all 300, which fold to 150 distinct names.
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back((i % 3 ? "t" : "T") + std::to_string(i % 150));
    std::mt19937 rng(4242);
    for (int doc = 0; doc < 20; ++doc) {
        Counters c({"*:nth-of-type(2)"});
        // One list per open parent, starting with the document's.
        std::vector<std::vector<std::pair<std::string, std::uint32_t>>> model(1);
        for (int step = 0; step < 4000; ++step) {
            if (model.size() > 1 && rng() % 2 == 0) {
                c.close();
                model.pop_back();
                continue;
            }
            const std::string& name = names[rng() % (rng() % 4 ? 40 : names.size())];
            std::string folded = name;
            for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // want is the name's count once this element is added: a found entry is raised by one,
            // otherwise a new entry starts at 1.
            std::uint32_t want = 0;
            for (auto& [n, count] : model.back())
                if (n == folded) want = ++count;
            if (want == 0) {
                model.back().emplace_back(folded, 1);
                want = 1;
            }
            const bool is_void = rng() % 8 == 0;
            ASSERT_EQ(c.open(name, std::nullopt, is_void).type_index, want) << doc << "/" << step << " " << name;
            // A void element changes no level. Two in three of the other elements stay open as a
            // new empty level; the rest close at once.
            if (!is_void && rng() % 3)
                model.emplace_back();
            else if (!is_void)
                c.close();
        }
        // The document frame saw every name: the lookups above went through its index.
        ASSERT_FALSE(c.counters->type_indexes.empty());
        // The front index belongs to frame 0, the document frame.
        EXPECT_EQ(c.counters->type_indexes.front().frame, 0u);
    }
}

// One parent with 2n distinct child names, then each name again: doubling n
// at most doubles the entries that the same-name lookups examine.
TEST(SiblingCounters, ManyDistinctChildNamesStayLinear) {
    static_assert(util::counts_work, "the cost tests need a build that counts work");
    // Under one div, 2n distinct names are each opened twice, so every name's index equals its
    // pass. The probes counted at n = 8192 and n = 16384 must stay within twice the first plus a
    // constant.
    auto probes = [](std::size_t n) {
        util::reset_work_counts();
        Counters c({":first-of-type", "x:nth-of-type(2)", "*:nth-of-type(2)"});
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 2 * n; ++i) names.push_back("e" + std::to_string(i));
        c.open("div");
        for (int pass = 1; pass <= 2; ++pass)
            for (const std::string& name : names) {
                EXPECT_EQ(c.open(name).type_index, static_cast<std::uint32_t>(pass));
                c.close();
            }
        return util::read_work_counts()[util::Work::type_count_probe];
    };
    const std::uint64_t small = probes(8192), large = probes(16384);
    EXPECT_LE(large, 2 * small + 64) << small << " then " << large;
}

// :root needs neither counter. meta, the first element, is root even though void; its child index
// is 0 as no child count is kept. The html that follows is not root.
TEST(SiblingCounters, RootAndScopeOnlyForTheFirstElement) {
    Counters c({":root"});
    EXPECT_FALSE(c.counters->child_counts);
    EXPECT_FALSE(c.counters->type_counts);
    auto meta = c.open("meta", std::nullopt, true);
    EXPECT_TRUE(meta.is_root);
    EXPECT_EQ(meta.child_index, 0u);
    EXPECT_FALSE(c.open("html").is_root);
}

// Both filters test the class, so the filter attributes ask for it. Among div's children, the
// first i with class x is at position 1 for each filter, b answers no positions, and the next i
// with class x is at position 2.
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

// Filter numbers follow the order of appearance: 0 in the first query, then 1 and 2 in the second.
TEST(SiblingCounters, FilterIndexesRunAcrossQueries) {
    std::vector<query::Query> qs =
        build_all({all("a:nth-child(1 of b)"), all("c:nth-child(1 of d), e:nth-child(2 of f)")});
    number_nth_child_filters(qs);
    std::vector<std::uint32_t> seen;
    for (const query::Query& q : qs)
        for (const query::Transition& t : q.states)
            for (const query::StructuralPseudoClass& e : t.predicate.structural)
                if (e.kind == query::StructuralKind::NthChildOf) seen.push_back(e.filter_index);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2}));
}

// With the document frame popped, open finds no parent count and throws an InternalError.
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

// The document frame's child count is already at the maximum, so the next child keeps that value
// instead of wrapping to 0.
TEST(SiblingCounters, CountsSaturate) {
    Counters c({":first-child"});
    c.counters->child_counts->back() = 0xffffffffu;
    EXPECT_EQ(c.open("a").child_index, 0xffffffffu);
}

// Each tuple is (has_structural, needs_child_index, needs_type_index). :root and nth-child-of
// count as structural but need neither index, and :not(.b) is not structural.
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
