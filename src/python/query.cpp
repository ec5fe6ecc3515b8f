// Query, PyQueryBuilder, PyQueryFactory and PyQuery: the Python surface for
// describing queries.

#include <string>

#include "python/binding.hpp"
#include "python/classes.hpp"
#include "python/save.hpp"

namespace tezu::python {

namespace {

struct Empty {};

constexpr Parameter selector_save[] = {{"selector", true, false}, {"save", true, false}};
constexpr Parameter callback_only[] = {{"callback", true, false}};

[[noreturn]] void not_ready() { raise(PyExc_NotImplementedError, "query building is not available yet"); }

struct PartArguments {
    std::string selector;
    query::Save save;
};

PartArguments part_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* given[2];
    match_fastcall(signature, args, nargs, kwnames, given);
    PartArguments out;
    out.selector = std::string(convert_argument("selector", [&] { return to_utf8(given[0]); }));
    out.save = extract_save_argument(given[1]);
    return out;
}

// ---------------------------------------------------------------- Query

PyObject* query_all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("Query.all()", selector_save);
        part_arguments(signature, args, nargs, kwnames);
        not_ready();
    });
}

PyObject* query_first(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("Query.first()", selector_save);
        part_arguments(signature, args, nargs, kwnames);
        not_ready();
    });
}

PyMethodDef query_methods[] = {
    {"all", method_cast(query_all), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "all(selector, save)\n--\n\n"},
    {"first", method_cast(query_first), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "first(selector, save)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- PyQueryBuilder

PyObject* builder_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("PyQueryBuilder.all()", selector_save);
        check_instance(self, query_builder_type_object(), "PyQueryBuilder");
        part_arguments(signature, args, nargs, kwnames);
        not_ready();
    });
}

PyObject* builder_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("PyQueryBuilder.first()", selector_save);
        check_instance(self, query_builder_type_object(), "PyQueryBuilder");
        part_arguments(signature, args, nargs, kwnames);
        not_ready();
    });
}

PyObject* builder_then(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("PyQueryBuilder.then()", callback_only);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, query_builder_type_object(), "PyQueryBuilder");
        not_ready();
    });
}

PyObject* builder_build(PyObject* self, PyObject*) {
    return boundary([&]() -> PyObject* {
        check_instance(self, query_builder_type_object(), "PyQueryBuilder");
        not_ready();
    });
}

PyMethodDef builder_methods[] = {
    {"all", method_cast(builder_all), METH_FASTCALL | METH_KEYWORDS, "all($self, selector, save)\n--\n\n"},
    {"first", method_cast(builder_first), METH_FASTCALL | METH_KEYWORDS, "first($self, selector, save)\n--\n\n"},
    {"then", method_cast(builder_then), METH_FASTCALL | METH_KEYWORDS, "then($self, callback)\n--\n\n"},
    {"build", builder_build, METH_NOARGS, "build($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- PyQueryFactory

PyObject* factory_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("PyQueryFactory.all()", selector_save);
        PyObject* given[2];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, query_factory_type_object(), "PyQueryFactory");
        not_ready();
    });
}

PyObject* factory_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Signature signature("PyQueryFactory.first()", selector_save);
        PyObject* given[2];
        match_fastcall(signature, args, nargs, kwnames, given);
        check_instance(self, query_factory_type_object(), "PyQueryFactory");
        not_ready();
    });
}

PyMethodDef factory_methods[] = {
    {"all", method_cast(factory_all), METH_FASTCALL | METH_KEYWORDS, "all($self, selector, save)\n--\n\n"},
    {"first", method_cast(factory_first), METH_FASTCALL | METH_KEYWORDS,
     "first($self, selector, save)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- PyQuery

PyObject* pyquery_repr(PyObject*) {
    return boundary([&]() -> PyObject* { not_ready(); });
}

}  // namespace

PyObject* create_query_type() {
    static const ClassSpec spec{"builtins.Query", static_cast<int>(sizeof(Instance<Empty>)),
                                dealloc_instance<Empty>, nullptr, query_methods};
    return create_class(spec);
}

PyObject* create_query_builder_type() {
    static const ClassSpec spec{"builtins.PyQueryBuilder", static_cast<int>(sizeof(Instance<Empty>)),
                                dealloc_instance<Empty>, nullptr, builder_methods};
    return create_class(spec);
}

PyObject* create_query_factory_type() {
    static const ClassSpec spec{"builtins.PyQueryFactory", static_cast<int>(sizeof(Instance<Empty>)),
                                dealloc_instance<Empty>, nullptr, factory_methods};
    return create_class(spec);
}

PyObject* create_pyquery_type() {
    static ClassSpec spec{"builtins.PyQuery", static_cast<int>(sizeof(Instance<Empty>)), dealloc_instance<Empty>};
    spec.tp_repr = pyquery_repr;
    return create_class(spec);
}

}  // namespace tezu::python
