#include "shared_generator.hpp"

#include <cstring>

namespace velmora::offline {

namespace {

// The entry of a dict, borrowed, or null: lookups that miss raise nothing.
// Without PyDict_GetItem's saving and restoring of the error indicator, which
// took a good share of a short simulator call; none is set when this runs.
PyObject *dict_entry(PyObject *dict, const char *name) {
    if (dict == nullptr || !PyDict_Check(dict)) {
        return nullptr;
    }
    PyObject *found = PyDict_GetItemWithError(dict, interned(name));
    if (found == nullptr) {
        PyErr_Clear();  // a key whose comparison raised
    }
    return found;
}

// The C method of that name defined by the type itself, from its own dict.
const PyMethodDef *builtin_method_of(PyTypeObject *type, const char *name) {
    PyObject *found = dict_entry(type->tp_dict, name);
    if (found == nullptr || !PyObject_TypeCheck(found, &PyMethodDescr_Type)) {
        return nullptr;
    }
    const auto *descriptor = reinterpret_cast<PyMethodDescrObject *>(found);
    if (descriptor->d_common.d_type != type || descriptor->d_method == nullptr ||
        std::strcmp(descriptor->d_method->ml_name, name) != 0) {
        return nullptr;
    }
    return descriptor->d_method;
}

// The built-in generator type under random.Random: its only base.
PyTypeObject *builtin_generator_type(py::handle generator) {
    PyTypeObject *type = Py_TYPE(generator.ptr());
    PyTypeObject *base = type->tp_base;
    if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 ||
        base->tp_base != &PyBaseObject_Type || !PyTuple_Check(type->tp_mro) ||
        PyTuple_GET_SIZE(type->tp_mro) != 3) {
        return nullptr;
    }
    return base;
}

bool is_module_named(PyObject *object, const char *name) {
    if (object == nullptr || !PyModule_CheckExact(object)) {
        return false;
    }
    PyObject *module_name = PyModule_GetNameObject(object);
    if (module_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    auto owned = py::reinterpret_steal<py::object>(module_name);
    return PyUnicode_Check(module_name) && PyUnicode_CompareWithASCIIString(module_name, name) == 0;
}

// The code of a plain function defined in the random module under that
// qualified name, or null. Its globals are the module's namespace, which
// holds wherever the code was loaded from (source, sourceless .pyc, zip,
// frozen), unlike a file name: a replacement defined elsewhere has other
// globals. Its code carries the same name, so other code swapped in is not.
PyCodeObject *random_module_code(PyObject *function, const char *qualified_name, PyObject *module_dict) {
    if (function == nullptr || !PyFunction_Check(function) || PyFunction_GET_GLOBALS(function) != module_dict) {
        return nullptr;
    }
    auto *code = reinterpret_cast<PyCodeObject *>(PyFunction_GET_CODE(function));
    PyObject *qualname = reinterpret_cast<PyFunctionObject *>(function)->func_qualname;
    // A def gives the function its code's very qualified name.
    const bool named = qualname == code->co_qualname && PyUnicode_Check(qualname) &&
                       PyUnicode_CompareWithASCIIString(qualname, qualified_name) == 0 &&
                       PyUnicode_Check(code->co_filename);
    return named ? code : nullptr;
}

// A function of the random module's own code, as random_module_code, and
// compiled from the same file as `anchor`, the class's own __init__: code
// compiled from other source under the same names, put into the class or
// the module's namespace, is not.
bool is_random_module_function(PyObject *function, const char *qualified_name, PyObject *module_dict,
                               const PyCodeObject *anchor) {
    const PyCodeObject *code = random_module_code(function, qualified_name, module_dict);
    return code != nullptr && anchor != nullptr &&
           (code->co_filename == anchor->co_filename ||
            PyUnicode_Compare(code->co_filename, anchor->co_filename) == 0);
}

// What randrange reads besides its arguments: its default step and the
// module globals _ONE and _index, which must still be 1 and operator.index,
// since the module's own code runs on whatever its namespace now holds.
bool randrange_helpers_untouched(PyObject *randrange, PyObject *module_dict) {
    PyObject *one = dict_entry(module_dict, "_ONE");
    PyObject *index = dict_entry(module_dict, "_index");
    PyObject *defaults = PyFunction_GET_DEFAULTS(randrange);
    if (one == nullptr || !PyLong_CheckExact(one) || PyLong_AsLong(one) != 1 || index == nullptr ||
        !PyCFunction_Check(index) || defaults == nullptr || !PyTuple_CheckExact(defaults) ||
        PyTuple_GET_SIZE(defaults) != 2 || PyTuple_GET_ITEM(defaults, 0) != Py_None ||
        PyTuple_GET_ITEM(defaults, 1) != one) {
        PyErr_Clear();  // a huge _ONE
        return false;
    }
    // operator.index's C function, once recognised by name: the same C
    // function is the same helper, so later checks are one comparison.
    static PyCFunction operator_index = nullptr;
    const auto *method = reinterpret_cast<PyCFunctionObject *>(index)->m_ml;
    if (method->ml_meth == operator_index && operator_index != nullptr) {
        return true;
    }
    if ((method->ml_flags & ~METH_COEXIST) != METH_O || std::strcmp(method->ml_name, "index") != 0 ||
        !is_module_named(PyCFunction_GET_SELF(index), "_operator")) {
        return false;
    }
    operator_index = method->ml_meth;
    return true;
}

}  // namespace

bool unpatched_shared_generator(const Namespace &ns, SharedGenerator &out) {
    PyObject *random_module = dict_entry(PyModule_GetDict(ns.module().ptr()), "random");
    if (!is_module_named(random_module, "random")) {
        return false;
    }
    // An exact module finds its attributes in its dict.
    PyObject *module_dict = PyModule_GetDict(random_module);
    PyObject *randint = dict_entry(module_dict, "randint");
    PyObject *generator = dict_entry(module_dict, "_inst");
    PyObject *random_class = dict_entry(module_dict, "Random");
    if (randint == nullptr || generator == nullptr || random_class == nullptr || !PyMethod_Check(randint) ||
        PyMethod_GET_SELF(randint) != generator ||
        reinterpret_cast<PyObject *>(Py_TYPE(generator)) != random_class ||
        !PyType_HasFeature(Py_TYPE(generator), Py_TPFLAGS_HEAPTYPE)) {
        return false;
    }
    // The generator's type is exactly the class, whose bases are the built-in
    // generator and object: what the generator's own lookups of randrange,
    // _randbelow and getrandbits find is its instance dict, then the class's
    // dict, then the built-in type's.
    PyTypeObject *base = builtin_generator_type(generator);
    PyObject *class_dict = Py_TYPE(generator)->tp_dict;
    py::object instance_dict = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(generator, nullptr));
    if (!instance_dict) {
        PyErr_Clear();
        return false;
    }
    PyObject *below = dict_entry(class_dict, "_randbelow");
    const PyCodeObject *anchor = random_module_code(dict_entry(class_dict, "__init__"), "Random.__init__", module_dict);
    if (base == nullptr || dict_entry(instance_dict.ptr(), "randrange") != nullptr ||
        dict_entry(instance_dict.ptr(), "_randbelow") != nullptr ||
        dict_entry(instance_dict.ptr(), "getrandbits") != nullptr || dict_entry(class_dict, "getrandbits") != nullptr ||
        dict_entry(class_dict, "randint") != PyMethod_GET_FUNCTION(randint) ||
        !is_random_module_function(PyMethod_GET_FUNCTION(randint), "Random.randint", module_dict, anchor) ||
        !is_random_module_function(dict_entry(class_dict, "randrange"), "Random.randrange", module_dict, anchor) ||
        below != dict_entry(class_dict, "_randbelow_with_getrandbits") ||
        !is_random_module_function(below, "Random._randbelow_with_getrandbits", module_dict, anchor) ||
        !randrange_helpers_untouched(dict_entry(class_dict, "randrange"), module_dict)) {
        return false;
    }
    // getrandbits: the built-in type's C method, taking its one argument directly.
    const PyMethodDef *bits = builtin_method_of(base, "getrandbits");
    if (bits == nullptr || (bits->ml_flags & ~METH_COEXIST) != METH_O) {
        return false;
    }
    out.instance = py::reinterpret_borrow<py::object>(generator);
    out.getrandbits = bits->ml_meth;
    return true;
}

