// Multi-phase module definition for a module whose body runs once per process.
//
// The create step guards against a second interpreter and hands back the
// module object of an earlier successful load; the execute step runs the
// body only on a fresh module object. A failed body leaves nothing behind, so
// the next import starts over.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace velmora {

namespace py = pybind11;

struct SingleLoadModule {
    const char *name;
    // The module body: binds the globals. Errors are interpreter exceptions.
    void (*body)(py::module_ module);
    // Filled in by the steps below.
    std::int64_t interpreter_id = -1;
    PyObject *loaded = nullptr;  // strong reference once the body has run
    PyModuleDef_Slot slots[3] = {};
    PyModuleDef definition = {};
};

// The Py_mod_create and Py_mod_exec steps, shared by the modules; each module
// wraps them in plain functions over its own SingleLoadModule, since the
// interpreter hands the execute step nothing else to tell the modules apart.
PyObject *single_load_create(SingleLoadModule &state, PyObject *spec);
int single_load_exec(SingleLoadModule &state, PyObject *module);

// Fills in the module definition (no doc text, no per-module state, no method
// table: the body binds everything) and returns it for PyInit_<name>.
PyObject *single_load_definition(SingleLoadModule &state, PyObject *(*create)(PyObject *, PyModuleDef *),
                                 int (*execute)(PyObject *));

}  // namespace velmora
