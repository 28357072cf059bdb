/*
 * Checks an even-chance stake against the table limit, turns it into chip clicks and judges the
 * number that comes up. Host operations are fetched by name when they are needed, while casino,
 * table, currency and balances come from the run record, which must hold them before a call. Where
 * a default answer exists, ordinary Python errors turn into it and other errors pass through;
 * placing a bet has no default, so its errors reach the caller.
 */
#include "bets.hpp"

#include "interp_numbers.hpp"
#include "rules/kinds.hpp"

#include <utility>

namespace velmora::bets {

namespace {

constexpr double kClickPause = 0.05;
constexpr double kFallbackChip = 0.01;

const std::pair<const char *, long long> kBetTypes[] = {
    {"straight_up", 0}, {"split", 1},           {"street", 2},      {"corner", 3},
    {"double_street", 4}, {"dozen_or_column", 5}, {"even_chance", 6},
};

// The host's click operation for each kind, in the kinds' order.
const char *const kKindClicks[rules::kKindCount] = {
    "click_on_red", "click_on_black", "click_on_even", "click_on_odd", "click_on_second_half", "click_on_first_half",
};

// The host's own colour test when it offers one (looked up on every call),
// else the colour's numbers.
bool colour_hit(const Namespace &ns, const py::object &n, int colour) {
    // Any colour other than kRed is treated as black, here and in the fallback below.
    const char *host_test = colour == rules::kRed ? "is_red_number" : "is_black_number";
    py::object quintarra = ns.get("Quintarra");
    if (py::hasattr(quintarra, host_test)) {
        return truthy(quintarra.attr(host_test)(n));
    }
    InterpNumbers a(ns);
    return colour == rules::kRed ? rules::is_one_of(a, n, rules::kRedNumbers)
                                 : rules::is_one_of(a, n, rules::kBlackNumbers);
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
    // The lookup and the item access are covered too, so an empty unit list also ends in the
    // fallback chip.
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

bool ec_limit_ok(const Namespace &ns, const RunState &run, py::handle stake) {
    // Kept outside the try: a stake that cannot be read as a number raises here instead of passing
    // as within the limit.
    py::object real = InterpNumbers(ns).real(stake);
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
    // Tested after rounding, so a positive amount that rounds to zero selects no chip and clicks
    // nothing.
    if (le(amt, int_obj(0))) {
        return;
    }
    py::object unit_counts = ns.get("Quintarra").attr("find_best_combination")(run.casino, run.table, run.currency,
                                                                               amt, run.version);
    // Each pair is a chip and its count. A combination of {0.5: 1, 0.1: 2} selects a chip twice
    // and clicks the kind's area three times.
    for (py::handle pair : unit_counts.attr("items")()) {
        std::vector<py::object> bu_cnt = unpack(pair, 2);
        // run.balance is the balance before this bet's stake comes off.
        ns.get("Quintarra").attr("click_at_base_unit")(run.casino, run.table, run.currency, bu_cnt[0], run.balance,
                                                       run.initial_balance, run.version);
        for (py::handle repetition : ns.get("range")(bu_cnt[1])) {
            (void)repetition;
            int k = rules::kind_number(InterpNumbers(ns), kind);
            // A negative number means the kind has no click operation; the pause still runs for
            // that repetition.
            if (k >= 0) {
                ns.get("Quintarra").attr(kKindClicks[k])(run.casino, run.table);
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
    // Checked before any rule runs, so a kind of the wrong type raises TypeError instead of
    // counting as a loss.
    if (!kind.is_none() && !PyUnicode_Check(kind.ptr())) {
        PyErr_Format(PyExc_TypeError, "ec_hit() argument 'kind' must be str or None, not %.200s",
                     Py_TYPE(kind.ptr())->tp_name);
        throw py::error_already_set();
    }
    InterpNumbers a(ns);
    py::object number = py::reinterpret_borrow<py::object>(n);
    // The kind lookup and the colour test go in as callbacks, leaving it to the rules whether and
    // when they run.
    return rules::wins(
        a, number, [&] { return rules::kind_number(a, kind); },
        [&](const py::object &result, int colour) { return colour_hit(ns, result, colour); });
}

}  // namespace velmora::bets
