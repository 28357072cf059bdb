// The live run's rules on the simulated table, in the interpreter's doubles.
//
// The rules themselves are rules/live_rules.hpp, instantiated here on doubles
// (odds/native_numbers.hpp says why that gives the live run's values bit for
// bit); this file adds what the simulated table does: its maximum and the
// spins after which it closes. Settings that could leave the exact range are
// refused when read.
#pragma once

#include "rules/live_rules.hpp"

#include <cstdint>
#include <string>

namespace velmora::odds {

using Reason = rules::Reason;
using Outcome = rules::Outcome;
using rules::outcome_name;
using rules::reason_name;

// What the run plays with once its settings step and set-up are done. The
// settings reader fills every field; the defaults it starts from are
// odds/table_defaults.hpp and rules/settings.hpp, not these zeros.
struct RunSetup {
    double initial_balance = 0;  // unrounded, as the loss floor and goal line use it
    double goal = 0;             // rounded to 2 decimals
    double max_loss = 0;         // rounded to 2 decimals
    double min_chip = 0;
    bool chip_is_int = true;     // min_chip is an int above 0: every stake is an int
    bool balance_is_int = true;  // the starting balance is an int
    double original_base = 0;
    double divisor = 0;          // the usable divisor (a batch end divides by at least 1e-9)
    std::int64_t batches = 0;    // capped far beyond any reachable batch length
    int kind = 0;                // index into kind_name()
    double max_bet = 0;          // the table's even-chance maximum
    std::int64_t table_spins = 0;

    double loss_floor() const { return initial_balance - max_loss; }
    double goal_line() const { return initial_balance + goal; }
    // Every balance after the first bet is an int exactly when this holds.
    bool later_balances_int() const { return balance_is_int && chip_is_int; }
    // Whether the balance after `spins` settled bets is an int: the first
    // keeps the starting balance's type, every later one has the bets' type.
    bool balance_int_after(std::int64_t spins) const { return spins == 0 ? balance_is_int : later_balances_int(); }
};

// Whether a result wins for the kind: 18 of the 37 pockets for every kind.
bool wins_on(int kind, long long result);
const char *kind_name(int kind);
int kind_index(const std::string &name);  // -1 when not a kind

// round(x, 2) on an amount of the given type: an int comes back unchanged.
double round_amount(double x, bool is_int);

// The state of a run between two bets.
struct RunPoint {
    double balance = 0;
    double last_peak = 0;
    double cumulative_net_loss = 0.0;
    double current_batch_base = 0;
    // The batch's settled bets are its wins and losses: every reset clears both.
    std::int32_t batch_wins = 0;
    std::int32_t batch_losses = 0;

    bool operator==(const RunPoint &o) const;
};

RunPoint start_point(const RunSetup &setup);

// Before a bet: the stake, or the stop that holds first. `spins_read` is how
// many results the table has spun; its budget closes it.
struct PreBet {
    bool stops = false;
    Reason reason = Reason::Goal;
    double stake = 0;
};
PreBet pre_bet(const RunSetup &setup, const RunPoint &p, std::int64_t spins_read);

// One settled bet of `stake`: the balance comes off, the result is judged,
// the batch is counted and perhaps closed. Then the run stops if the balance
// is below the loss floor or at the goal.
struct Settled {
    RunPoint point;
    bool stops = false;
    Reason reason = Reason::Goal;
};
Settled settle(const RunSetup &setup, const RunPoint &p, double stake, bool hit);

// The outcome the report gives for a final balance.
Outcome outcome_of(const RunSetup &setup, double final_balance);

}  // namespace velmora::odds
