// Store and Element: read-only views over the records of one parse.

#include "python/binding.hpp"
#include "python/classes.hpp"

namespace tezu::python {

namespace {

struct Empty {};

constexpr Parameter query_only[] = {{"query", true, false}};
constexpr Parameter key_only[] = {{"key", true, false}};

[[noreturn]] void not_ready() { raise(PyExc_NotImplementedError, "results are not available yet"); }

// ---------------------------------------------------------------- Store

PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("Store.get()", query_only);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, store_type_object(), "Store");
        convert_argument("query", [&] { return to_utf8(given[0]); });
        not_ready();
    });
}

Py_ssize_t store_len(PyObject*) {
    return boundary<Py_ssize_t>(-1, [&]() -> Py_ssize_t { not_ready(); });
}

PyMethodDef store_methods[] = {
    {"get", method_cast(store_get), METH_FASTCALL | METH_KEYWORDS, "get($self, query)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- Element

PyObject* element_getter(PyObject*, void*) {
    return boundary([&]() -> PyObject* { not_ready(); });
}

PyObject* element_get_attribute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("Element.get_attribute()", key_only);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, element_type_object(), "Element");
        convert_argument("key", [&] { return to_utf8(given[0]); });
        not_ready();
    });
}

PyObject* element_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("Element.get()", query_only);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, element_type_object(), "Element");
        convert_argument("query", [&] { return to_utf8(given[0]); });
        not_ready();
    });
}

PyObject* element_keys(PyObject*, PyObject*) {
    return boundary([&]() -> PyObject* { not_ready(); });
}

PyObject* element_subscript(PyObject*, PyObject* key) {
    return boundary([&]() -> PyObject* {
        convert_argument("key", [&] { return to_utf8(key); });
        not_ready();
    });
}

PyMethodDef element_methods[] = {
    {"get_attribute", method_cast(element_get_attribute), METH_FASTCALL | METH_KEYWORDS,
     "get_attribute($self, key)\n--\n\n"},
    {"get", method_cast(element_get), METH_FASTCALL | METH_KEYWORDS, "get($self, query)\n--\n\n"},
    {"keys", element_keys, METH_NOARGS, "keys($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef element_getset[] = {
    {"name", element_getter, nullptr, "", nullptr},
    {"class_name", element_getter, nullptr, "", nullptr},
    {"id", element_getter, nullptr, "", nullptr},
    {"attributes", element_getter, nullptr, "", nullptr},
    {"inner_html", element_getter, nullptr, "", nullptr},
    {"raw_text", element_getter, nullptr, "", nullptr},
    {"text", element_getter, nullptr, "", nullptr},
    {"text_content", element_getter, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* create_store_type() {
    static ClassSpec spec{"tezu.Store", static_cast<int>(sizeof(Instance<Empty>)), dealloc_instance<Empty>,
                          nullptr, store_methods};
    spec.mp_length = store_len;
    return create_class(spec);
}

PyObject* create_element_type() {
    static ClassSpec spec{"tezu.Element", static_cast<int>(sizeof(Instance<Empty>)), dealloc_instance<Empty>,
                          nullptr, element_methods, element_getset};
    spec.mp_subscript = element_subscript;
    return create_class(spec);
}

}  // namespace tezu::python
