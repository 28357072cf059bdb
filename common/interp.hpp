// The interpreter's own operations, as the logic layer uses them.
//
// Everything here works on interpreter objects and gives exactly what the
// same expression gives in Python: int and float mix as they do there,
// comparisons are the interpreter's, conversions go through the built-in
// types. Errors come out as py::error_already_set carrying the interpreter's
// own exception.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace velmora {

namespace py = pybind11;

// The interned string object for a name, made once per process. Interned
// strings are immortal, so the pointer stays valid for the process.
PyObject *interned(const char *name);

// A module's namespace, searched at the moment of use the way a Python
// function finds a global: the module's dict first, then the builtins.
// Hosts and tests replace globals, so nothing found here is kept.
class Namespace {
public:
    explicit Namespace(py::object module) : module_(std::move(module)) {}

    // NameError "name '...' is not defined" when neither place has it.
    py::object get(const char *name) const;
    // The module global itself, for calls that must find a sibling callable.
    const py::object &module() const { return module_; }

private:
    py::object module_;
};

// bool(x)
bool truthy(py::handle x);
// x == y, x < y, ... as bools, through the interpreter's rich comparison.
bool eq(py::handle x, py::handle y);
bool lt(py::handle x, py::handle y);
bool le(py::handle x, py::handle y);
bool gt(py::handle x, py::handle y);
bool ge(py::handle x, py::handle y);
// item in container
bool contains(py::handle container, py::handle item);
// x % y
py::object mod(py::handle x, py::handle y);
// container[index]
py::object item(py::handle container, long long index);
// len(x)
py::object length(py::handle x);

// The built-in types called on one argument: int(x), float(x), str(x).
py::object to_int(py::handle x);
py::object to_float(py::handle x);
py::object to_str(py::handle x);

// round(x, 2), through the built-in round found in `ns`.
py::object round2(const Namespace &ns, py::handle x);
// max(a, b), in that argument order (it decides which NaN wins).
py::object max2(py::handle a, py::handle b);

// Plain constants as interpreter objects.
py::object int_obj(long long v);
py::object float_obj(double v);

// print(text) through the built-in print found in `ns`, so that a replaced
// sys.stdout or print sees the line.
void print_line(const Namespace &ns, py::handle text);

// Unpacks an iterable into exactly n items, with the interpreter's
// ValueError messages for too many or too few.
std::vector<py::object> unpack(py::handle iterable, std::size_t n);

// Calls use(file) and closes the file afterwards, also when use raises (then
// the error from use is the one that goes on), as a with-statement would.
template <typename Use>
auto closing(const py::object &file, Use use) -> decltype(use(file)) {
    auto close_after_error = [&file] {
        try {
            file.attr("close")();
        } catch (py::error_already_set &) {
            // The first error is the one that matters.
        }
    };
    decltype(use(file)) result;
    try {
        result = use(file);
    } catch (...) {
        close_after_error();
        throw;
    }
    file.attr("close")();  // a failed close is not retried: its error goes on
    return result;
}

// True for the ordinary failures that `except Exception:` catches; false for
// KeyboardInterrupt, SystemExit and GeneratorExit, which must go on.
bool is_ordinary_error(const py::error_already_set &err);

// `convert()`, or `fallback` when it raises what `except Exception:` would
// catch: the settings conversions fall back to their defaults this way.
// `failed`, when given, tells which it was.
template <typename Convert>
py::object or_default(Convert convert, py::object fallback, bool *failed = nullptr) {
    if (failed != nullptr) {
        *failed = false;
    }
    try {
        return convert();
    } catch (py::error_already_set &err) {
        if (!is_ordinary_error(err)) {
            throw;
        }
        if (failed != nullptr) {
            *failed = true;
        }
        return fallback;
    }
}

}  // namespace velmora
