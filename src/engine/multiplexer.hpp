#pragma once
// The executor of all queries of one parse: the runners, the list of queries
// still running and, in parses with sibling combinators, the sibling scopes,
// set up from the parse's own copies of the compiled queries.
//
// The parse loop and the close protocol reach the executor only through the
// Multiplexer's four steps, each templated on the parse's switches (sibling
// combinators; positions or reporting). Each step runs the executor's
// operations in the order they depend on, which the callers used to have to
// repeat by hand:
//   - run_queries_on_open_element, once per start tag, after the element is
//     pushed (a void element is not) and its positions are computed: pushes
//     the element's sibling scope mark, runs the candidate runners, and parks
//     the sibling states of a non-void element until its close;
//   - close_void_element, for a void element, after its hits are recorded:
//     re-arms the sibling states parked at it, then closes at its depth;
//   - executor_close_at_depth, for every other element that closes, after its
//     captures, position frames and text state: closes every running query
//     at the depth, pops the element's scope mark, re-arms (or drops) the
//     sibling states parked at it, and only then tests completion;
//   - after_start_tag, at the very end of a start-tag step: finishes the
//     queries that a re-armed sibling state kept running (overdue) once they
//     can no longer match.
// The reporting forms answer whether every query has finished; the pass ends
// after the step when any of them does.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "engine/executor.hpp"
#include "engine/run_mode.hpp"
#include "html/tag.hpp"
#include "query/compiler/model.hpp"
#include "query/compiler/sibling_positions.hpp"
#include "store/result_store.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

class Multiplexer {
public:
    RunMode run_mode;

    Multiplexer() = default;
    // Sibling scopes exist exactly when `mode` has sibling combinators.
    Multiplexer(std::vector<QueryRunner> runners, RunMode mode);

    const std::vector<QueryRunner>& runners() const noexcept { return runners_; }
    const ActiveQueries& active() const noexcept { return active_; }
    const SiblingScopes* sibling_scopes() const noexcept { return scopes_ ? &*scopes_ : nullptr; }

    // The executor step of one start tag at depth 1..65534. `candidates` are
    // runner indexes, ascending; `positions` is null in parses that compute
    // none. On return `hits` holds exactly this element's hits.
    template <bool Siblings, bool Positions>
    void run_queries_on_open_element(std::span<const std::uint64_t> candidates, const html::CurrentTag& tag,
                                     std::uint16_t depth, bool is_void, store::ResultStore& store,
                                     std::vector<ElementHit>& hits, const query::SiblingPositions* positions) {
        if constexpr (Siblings) {
            SiblingScopes& scopes = sibling_scopes_for_step();
            if (!is_void) scopes.scopes.push_back(scopes.parked.size());
            if constexpr (Positions) {
                engine::run_queries_on_open_element(runners_, candidates, tag, depth, is_void, store, hits, scopes,
                                                    positions);
            } else {
                engine::run_queries_on_open_element_unpositioned(runners_, candidates, tag, depth, is_void, store, hits,
                                                                 scopes);
            }
            if (!is_void) park_pending_sibling_states(scopes);
        } else if (candidates.empty()) {
            // What the step does when no runner can be affected.
            hits.clear();
        } else {
            run_queries_on_open_element_no_siblings(runners_, candidates, tag, depth, is_void, store, hits, positions);
            raise_close_reach(candidates);
        }
    }

    // The close of a void element at `depth`, right after its start-tag step.
    template <bool Siblings, bool Reporting>
    bool close_void_element(std::uint16_t depth) {
        if constexpr (Siblings) {
            SiblingScopes& scopes = sibling_scopes_for_step();
            if constexpr (Reporting) {
                return executor_close_void_element_siblings_reporting(runners_, active_, scopes, depth);
            } else {
                executor_close_void_element_siblings(runners_, scopes, depth);
                return false;
            }
        } else {
            return close_without_siblings<Reporting>(depth);
        }
    }

    // The close of a non-void element at `depth`; `rearm` says whether the
    // sibling states parked at it are re-armed or dropped.
    template <bool Siblings, bool Reporting>
    bool executor_close_at_depth(std::uint16_t depth, bool rearm) {
        if constexpr (Siblings) {
            SiblingScopes& scopes = sibling_scopes_for_step();
            if constexpr (Reporting) {
                return executor_close_element_siblings_reporting(runners_, active_, scopes, depth, rearm);
            } else {
                executor_close_element_siblings(runners_, scopes, depth, rearm);
                return false;
            }
        } else {
            (void)rearm;
            return close_without_siblings<Reporting>(depth);
        }
    }

    // The end of a start-tag step. Only parses that can finish early and
    // have sibling combinators have overdue queries to test.
    template <bool Siblings, bool Reporting>
    bool after_start_tag() {
        if constexpr (Siblings && Reporting)
            return executor_after_start_tag(runners_, active_, sibling_scopes_for_step());
        return false;
    }

private:
    std::vector<QueryRunner> runners_;  // in the order the queries were given
    ActiveQueries active_;              // absent until the first query finishes
    std::optional<SiblingScopes> scopes_;
    // Parses without sibling queries: no close deeper than this can change
    // a runner, so such a close skips them all. Raised after each start tag
    // by the runners it ran (the only place their states are added there),
    // recomputed by each close it lets through; unknown at first.
    std::int32_t close_reach_ = std::numeric_limits<std::int32_t>::max();

    SiblingScopes& sibling_scopes_for_step() {
        util::check(scopes_.has_value(), "sibling parser state requires sibling queries");
        return *scopes_;
    }

    // Raises `close_reach_` by what the runners `ran` (indexes) reach now.
    void raise_close_reach(std::span<const std::uint64_t> ran) noexcept;

    // The close at depth in parses without sibling queries, skipping the
    // runners when the close is deeper than `close_reach_`.
    template <bool Reporting>
    bool close_without_siblings(std::uint16_t depth) {
        if (static_cast<std::int32_t>(depth) > close_reach_) {
            if constexpr (Reporting) return all_queries_finished(runners_, active_);
            return false;
        }
        // The close recomputes `close_reach_` as it goes.
        if constexpr (Reporting) return executor_close_at_depth_reporting(runners_, active_, depth, &close_reach_);
        engine::executor_close_at_depth(runners_, depth, &close_reach_);
        return false;
    }
};

// Filters numbered, one runner per query, the run mode.
Multiplexer build_multiplexer(std::vector<query::Query> queries);

}  // namespace tezu::engine
