// Store: the read-only result of one parse, answering the hit lists of its
// top-level queries as lists of Element objects.

#include "python/store.hpp"

#include "python/classes.hpp"
#include "python/element.hpp"

namespace tezu::python {

namespace {

using StoreObject = Instance<SharedStoreData>;

// Looks up the hit list recorded for the query text among the top-level queries (the null second
// argument). It answers None when nothing matches, and otherwise a new list of Element objects
// sharing this store's data.
PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("Store.get()", query_parameter);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, store_type_object(), "Store");
        StoreObject* store = instance_of<SharedStoreData>(self);
        SharedBorrow borrow(store->borrow);
        std::string_view query = convert_argument("query", [&] { return to_utf8(given[0]); });
        auto list = store::find_hit_list(*store->value->result_store, std::nullopt, query);
        if (!list) return none();
        return element_list(store->value, *list).release();
    });
}

Py_ssize_t store_len(PyObject* self) {
    // boundary returns -1 on any failure, which is how a length slot reports an error to the
    // interpreter.
    return boundary<Py_ssize_t>(-1, [&] {
        check_instance(self, store_type_object(), "Store");
        StoreObject* store = instance_of<SharedStoreData>(self);
        SharedBorrow borrow(store->borrow);
        return static_cast<Py_ssize_t>(store::element_count(*store->value->result_store));
    });
}

PyMethodDef store_methods[] = {
    {"get", method_cast(store_get), METH_FASTCALL | METH_KEYWORDS, "get($self, query)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The three references move into one immutable shared block that the new Store owns and its
// Elements later share.
Ref make_store(StoreData data) {
    return make_instance(store_type_object(), SharedStoreData(std::make_shared<const StoreData>(std::move(data))));
}

PyObject* create_store_type() {
    static ClassSpec spec{"tezu.Store", static_cast<int>(sizeof(StoreObject)), dealloc_instance<SharedStoreData>,
                          nullptr, store_methods};
    // Setting mp_length makes len(store) answer the element count of the result store.
    spec.mp_length = store_len;
    return create_class(spec);
}

}  // namespace tezu::python
