#pragma once
// The seven class objects. Each accessor creates its class on first use and
// keeps it for the life of the process; a failure outside the module body
// becomes an internal failure naming the class.

#include <Python.h>

namespace tezu::python {

enum class ClassId { Save, Query, QueryBuilder, QueryFactory, PyQuery, Store, Element };
inline constexpr int class_count = 7;

// The class objects made so far, by ClassId. They are made with the
// interpreter lock held and never released, so a filled entry is final and
// every getter and method reads it without a call.
extern PyObject* made_classes[class_count];
// Makes the class when it is not made yet.
PyObject* class_for_operation(ClassId id);

template <ClassId id>
inline PyObject* class_object() {
    PyObject* made = made_classes[static_cast<int>(id)];
    return made ? made : class_for_operation(id);
}

inline PyObject* save_type_object() { return class_object<ClassId::Save>(); }
inline PyObject* query_type_object() { return class_object<ClassId::Query>(); }
inline PyObject* query_builder_type_object() { return class_object<ClassId::QueryBuilder>(); }
inline PyObject* query_factory_type_object() { return class_object<ClassId::QueryFactory>(); }
inline PyObject* py_query_type_object() { return class_object<ClassId::PyQuery>(); }
inline PyObject* store_type_object() { return class_object<ClassId::Store>(); }
inline PyObject* element_type_object() { return class_object<ClassId::Element>(); }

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
