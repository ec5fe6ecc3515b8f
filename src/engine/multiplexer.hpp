#pragma once
// The executor of all queries of one parse, set up from the parse's own
// copies of the compiled queries.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/executor.hpp"
#include "engine/run_mode.hpp"
#include "query/compiler/model.hpp"

namespace tezu::engine {

// All queries of one parse.
struct Multiplexer {
    std::vector<QueryRunner> runners;  // in the order the queries were given
    ActiveQueries active;              // absent until the first query finishes
    RunMode run_mode;
    // Parses without sibling queries: no close deeper than this can change
    // a runner, so such a close skips them all. Raised after each start tag
    // by the runners it ran (the only place their states are added there),
    // recomputed after each close it lets through; unknown at first.
    std::int32_t close_reach = std::numeric_limits<std::int32_t>::max();
};

// Filters numbered, one runner per query, the run mode.
Multiplexer build_multiplexer(std::vector<query::Query> queries);

// Raises `close_reach` by what the runners `ran` (indexes) reach now.
void raise_close_reach(Multiplexer& mux, std::span<const std::uint64_t> ran) noexcept;

// The close at depth in parses without sibling queries; the forms and
// answers of executor_close_at_depth[_reporting], skipping the runners when
// the close is deeper than `close_reach`.
void multiplexer_close_at_depth(Multiplexer& mux, std::uint16_t depth);
bool multiplexer_close_at_depth_reporting(Multiplexer& mux, std::uint16_t depth);

}  // namespace tezu::engine
