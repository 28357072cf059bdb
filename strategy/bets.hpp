// The even-chance bet functions of a live run: check, place and judge (the
// stake's size, chip_floor, is a rule: rules/live_rules.hpp).
//
// They are created afresh for every run and read that run's record at the
// moment they are called, never a copy of it.
#pragma once

#include "interp.hpp"
#include "run_state.hpp"

namespace velmora::bets {

using live::RunState;

// {"straight_up": 0, ..., "even_chance": 6}: positions in the host's max_bets().
py::object make_max_index();

// Item 0 of the host's get_base_units(); 0.01 when the host cannot tell.
py::object smallest_chip(const Namespace &ns, const RunState &run);

// Whether the stake is within the table's even-chance maximum; True when the
// maximum cannot be read.
bool ec_limit_ok(const Namespace &ns, const RunState &run, py::handle stake);

// Selects each chip of the host's combination and clicks the kind's area once
// per chip, pausing 0.05 s after each click.
void place_ec_oldway(const Namespace &ns, const RunState &run, py::handle amount, py::handle kind);

// int(x), or -1 when the result cannot be read.
py::object normalize_result(py::handle x);

// Whether the winning number n wins for the kind.
bool ec_hit(const Namespace &ns, py::handle n, py::handle kind);

}  // namespace velmora::bets
