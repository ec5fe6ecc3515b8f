// The error boundary of the module, exercised in an embedded interpreter:
// Python cannot make the core break an invariant, so the failing entry
// points are made here.

#include <Python.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "python/binding.hpp"

namespace py = tezu::python;

namespace {

// Each trigger is a no-argument C function that runs one throwing lambda through py::boundary. The
// tests below expect boundary to answer null with a Python error set, and to carry the message
// given to tezu::util::fail into the args of InternalFailure.
PyObject* fail_invariant(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* { tezu::util::fail("saved query hit requires an open element"); });
}
// The condition is false, so check throws. The tests expect InternalFailure with this message, and
// the return of None is not reached.
PyObject* fail_check(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* {
        tezu::util::check(false, "reader can only advance to an in-bounds position");
        return py::none();
    });
}
// An empty message is replaced: the tests expect the generic text 'tezu failed internally without
// a message'.
PyObject* fail_empty(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* { throw tezu::util::InternalError(""); });
}
// std::bad_alloc becomes MemoryError, an ordinary Exception with no args, not InternalFailure.
PyObject* fail_memory(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* { throw std::bad_alloc(); });
}
// A standard exception other than bad_alloc becomes InternalFailure carrying its what() text, here
// 'index out of range'.
PyObject* fail_std(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* { throw std::out_of_range("index out of range"); });
}
// A thrown value that is not an exception class gets the same generic message as an empty
// InternalError.
PyObject* fail_unknown(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* { throw 42; });
}
// No Python error is pending when throw_error_set is called, so the tests expect the interpreter's
// SystemError about fetching an unset exception.
PyObject* fail_silently(PyObject*, PyObject*) {
    return py::boundary([]() -> PyObject* { py::throw_error_set(); });
}
// The typed overload answers its first argument when the lambda fails. Here fail throws, boundary
// answers -1, and the caller maps -1 to nullptr so that the set error reaches Python.
PyObject* fail_length(PyObject*, PyObject*) {
    Py_ssize_t n = py::boundary<Py_ssize_t>(-1, []() -> Py_ssize_t { tezu::util::fail("length failed"); });
    return n == -1 ? nullptr : PyLong_FromSsize_t(n);
}

// SetUpTestSuite walks this table until it reaches the entry with a null name, so that sentinel
// must stay last.
PyMethodDef triggers[] = {
    {"fail_invariant", fail_invariant, METH_NOARGS, nullptr},
    {"fail_check", fail_check, METH_NOARGS, nullptr},
    {"fail_empty", fail_empty, METH_NOARGS, nullptr},
    {"fail_memory", fail_memory, METH_NOARGS, nullptr},
    {"fail_std", fail_std, METH_NOARGS, nullptr},
    {"fail_unknown", fail_unknown, METH_NOARGS, nullptr},
    {"fail_silently", fail_silently, METH_NOARGS, nullptr},
    {"fail_length", fail_length, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// All tests share one interpreter and the globals dict of __main__. The triggers are installed
// there once, as plain global functions.
class Boundary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The interpreter is started only if nothing in the same test binary has started it
        // already.
        if (!Py_IsInitialized()) Py_Initialize();
        // PyImport_AddModule and PyModule_GetDict both answer borrowed references, so neither is
        // released.
        PyObject* main = PyImport_AddModule("__main__");
        globals_ = PyModule_GetDict(main);
        for (PyMethodDef* def = triggers; def->ml_name; ++def) {
            // The dict takes its own reference to f, so dropping the creation reference leaves the
            // dict as the only owner.
            PyObject* f = PyCFunction_New(def, nullptr);
            PyDict_SetItemString(globals_, def->ml_name, f);
            Py_DecRef(f);
        }
    }

    // Runs `code` and answers repr(result), where the code sets `result`.
    static std::string run(const std::string& code) {
        // Globals and locals are the same dict, so a `result` assigned by the code persists into
        // later calls. FailureClassIsCreatedOnceWithModuleAndDoc relies on this when it reads the
        // value back with run("pass").
        PyObject* out = PyRun_String(code.c_str(), Py_file_input, globals_, globals_);
        if (!out) {
            // PyErr_Print also clears the error, so the next run starts without a pending
            // exception.
            PyErr_Print();
            return "<python error>";
        }
        Py_DecRef(out);
        // The reference is borrowed from the dict and is therefore not released.
        PyObject* result = PyDict_GetItemString(globals_, "result");
        PyObject* text = PyObject_Repr(result);
        // The UTF-8 buffer belongs to `text`, so it is copied into the std::string before `text`
        // is released.
        std::string s = PyUnicode_AsUTF8(text);
        Py_DecRef(text);
        return s;
    }

    static PyObject* globals_;
};

PyObject* Boundary::globals_ = nullptr;

// The inner handler catches only Exception subclasses, and the outer one catches whatever escapes
// it. Its last tuple item is True when the class derives directly from BaseException. For example,
// fail_memory() lands in the inner handler as ('Exception', 'MemoryError', ()).
std::string classify(const char* call) {
    return std::string(
               "try:\n"
               "    try:\n"
               "        ") +
           call +
           "\n"
           "        result = 'no error'\n"
           "    except Exception as e:\n"
           "        result = ('Exception', type(e).__name__, e.args)\n"
           "except BaseException as e:\n"
           "    result = ('BaseException', type(e).__name__, e.args, type(e).__bases__ == (BaseException,))\n";
}

TEST_F(Boundary, InternalErrorIsNotCaughtAsException) {
    EXPECT_EQ(run(classify("fail_invariant()")),
              "('BaseException', 'InternalFailure', ('saved query hit requires an open element',), True)");
    EXPECT_EQ(run(classify("fail_check()")),
              "('BaseException', 'InternalFailure', ('reader can only advance to an in-bounds position',), True)");
    EXPECT_EQ(run(classify("fail_length()")), "('BaseException', 'InternalFailure', ('length failed',), True)");
}

TEST_F(Boundary, FailureWithoutTextGetsGenericMessage) {
    EXPECT_EQ(run(classify("fail_empty()")),
              "('BaseException', 'InternalFailure', ('tezu failed internally without a message',), True)");
    EXPECT_EQ(run(classify("fail_unknown()")),
              "('BaseException', 'InternalFailure', ('tezu failed internally without a message',), True)");
}

TEST_F(Boundary, OtherCppExceptionsAreConverted) {
    EXPECT_EQ(run(classify("fail_memory()")), "('Exception', 'MemoryError', ())");
    EXPECT_EQ(run(classify("fail_std()")), "('BaseException', 'InternalFailure', ('index out of range',), True)");
    EXPECT_EQ(run(classify("fail_silently()")),
              "('Exception', 'SystemError', ('attempted to fetch exception but none was set',))");
}

// The first run stores `result`, and run("pass") reads it back. Calling internal_failure_class
// twice must return the same class object.
TEST_F(Boundary, FailureClassIsCreatedOnceWithModuleAndDoc) {
    run("try:\n    fail_invariant()\nexcept BaseException as e:\n    first = type(e)\n"
        "try:\n    fail_check()\nexcept BaseException as e:\n    second = type(e)\n"
        "result = (first is second, first.__module__, 'BaseException' in first.__doc__)\n");
    EXPECT_EQ(run("pass"), "(True, 'tezu', True)");
    EXPECT_EQ(py::internal_failure_class(), py::internal_failure_class());
}

}  // namespace
