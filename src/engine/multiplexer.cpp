#include "engine/multiplexer.hpp"

#include <algorithm>

namespace tezu::engine {

Multiplexer build_multiplexer(std::vector<query::Query> queries) {
    number_nth_child_filters(queries);
    Multiplexer mux;
    mux.run_mode = derive_run_mode(queries);
    mux.runners.reserve(queries.size());
    for (query::Query& q : queries) mux.runners.push_back(make_query_runner(std::move(q)));
    return mux;
}

namespace {

// The deepest close that can change the runner: one that removes a state or
// ends a wait, or resets its open capture depth.
std::int32_t runner_close_reach(const QueryRunner& runner) noexcept {
    const std::int32_t capture = runner.open_capture_depth == unanchored_depth ? -1 : runner.open_capture_depth;
    return std::max(runner.states.close_bound(), capture);
}

void recompute_close_reach(Multiplexer& mux) noexcept {
    std::int32_t reach = -1;
    for (const QueryRunner& runner : mux.runners) reach = std::max(reach, runner_close_reach(runner));
    mux.close_reach = reach;
}

bool close_may_change(const Multiplexer& mux, std::uint16_t depth) noexcept {
    return static_cast<std::int32_t>(depth) <= mux.close_reach;
}

}  // namespace

void raise_close_reach(Multiplexer& mux, std::span<const std::uint64_t> ran) noexcept {
    for (std::uint64_t q : ran) mux.close_reach = std::max(mux.close_reach, runner_close_reach(mux.runners[q]));
}

void multiplexer_close_at_depth(Multiplexer& mux, std::uint16_t depth) {
    if (!close_may_change(mux, depth)) return;
    executor_close_at_depth(mux.runners, depth);
    recompute_close_reach(mux);
}

bool multiplexer_close_at_depth_reporting(Multiplexer& mux, std::uint16_t depth) {
    if (!close_may_change(mux, depth)) return all_queries_finished(mux.runners, mux.active);
    const bool all_finished = executor_close_at_depth_reporting(mux.runners, mux.active, depth);
    recompute_close_reach(mux);
    return all_finished;
}

}  // namespace tezu::engine
