#pragma once
// The seven class objects. Each accessor creates its class on first use and
// keeps it for the life of the process; a failure outside the module body
// becomes an internal failure naming the class.

#include <Python.h>

namespace tezu::python {

PyObject* save_type_object();
PyObject* query_type_object();
PyObject* query_builder_type_object();
PyObject* query_factory_type_object();
PyObject* py_query_type_object();
PyObject* store_type_object();
PyObject* element_type_object();

enum class ClassId { Save, Query, QueryBuilder, QueryFactory, PyQuery, Store, Element };

// One creation function per class: answers a new class object or null with
// the error set.
PyObject* create_save_type();
PyObject* create_query_type();
PyObject* create_query_builder_type();
PyObject* create_query_factory_type();
PyObject* create_pyquery_type();
PyObject* create_store_type();
PyObject* create_element_type();

// The parse function record, bound to the module by the module body.
PyMethodDef* parse_method_def();

}  // namespace tezu::python
