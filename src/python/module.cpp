// Placeholder start-up; the binding layer and classes replace it.
#include <Python.h>

static PyModuleDef tezu_module = {PyModuleDef_HEAD_INIT, "tezu", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit_tezu(void) { return PyModule_Create(&tezu_module); }
