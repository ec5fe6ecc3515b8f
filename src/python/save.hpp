#pragma once
// The Python value of a query part's capture flags.

#include <Python.h>

#include "query/compiler/model.hpp"

namespace tezu::python {

// Takes the `save` argument of the query-building methods: a copy of the
// flags of a Save instance, or the argument's TypeError.
query::Save extract_save_argument(PyObject* object);

}  // namespace tezu::python
