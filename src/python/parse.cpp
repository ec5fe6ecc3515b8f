// The module function that runs queries over a document.

#include "python/binding.hpp"
#include "python/classes.hpp"

namespace tezu::python {

namespace {

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        static constexpr Parameter parameters[] = {{"html", true, false}, {"queries", true, false}};
        static constexpr Signature signature("parse()", parameters);
        PyObject* given[2];
        match_fastcall(signature, args, nargs, kwnames, given);
        convert_argument("html", [&] { return to_utf8(given[0]); });
        raise(PyExc_NotImplementedError, "parse is not available yet");
    });
}

PyMethodDef parse_definition = {"parse", method_cast(parse), METH_FASTCALL | METH_KEYWORDS,
                                "parse(html, queries)\n--\n\n"};

}  // namespace

PyMethodDef* parse_method_def() { return &parse_definition; }

}  // namespace tezu::python
