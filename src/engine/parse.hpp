#pragma once
// The entry the Python module calls: one pass of compiled queries over one
// HTML input, answering the outcome and, on success, the shared result store.

#include <optional>
#include <span>
#include <vector>

#include "engine/parse_state.hpp"
#include "query/compiler/model.hpp"
#include "store/result_store.hpp"
#include "util/shared_bytes.hpp"

namespace tezu::engine {

struct ParseResult {
    // None on success.
    std::optional<ParseError> error;
    // Set exactly on success. Its names, ids, classes, inner HTML and
    // attributes are slices of the input buffer, its hit-list keys slices of
    // the query tapes: the caller keeps both alive as long as the store.
    store::SharedResultStore store;
};

// Runs `queries` (the parse's own copies, tapes shared with their owners) in
// the given order over `input`. No query gives ParseError::NoQueries.
ParseResult parse_html(const util::SharedBytes& input, std::vector<query::Query> queries);

// The same, copying each query first.
ParseResult parse_html(const util::SharedBytes& input, std::span<const query::Query* const> queries);

}  // namespace tezu::engine
