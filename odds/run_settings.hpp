// The engine's keyword settings, read into the rules the run plays with.
//
// The raw batches, divisor and kind go through the live run's own settings
// step (rules/settings.hpp on interpreter objects: int(), float(),
// str().strip().lower()), and the goal, loss allowance and starting base unit
// through its start-up (rules/live_rules.hpp), so what the engine plays is what
// the live run would play, of the same types.
#pragma once

#include "simulated_table.hpp"
#include "rules/settings.hpp"

#include <pybind11/pybind11.h>

#include <string>

// The run's keyword settings, in the order every function takes them: the
// one list that the binding's parameters, its py::arg list, the signature
// texts and DEFAULTS are made from. X(name) is applied to each, SEP between.
#define VELMORA_SETTING_LIST(X, SEP)                                                                    \
    X(base_unit) SEP X(balance) SEP X(goal) SEP X(max_loss) SEP X(batches) SEP X(divisor) SEP X(kind) \
    SEP X(chips) SEP X(max_bet) SEP X(table_spins)
#define VELMORA_COMMA ,

namespace velmora::odds {

namespace py = pybind11;

// Each setting's default as the interpreter's value (an int, a float, a text,
// a tuple of chips), by name in the order above: the strategy's from
// rules/settings.hpp, the table's and the amounts from odds/table_defaults.hpp.
py::dict setting_defaults();

// The defaults as a keyword signature, "base_unit=1, balance=100, ...", each
// value by its repr().
std::string settings_signature();

struct RunSettings {
    RunSetup setup;
    py::object batches, divisor, kind, min_chip, original_base, goal, max_loss;
    rules::Mended mended;  // which given settings the settings step changed
};

// Reads the settings from keyword arguments; `extra` names the further
// keywords the calling function takes itself (they are skipped here).
// Unknown keywords are a TypeError, numbers out of the exact range a ValueError.
RunSettings read_settings(const py::kwargs &kwargs, std::initializer_list<const char *> extra = {});

// An int or float argument as a double; bool, other types, non-finite floats
// and ints beyond 2^50 are refused. `is_int` tells which it was.
double exact_amount(py::handle value, const char *name, bool *is_int = nullptr);

// A whole number argument (an int, not a bool), within [lo, hi].
long long whole_number(py::handle value, const char *name, long long lo, long long hi);

// The settings as the player's dict.
py::dict settings_dict(const RunSettings &s);

// Python's value for an amount of the run: an int when the run keeps ints.
py::object amount_object(double value, bool is_int);

}  // namespace velmora::odds
