/*
 * Turns the C API's failure signs, a null pointer or a negative number, into
 * py::error_already_set, and puts new references into owning objects. Namespace::get finds a
 * global through the key that interned() caches, and round2 and print_line ask it for their
 * callable on each call, so a replaced global takes effect at once. The comparison helpers all go
 * through compare(), and max2 builds on gt.
 */
#include "interp.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace velmora {

namespace {

// Takes over the reference it is given, so pass only calls that return a new one; a borrowed
// pointer would be released once too often.
py::object steal_checked(PyObject *result) {
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

bool compare(py::handle x, py::handle y, int op) {
    int r = PyObject_RichCompareBool(x.ptr(), y.ptr(), op);
    if (r < 0) {
        throw py::error_already_set();
    }
    return r != 0;
}

py::object call_type(PyTypeObject *type, py::handle x) {
    return steal_checked(PyObject_CallOneArg(reinterpret_cast<PyObject *>(type), x.ptr()));
}

}  // namespace

PyObject *interned(const char *name) {
    // Keyed by the text's address: names are literals. Only the one
    // interpreter the modules load into touches this, under its lock. A small
    // direct-mapped front keeps the lookups of hot paths to one comparison.
    struct Slot {
        const char *name;
        PyObject *text;
    };
    static Slot front[256] = {};
    static std::unordered_map<const char *, PyObject *> names;
    // Literals whose addresses differ by a multiple of 2048 share a slot: 0x1008 and 0x1808 both
    // give slot 1. The later one overwrites the earlier, which is then found again in the map. The
    // name must not be null, since an unused slot would match it.
    Slot &slot = front[(reinterpret_cast<std::uintptr_t>(name) >> 3) & 255];
    if (slot.name == name) {
        return slot.text;
    }
    auto found = names.find(name);
    PyObject *text = nullptr;
    if (found != names.end()) {
        text = found->second;
    } else {
        text = PyUnicode_InternFromString(name);
        if (text == nullptr) {
            throw py::error_already_set();
        }
        // Stored only after success, so a failed creation is tried again on the next call. The map
        // keeps the new reference and never gives it up, which lets callers treat the result as
        // borrowed.
        names.emplace(name, text);
    }
    slot = {name, text};
    return text;
}

py::object Namespace::get(const char *name) const {
    PyObject *key = interned(name);
    PyObject *dict = PyModule_GetDict(module_.ptr());  // borrowed, never null for a module
    PyObject *found = PyDict_GetItem(dict, key);
    if (found == nullptr) {
        PyObject *builtins = PyEval_GetBuiltins();
        found = builtins != nullptr ? PyDict_GetItem(builtins, key) : nullptr;
    }
    if (found == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    // Both lookups return borrowed references; taking our own keeps the object alive even if the
    // global is rebound while the caller uses it.
    return py::reinterpret_borrow<py::object>(found);
}

bool truthy(py::handle x) {
    int r = PyObject_IsTrue(x.ptr());
    if (r < 0) {
        throw py::error_already_set();
    }
    return r != 0;
}

bool eq(py::handle x, py::handle y) { return compare(x, y, Py_EQ); }
bool lt(py::handle x, py::handle y) { return compare(x, y, Py_LT); }
bool le(py::handle x, py::handle y) { return compare(x, y, Py_LE); }
bool gt(py::handle x, py::handle y) { return compare(x, y, Py_GT); }
bool ge(py::handle x, py::handle y) { return compare(x, y, Py_GE); }

bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) {
        throw py::error_already_set();
    }
    return r != 0;
}

py::object mod(py::handle x, py::handle y) { return steal_checked(PyNumber_Remainder(x.ptr(), y.ptr())); }


py::object item(py::handle container, long long index) {
    // An int object as key serves sequences and mappings alike, and leaves negative indexes to the
    // container: -1 gives a list's last item.
    py::object key = int_obj(index);
    return steal_checked(PyObject_GetItem(container.ptr(), key.ptr()));
}

py::object length(py::handle x) {
    Py_ssize_t n = PyObject_Length(x.ptr());
    if (n < 0) {
        throw py::error_already_set();
    }
    return steal_checked(PyLong_FromSsize_t(n));
}

py::object to_int(py::handle x) { return call_type(&PyLong_Type, x); }
py::object to_float(py::handle x) { return call_type(&PyFloat_Type, x); }
py::object to_str(py::handle x) { return call_type(&PyUnicode_Type, x); }

py::object round2(const Namespace &ns, py::handle x) {
    return ns.get("round")(x, 2);
}

// With 1 and 1.0 the result is the int 1, since neither is greater. With NaN first the result is
// NaN; with 2 first and NaN second it is 2.
py::object max2(py::handle a, py::handle b) {
    // max() keeps the first of equal or unordered values: b wins only when b > a.
    return py::reinterpret_borrow<py::object>(gt(b, a) ? b : a);
}

py::object int_obj(long long v) { return steal_checked(PyLong_FromLongLong(v)); }
py::object float_obj(double v) { return steal_checked(PyFloat_FromDouble(v)); }

void print_line(const Namespace &ns, py::handle text) { ns.get("print")(text); }

std::vector<py::object> unpack(py::handle iterable, std::size_t n) {
    py::object it = steal_checked(PyObject_GetIter(iterable.ptr()));
    std::vector<py::object> items;
    items.reserve(n);
    for (;;) {
        PyObject *next = PyIter_Next(it.ptr());
        if (next == nullptr) {
            // A null result means either the end or an error raised by the iterator, and only the
            // error indicator tells them apart.
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            break;
        }
        // One item beyond n is fetched to notice a surplus, so an endless iterator still stops:
        // with n = 2, the third item raises.
        if (items.size() == n) {
            // Not yet in an owning object, so it must be released by hand before the throw.
            Py_DECREF(next);
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
            throw py::error_already_set();
        }
        items.push_back(py::reinterpret_steal<py::object>(next));
    }
    if (items.size() < n) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", n,
                     items.size());
        throw py::error_already_set();
    }
    return items;
}

bool is_ordinary_error(const py::error_already_set &err) {
    // Tests the type held by the exception, because catching it as C++ leaves the interpreter's
    // error indicator cleared.
    return PyErr_GivenExceptionMatches(err.type().ptr(), PyExc_Exception) != 0;
}

}  // namespace velmora
