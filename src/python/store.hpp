#pragma once
// Store objects: the shared records of one parse and the object that holds them.

#include <memory>
#include <vector>

#include "python/binding.hpp"
#include "store/result_store.hpp"
#include "util/shared_bytes.hpp"

namespace tezu::python {

// The query tapes of one parse, in argument order: hit-list keys point into
// them. Shared as one block so that every Element holds them for one count.
using QueryTexts = std::shared_ptr<const std::vector<util::SharedBytes>>;

struct StoreData {
    QueryTexts query_texts;
    store::SharedResultStore result_store;
    // The immutable object whose bytes the store's slices point into: the
    // ASCII str itself, or the bytes its conversion made. Released with the
    // interpreter lock held, like every object of a Store or Element.
    Ref input_text;
};

// The three references of a Store, shared as one block: making an Element
// then costs one reference count, not three.
using SharedStoreData = std::shared_ptr<const StoreData>;

// A new Store object holding the three shared references.
Ref make_store(StoreData data);

// The one parameter of Store.get and Element.get.
inline constexpr Parameter query_parameter[] = {{"query", true, false}};

}  // namespace tezu::python
