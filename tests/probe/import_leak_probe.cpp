// Test-only module whose body leaks a native block and an interpreter object
// each time it runs, so the sanitizer run can show that a leak made while a
// module loads is reported, not suppressed with the interpreter's own.
#include <Python.h>

namespace {

int leaking_body(PyObject *module) {
    int *volatile block = new int[8];  // volatile: the allocation cannot be elided
    static_cast<void>(block);
    if (PyUnicode_FromString("a text nothing refers to") == nullptr) {
        return -1;
    }
    return PyModule_AddIntConstant(module, "leaks", 2);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void *>(leaking_body)}, {0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "velmora_import_leak_probe", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_velmora_import_leak_probe(void) { return PyModuleDef_Init(&definition); }
