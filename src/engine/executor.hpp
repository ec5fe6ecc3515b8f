#pragma once
// The query executor: every compiled query runs as a small automaton over the
// open elements. A QueryRunner holds one query's live positions (ActiveState);
// at each start tag the executor tests them against the element, stores
// matches and makes the states that come next; at each close it removes the
// states that lived inside the element, ends waits, re-arms the sibling
// states parked at the element and decides which queries are complete.
//
// The parse loop and the close protocol do not call the operations below:
// they go through the steps of the Multiplexer (src/engine/multiplexer.hpp),
// which owns the runners, the list of queries still running and the sibling
// scopes, and calls these operations in the order they depend on.
//
// Why the completion test comes after the re-arming: a re-armed sibling
// state can still store its match before the query is declared complete. A
// query that would have completed at a close but for a state re-armed there
// is overdue: it is tested again at every close and by
// executor_after_start_tag, and finishes once no state can match and none of
// its sibling states is pending or parked. Every other query completes
// exactly at the close that makes its exit match final.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/active_states.hpp"
#include "engine/anchor_classes.hpp"
#include "html/tag.hpp"
#include "query/compiler/model.hpp"
#include "query/compiler/navigation.hpp"
#include "query/compiler/sibling_positions.hpp"
#include "store/result_store.hpp"
#include "util/small_vector.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {

// The (section, anchor) pairs whose First section has had its match. Kept
// for the whole parse: the holder state goes away when its anchor closes, but
// sibling states of the same pair can still be re-armed after that. Each
// anchor lists its satisfied sections, found through a dense table over the
// anchors' ids (no hash).
class SatisfiedFirstSet {
public:
    bool contains(QuerySectionId section, ElementId anchor) const noexcept;
    void insert(QuerySectionId section, ElementId anchor);
    std::size_t size() const noexcept { return nodes_.size(); }
    void clear() noexcept;

private:
    static constexpr std::uint32_t none = ~std::uint32_t{0};
    struct Node {
        QuerySectionId section;
        std::uint32_t next;  // the anchor's next node
    };
    AnchorTable<std::uint32_t> heads_{none};
    std::vector<Node> nodes_;
};

// The matches stored at the current tag by the runner being run, by anchor,
// once they are more than a few: a tag that stores under thousands of
// anchors finds each anchor's record in one step. A slot counts only when
// it carries the stamp of the current run.
struct StoredAtTag {
    static constexpr std::uint32_t none = ~std::uint32_t{0};
    struct Slot {
        std::uint64_t stamp = 0;
        std::uint32_t last = none;  // the anchor's latest entry
    };
    AnchorTable<Slot> slots;
    std::uint64_t stamp = 0;
};

// What follows a match of one transition, read off the query once when the
// runner is made instead of at every match.
struct StepFacts {
    static constexpr std::uint8_t save_point = 0x01;       // ends an alternative of its section
    static constexpr std::uint8_t first_section = 0x02;    // its section is a First section
    static constexpr std::uint8_t nothing_follows = 0x04;  // a save point of an All section without child sections
    static constexpr std::uint8_t anchored_next = 0x08;    // query::next_step_is_anchored
    static constexpr std::uint8_t captures = 0x10;         // its section saves inner HTML, raw text or text
    static constexpr std::uint8_t name_only = 0x20;        // its predicate tests a name and nothing else
    std::uint8_t flags = 0;
    std::uint32_t successors_start = 0;  // its query::next_transitions, in QueryRunner::successors
    std::uint32_t successors_count = 0;
};

struct QueryRunner {
    QueryRunner() = default;
    // Makes the states in place (see ActiveStates' constructor).
    QueryRunner(std::vector<query::Combinator> guards, std::size_t plain_walk_limit)
        : states(std::move(guards), plain_walk_limit) {}

    ActiveStates states;
    // The sections below an `all` part, kept as classes of anchors where the
    // query allows it (src/engine/anchor_classes.hpp); their states are not
    // in `states`.
    AnchorClasses classes;
    query::Query query;
    // Inline for the few transitions of most queries: a parse makes its
    // runners afresh, and a short one would pay more for the allocations.
    util::small_vector<StepFacts, 8> steps;              // per transition
    util::small_vector<query::Successor, 8> successors;  // of every transition, in order
    // Per section, where its last match was stored: the runner serves one
    // parse, so one store.
    util::small_vector<store::HitListHint, 4> hit_list_hints;

    // First sections already satisfied per anchor; new states for them are refused.
    SatisfiedFirstSet satisfied_first;
    StoredAtTag stored_at_tag;
    // Sibling states of this query now in SiblingScopes::pending or ::parked.
    std::uint64_t waiting_sibling_states = 0;
    // The completion test would have finished the query at a close, but a
    // sibling state re-armed at that close kept it running.
    bool overdue = false;
    // Shallowest open element this query stored with a capture still to
    // come (unanchored_depth: none). An overdue query does not finish before
    // it closes, or the element would lose its inner HTML and text. Kept in
    // parses with sibling combinators only: no other query is overdue.
    std::uint16_t open_capture_depth = unanchored_depth;
    // Set once the completion rule has released the query's states.
    bool finished = false;
    // Scratch of the reporting close: whether the completion test held
    // before the re-arming.
    bool complete_before_rearm = false;
};

// Builds a runner with its initial states: one per alternative of section 0.
// Tests lower `plain_walk_limit` to run the depth lists from the start, and
// turn `classes` off to keep every state per anchor, as the reference the
// classes are checked against.
QueryRunner make_query_runner(query::Query query,
                              std::size_t plain_walk_limit = ActiveStates::default_plain_walk_limit,
                              bool classes = true);

