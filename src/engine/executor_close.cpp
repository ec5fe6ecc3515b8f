#include <algorithm>

#include "engine/executor.hpp"
#include "engine/executor_internal.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

namespace {

// Ends the wait of a state whose awaited element closes; answers whether a
// holder settled (which can complete the query).
bool end_wait(ActiveState& x) {
    if ((x.flags & (ActiveState::suspended | ActiveState::blocked)) == ActiveState::suspended) {
        x.flags = 0;
        x.wait_depth = 0;
        return false;
    }
    if (x.flags & ActiveState::blocked) {
        x.flags &= ActiveState::blocked | ActiveState::first_holder;
        x.wait_depth = 0;
        return true;
    }
    return false;
}

// The close of one query at depth d: removes the states that lived inside
// the closing element and ends the waits for it. Answers whether it removed
// a state or settled a holder. Only the states the close can change are
// visited, the last first, as a walk over all of them would meet them: a
// removal moves the last state into the gap, and that one was visited
// already or is not changed by this close.
bool close_runner_walk(QueryRunner& runner, std::uint16_t d) {
    ActiveStates& states = runner.states;
    StatePositions changing;
    states.changed_by_close(d, changing);
    bool changed = false;
    for (std::uint32_t i : changing) {
        ActiveState x = states[i];
        const bool ends_wait = x.ends_wait_at(d);
        if (x.depth == unanchored_depth || ends_wait) {
            if (ends_wait) {
                changed |= end_wait(x);
                states.set(i, x);
            }
            continue;
        }
        if (x.depth >= d) {
            states.remove(i);
            changed = true;
        }
    }
    return changed;
}

inline bool close_runner(QueryRunner& runner, std::uint16_t d) {
    if (d <= runner.open_capture_depth) runner.open_capture_depth = unanchored_depth;
    // Classes never decide completion (src/engine/anchor_classes.hpp), so
    // what their close removes is no change that the completion test reads.
    runner.classes.close(d);
    // Most closes are deeper than anything the query's states hang on.
    if (!runner.states.begin_close(d)) return false;
    return close_runner_walk(runner, d);
}

void finish(QueryRunner& runner) {
    runner.states.release();
    runner.classes.release();
    // A finished runner changes at no close (see close_reach_of).
    runner.open_capture_depth = unanchored_depth;
    runner.satisfied_first.clear();
    runner.stored_at_tag.slots.clear();
    runner.finished = true;
    runner.overdue = false;
}

// An overdue query finishes once the completion rule holds and none of its
// sibling states still waits to be re-armed.
bool overdue_ready(const QueryRunner& runner) {
    return runner.waiting_sibling_states == 0 && runner.open_capture_depth == unanchored_depth &&
           detail::completion_test_holds(runner);
}

// Rebuilds the list of running queries after some finished.
void retire_finished(const std::vector<QueryRunner>& runners, ActiveQueries& active) {
    if (!active) {
        active.emplace();
        for (std::uint64_t q = 0; q < runners.size(); ++q)
            if (!runners[q].finished) active->push_back(q);
        return;
    }
    std::erase_if(*active, [&](std::uint64_t q) { return runners[q].finished; });
}

template <typename F>
void for_each_running(std::vector<QueryRunner>& runners, const ActiveQueries& active, F&& f) {
    if (active) {
        // The visits change runners, never the list: its bounds are read once.
        QueryRunner* const first = runners.data();
        const std::size_t count = runners.size();
        for (std::uint64_t q : *active) {
            util::check(q < count, "active query index out of range");
            f(first[q]);
        }
    } else {
        for (QueryRunner& runner : runners) f(runner);
    }
}

bool close_and_test_walk(QueryRunner& runner, std::uint16_t d, SiblingScopes* scopes);

// Close and completion test of one query; answers whether it still runs.
// A close deeper than the query's states reach, outside the overdue wait,
// changes nothing and tests nothing.
inline bool close_and_test(QueryRunner& runner, std::uint16_t d, SiblingScopes* scopes) {
    if (runner.finished) return false;
    if (runner.states.close_bound() < static_cast<std::int32_t>(d) && !runner.overdue) {
        close_runner(runner, d);  // changes no state, so no completion test
        return true;
    }
    return close_and_test_walk(runner, d, scopes);
}

bool close_and_test_walk(QueryRunner& runner, std::uint16_t d, SiblingScopes* scopes) {
    const bool changed = close_runner(runner, d);
    if (runner.overdue) {
        if (overdue_ready(runner)) {
            finish(runner);
            if (scopes && scopes->overdue_queries) --scopes->overdue_queries;
        }
    } else if (changed && detail::completion_test_holds(runner)) {
        finish(runner);
    }
    return !runner.finished;
}

// `reach`, when given, is set as executor_close_at_depth_reporting says:
// the runners skipped have finished and reach nothing.
bool close_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active, std::uint16_t d, SiblingScopes* scopes,
                     std::int32_t* reach = nullptr) {
    bool any_finished = false;
    if (reach) {
        std::int32_t top = -1;
        for_each_running(runners, active, [&](QueryRunner& runner) {
            any_finished |= !close_and_test(runner, d, scopes);
            top = std::max(top, close_reach_of(runner));
        });
        *reach = top;
    } else {
        for_each_running(runners, active,
                         [&](QueryRunner& runner) { any_finished |= !close_and_test(runner, d, scopes); });
    }
    if (any_finished) retire_finished(runners, active);
    return all_queries_finished(runners, active);
}

