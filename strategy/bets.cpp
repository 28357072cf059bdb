#include "bets.hpp"

#include <utility>

namespace velmora::bets {

namespace {

constexpr double kChipEpsilon = 1e-9;  // keeps exact multiples of the chip from flooring one chip short
constexpr double kClickPause = 0.05;
constexpr double kFallbackChip = 0.01;

const std::pair<const char *, long long> kBetTypes[] = {
    {"straight_up", 0}, {"split", 1},           {"street", 2},      {"corner", 3},
    {"double_street", 4}, {"dozen_or_column", 5}, {"even_chance", 6},
};

// Kinds in the order they are tested, with the host's click operation for each.
const std::pair<const char *, const char *> kKindClicks[] = {
    {"red", "click_on_red"},   {"black", "click_on_black"},        {"even", "click_on_even"},
    {"odd", "click_on_odd"},   {"high", "click_on_second_half"},   {"low", "click_on_first_half"},
};

const long long kRedNumbers[] = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
const long long kBlackNumbers[] = {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};

// The real number as a float, the way a double parameter takes it: ints and
// objects with __float__ or __index__ pass, texts are a TypeError.
py::object as_real(py::handle x) {
    double v = PyFloat_AsDouble(x.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return float_obj(v);
}

template <std::size_t N>
bool equals_one_of(py::handle n, const long long (&numbers)[N]) {
    for (long long k : numbers) {
        if (eq(n, int_obj(k))) {
            return true;
        }
    }
    return false;
}

// The host's own colour test when it offers one (looked up on every call),
// else our list.
template <std::size_t N>
bool colour_hit(const Namespace &ns, py::handle n, const char *host_test, const long long (&numbers)[N]) {
    py::object quintarra = ns.get("Quintarra");
    if (py::hasattr(quintarra, host_test)) {
        return truthy(quintarra.attr(host_test)(n));
    }
    return equals_one_of(n, numbers);
}

}  // namespace

py::object make_max_index() {
    py::dict index;
    for (const auto &[name, position] : kBetTypes) {
        index[py::str(name)] = int_obj(position);
    }
    return std::move(index);
}

py::object smallest_chip(const Namespace &ns, const RunState &run) {
    try {
        py::object units = ns.get("Quintarra").attr("get_base_units")(run.casino, run.table, run.currency);
        return item(units, 0);
    } catch (py::error_already_set &err) {
        if (!is_ordinary_error(err)) {
            throw;
        }
        return float_obj(kFallbackChip);
    }
}

py::object chip_floor(const Namespace &ns, const RunState &run, py::handle x) {
    py::object real = as_real(x);
    if (le(run.min_chip, int_obj(0))) {
        return round2(ns, real);
    }
    py::object k = ns.get("math").attr("floor")((real + float_obj(kChipEpsilon)) / run.min_chip);
    return round2(ns, k * run.min_chip);
}

bool ec_limit_ok(const Namespace &ns, const RunState &run, py::handle stake) {
    py::object real = as_real(stake);
    try {
        py::object rounded = round2(ns, real);
        py::object limits = ns.get("Quintarra").attr("max_bets")(run.casino, run.table);
        py::object limit = limits[run.MAX_INDEX[py::str("even_chance")]];
        return le(rounded, limit);
    } catch (py::error_already_set &err) {
        // Only ordinary failures: an interrupt or an exit must still end the run.
        if (!is_ordinary_error(err)) {
            throw;
        }
        return true;  // a limit that cannot be read does not stop the bet
    }
}

void place_ec_oldway(const Namespace &ns, const RunState &run, py::handle amount, py::handle kind) {
    py::object amt = round2(ns, amount);
    if (le(amt, int_obj(0))) {
        return;
    }
    py::object unit_counts = ns.get("Quintarra").attr("find_best_combination")(run.casino, run.table, run.currency,
                                                                               amt, run.version);
    for (py::handle pair : unit_counts.attr("items")()) {
        std::vector<py::object> bu_cnt = unpack(pair, 2);
        // run.balance is the balance before this bet's stake comes off.
        ns.get("Quintarra").attr("click_at_base_unit")(run.casino, run.table, run.currency, bu_cnt[0], run.balance,
                                                       run.initial_balance, run.version);
        for (py::handle repetition : ns.get("range")(bu_cnt[1])) {
            (void)repetition;
            for (const auto &[name, click] : kKindClicks) {
                if (eq(kind, py::str(name))) {
                    ns.get("Quintarra").attr(click)(run.casino, run.table);
                    break;
                }
            }
            ns.get("time").attr("sleep")(kClickPause);
        }
    }
}

py::object normalize_result(py::handle x) {
    try {
        return to_int(x);
    } catch (py::error_already_set &err) {
        if (!is_ordinary_error(err)) {
            throw;
        }
        return int_obj(-1);
    }
}

bool ec_hit(const Namespace &ns, py::handle n, py::handle kind) {
    if (!kind.is_none() && !PyUnicode_Check(kind.ptr())) {
        PyErr_Format(PyExc_TypeError, "ec_hit() argument 'kind' must be str or None, not %.200s",
                     Py_TYPE(kind.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (eq(n, int_obj(0))) {
        return false;
    }
    // Nothing off the wheel wins, such as the -1 of an unreadable result; the
    // host is not asked about it.
    if (!(le(int_obj(0), n) && le(n, int_obj(36)))) {
        return false;
    }
    if (eq(kind, py::str("red"))) {
        return colour_hit(ns, n, "is_red_number", kRedNumbers);
    }
    if (eq(kind, py::str("black"))) {
        return colour_hit(ns, n, "is_black_number", kBlackNumbers);
    }
    if (eq(kind, py::str("even"))) {
        return eq(mod(n, int_obj(2)), int_obj(0));
    }
    if (eq(kind, py::str("odd"))) {
        return eq(mod(n, int_obj(2)), int_obj(1));
    }
    if (eq(kind, py::str("high"))) {
        return le(int_obj(19), n) && le(n, int_obj(36));
    }
    if (eq(kind, py::str("low"))) {
        return le(int_obj(1), n) && le(n, int_obj(18));
    }
    return false;
}

}  // namespace velmora::bets
