#pragma once
// Element objects: one element record of a parse, read through the Store
// data that holds it.

#include "python/binding.hpp"
#include "python/store.hpp"
#include "store/result_store.hpp"

namespace tezu::python {

// A new list with one Element object per element of the hit list `list`.
Ref element_list(const SharedStoreData& source, store::HitListId list);

}  // namespace tezu::python
