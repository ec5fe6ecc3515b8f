#include "engine/parse.hpp"

#include <memory>

#include "engine/parse_loop.hpp"
#include "engine/run_mode.hpp"
#include "reader/reader.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

ParseResult parse_html(const util::SharedBytes& input, std::vector<query::Query> queries) {
    ParseResult result;
    if (queries.empty()) {
        result.error = ParseError::NoQueries;
        return result;
    }
    util::check(input != nullptr, "parse requires an input buffer");
    const bool collect = collect_all(queries);
    ParseState state = new_parse_state(build_multiplexer(std::move(queries)), collect, input->size(), collect);
    reader::Reader reader{std::string_view(*input)};
    run_parse(state, reader);
    result.error = state.error();
    if (!result.error) result.store = std::make_shared<const store::ResultStore>(std::move(state.store));
    return result;
}

ParseResult parse_html(const util::SharedBytes& input, std::span<const query::Query* const> queries) {
    std::vector<query::Query> copies;
    copies.reserve(queries.size());
    for (const query::Query* q : queries) copies.push_back(*q);
    return parse_html(input, std::move(copies));
}

}  // namespace tezu::engine
