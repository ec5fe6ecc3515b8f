/*
 * Builds the executor for one parse: it numbers the nth-child filters, derives the run mode and
 * wraps each query in a runner, keeping the given order. It also raises the close reach after a
 * start tag.
 */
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

void Multiplexer::raise_close_reach(std::span<const std::uint64_t> ran) noexcept {
    // std::max only raises the bound; just a close that it lets through recomputes it lower.
    for (std::uint64_t q : ran) close_reach_ = std::max(close_reach_, close_reach_of(runners_[q]));
}

}  // namespace tezu::engine
