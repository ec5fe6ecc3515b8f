#pragma once
// The one entry into the selector front end: a query part's selector text in,
// per alternative its ordered transitions (guard, predicate, metadata) out,
// or the single error that decides the whole list.

#include <optional>
#include <string_view>
#include <vector>

#include "query/compiler/model.hpp"

namespace tezu::query {

// The transitions of one alternative, left to right; never empty.
using SelectorAlternative = std::vector<Transition>;

struct SelectorListResult {
    // One entry per alternative, in list order; empty when `error` is set.
    std::vector<SelectorAlternative> alternatives;
    std::optional<SelectorError> error;

    bool ok() const noexcept { return !error.has_value(); }
};

// `text` is the selector exactly as given (untrimmed); every string in the
// result is a view into it, so the caller keeps it alive (the build step
// passes a slice of the tape). `scope_mode` is true for a part that has a
// parent: a leading `:scope` compound is then anchored to the parent match.
SelectorListResult parse_selector_list(std::string_view text, bool scope_mode);

}  // namespace tezu::query
