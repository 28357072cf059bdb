/*
 * Turns keyword arguments from the interpreter into the settings of a run and reports them back as
 * a dict. read_settings fills gaps from setting_defaults, lets the shared rules mend and round the
 * values as interpreter objects, then passes the results through exact_amount or whole_number into
 * the plain numbers of RunSetup. RunSettings keeps both forms: the objects preserve int or float
 * type for settings_dict, the plain numbers are for computing. Bad input leaves as an interpreter
 * exception, so all of this needs the interpreter's lock.
 */
#include "run_settings.hpp"

#include "interp_numbers.hpp"
#include "rules/kinds.hpp"
#include "rules/live_rules.hpp"
#include "rules/settings.hpp"
#include "setting_limits.hpp"
#include "table_defaults.hpp"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace velmora::odds {

namespace {

#define VELMORA_NAME(n) #n
// One string per entry of the setting list. It fixes the order of the defaults and the keywords
// read_settings accepts.
const char *const kSettingNames[] = {VELMORA_SETTING_LIST(VELMORA_NAME, VELMORA_COMMA)};
#undef VELMORA_NAME

// The interpreter's error must be set first: error_already_set picks up the pending error when it
// is constructed and carries it through the C++ frames.
[[noreturn]] void raise(PyObject *type, const std::string &text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

// The run's fixed amounts as the live run's start-up makes them.
struct FixedAmounts {
    py::object min_chip, goal, max_loss, ORIGINAL_BASE;
};

// The globals the rules reach on interpreter objects (the built-ins and math),
// as the strategy module's own namespace has them.
Namespace rules_namespace() {
    // A fresh module object made for this call and not registered in sys.modules, so nothing set
    // on it reaches another module.
    py::object scope = py::module_::import("types").attr("ModuleType")("velmora_odds.rules");
    scope.attr("math") = py::module_::import("math");
    return Namespace(scope);
}

}  // namespace

py::dict setting_defaults() {
    py::tuple chips(std::size(defaults::kChips));
    for (std::size_t i = 0; i < std::size(defaults::kChips); ++i) {
        chips[i] = int_obj(defaults::kChips[i]);
    }
    py::dict by_name;
    by_name["base_unit"] = int_obj(defaults::kBaseUnit);
    by_name["balance"] = int_obj(defaults::kBalance);
    by_name["goal"] = int_obj(defaults::kGoal);
    by_name["max_loss"] = int_obj(defaults::kMaxLoss);
    by_name["batches"] = int_obj(rules::kDefaultBatches);
    by_name["divisor"] = float_obj(rules::kDefaultDivisor);
    by_name["kind"] = py::str(rules::kKinds[rules::kDefaultKind]);
    by_name["chips"] = chips;
    by_name["max_bet"] = int_obj(defaults::kMaxBet);
    by_name["table_spins"] = int_obj(defaults::kTableSpins);
    // In the keyword order, whatever order they were written in above.
    py::dict ordered;
    for (const char *name : kSettingNames) {
        // A listed name with no default above raises KeyError here, while a default whose name is
        // not in the list is silently left out. A new setting therefore needs both.
        ordered[name] = by_name[name];
    }
    return ordered;
}

std::string settings_signature() {
    std::string out;
    for (auto item : setting_defaults()) {
        if (!out.empty()) {
            out += ", ";
        }
        // repr keeps the type visible: a string default appears in quotes and a float with its
        // decimal point, as in kind='...' or divisor=2.0.
        out += py::str(item.first).cast<std::string>() + "=" + py::repr(item.second).cast<std::string>();
    }
    return out;
}

// Converts an amount to a double and tells through is_int, which may be null, which type it had.
// is_int is written only on success. The checks want the exact type, so True, though a subclass of
// int, is a TypeError.
double exact_amount(py::handle value, const char *name, bool *is_int) {
    PyObject *v = value.ptr();
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        // On overflow the call returns -1, which would pass the limit test, so the flag has to be
        // looked at as well.
        if (overflow != 0 || std::fabs(static_cast<double>(n)) > kAmountLimit) {
            raise(PyExc_ValueError, too_large_text(name));
        }
        if (is_int) {
            *is_int = true;
        }
        return static_cast<double>(n);
    }
    if (PyFloat_CheckExact(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        // Tested before the limit because NaN compares false with everything and would slip past
        // it.
        if (!std::isfinite(d)) {
            raise(PyExc_ValueError, not_finite_text(name));
        }
        if (std::fabs(d) > kAmountLimit) {
            raise(PyExc_ValueError, too_large_text(name));
        }
        if (is_int) {
            *is_int = false;
        }
        return d;
    }
    raise(PyExc_TypeError, std::string(name) + " must be an int or a float, not " + Py_TYPE(v)->tp_name);
}

// Both bounds are inclusive. A float is refused even when whole, so 5.0 is a TypeError, and so is
// True.
long long whole_number(py::handle value, const char *name, long long lo, long long hi) {
    PyObject *v = value.ptr();
    if (!PyLong_CheckExact(v)) {
        raise(PyExc_TypeError, std::string(name) + " must be an int, not " + Py_TYPE(v)->tp_name);
    }
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0 || n < lo || n > hi) {
        raise(PyExc_ValueError, out_of_range_text(name, lo, hi));
    }
    return n;
}

