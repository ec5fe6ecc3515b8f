#include "engine/multiplexer.hpp"

namespace tezu::engine {

Multiplexer build_multiplexer(std::vector<query::Query> queries) {
    number_nth_child_filters(queries);
    Multiplexer mux;
    mux.run_mode = derive_run_mode(queries);
    mux.runners.reserve(queries.size());
    for (query::Query& q : queries) mux.runners.push_back(make_query_runner(std::move(q)));
    return mux;
}

}  // namespace tezu::engine
