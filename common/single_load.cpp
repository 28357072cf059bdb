/*
 * Implements both phases of a module load around one SingleLoadModule. single_load_definition
 * registers the create and execute functions, which the interpreter then calls in that order. The
 * create step returns either the kept module or a fresh one, and the execute step runs the body
 * and keeps the module only on success. state.loaded therefore decides the path in both steps.
 */
#include "single_load.hpp"

#include <exception>

namespace velmora {

namespace {

constexpr const char *kInterpreterChanged =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";

// Copies spec.<spec_attr> to module.<module_attr>; an absent or None spec
// attribute is skipped.
int copy_spec_attr(PyObject *spec, PyObject *module, const char *spec_attr, const char *module_attr) {
    PyObject *value = PyObject_GetAttrString(spec, spec_attr);
    if (value == nullptr) {
        // Only AttributeError counts as absent; another error from the lookup stays set and fails
        // the load.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return -1;
        }
        PyErr_Clear();
        return 0;
    }
    int rc = 0;
    if (value != Py_None) {
        rc = PyObject_SetAttrString(module, module_attr, value);
    }
    Py_DECREF(value);
    return rc;
}

}  // namespace

PyObject *single_load_create(SingleLoadModule &state, PyObject *spec) {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) {
        return nullptr;
    }
    // A negative id means not yet claimed. The claim is made before the body runs, so it stays
    // even when the load fails later.
    if (state.interpreter_id < 0) {
        state.interpreter_id = id;
    } else if (state.interpreter_id != id) {
        PyErr_SetString(PyExc_ImportError, kInterpreterChanged);
        return nullptr;
    }
    if (state.loaded != nullptr) {
        // The caller receives a reference of its own; the one in state.loaded must remain.
        Py_INCREF(state.loaded);
        return state.loaded;
    }
    PyObject *module = PyModule_New(state.name);
    if (module == nullptr) {
        return nullptr;
    }
    // Set before the execute step, so the body can already read them. A spec without search
    // locations leaves __path__ unset, which keeps a plain module from looking like a package.
    if (copy_spec_attr(spec, module, "loader", "__loader__") < 0 ||
        copy_spec_attr(spec, module, "origin", "__file__") < 0 ||
        copy_spec_attr(spec, module, "parent", "__package__") < 0 ||
        copy_spec_attr(spec, module, "submodule_search_locations", "__path__") < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

int single_load_exec(SingleLoadModule &state, PyObject *module) {
    if (state.loaded != nullptr) {
        if (module == state.loaded) {
            return 0;  // the earlier load's object came back: its body has run
        }
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     state.name);
        return -1;
    }
    // No C++ exception may cross into the interpreter's C code, so each becomes an interpreter
    // error and -1. The pybind11 types derive from std::exception and must be caught before it, or
    // their Python exception type would be lost.
    try {
        state.body(py::reinterpret_borrow<py::module_>(module));
    } catch (py::error_already_set &err) {
        err.restore();
        return -1;
    } catch (py::builtin_exception &err) {
        err.set_error();
        return -1;
    } catch (const std::exception &err) {
        PyErr_SetString(PyExc_RuntimeError, err.what());
        return -1;
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected native error while loading the module");
        return -1;
    }
    // Reached only after the body succeeded; after a failure loaded stays null and the next create
    // step makes a new module object.
    Py_INCREF(module);
    state.loaded = module;
    return 0;
}

}  // namespace velmora

namespace velmora {

PyObject *single_load_definition(SingleLoadModule &state, PyObject *(*create)(PyObject *, PyModuleDef *),
                                 int (*execute)(PyObject *)) {
    // m_name doubles as the mark that the definition is filled in. Filling it again would
    // overwrite the object header that PyModuleDef_Init has set up.
    if (state.definition.m_name != nullptr) {
        return PyModuleDef_Init(&state.definition);  // filled in by an earlier load
    }
    state.slots[0] = {Py_mod_create, reinterpret_cast<void *>(create)};
    state.slots[1] = {Py_mod_exec, reinterpret_cast<void *>(execute)};
    // The zero entry ends the slot array; the interpreter reads on until it meets one.
    state.slots[2] = {0, nullptr};
    // The definition points into state and the interpreter keeps using it, so state needs static
    // lifetime.
    state.definition = {
        PyModuleDef_HEAD_INIT,
        state.name,
        nullptr,  // no doc text
        0,        // no per-module state
        nullptr,  // no method table
        state.slots,
        nullptr,
        nullptr,
        nullptr,
    };
    return PyModuleDef_Init(&state.definition);
}

}  // namespace velmora
