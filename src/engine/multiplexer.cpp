#include "engine/multiplexer.hpp"

#include <algorithm>

namespace tezu::engine {

Multiplexer::Multiplexer(std::vector<QueryRunner> runners, RunMode mode)
    : run_mode(mode), runners_(std::move(runners)) {
    if (mode.has_sibling_combinators) scopes_.emplace();
}

Multiplexer build_multiplexer(std::vector<query::Query> queries) {
    number_nth_child_filters(queries);
    const RunMode mode = derive_run_mode(queries);
    std::vector<QueryRunner> runners;
    runners.reserve(queries.size());
    for (query::Query& q : queries) runners.push_back(make_query_runner(std::move(q)));
    return Multiplexer(std::move(runners), mode);
}

namespace {

// The deepest close that can change the runner: one that removes a state or
// ends a wait, or resets its open capture depth.
std::int32_t runner_close_reach(const QueryRunner& runner) noexcept {
    const std::int32_t capture = runner.open_capture_depth == unanchored_depth ? -1 : runner.open_capture_depth;
    return std::max(runner.states.close_bound(), capture);
}

}  // namespace

void Multiplexer::recompute_close_reach() noexcept {
    std::int32_t reach = -1;
    for (const QueryRunner& runner : runners_) reach = std::max(reach, runner_close_reach(runner));
    close_reach_ = reach;
}

void Multiplexer::raise_close_reach(std::span<const std::uint64_t> ran) noexcept {
    for (std::uint64_t q : ran) close_reach_ = std::max(close_reach_, runner_close_reach(runners_[q]));
}

}  // namespace tezu::engine
