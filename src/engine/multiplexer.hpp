#pragma once
// The executor of all queries of one parse, set up from the parse's own
// copies of the compiled queries.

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
};

// Filters numbered, one runner per query, the run mode.
Multiplexer build_multiplexer(std::vector<query::Query> queries);

}  // namespace tezu::engine
