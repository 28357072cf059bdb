#include "shared_generator.hpp"

#include <cstring>

namespace velmora::offline {

namespace {

// getattr that answers a null object instead of raising.
py::object attribute_or_null(py::handle owner, const char *name) {
    PyObject *found = PyObject_GetAttrString(owner.ptr(), name);
    if (found == nullptr) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(found);
}

// The entry of a dict, borrowed, or null: lookups that miss raise nothing.
PyObject *dict_entry(PyObject *dict, const char *name) {
    return dict != nullptr && PyDict_Check(dict) ? PyDict_GetItemString(dict, name) : nullptr;
}

py::object imported_module(const char *name) {
    py::str key(name);
    PyObject *found = PyImport_GetModule(key.ptr());
    if (found == nullptr) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(found);
}

// True when the type's own dict holds, under `name`, the C method of that
// name defined by the type itself.
bool is_builtin_method_of(PyTypeObject *type, const char *name) {
    PyObject *found = dict_entry(type->tp_dict, name);
    if (found == nullptr || !PyObject_TypeCheck(found, &PyMethodDescr_Type)) {
        return false;
    }
    const auto *descriptor = reinterpret_cast<PyMethodDescrObject *>(found);
    return descriptor->d_common.d_type == type && descriptor->d_method != nullptr &&
           std::strcmp(descriptor->d_method->ml_name, name) == 0;
}

bool generator_chain_is_untouched(py::handle random_module, py::handle generator) {
    py::object randint = attribute_or_null(random_module, "randint");
    py::object random_class = attribute_or_null(random_module, "Random");
    if (!randint || !random_class || !PyMethod_Check(randint.ptr()) ||
        PyMethod_GET_SELF(randint.ptr()) != generator.ptr() ||
        reinterpret_cast<PyObject *>(Py_TYPE(generator.ptr())) != random_class.ptr()) {
        return false;
    }
    // randint -> randrange -> _randbelow -> getrandbits, each found on the
    // class as the module defined it and not shadowed on the instance.
    PyTypeObject *type = Py_TYPE(generator.ptr());
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
        return false;
    }
    PyObject *class_dict = type->tp_dict;
    PyObject *class_randint = dict_entry(class_dict, "randint");
    PyObject *below = dict_entry(class_dict, "_randbelow");
    if (class_randint == nullptr || class_randint != PyMethod_GET_FUNCTION(randint.ptr()) || below == nullptr ||
        below != dict_entry(class_dict, "_randbelow_with_getrandbits") ||
        dict_entry(class_dict, "getrandbits") != nullptr || dict_entry(class_dict, "randrange") == nullptr) {
        return false;
    }
    PyObject *found_dict = PyObject_GenericGetDict(generator.ptr(), nullptr);
    if (found_dict == nullptr) {
        PyErr_Clear();
        return false;
    }
    auto instance_dict = py::reinterpret_steal<py::object>(found_dict);
    for (const char *name : {"randint", "randrange", "_randbelow", "getrandbits"}) {
        if (dict_entry(instance_dict.ptr(), name) != nullptr) {
            return false;
        }
    }
    // getrandbits, getstate and setstate then come from the built-in generator
    // type, the class's only base, as its own C methods.
    PyTypeObject *base = type->tp_base;
    if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 ||
        base->tp_base != &PyBaseObject_Type || !PyTuple_Check(type->tp_mro) ||
        PyTuple_GET_SIZE(type->tp_mro) != 3) {
        return false;
    }
    for (const char *name : {"getrandbits", "getstate", "setstate"}) {
        if (!is_builtin_method_of(base, name)) {
            return false;
        }
    }
    return true;
}

// The built-in generator type under random.Random, checked above.
py::handle builtin_generator_type(py::handle generator) {
    return reinterpret_cast<PyObject *>(Py_TYPE(generator.ptr())->tp_base);
}

}  // namespace

py::object unpatched_shared_generator(const Namespace &ns) {
    PyObject *dict = PyModule_GetDict(ns.module().ptr());
    PyObject *global = PyDict_GetItemString(dict, "random");  // borrowed
    py::object random_module = imported_module("random");
    if (global == nullptr || !random_module || global != random_module.ptr()) {
        return py::none();
    }
    py::object generator = attribute_or_null(random_module, "_inst");
    if (!generator || !generator_chain_is_untouched(random_module, generator)) {
        return py::none();
    }
    return generator;
}

bool round_is_builtin(const Namespace &ns) {
    PyObject *dict = PyModule_GetDict(ns.module().ptr());
    if (PyDict_GetItemString(dict, "round") != nullptr) {
        return false;  // shadowed by a module global
    }
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *found = builtins != nullptr ? PyDict_GetItemString(builtins, "round") : nullptr;
    if (found == nullptr || !PyCFunction_Check(found)) {
        return false;
    }
    PyObject *owner = PyCFunction_GET_SELF(found);
    const char *name = reinterpret_cast<PyCFunctionObject *>(found)->m_ml->ml_name;
    if (owner == nullptr || !PyModule_Check(owner) || std::strcmp(name, "round") != 0) {
        return false;
    }
    const char *owner_name = PyModule_GetName(owner);
    if (owner_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::strcmp(owner_name, "builtins") == 0;
}

Mt19937 read_generator_state(py::handle generator) {
    // The built-in type's own getstate: the 624 words and the position.
    py::object words = builtin_generator_type(generator).attr("getstate")(generator);
    if (!PyTuple_Check(words.ptr()) || PyTuple_GET_SIZE(words.ptr()) != Mt19937::kWords + 1) {
        throw py::type_error("unexpected generator state");
    }
    py::tuple state = py::reinterpret_borrow<py::tuple>(words);
    Mt19937 mt;
    for (int k = 0; k < Mt19937::kWords; ++k) {
        mt.state[k] = static_cast<std::uint32_t>(PyLong_AsUnsignedLong(state[k].ptr()));
    }
    mt.index = static_cast<int>(PyLong_AsLong(state[Mt19937::kWords].ptr()));
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return mt;
}

void write_generator_state(py::handle generator, const Mt19937 &mt) {
    py::tuple state(Mt19937::kWords + 1);
    for (int k = 0; k < Mt19937::kWords; ++k) {
        state[k] = py::int_(static_cast<unsigned long>(mt.state[k]));
    }
    state[Mt19937::kWords] = py::int_(mt.index);
    builtin_generator_type(generator).attr("setstate")(generator, state);
}

bool is_own_callable(const Namespace &ns, py::handle callable, const char *name) {
    // The module's callables are pybind11 functions whose record names them
    // and whose scope is this module; a replacement is anything else.
    if (!callable || !PyCFunction_Check(callable.ptr())) {
        return false;
    }
    PyObject *self = PyCFunction_GET_SELF(callable.ptr());
    if (self == nullptr || !PyCapsule_CheckExact(self)) {
        return false;
    }
    auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) {
        return false;
    }
    const auto *record = capsule.get_pointer<py::detail::function_record>();
    return record != nullptr && record->name != nullptr && std::strcmp(record->name, name) == 0 &&
           record->scope.is(ns.module());
}

}  // namespace velmora::offline
