// Argument matching with signatures the module's own functions do not have
// (three required names, required keyword-only parameters, no positional
// parameter at all), called from Python code in an embedded interpreter.

#include <Python.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "python/binding.hpp"

namespace py = tezu::python;

namespace {

// Going by the expected messages, the second field marks a parameter required and the third marks
// it keyword-only.
constexpr py::Parameter three_required[] = {{"a", true, false}, {"b", true, false}, {"c", true, false}};
constexpr py::Parameter optional_and_keyword[] = {{"x", false, false}, {"k", true, true}, {"m", true, true}};
constexpr py::Parameter keyword_only[] = {{"k", false, true}};

// Each Signature gets its own instantiation. The result is a tuple of the matched values in
// parameter order, with None where none was given. given has room for eight parameters; these
// signatures use at most three. echo raises nothing itself, so the table's TypeError messages come
// from match_fastcall.
template <const py::Signature& S>
PyObject* echo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::boundary([&] {
        PyObject* given[8];
        py::match_fastcall(S, args, nargs, kwnames, given);
        PyObject* out = PyTuple_New(static_cast<Py_ssize_t>(S.count));
        for (std::size_t i = 0; i < S.count; ++i) {
            // PyTuple_SetItem steals the reference it receives, hence the new_ref around the
            // borrowed argument or None.
            PyTuple_SetItem(out, static_cast<Py_ssize_t>(i), py::new_ref(given[i] ? given[i] : Py_None));
        }
        return out;
    });
}

// The name given here is what the messages print, hence "C.g()" in the g cases.
constexpr py::Signature f_sig("f()", three_required);
constexpr py::Signature g_sig("C.g()", optional_and_keyword);
constexpr py::Signature h_sig("h()", keyword_only);

PyMethodDef functions[] = {
    {"f", py::method_cast(echo<f_sig>), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"g", py::method_cast(echo<g_sig>), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"h", py::method_cast(echo<h_sig>), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

std::string call(const std::string& expression) {
    // The interpreter starts on the first call and stays up for the later cases.
    if (!Py_IsInitialized()) Py_Initialize();
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    // The functions are re-bound into __main__ on every call. The dict keeps its own reference, so
    // f is released right away.
    for (PyMethodDef* def = functions; def->ml_name; ++def) {
        PyObject* f = PyCFunction_New(def, nullptr);
        PyDict_SetItemString(globals, def->ml_name, f);
        Py_DecRef(f);
    }
    // A TypeError becomes the string "TypeError: " followed by its message. Any other exception
    // makes PyRun_String fail, and call returns "<python error>".
    std::string code =
        "try:\n    result = repr(" + expression + ")\nexcept TypeError as e:\n    result = 'TypeError: ' + str(e)\n";
    PyObject* out = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    if (!out) {
        PyErr_Print();
        return "<python error>";
    }
    Py_DecRef(out);
    return PyUnicode_AsUTF8(PyDict_GetItemString(globals, "result"));
}

struct Case {
    const char* expression;
    const char* expected;
};

// Lets gtest name a failing parameter by its expression.
void PrintTo(const Case& c, std::ostream* out) { *out << c.expression; }

class Arguments : public ::testing::TestWithParam<Case> {};

TEST_P(Arguments, MatchOrReport) { EXPECT_EQ(call(GetParam().expression), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(Case{"f(1, 2, 3)", "(1, 2, 3)"}, Case{"f(1, c=3, b=2)", "(1, 2, 3)"},
                      Case{"f()", "TypeError: f() missing 3 required positional arguments: 'a', 'b', and 'c'"},
                      Case{"f(b=1)", "TypeError: f() missing 2 required positional arguments: 'a' and 'c'"},
                      Case{"f(1, 2, 3, 4)", "TypeError: f() takes 3 positional arguments but 4 were given"},
                      Case{"f(1, 2, 3, a=1)", "TypeError: f() got multiple values for argument 'a'"},
                      Case{"f(1, 2, 3, A=1)", "TypeError: f() got an unexpected keyword argument 'A'"},
                      Case{"g(k=1, m=2)", "(None, 1, 2)"},
                      Case{"g(1, m=2)", "TypeError: C.g() missing 1 required keyword argument: 'k'"},
                      Case{"g()", "TypeError: C.g() missing 2 required keyword arguments: 'k' and 'm'"},
                      Case{"g(1, 2)", "TypeError: C.g() takes from 0 to 1 positional arguments but 2 were given"},
                      // As many positional arguments as parameters, some of them keyword-only.
                      Case{"g(1, 2, 3)", "TypeError: C.g() takes from 0 to 1 positional arguments but 3 were given"},
                      Case{"h(1)", "TypeError: h() takes 0 positional arguments but 1 was given"},
                      Case{"h(k=None)", "(None,)"},
                      // Unknown keywords are reported before missing parameters.
                      Case{"f(z=1)", "TypeError: f() got an unexpected keyword argument 'z'"}));

}  // namespace
