/*
 * Runs one pass of compiled queries over an input. With no queries it answers NoQueries at once.
 * Otherwise it builds a multiplexer inside a fresh parse state and runs the parse loop, then
 * records where reading stopped and either the error or the filled store.
 */
#include "engine/parse.hpp"

#include <memory>

#include "engine/multiplexer.hpp"
#include "engine/parse_loop.hpp"
#include "engine/run_mode.hpp"
#include "reader/reader.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

ParseResult parse_html(std::string_view input, std::vector<query::Query> queries) {
    ParseResult result;
    if (queries.empty()) {
        result.error = ParseError::NoQueries;
        return result;
    }
    const bool collect = collect_all(queries);
    ParseState state = new_parse_state(build_multiplexer(std::move(queries)), collect, input.size(), collect);
    reader::Reader reader{input};
    run_parse(state, reader);
    result.stopped_at = reader.pos();
    result.error = state.error();
    // The store is moved out and shared only when no error was recorded.
    if (!result.error) result.store = std::make_shared<const store::ResultStore>(std::move(state.store));
    return result;
}

ParseResult parse_html(const util::SharedBytes& input, std::vector<query::Query> queries) {
    util::check(input != nullptr, "parse requires an input buffer");
    return parse_html(std::string_view(*input), std::move(queries));
}

ParseResult parse_html(const util::SharedBytes& input, std::span<const query::Query* const> queries) {
    std::vector<query::Query> copies;
    copies.reserve(queries.size());
    // Each pointed-to query is copied, so the parse owns its own queries.
    for (const query::Query* q : queries) copies.push_back(*q);
    return parse_html(input, std::move(copies));
}

bool prefix_result_holds(const ParseResult& result, std::uint64_t prefix_size) noexcept {
    // The comparison is strict: a pass that stopped exactly at prefix_size may have been carried
    // there by a search that hit the end of its input.
    return result.stopped_at < prefix_size;
}

}  // namespace tezu::engine
