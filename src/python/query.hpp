#pragma once
// What parse needs of the query classes: a built query, held by PyQuery.

#include "python/binding.hpp"
#include "query/compiler/model.hpp"

namespace tezu::python {

// A PyQuery instance holds the compiled query; its tape is the query's own
// shared `tape`.
using PyQueryObject = Instance<query::Query>;

}  // namespace tezu::python