// The way back from exact_amount. The cast drops any fraction, so is_int should be true only for a
// value that came from an int.
py::object amount_object(double value, bool is_int) {
    if (is_int) {
        return int_obj(static_cast<long long>(value));
    }
    return float_obj(value);
}

RunSettings read_settings(const py::kwargs &kwargs, std::initializer_list<const char *> extra) {
    // Names are checked before any value is read, so a misspelt keyword is reported rather than
    // quietly replaced by its default. `extra` lists keywords the caller handles itself; they are
    // accepted here but not read.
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
    const py::dict defaults = setting_defaults();
    auto get = [&](const char *name) -> py::object {
        // A keyword that was passed wins even when its value is None; the default serves only
        // where the name is absent.
        return py::reinterpret_borrow<py::object>(kwargs.contains(name) ? kwargs[name] : defaults[name]);
    };

    RunSettings s;
    RunSetup &r = s.setup;
    Namespace ns = rules_namespace();
    InterpNumbers a(ns);

    // number = [batches, divisor, kind]: the direct branch of the settings step.
    py::list number;
    number.append(get("batches"));
    number.append(get("divisor"));
    number.append(get("kind"));
    rules::Played<py::object> played = rules::direct_settings(a, py::object(number));
    s.batches = played.batches;
    s.divisor = played.divisor;
    s.kind = played.kind;
    s.mended = played.mended;
    // An interpreter int has no upper size, so it is compared as an object before the cast, which
    // then cannot overflow upwards. The setup gets the capped count while s.batches keeps the full
    // one.
    r.batches = gt(s.batches, int_obj(kBatchCap)) ? kBatchCap : s.batches.cast<long long>();
    // PyFloat_AS_DOUBLE does not check its argument, so this relies on direct_settings having made
    // the divisor a float.
    r.divisor = PyFloat_AS_DOUBLE(s.divisor.ptr());
    r.kind = played.kind_number;

    // The table answers its chips sorted ascending; the run takes the first.
    py::object chips = get("chips");
    // sorted returns a new list and leaves the caller's chips untouched; chips of (25, 5, 100)
    // give a smallest chip of 5. Values that cannot be compared raise the interpreter's own error
    // here.
    py::list sorted_chips = py::module_::import("builtins").attr("sorted")(chips);
    if (sorted_chips.empty()) {
        raise(PyExc_ValueError, kNoChipText);
    }
    s.min_chip = sorted_chips[0];
    bool chip_int = false;
    r.min_chip = exact_amount(s.min_chip, "the smallest chip", &chip_int);
    // An int chip of zero or below leaves this flag false.
    r.chip_is_int = chip_int && r.min_chip > 0;

    py::object balance = get("balance");
    bool ib_int = false;
    r.initial_balance = exact_amount(balance, "balance", &ib_int);
    r.balance_is_int = ib_int;
    py::object goal = get("goal");
    py::object max_loss = get("max_loss");
    py::object base_unit = get("base_unit");
    // Refused here, in this order, unless the doubles can follow them.
    exact_amount(goal, "goal");
    // The returned doubles are dropped, since these calls only refuse bad input; the goal and loss
    // allowance that play are read again after fixed_amounts.
    exact_amount(max_loss, "max_loss");
    exact_amount(base_unit, "base_unit");
    r.max_bet = exact_amount(get("max_bet"), "max_bet");
    r.table_spins = whole_number(get("table_spins"), "table_spins", -kSpinCap, kSpinCap);

    // The rounded goal and loss allowance and the starting base unit, by the
    // interpreter as the live run makes them (so of the type the run has).
    FixedAmounts fixed{s.min_chip, py::none(), py::none(), py::none()};
    // min_chip goes in filled; the other three start as None and are read back afterwards.
    rules::fixed_amounts(a, fixed, goal, max_loss, base_unit);
    s.goal = fixed.goal;
    s.max_loss = fixed.max_loss;
    s.original_base = fixed.ORIGINAL_BASE;
    // These are new objects, so type and limit are checked once more, now on the values the run
    // will use.
    r.goal = exact_amount(s.goal, "goal");
    r.max_loss = exact_amount(s.max_loss, "max_loss");
    r.original_base = exact_amount(s.original_base, "the starting base unit");
    return s;
}

