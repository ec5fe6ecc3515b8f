#pragma once
// The entry the Python module calls: one pass of compiled queries over one
// HTML input, answering the outcome and, on success, the shared result store.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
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
    // Where the pass stopped reading: the input length, unless every query
    // finished or the depth limit stopped it before the end.
    std::uint64_t stopped_at = 0;
};

// Runs `queries` (the parse's own copies, tapes shared with their owners) in
// the given order over `input`, which must outlive the store. No query gives
// ParseError::NoQueries.
ParseResult parse_html(std::string_view input, std::vector<query::Query> queries);
ParseResult parse_html(const util::SharedBytes& input, std::vector<query::Query> queries);

// The same, copying each query first.
ParseResult parse_html(const util::SharedBytes& input, std::span<const query::Query* const> queries);

// Whether a parse of the first `prefix_size` bytes of some text answered
// exactly what a parse of the whole text answers. It did when the pass
// stopped before the prefix ended: every byte that pass read lies before the
// point where it stopped, and any search that runs into the end of its input
// (an open comment, quote or raw-text body, a tag cut short) carries the pass
// to that end.
bool prefix_result_holds(const ParseResult& result, std::uint64_t prefix_size) noexcept;

}  // namespace tezu::engine
