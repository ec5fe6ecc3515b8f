// Start-up: the one exported entry point, the process-wide module object and
// the class objects it holds.

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>

#include "python/binding.hpp"
#include "python/classes.hpp"

namespace tezu::python {

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tezu",
    "",       // __doc__ is the empty string, not None
    0,        // no per-module state: everything lives in process-wide cells
    nullptr,  // the one function is added by the module body
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module may only ever live in one interpreter: its class objects and
// cells are process-wide.
std::atomic<std::int64_t> owning_interpreter{-1};

PyObject* module_cell = nullptr;
std::mutex module_once;

// ---------------------------------------------------------------- classes

struct ClassCell {
    const char* name;
    PyObject* (*create)();
    PyObject*& object;  // its entry of made_classes
};

ClassCell class_cells[] = {
    {"Save", create_save_type, made_classes[static_cast<int>(ClassId::Save)]},
    {"Query", create_query_type, made_classes[static_cast<int>(ClassId::Query)]},
    {"PyQueryBuilder", create_query_builder_type, made_classes[static_cast<int>(ClassId::QueryBuilder)]},
    {"PyQueryFactory", create_query_factory_type, made_classes[static_cast<int>(ClassId::QueryFactory)]},
    {"PyQuery", create_pyquery_type, made_classes[static_cast<int>(ClassId::PyQuery)]},
    {"Store", create_store_type, made_classes[static_cast<int>(ClassId::Store)]},
    {"Element", create_element_type, made_classes[static_cast<int>(ClassId::Element)]},
};
static_assert(std::size(class_cells) == class_count);

ClassCell& cell_of(ClassId id) { return class_cells[static_cast<int>(id)]; }

// Class objects are built with the interpreter lock held and never
// released, so a filled cell is final.
PyObject* ensure_class(ClassCell& cell) {
    if (cell.object) return cell.object;
    PyObject* created = cell.create();
    if (!created) {
        ensure_error_set();
        throw_error_set();
    }
    if (cell.object) {
        Py_DecRef(created);
    } else {
        cell.object = created;
    }
    return cell.object;
}

}  // namespace

PyObject* made_classes[class_count] = {};

PyObject* class_for_operation(ClassId id) {
    ClassCell& cell = cell_of(id);
    if (cell.object) return cell.object;
    try {
        return ensure_class(cell);
    } catch (const PyErrSet&) {
        PyErr_Clear();
        util::fail(std::string("An error occurred while initializing class ") + cell.name);
    }
}

namespace {

// ---------------------------------------------------------------- module body

void add_to_module(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_set();
        PyErr_Clear();
        all = Ref::checked(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw_error_set();
    } else if (!PyList_Check(all.get())) {
        raise_cast_error(all.get(), "list");
    }
    Ref text = Ref::checked(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) {
        PyErr_Clear();
        util::fail("could not append __name__ to __all__");
    }
    if (PyObject_SetAttr(module, text.get(), value) < 0) throw_error_set();
}

void fill_module(PyObject* module) {
    Ref module_name = Ref::checked(PyModule_GetNameObject(module));
    Ref function = Ref::checked(PyCMethod_New(parse_method_def(), module, module_name.get(), nullptr));
    module_name = Ref();

    Ref function_name = Ref::checked(PyObject_GetAttrString(function.get(), "__name__"));
    std::string name(to_utf8(function_name.get()));
    add_to_module(module, name.c_str(), function.get());

    const ClassId order[] = {ClassId::Save,         ClassId::PyQuery, ClassId::QueryBuilder, ClassId::Query,
                             ClassId::QueryFactory, ClassId::Element, ClassId::Store};
    for (ClassId id : order) {
        ClassCell& cell = cell_of(id);
        add_to_module(module, cell.name, ensure_class(cell));
    }
}

PyObject* module_once_init() {
    {
        // Wait for a thread that is creating the module without holding the
        // interpreter lock, so that it can finish.
        std::unique_lock<std::mutex> lock(module_once, std::defer_lock);
        Py_BEGIN_ALLOW_THREADS try { lock.lock(); } catch (...) {
        }
        Py_END_ALLOW_THREADS if (!lock.owns_lock()) util::fail("could not take the module initialisation lock");

        if (!module_cell) {
            PyObject* module = PyModule_Create2(&module_definition, 3);
            if (!module) {
                ensure_error_set();
                throw_error_set();
            }
            Ref owner = Ref::steal(module);
            fill_module(module);
            module_cell = owner.release();
        }
    }
    return new_ref(module_cell);
}

PyObject* init_module() {
    PyInterpreterState* state = PyInterpreterState_Get();
    std::int64_t id = state ? PyInterpreterState_GetID(state) : -1;
    if (id < 0) {
        ensure_error_set();
        throw_error_set();
    }
    std::int64_t expected = -1;
    if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        raise(PyExc_ImportError,
              "tezu does not support sub-interpreters: it is already loaded in another interpreter of this "
              "process");
    }
    if (module_cell) return new_ref(module_cell);
    return module_once_init();
}

}  // namespace

}  // namespace tezu::python

PyMODINIT_FUNC PyInit_tezu(void) {
    return tezu::python::boundary([] { return tezu::python::init_module(); });
}
