// The values of one live run, in one record.
//
// The bet functions, the loop and the report all take this record by
// reference, so every one of them sees the run's values as they are at the
// moment of the call (for instance the balance before a stake is deducted).
// Amounts and counters stay interpreter objects so that int and float mix
// exactly as the interpreter mixes them.
#pragma once

#include "interp.hpp"

namespace velmora::live {

struct RunState {
    // The host's values, handed back to host operations unchanged.
    py::object casino, table, currency, to_addr, version;
    // As the host passed them (the report hands them back unrounded).
    py::object base_unit, initial_balance;
    // Rounded to 2 decimals at start-up; every later use takes these.
    py::object goal, max_loss;
    py::object liveStats;

    // Settings.
    py::object batches, divisor, ec_kind;

    // Table.
    py::object MAX_INDEX;  // dict: bet type -> position in max_bets()
    py::object min_chip;

    py::object start_time, label;
    py::object balance, last_peak;
    py::object spin;
    py::list spins, balances;  // the live graph series, handed to the host as they are
    py::object ORIGINAL_BASE, current_batch_base;
    py::object batch_wins, batch_losses, batch_spins;
    py::object cumulative_net_loss;
    py::object mute_called, message_told;
    py::object live_graph;  // None unless liveStats

    // Set while playing.
    py::object stake, placed_bet, r, root;
    py::object batch_stake, batch_net_loss, next_base_raw, next_base;

    // Set by the report.
    py::object outcome, end_time, total_time, formatted_date;
};

}  // namespace velmora::live