const ActiveQueries no_active_list;

// Pops the closing element's scope mark and re-arms (or drops) the sibling
// states parked at it.
void release_scope(std::vector<QueryRunner>& runners, const ActiveQueries& active, SiblingScopes& scopes,
                   std::uint16_t d, bool rearm) {
    util::check(!scopes.scopes.empty(), "open sibling scope requires a callback range");
    const std::uint64_t mark = scopes.scopes.back();
    scopes.scopes.pop_back();
    util::check(mark <= scopes.parked.size(), "parked sibling index out of range");
    for (std::size_t k = mark; k < scopes.parked.size(); ++k) {
        if (rearm)
            schedule_sibling_state(runners, active, scopes.parked[k], d);
        else
            drop_sibling_state(runners, scopes.parked[k]);
    }
    scopes.parked.resize(mark);
}

void rearm_pending(std::vector<QueryRunner>& runners, const ActiveQueries& active, SiblingScopes& scopes,
                   std::uint16_t d) {
    for (const ParkedSiblingState& parked : scopes.pending) schedule_sibling_state(runners, active, parked, d);
    scopes.pending.clear();
}

}  // namespace

void executor_close_at_depth(std::vector<QueryRunner>& runners, std::uint16_t depth, std::int32_t* reach) {
    std::int32_t top = -1;
    for (QueryRunner& runner : runners) {
        close_runner(runner, depth);
        top = std::max(top, close_reach_of(runner));
    }
    if (reach) *reach = top;
}

bool executor_close_at_depth_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active, std::uint16_t depth,
                                       std::int32_t* reach) {
    return close_reporting(runners, active, depth, nullptr, reach);
}

void schedule_sibling_state(std::vector<QueryRunner>& runners, const ActiveQueries& active,
                            const ParkedSiblingState& parked, std::uint16_t depth) {
    if (parked.query >= runners.size()) return;
    QueryRunner& runner = runners[parked.query];
    if (runner.waiting_sibling_states) --runner.waiting_sibling_states;
    if (runner.finished) return;
    if (active && !std::binary_search(active->begin(), active->end(), parked.query)) return;
    std::uint8_t flag;
    switch (detail::transition_at(runner.query, parked.transition).guard) {
        case query::Combinator::NextSibling: flag = ActiveState::one_shot; break;
        case query::Combinator::SubsequentSibling: flag = 0; break;
        default: return;
    }
    util::check(depth >= 1, "a closing element has a depth of at least 1");
    ActiveState state;
    state.section = parked.section;
    state.transition = parked.transition;
    state.anchor = parked.anchor;
    state.depth = static_cast<std::uint16_t>(depth - 1);
    state.use_depth = false;
    state.flags = flag;
    state.sibling_depth = depth;
    state.wait_depth = 0;
    push_active_state_with_siblings(runner, state);
}