// The report of one stored element to the parse loop.
struct ElementHit {
    ElementId element = 0;
    query::Save save;
};

// A sibling state that cannot be tested before the element that produced it
// has closed.
struct ParkedSiblingState {
    QuerySectionId section = 0;
    TransitionId transition = 0;  // guard NextSibling or SubsequentSibling
    std::uint64_t query = 0;      // index of the QueryRunner
    ElementId anchor = no_anchor;
};

struct SiblingScopes {
    std::vector<ParkedSiblingState> pending;  // parked during the current start-tag step
    std::vector<ParkedSiblingState> parked;   // those of all open elements, oldest first
    std::vector<std::uint64_t> scopes;        // per open non-void element: parked length at its open
    // Queries that are overdue (see QueryRunner::overdue); lets the end of a
    // start-tag step skip the overdue test when there is none.
    std::uint64_t overdue_queries = 0;
};

// The queries still running: absent until the first query finishes.
using ActiveQueries = std::optional<std::vector<std::uint64_t>>;

// ---- start tags ----

// The executor step for one start tag at depth 1..65534. `candidates` are
// runner indexes, ascending. On return `hits` holds exactly this element's
// hits and `scopes.pending` exactly the sibling states parked at it.
void run_queries_on_open_element(std::vector<QueryRunner>& runners, std::span<const std::uint64_t> candidates,
                                 const html::CurrentTag& tag, std::uint16_t depth, bool is_void,
                                 store::ResultStore& store, std::vector<ElementHit>& hits, SiblingScopes& scopes,
                                 const query::SiblingPositions* positions);

// The same step for parses with sibling combinators that compute no positions.
void run_queries_on_open_element_unpositioned(std::vector<QueryRunner>& runners,
                                              std::span<const std::uint64_t> candidates, const html::CurrentTag& tag,
                                              std::uint16_t depth, bool is_void, store::ResultStore& store,
                                              std::vector<ElementHit>& hits, SiblingScopes& scopes);

// The same step for parses without sibling combinators: successors with a
// sibling guard are never made, nothing is parked. `positions` may be null.
void run_queries_on_open_element_no_siblings(std::vector<QueryRunner>& runners,
                                             std::span<const std::uint64_t> candidates, const html::CurrentTag& tag,
                                             std::uint16_t depth, bool is_void, store::ResultStore& store,
                                             std::vector<ElementHit>& hits, const query::SiblingPositions* positions);

// Appends `state` unless a live state already covers it or its First section
// has had its match for the anchor.
void push_active_state_with_siblings(QueryRunner& runner, const ActiveState& state);
// As above, but a state with a sibling guard is never appended.
void push_active_state(QueryRunner& runner, const ActiveState& state);

// One (section, transition) that follows a match.
using Successor = query::Successor;

// Moves the states parked during a non-void element's start-tag step onto
// `parked`, where they wait for the element's close.
void park_pending_sibling_states(SiblingScopes& scopes);

// ---- closes ----

// The deepest close that can change the runner: one that removes a state or
// ends a wait, or resets its open capture depth (-1: none can).
inline std::int32_t close_reach_of(const QueryRunner& runner) noexcept {
    const std::int32_t capture = runner.open_capture_depth == unanchored_depth ? -1 : runner.open_capture_depth;
    return std::max({runner.states.close_bound(), runner.classes.close_bound(), capture});
}

// The close of every query at depth d, without completion test. With
// `reach`, sets it to the largest close_reach_of of the runners afterwards.
void executor_close_at_depth(std::vector<QueryRunner>& runners, std::uint16_t depth, std::int32_t* reach = nullptr);

// The close with the completion test; true when every query has finished
// (also when there is no query). For closes with no sibling re-arming.
// `reach` as above: a finished runner reaches no close.
bool executor_close_at_depth_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active, std::uint16_t depth,
                                       std::int32_t* reach = nullptr);

// Re-arms one parked state at the close of the element at depth d (its
// siblings open at depth d), when its query still runs. Every parked state
// must end in here or in drop_sibling_state.
void schedule_sibling_state(std::vector<QueryRunner>& runners, const ActiveQueries& active,
                            const ParkedSiblingState& parked, std::uint16_t depth);
// Forgets one parked state without re-arming it.
void drop_sibling_state(std::vector<QueryRunner>& runners, const ParkedSiblingState& parked);

// Executor part of the close of a non-void element in parses with sibling
// combinators: close at depth, pop the element's scope mark, re-arm (when
// `rearm`) or drop the states parked at it, cut `parked` back; the reporting
// form then runs the completion test and answers whether every query is done.
void executor_close_element_siblings(std::vector<QueryRunner>& runners, SiblingScopes& scopes, std::uint16_t depth,
                                     bool rearm);
bool executor_close_element_siblings_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active,
                                               SiblingScopes& scopes, std::uint16_t depth, bool rearm);

// Executor part of a void element's close in parses with sibling
// combinators: re-arm `scopes.pending` at its depth, clear it, then close.
void executor_close_void_element_siblings(std::vector<QueryRunner>& runners, SiblingScopes& scopes,
                                          std::uint16_t depth);
bool executor_close_void_element_siblings_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active,
                                                    SiblingScopes& scopes, std::uint16_t depth);

// End of a start-tag step in parses that can finish early and have sibling
// combinators: finishes overdue queries that can no longer match; true when
// every query has finished.
bool executor_after_start_tag(std::vector<QueryRunner>& runners, ActiveQueries& active, SiblingScopes& scopes);

// True when every query has finished (also when there is none). Inline: a
// reporting parse asks at every close.
inline bool all_queries_finished(const std::vector<QueryRunner>& runners, const ActiveQueries& active) noexcept {
    return runners.empty() || (active && active->empty());
}

}  // namespace tezu::engine
