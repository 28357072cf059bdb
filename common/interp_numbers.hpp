// The rules' number adapter over interpreter objects (see rules/live_rules.hpp
// and rules/settings.hpp): every operation is the interpreter's own, so an int
// and a float mix exactly as they do in Python and a host's number type sees
// each of its operations as the same expression would make it.
#pragma once

#include "interp.hpp"

#include <utility>

namespace velmora {

class InterpNumbers {
public:
    explicit InterpNumbers(const Namespace &ns) : ns_(ns) {}

    py::object whole(long long k) const { return int_obj(k); }
    py::object count(long long k) const { return int_obj(k); }
    py::object decimal(double d) const { return float_obj(d); }
    py::object text(const char *s) const { return py::str(s); }

    // The real number as a float, the way a double parameter takes it: ints
    // and objects with __float__ or __index__ pass, texts are a TypeError.
    py::object real(py::handle x) const {
        double v = PyFloat_AsDouble(x.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        return float_obj(v);
    }

    py::object round2(py::handle x) const { return velmora::round2(ns_, x); }

    // math.floor(x / chip), with math.floor looked up before the division as
    // the expression `math.floor(x / chip)` does.
    py::object floor_quotient(py::handle x, py::handle chip) const {
        py::object floor = ns_.get("math").attr("floor");
        py::object quotient = x / chip;
        return floor(quotient);
    }

    py::object max2(py::handle x, py::handle y) const { return velmora::max2(x, y); }
    py::object mod(py::handle x, py::handle y) const { return velmora::mod(x, y); }

    bool lt(py::handle x, py::handle y) const { return velmora::lt(x, y); }
    bool le(py::handle x, py::handle y) const { return velmora::le(x, y); }
    bool gt(py::handle x, py::handle y) const { return velmora::gt(x, y); }
    bool ge(py::handle x, py::handle y) const { return velmora::ge(x, y); }
    bool eq(py::handle x, py::handle y) const { return velmora::eq(x, y); }

    // The settings' conversions.
    template <class Convert>
    py::object attempt(Convert convert, py::object fallback, bool &failed) const {
        return or_default(convert, std::move(fallback), &failed);
    }
    py::object to_int(py::handle x) const { return velmora::to_int(x); }
    py::object to_float(py::handle x) const { return velmora::to_float(x); }
    py::object normalised_text(py::handle x) const { return to_str(x).attr("strip")().attr("lower")(); }
    py::object item(py::handle seq, long long i) const { return velmora::item(seq, i); }
    bool longer_than(py::handle seq, long long n) const { return gt(length(seq), int_obj(n)); }
    // A float from float(): its exact value.
    double as_double(py::handle f) const { return PyFloat_AS_DOUBLE(f.ptr()); }

private:
    const Namespace &ns_;
};

}  // namespace velmora