void drop_sibling_state(std::vector<QueryRunner>& runners, const ParkedSiblingState& parked) {
    if (parked.query >= runners.size()) return;
    QueryRunner& runner = runners[parked.query];
    if (runner.waiting_sibling_states) --runner.waiting_sibling_states;
}

void executor_close_element_siblings(std::vector<QueryRunner>& runners, SiblingScopes& scopes, std::uint16_t depth,
                                     bool rearm) {
    for (QueryRunner& runner : runners) {
        close_runner(runner, depth);
        runner.classes.rearm(depth, rearm);
    }
    release_scope(runners, no_active_list, scopes, depth, rearm);
}

bool executor_close_element_siblings_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active,
                                               SiblingScopes& scopes, std::uint16_t depth, bool rearm) {
    // Close first, re-arm the element's sibling states, and only then decide
    // completion, so that a re-armed state can still make its match.
    for_each_running(runners, active, [&](QueryRunner& runner) {
        const bool changed = close_runner(runner, depth);
        runner.classes.rearm(depth, rearm);
        runner.complete_before_rearm = changed && !runner.overdue && detail::completion_test_holds(runner);
    });
    release_scope(runners, active, scopes, depth, rearm);
    bool any_finished = false;
    for_each_running(runners, active, [&](QueryRunner& runner) {
        if (runner.overdue) {
            if (overdue_ready(runner)) {
                finish(runner);
                if (scopes.overdue_queries) --scopes.overdue_queries;
                any_finished = true;
            }
        } else if (runner.complete_before_rearm) {
            runner.complete_before_rearm = false;
            if (detail::completion_test_holds(runner)) {
                finish(runner);
                any_finished = true;
            } else {
                // A state re-armed just now keeps the query alive.
                runner.overdue = true;
                ++scopes.overdue_queries;
            }
        }
    });
    if (any_finished) retire_finished(runners, active);
    return all_queries_finished(runners, active);
}

void executor_close_void_element_siblings(std::vector<QueryRunner>& runners, SiblingScopes& scopes,
                                          std::uint16_t depth) {
    rearm_pending(runners, no_active_list, scopes, depth);
    for (QueryRunner& runner : runners) {
        runner.classes.rearm(depth, true);
        close_runner(runner, depth);
    }
}

bool executor_close_void_element_siblings_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active,
                                                    SiblingScopes& scopes, std::uint16_t depth) {
    rearm_pending(runners, active, scopes, depth);
    for_each_running(runners, active, [&](QueryRunner& runner) { runner.classes.rearm(depth, true); });
    return close_reporting(runners, active, depth, &scopes);
}

bool executor_after_start_tag(std::vector<QueryRunner>& runners, ActiveQueries& active, SiblingScopes& scopes) {
    if (scopes.overdue_queries == 0) return all_queries_finished(runners, active);
    bool any_finished = false;
    std::uint64_t still_overdue = 0;
    for_each_running(runners, active, [&](QueryRunner& runner) {
        if (!runner.overdue) return;
        if (overdue_ready(runner)) {
            finish(runner);
            any_finished = true;
        } else {
            ++still_overdue;
        }
    });
    scopes.overdue_queries = still_overdue;
    if (any_finished) retire_finished(runners, active);
    return all_queries_finished(runners, active);
}

}  // namespace tezu::engine
