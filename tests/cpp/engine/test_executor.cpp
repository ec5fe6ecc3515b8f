#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/executor.hpp"
#include "query/compiler/matcher.hpp"
#include "test_executor_support.hpp"
#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {
namespace {

using testing::all;
using testing::build_query;
using testing::Driver;
using testing::first;
using testing::Part;
using Ids = std::vector<std::string>;

Driver run(std::vector<Part> parts, std::string_view html, bool siblings = true, bool compiled = false,
           std::size_t plain_walk_limit = ActiveStates::default_plain_walk_limit) {
    std::vector<query::Query> queries;
    for (const auto& p : parts) queries.push_back(compiled ? testing::compile_query(p) : build_query(p));
    Driver d(std::move(queries), plain_walk_limit);
    d.siblings = siblings;
    d.run(html);
    return d;
}

// ---- top-level matches ----

struct TopCase {
    const char* name;
    Part part;
    const char* html;
    Ids expected;
};

void PrintTo(const TopCase& c, std::ostream* os) { *os << c.name; }

class ExecutorTopLevel : public ::testing::TestWithParam<TopCase> {};

TEST_P(ExecutorTopLevel, StoresExactlyTheMatches) {
    const TopCase& c = GetParam();
    for (bool compiled : {false, true}) {
        Driver d = run({c.part}, c.html, true, compiled);
        EXPECT_EQ(d.ids(c.part.selector), c.expected) << (compiled ? "compiled" : "hand-built");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutorTopLevel,
    ::testing::Values(
        // a leaf save stays live and matches inside the stored element
        TopCase{"leaf_save_nested", all("div"), "<div id=a><div id=b></div></div>", {"a", "b"}},
        // the successor pushed at the outer div is not tested there
        TopCase{"descendant_pair_nested", all("div div"), "<div id=a><div id=b></div></div>", {"b"}},
        // the scoped copy made at the outer div matches the inner one
        TopCase{"child_through_scoped_copy",
                all("div > p"),
                "<div id=o><div id=i><p id=p1></p></div><p id=p2></p></div>",
                {"p1", "p2"}},
        TopCase{"first_only_outer", first("div"), "<div id=a><div id=b></div></div><div id=c></div>", {"a"}},
        // two alternatives matching one element store it once
        TopCase{"alternatives_once", all("div, #x"), "<div id=x></div><p id=x></p>", {"x", "x"}},
        // the next-sibling state is used up by the span
        TopCase{"next_sibling_used_up", all("h1 + p"), "<h1></h1><span></span><p id=p></p>", {}},
        TopCase{"next_sibling", all("h1 + p"), "<h1></h1><p id=p></p><p id=q></p>", {"p"}},
        TopCase{"subsequent_sibling",
                all("h1 ~ p"),
                "<h1></h1><span></span><p id=p></p><div><p id=x></p></div><p id=q></p>",
                {"p", "q"}},
        // a root Child guard accepts top-level elements only
        TopCase{"root_child_guard", all("> p"), "<p id=1></p><div><p id=2></p></div>", {"1"}},
        // a suspended state is live again after its element closes
        TopCase{"suspended_rearms", all("div p"), "<div id=1></div><div id=2><p id=p></p></div>", {"p"}},
        TopCase{"child_not_grandchild", all("div > p"), "<div><span><p id=x></p></span><p id=y></p></div>", {"y"}},
        // faults: one record per element even when two sibling watches reach it
        TopCase{"sibling_watch_duplicate",
                all("a + img ~ img"),
                "<a></a><img id=1><a></a><img id=2><img id=3>",
                {"2", "3"}},
        TopCase{"sibling_watch_duplicate_any",
                all("a + img ~ *"),
                "<a></a><img id=1><a></a><img id=2><i id=3></i>",
                {"a", "2", "3"}},
        // the same with a child section, where the matched watch waits for
        // the void element's close while a second watch is re-armed
        TopCase{"sibling_watch_duplicate_suspended",
                all("a + img ~ img", {all(":scope + b")}),
                "<a></a><img id=1><a></a><img id=2><img id=3>",
                {"2", "3"}},
        TopCase{"sibling_watch_duplicate_suspended_any",
                all("a + img ~ *", {all(":scope + b")}),
                "<a></a><img id=1><a></a><img id=2><i id=3></i>",
                {"a", "2", "3"}},
        TopCase{"next_sibling_after_void", all("img + p"), "<img><p id=p></p><p id=q></p>", {"p"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- traces over hand-built and compiled queries ----

// One step of a path to a stored element: the element labelled `id` in the
// hit list `key` under the step before (the top level for the first).
struct Anchor {
    const char* key;
    const char* id;
};

// The hit list `key` under the element the path leads to holds `expected`.
struct ListCheck {
    std::vector<Anchor> path;
    const char* key;
    Ids expected;
};

// What the first query's runner holds after the run.
enum RunnerCheck : unsigned { Finished = 1, NoStates = 2, NoWaitingSiblings = 4 };

struct TraceCase {
    const char* name;
    std::vector<Part> parts;
    const char* html;
    std::vector<ListCheck> lists;
    std::optional<std::size_t> stop = std::nullopt;  // tokens read at the stop; 0: never stops; none: unchecked
    unsigned first_runner = 0;                       // RunnerCheck bits
    std::optional<std::vector<std::uint64_t>> active = std::nullopt;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class ExecutorTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ExecutorTrace, EndsAsTraced) {
    const TraceCase& c = GetParam();
    for (bool compiled : {false, true}) {
        SCOPED_TRACE(compiled ? "compiled" : "hand-built");
        Driver d = run(c.parts, c.html, true, compiled);
        for (const ListCheck& l : c.lists) {
            std::optional<store::ElementId> parent;
            bool reached = true;
            for (const Anchor& a : l.path) {
                parent = d.element(a.key, a.id, parent);
                if (!parent) {
                    ADD_FAILURE() << "no element " << a.id << " in " << a.key;
                    reached = false;
                    break;
                }
            }
            if (reached) {
                EXPECT_EQ(d.ids(l.key, parent), l.expected) << l.key;
            }
        }
        if (c.stop) {
            EXPECT_EQ(d.stopped ? d.tokens_read : 0, *c.stop);
        }
        if (c.first_runner & Finished) {
            EXPECT_TRUE(d.executor.runners()[0].finished);
        }
        if (c.first_runner & NoStates) {
            EXPECT_TRUE(d.executor.runners()[0].states.empty());
        }
        if (c.first_runner & NoWaitingSiblings) {
            EXPECT_EQ(d.executor.runners()[0].waiting_sibling_states, 0u);
        }
        if (c.active) {
            ASSERT_TRUE(d.executor.active().has_value());
            EXPECT_EQ(*d.executor.active(), *c.active);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutorTrace,
    ::testing::Values(TraceCase{.name = "first_child_per_anchor",
                                .parts = {all("ul", {first("li")})},
                                .html = "<ul id=u1><ul id=u2><li id=A></li></ul><li id=B></li></ul>",
                                .lists = {{{{"ul", "u1"}}, "li", {"A"}}, {{{"ul", "u2"}}, "li", {"A"}}}},
                      TraceCase{.name = "sibling_child_of_void_element",
                                .parts = {all("img", {all(":scope + p")})},
                                .html = "<img id=i><p id=p></p><p id=q></p>",
                                .lists = {{{{"img", "i"}}, ":scope + p", {"p"}}}},
                      // The holder goes with its anchor; the sibling alternative re-armed
                      // at the anchor's close must not store a second match.
                      TraceCase{.name = "first_section_keeps_one_match_after_anchor_closes",
                                .parts = {all("div", {first("p, :scope + p")})},
                                .html = "<div id=d><p id=in></p></div><p id=out></p>",
                                .lists = {{{{"div", "d"}}, "p, :scope + p", {"in"}}}},
                      TraceCase{.name = "first_sibling_section_takes_first_follower",
                                .parts = {all("div", {first(":scope ~ p")})},
                                .html = "<div id=d></div><p id=1></p><p id=2></p>",
                                .lists = {{{{"div", "d"}}, ":scope ~ p", {"1"}}}},
                      TraceCase{.name = "same_text_sections_each_store",
                                .parts = {all("div", {all("p"), all("p")})},
                                .html = "<div id=d><p id=1></p></div>",
                                .lists = {{{{"div", "d"}}, "p", {"1", "1"}}}},
                      TraceCase{.name = "active_list_holds_the_running_queries",
                                .parts = {first("div"), first("p"), all("i")},
                                .html = "<div></div><i></i>",
                                .lists = {},
                                .stop = 0,
                                .first_runner = NoStates,
                                .active = std::vector<std::uint64_t>{1, 2}},
                      // The `~ b` watch parked at p outlives the query that made it.
                      TraceCase{.name = "finished_query_takes_no_parked_state",
                                .parts = {first("div", {first("p ~ b, i")}), all("x")},
                                .html = "<div><p><i id=i></i></p><b id=b></b></div><x></x>",
                                .lists = {{{{"div", "div"}}, "p ~ b, i", {"i"}}},
                                .first_runner = Finished | NoStates | NoWaitingSiblings},
                      // A query whose exit match has closed still stores what the sibling
                      // states re-armed at that close find.
                      TraceCase{.name = "sibling_child_of_exit_match_is_kept",
                                .parts = {first("div", {all(":scope + p")})},
                                .html = "<div id=d></div><p id=p></p>",
                                .lists = {{{{"div", "d"}}, ":scope + p", {"p"}}}},
                      TraceCase{.name = "sibling_child_of_void_exit_match_is_kept",
                                .parts = {first("img", {all(":scope + p")})},
                                .html = "<img id=d><p id=p></p>",
                                .lists = {{{{"img", "d"}}, ":scope + p", {"p"}}}},
                      // Stops after the p's start tag.
                      TraceCase{.name = "overdue_query_stops_once_nothing_can_match",
                                .parts = {first("div", {all(":scope + p")})},
                                .html = "<div id=d></div><p id=p></p><p id=q></p><i></i>",
                                .lists = {{{{"div", "d"}}, ":scope + p", {"p"}}},
                                .stop = 3},
                      TraceCase{
                          .name = "nested_sibling_sections_under_void_root",
                          .parts = {first("br", {first(":scope ~ li", {first(":scope + *")})}, testing::text_save())},
                          .html = "<br><li id=b></li><li id=a></li><li id=c></li>",
                          .lists = {{{{"br", "br"}}, ":scope ~ li", {"b"}},
                                    {{{"br", "br"}, {":scope ~ li", "b"}}, ":scope + *", {"a"}}},
                          .stop = 4},
                      // A query that nothing re-armed keeps its exact stop even while
                      // another query is overdue; the `~ p` watch stays until the
                      // document ends.
                      TraceCase{.name = "sibling_watch_of_other_element_does_not_delay_plain_queries",
                                .parts = {first("div"), first("span", {all(":scope ~ p")})},
                                .html = "<span id=s></span><div></div><p id=p></p><i></i>",
                                .lists = {{{{"span", "s"}}, ":scope ~ p", {"p"}}},
                                .stop = 0,
                                .first_runner = Finished}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecutorStartTag, HitsReportEachStoredElementWithItsSave) {
    query::Query q = build_query(all("div", {all("p", {}, testing::text_save())}));
    Driver d({q});
    d.run("<div id=d><p id=p></p></div>");
    ASSERT_EQ(d.all_hits.size(), 2u);
    EXPECT_TRUE(d.all_hits[0].save.attributes);
    EXPECT_TRUE(d.all_hits[1].save.text);
    EXPECT_EQ(d.all_hits[1].element, 1u);
}

TEST(ExecutorStartTag, DeeperStateIsAnInternalError) {
    std::vector<QueryRunner> runners;
    runners.push_back(make_query_runner(build_query(all("div > p"))));
    ActiveState state = runners[0].states[0];
    state.sibling_depth = 5;
    runners[0].states.set(0, state);
    store::ResultStore store;
    std::vector<ElementHit> hits;
    html::CurrentTag tag;
    tag.name = "div";
    std::uint64_t candidates[] = {0};
    try {
        run_queries_on_open_element_no_siblings(runners, candidates, tag, 3, false, store, hits, nullptr);
        FAIL() << "expected an internal error";
    } catch (const util::InternalError& e) {
        EXPECT_EQ(e.message(), "Current depth is smaller than last depth: 3 >= 5");
    }
    std::uint64_t bad[] = {1};
    EXPECT_THROW(run_queries_on_open_element_no_siblings(runners, bad, tag, 1, false, store, hits, nullptr),
                 util::InternalError);
}

TEST(ExecutorStartTag, NamespaceGuardIsAnInternalError) {
    query::Query q = build_query(all("div"));
    q.states[0].guard = query::Combinator::Namespace;
    std::vector<QueryRunner> runners;
    runners.push_back(make_query_runner(std::move(q)));
    store::ResultStore store;
    std::vector<ElementHit> hits;
    html::CurrentTag tag;
    tag.name = "div";
    std::uint64_t candidates[] = {0};
    try {
        run_queries_on_open_element_no_siblings(runners, candidates, tag, 1, false, store, hits, nullptr);
        FAIL() << "expected an internal error";
    } catch (const util::InternalError& e) {
        EXPECT_EQ(e.message(), "Why are you using Namespace Selector ???");
    }
}

// Three nested parent matches wait on `span > a` as one class: the span at
// depth 4 moves all three anchors on at once, and its close brings them back.
TEST(ExecutorClasses, ParentMatchesWaitingAtOneStepAreOneClass) {
    std::vector<QueryRunner> runners;
    runners.push_back(make_query_runner(build_query(all("div", {first("span > a")}))));
    ASSERT_TRUE(runners[0].classes.enabled());
    store::ResultStore store;
    std::vector<ElementHit> hits;
    std::uint64_t candidates[] = {0};
    auto open = [&](const char* name, std::uint16_t depth) {
        html::CurrentTag tag;
        tag.name = name;
        run_queries_on_open_element_no_siblings(runners, candidates, tag, depth, false, store, hits, nullptr);
    };
    for (std::uint16_t d = 1; d <= 3; ++d) open("div", d);
    EXPECT_EQ(runners[0].classes.describe(), "t1 Descendant: ordinary e1 {0-1} ordinary e2 {0-2} ordinary e3 {0-3}\n");
    open("span", 4);
    EXPECT_EQ(runners[0].classes.describe(),
              "t1 Descendant: ordinary e1 {0-1} ordinary e2 {0-2} ordinary e3 {0-3} | wait 3 until 4 | copies e4 {0-3}\n"
              "t2 Child: at5 {0-3}\n");
    executor_close_at_depth(runners, 4);
    EXPECT_EQ(runners[0].classes.describe(), "t1 Descendant: ordinary e1 {0-1} ordinary e2 {0-2} ordinary e3 {0-3}\n");
}

TEST(ExecutorPush, RedundantStatesAreNotAppended) {
    QueryRunner r = make_query_runner(build_query(all("div p, div > p, h1 + p")));
    // transitions: 0 div, 1 (desc) p, 2 div, 3 (child) p, 4 h1, 5 (+) p
    r.states.release();
    auto state = [](TransitionId t, std::uint16_t depth, std::uint16_t sibling_depth, bool use_depth = false) {
        ActiveState s;
        s.transition = t;
        s.depth = depth;
        s.sibling_depth = sibling_depth;
        s.use_depth = use_depth;
        return s;
    };
    push_active_state_with_siblings(r, state(1, 2, 2));
    push_active_state_with_siblings(r, state(1, 3, 3));  // deeper descendant watch: covered
    push_active_state_with_siblings(r, state(1, 1, 1));  // shallower: not covered
    EXPECT_EQ(r.states.size(), 2u);
    push_active_state_with_siblings(r, state(3, 2, 2));
    push_active_state_with_siblings(r, state(3, 2, 2, true));  // same effective depth
    push_active_state_with_siblings(r, state(3, 3, 3));
    EXPECT_EQ(r.states.size(), 4u);
    push_active_state_with_siblings(r, state(5, 1, 2));
    push_active_state_with_siblings(r, state(5, 1, 2));
    push_active_state_with_siblings(r, state(5, 0, 2));  // other depth: a different watch
    EXPECT_EQ(r.states.size(), 6u);
    push_active_state(r, state(5, 7, 8));  // sibling guards never enter without siblings
    EXPECT_EQ(r.states.size(), 6u);
    // suspended states do not count as duplicates
    for (std::size_t i : {0, 1}) {
        ActiveState x = r.states[i];
        x.flags = ActiveState::suspended | ActiveState::waiting_for_close;
        r.states.set(i, x);
    }
    push_active_state_with_siblings(r, state(1, 3, 3));
    EXPECT_EQ(r.states.size(), 7u);
}

// The facts a runner reads at each match are the navigation's answers.
TEST(ExecutorRunner, StepFactsAreTheNavigationAnswers) {
    const query::Save text_only = testing::text_save();
    const std::vector<Part> cases = {
        all("a"),
        first("title", {}, text_only),
        all("h1, h2, h3", {}, text_only),
        all("ul", {all("li", {}, text_only)}),
        first("div p > a span", {first("b, i"), all("em ~ u + s")}),
        all("div > p, section p a", {all(":scope > span"), first("b", {all("i")})}),
    };
    for (const Part& part : cases) {
        for (bool compiled : {false, true}) {
            SCOPED_TRACE(part.selector + (compiled ? " compiled" : " hand-built"));
            const QueryRunner r = make_query_runner(compiled ? testing::compile_query(part) : build_query(part));
            const query::Query& q = r.query;
            ASSERT_EQ(r.steps.size(), q.states.size());
            for (QuerySectionId s = 0; s < q.queries.size(); ++s) {
                const query::QuerySection& section = q.queries[s];
                for (TransitionId t = section.range.start; t < section.range.end; ++t) {
                    const StepFacts f = r.steps[t];
                    const bool at_save = query::is_save_point(q, s, t);
                    const bool captures = section.save.inner_html || section.save.raw_text || section.save.text;
                    const query::SuccessorList next = query::next_transitions(q, s, t);
                    EXPECT_EQ((f.flags & StepFacts::save_point) != 0, at_save) << t;
                    EXPECT_EQ((f.flags & StepFacts::first_section) != 0, section.kind == query::SectionKind::First);
                    EXPECT_EQ((f.flags & StepFacts::nothing_follows) != 0,
                              at_save && section.kind == query::SectionKind::All && next.empty())
                        << t;
                    EXPECT_EQ((f.flags & StepFacts::anchored_next) != 0, query::next_step_is_anchored(q, s, t)) << t;
                    EXPECT_EQ((f.flags & StepFacts::captures) != 0, captures);
                    // A name-only predicate is its name test, which the step
                    // makes inline.
                    const query::ElementPredicate& p = q.states[t].predicate;
                    const bool name_only = p.name && !p.id && p.classes.empty() && p.attributes.empty() &&
                                           p.logical.empty() && p.structural.empty();
                    EXPECT_EQ((f.flags & StepFacts::name_only) != 0, name_only) << t;
                    if (name_only) {
                        for (std::string_view name : {"a", "A", "li", "LI", "Span", "spa", "spans", "b", "em"}) {
                            html::CurrentTag tag;
                            tag.name = name;
                            EXPECT_EQ(query::match_element_predicate(p, tag, nullptr),
                                      util::eq_ignore_ascii_case(*p.name, name))
                                << t << " " << name;
                        }
                    }
                    ASSERT_EQ(f.successors_count, next.size()) << t;
                    for (std::size_t k = 0; k < next.size(); ++k)
                        EXPECT_EQ(r.successors[f.successors_start + k], next[k]) << t;
                }
            }
        }
    }
}

// ---- closes and completion ----

struct StopCase {
    const char* name;
    std::vector<Part> parts;
    const char* html;
    std::size_t tokens_read;  // where the pass stopped; 0 = it never stopped
    bool needs_siblings = false;  // a sibling combinator decides it: no run without them
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ExecutorEarlyStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ExecutorEarlyStop, StopsAtTheCompletingClose) {
    const StopCase& c = GetParam();
    // Also with groups of a single state, and with no groups at all.
    for (std::size_t limit : {ActiveStates::default_plain_walk_limit, std::size_t{0}, ~std::size_t{0}})
        for (bool compiled : {false, true})
            for (bool siblings : {true, false}) {
                if (!siblings && c.needs_siblings) continue;
                Driver d = run(c.parts, c.html, siblings, compiled, limit);
                EXPECT_EQ(d.stopped ? d.tokens_read : 0, c.tokens_read)
                    << (siblings ? "siblings" : "no siblings") << (compiled ? ", compiled" : ", hand-built")
                    << ", plain walk limit " << limit;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutorEarlyStop,
    ::testing::Values(
        StopCase{"first_outer_close", {first("div")}, "<div><div></div></div><p></p>", 4},
        StopCase{"first_void", {first("img")}, "<img><p></p>", 1},
        StopCase{"exit_is_child", {first("div", {first("p")})}, "<div><p></p><span></span></div><i></i>", 3},
        StopCase{"exit_captures_text",
                 {first("div", {first("p")}, testing::text_save())},
                 "<div><p></p><span></span></div><i></i>",
                 6},
        StopCase{"all_child_keeps_root", {first("div", {all("p"), first("b")})}, "<div><b></b><p></p></div><i></i>", 6},
        StopCase{"all_root_never", {all("div")}, "<div></div>", 0},
        StopCase{"all_root_blocks_others", {first("div"), all("p")}, "<div></div><p></p>", 0},
        StopCase{"second_of_two", {first("div"), first("p")}, "<div></div><p></p><i></i>", 4},
        StopCase{"deep_after_match", {first("a")}, "<a></a><div><div><div><div>", 2},
        // The First rule blocks the only state of `p` before its scoped copy
        // (then its successor) matches at the inner p: the outer p's close
        // completes the query.
        StopCase{"owed_copy_after_first_rule",
                 {first("div p > img", {all(":scope + p")})},
                 "<div><p><img><span></span><p></p></p></div><i></i>",
                 8,
                 true},
        // The `all` part's one-shot state is gone once it has matched the p
        // after the div, while the `b` part it made still waits inside the
        // p: the query finishes only when that `b` has had its match.
        StopCase{"part_after_the_exit_match_waits_for_its_child",
                 {first("div", {all(":scope + p", {first("b")})})},
                 "<div></div><p><i></i><b></b></p><u></u>",
                 6,
                 true},
        StopCase{"held_owe_after_first_rule",
                 {first("* * p > img", {all(":scope + p")})},
                 "<b><div><p><img><span></span><p><i></i></p></p></div></b>",
                 11,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecutorClose, UnanchoredStatesSurviveEveryClose) {
    std::vector<QueryRunner> runners;
    runners.push_back(make_query_runner(build_query(all("div"))));
    for (std::uint16_t d = 1; d < 5; ++d) executor_close_at_depth(runners, d);
    ASSERT_EQ(runners[0].states.size(), 1u);
    EXPECT_EQ(runners[0].states[0].depth, unanchored_depth);
}

// The reach a close answers is the one a walk over every runner finds
// after it, finished runners included, for both close forms.
TEST(ExecutorClose, AnsweredReachIsTheRunnersReach) {
    for (bool reporting : {false, true}) {
        SCOPED_TRACE(reporting ? "reporting" : "plain");
        std::vector<QueryRunner> runners;
        for (const Part& p : {first("title", {}, testing::text_save()),
                              all("ul", {all("li", {}, testing::text_save())}), first("h1 b"), all("p")})
            runners.push_back(make_query_runner(build_query(p)));
        ActiveQueries active;
        store::ResultStore store;
        std::vector<ElementHit> hits;
        const std::vector<std::uint64_t> candidates = {0, 1, 2, 3};
        std::vector<std::string> open;
        // Names open elements, "/" closes the innermost one.
        std::istringstream tokens("title / ul li / li ul li p / / / / / h1 b / p / / p /");
        for (std::string token; tokens >> token;) {
            if (token != "/") {
                open.push_back(token);
                html::CurrentTag tag;
                tag.name = open.back();
                run_queries_on_open_element_no_siblings(
                    runners, candidates, tag, static_cast<std::uint16_t>(open.size()), false, store, hits, nullptr);
                continue;
            }
            const auto depth = static_cast<std::uint16_t>(open.size());
            open.pop_back();
            std::int32_t reach = -2;
            if (reporting)
                executor_close_at_depth_reporting(runners, active, depth, &reach);
            else
                executor_close_at_depth(runners, depth, &reach);
            std::int32_t walked = -1;
            for (const QueryRunner& r : runners) walked = std::max(walked, close_reach_of(r));
            EXPECT_EQ(reach, walked) << "close at " << depth;
        }
        if (reporting) {
            EXPECT_TRUE(runners[0].finished && runners[2].finished);
        }
    }
}

TEST(ExecutorClose, NoQueriesIsFinished) {
    std::vector<QueryRunner> runners;
    ActiveQueries active;
    EXPECT_TRUE(executor_close_at_depth_reporting(runners, active, 1));
}

}  // namespace
}  // namespace tezu::engine