py::dict settings_dict(const RunSettings &s) {
    py::dict d;
    // The entries up to max_loss are the objects the rules produced, so an int setting is shown as
    // an int. The two lines below them are computed in doubles and always shown as floats.
    d["batches"] = s.batches;
    d["divisor"] = s.divisor;
    d["kind"] = s.kind;
    d["min_chip"] = s.min_chip;
    d["original_base"] = s.original_base;
    d["goal"] = s.goal;
    d["max_loss"] = s.max_loss;
    d["loss_floor"] = float_obj(s.setup.loss_floor());
    d["goal_line"] = float_obj(s.setup.goal_line());
    d["win_probability"] = float_obj(rules::win_chance<double>());
    // Where each outcome's final balances lie, as the report decides it (rules::outcome_band).
    const py::object lines[] = {py::none(), d["goal_line"], d["loss_floor"],
                                amount_object(s.setup.initial_balance, s.setup.balance_is_int)};
    py::dict bands;
    for (int k = 0; k < static_cast<int>(rules::Outcome::Count); ++k) {
        const rules::OutcomeBand band = rules::outcome_band(static_cast<rules::Outcome>(k));
        py::dict where;
        const std::pair<const char *, rules::Line> bounds[] = {
            {"at_least", band.at_least}, {"below", band.below}, {"exactly", band.exactly},
            {"other_than", band.other_than}};
        for (const auto &[key, line] : bounds) {
            // Only the bounds a band has become keys. The line's number is the index into `lines`,
            // so that array must stay in the order of rules::Line, with None first.
            if (line != rules::Line::None) {
                where[key] = lines[static_cast<std::size_t>(line)];
            }
        }
        bands[rules::outcome_name(static_cast<rules::Outcome>(k))] = where;
    }
    d["outcome_bands"] = bands;
    // Which given settings do not play as given, and why.
    py::dict mended;
    // The first flag that holds gives the reason, so batches never has more than one even if
    // several are set. A setting that plays as given has no key at all, and the dict is empty when
    // nothing was mended.
    if (s.mended.batches_unusable) {
        mended["batches"] = "not a whole number";
    } else if (s.mended.batches_below_one) {
        mended["batches"] = "below 1";
    } else if (s.mended.batches_even) {
        mended["batches"] = "even";
    }
    if (s.mended.divisor_unusable) {
        mended["divisor"] = "not a finite number above 0";
    }
    if (s.mended.kind_unusable) {
        mended["kind"] = "not a kind";
    }
    d["mended"] = mended;
    py::list kinds;  // a list, as JSON gives it back
    for (const char *kind : rules::kKinds) {
        kinds.append(py::str(kind));
    }
    d["kinds"] = kinds;
    return d;
}

}  // namespace velmora::odds