bool round_is_builtin(const Namespace &ns) {
    PyObject *dict = PyModule_GetDict(ns.module().ptr());
    if (dict_entry(dict, "round") != nullptr) {
        return false;  // shadowed by a module global
    }
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *found = dict_entry(builtins, "round");
    if (found == nullptr || !PyCFunction_Check(found)) {
        return false;
    }
    const char *name = reinterpret_cast<PyCFunctionObject *>(found)->m_ml->ml_name;
    return std::strcmp(name, "round") == 0 && is_module_named(PyCFunction_GET_SELF(found), "builtins");
}

bool state_methods_are_builtin(const SharedGenerator &generator) {
    PyTypeObject *base = builtin_generator_type(generator.instance);
    return base != nullptr && builtin_method_of(base, "getstate") != nullptr &&
           builtin_method_of(base, "setstate") != nullptr;
}

Mt19937 read_generator_state(const SharedGenerator &generator) {
    // The built-in type's own getstate: the 624 words and the position.
    py::handle type(reinterpret_cast<PyObject *>(builtin_generator_type(generator.instance)));
    py::object words = type.attr("getstate")(generator.instance);
    if (!PyTuple_Check(words.ptr()) || PyTuple_GET_SIZE(words.ptr()) != Mt19937::kWords + 1) {
        throw py::type_error("unexpected generator state");
    }
    Mt19937 mt;
    for (int k = 0; k < Mt19937::kWords; ++k) {
        mt.state[k] = static_cast<std::uint32_t>(PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words.ptr(), k)));
    }
    mt.index = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(words.ptr(), Mt19937::kWords)));
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return mt;
}

void write_generator_state(const SharedGenerator &generator, const Mt19937 &mt) {
    py::tuple state(Mt19937::kWords + 1);
    for (std::size_t k = 0; k < static_cast<std::size_t>(Mt19937::kWords); ++k) {
        state[k] = py::int_(static_cast<unsigned long>(mt.state[k]));
    }
    state[Mt19937::kWords] = py::int_(mt.index);
    py::handle type(reinterpret_cast<PyObject *>(builtin_generator_type(generator.instance)));
    type.attr("setstate")(generator.instance, state);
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
