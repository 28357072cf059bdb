#include "run_settings.hpp"

#include "interp.hpp"
#include "round_native.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace velmora::odds {

namespace {

constexpr double kAmountLimit = 1125899906842624.0;  // 2^50: far inside the doubles' exact ints
constexpr long long kBatchCap = 1LL << 30;             // no run settles that many bets in one batch
constexpr long long kSpinCap = 1LL << 30;
constexpr double kMinDivisor = 1e-9;

const char *const kSettingNames[] = {"base_unit", "balance", "goal", "max_loss", "batches", "divisor",
                                     "kind", "chips", "max_bet", "table_spins"};

[[noreturn]] void raise(PyObject *type, const std::string &text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

}  // namespace

double exact_amount(py::handle value, const char *name, bool *is_int) {
    PyObject *v = value.ptr();
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow != 0 || std::fabs(static_cast<double>(n)) > kAmountLimit) {
            raise(PyExc_ValueError, std::string(name) + " is too large to follow exactly (at most 2**50)");
        }
        if (is_int) {
            *is_int = true;
        }
        return static_cast<double>(n);
    }
    if (PyFloat_CheckExact(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        if (!std::isfinite(d)) {
            raise(PyExc_ValueError, std::string(name) + " must be a finite number");
        }
        if (std::fabs(d) > kAmountLimit) {
            raise(PyExc_ValueError, std::string(name) + " is too large to follow exactly (at most 2**50)");
        }
        if (is_int) {
            *is_int = false;
        }
        return d;
    }
    raise(PyExc_TypeError, std::string(name) + " must be an int or a float, not " + Py_TYPE(v)->tp_name);
}

long long whole_number(py::handle value, const char *name, long long lo, long long hi) {
    PyObject *v = value.ptr();
    if (!PyLong_CheckExact(v)) {
        raise(PyExc_TypeError, std::string(name) + " must be an int, not " + Py_TYPE(v)->tp_name);
    }
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0 || n < lo || n > hi) {
        raise(PyExc_ValueError,
              std::string(name) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return n;
}

py::object amount_object(double value, bool is_int) {
    if (is_int) {
        return int_obj(static_cast<long long>(value));
    }
    return float_obj(value);
}

RunSettings read_settings(const py::kwargs &kwargs, std::initializer_list<const char *> extra) {
    for (auto item : kwargs) {
        std::string key = py::str(item.first);
        bool known = false;
        for (const char *n : kSettingNames) {
            known = known || key == n;
        }
        for (const char *n : extra) {
            known = known || key == n;
        }
        if (!known) {
            raise(PyExc_TypeError, "unexpected keyword argument '" + key + "'");
        }
    }
    auto get = [&](const char *name, py::object fallback) -> py::object {
        return kwargs.contains(name) ? py::reinterpret_borrow<py::object>(kwargs[name]) : fallback;
    };

    RunSettings s;
    Rules &r = s.rules;

    // number = [batches, divisor, kind]: the direct branch of the settings step.
    s.batches = or_default([&] { return to_int(get("batches", int_obj(5))); }, int_obj(5));
    if (lt(s.batches, int_obj(1))) {
        s.batches = int_obj(1);
    }
    if (eq(mod(s.batches, int_obj(2)), int_obj(0))) {
        s.batches = s.batches + int_obj(1);
    }
    r.batches = gt(s.batches, int_obj(kBatchCap)) ? kBatchCap : s.batches.cast<long long>();

    s.divisor = or_default([&] { return to_float(get("divisor", float_obj(3.0))); }, float_obj(3.0));
    double d = PyFloat_AS_DOUBLE(s.divisor.ptr());
    if (d <= 0.0 || !std::isfinite(d)) {
        s.divisor = float_obj(3.0);
        d = 3.0;
    }
    r.divisor = (kMinDivisor > d) ? kMinDivisor : d;  // max(divisor, 1e-9)

    s.kind = to_str(get("kind", py::str("red"))).attr("strip")().attr("lower")();
    r.kind = kind_index(s.kind.cast<std::string>());
    if (r.kind < 0) {
        s.kind = py::str("red");
        r.kind = 0;
    }

    // The table answers its chips sorted ascending; the run takes the first.
    py::object chips = get("chips", py::make_tuple(1, 5, 10, 25, 100));
    py::list sorted_chips = py::module_::import("builtins").attr("sorted")(chips);
    if (sorted_chips.empty()) {
        raise(PyExc_ValueError, "chips must hold at least one chip");
    }
    s.min_chip = sorted_chips[0];
    bool chip_int = false;
    r.min_chip = exact_amount(s.min_chip, "the smallest chip", &chip_int);
    r.chip_is_int = chip_int && r.min_chip > 0;

    bool ib_int = false;
    r.initial_balance = exact_amount(get("balance", int_obj(100)), "balance", &ib_int);
    r.balance_is_int = ib_int;
    bool goal_int = false, loss_int = false;
    r.goal = round_amount(exact_amount(get("goal", int_obj(10)), "goal", &goal_int), goal_int);
    r.max_loss = round_amount(exact_amount(get("max_loss", int_obj(50)), "max_loss", &loss_int), loss_int);
    s.goal = amount_object(r.goal, goal_int);
    s.max_loss = amount_object(r.max_loss, loss_int);
    bool base_int = false;
    double base_unit = exact_amount(get("base_unit", int_obj(1)), "base_unit", &base_int);
    r.max_bet = exact_amount(get("max_bet", int_obj(2000)), "max_bet");
    r.table_spins = whole_number(get("table_spins", int_obj(2000)), "table_spins", -kSpinCap, kSpinCap);

    // max(base_unit, min_chip) keeps base_unit unless the chip is larger.
    double larger = r.min_chip > base_unit ? r.min_chip : base_unit;
    r.original_base = chip_floor(r, larger);
    s.original_base = amount_object(r.original_base, r.chip_is_int);
    if (r.original_base <= 0) {
        r.original_base = r.min_chip;
        s.original_base = s.min_chip;
    }
    return s;
}

py::dict settings_dict(const RunSettings &s) {
    py::dict d;
    d["batches"] = s.batches;
    d["divisor"] = s.divisor;
    d["kind"] = s.kind;
    d["min_chip"] = s.min_chip;
    d["original_base"] = s.original_base;
    d["goal"] = s.goal;
    d["max_loss"] = s.max_loss;
    d["loss_floor"] = float_obj(s.rules.loss_floor());
    d["goal_line"] = float_obj(s.rules.goal_line());
    d["win_probability"] = float_obj(18.0 / 37.0);
    return d;
}

}  // namespace velmora::odds
