/*
 * Plays the betting run one bet at a time, as plain functions of the rules and a RunPoint, with no
 * state kept between calls. start_point gives the first point; pre_bet turns a point into a stake
 * or a reason to stop; settle takes that stake and the spin's result and returns the next point,
 * with its own stop test. wins_on supplies the result for a kind of bet, and outcome_of classes a
 * balance. Every stake goes through chip_floor, so it is a whole number of chips when a chip is
 * set.
 */
#include "live_rules.hpp"

#include "round_native.hpp"

#include <cmath>
#include <stdexcept>

namespace velmora::odds {

namespace {

// Keeps a quotient just under a whole number from losing a chip: 0.3 / 0.1 is 2.9999999999999996
// in doubles and would floor to 2.
constexpr double kChipEpsilon = 1e-9;
// Below this every int of the run is an exact double and so is every sum or
// product of two of them.
constexpr double kExactLimit = 4503599627370496.0;  // 2^52

// The position is the kind number that wins_on switches on, so the two must change together.
const char *const kKinds[] = {"red", "black", "even", "odd", "high", "low"};

const bool kRed[37] = {false, true,  false, true,  false, true,  false, true,  false, true,  false, false, true,
                       false, true,  false, true,  false, true,  true,  false, true,  false, true,  false, true,
                       false, true,  false, false, true,  false, true,  false, true,  false, true};

}  // namespace

const char *reason_name(Reason r) {
    switch (r) {
    case Reason::Goal: return "goal";
    case Reason::LossFloor: return "loss floor";
    case Reason::TableMaximum: return "table maximum";
    case Reason::ZeroStake: return "zero stake";
    case Reason::TableClosed: return "table closed";
    default: return "?";
    }
}

const char *outcome_name(Outcome o) {
    switch (o) {
    case Outcome::Won: return "Won";
    case Outcome::Lost: return "Lost";
    case Outcome::Tied: return "Tied";
    case Outcome::TableLimit: return "Table Limit";
    default: return "?";
    }
}

// Unchecked: kind must be 0 to 5, so kind_index's -1 must be caught first.
const char *kind_name(int kind) { return kKinds[kind]; }

int kind_index(const std::string &name) {
    for (int i = 0; i < 6; ++i) {
        if (name == kKinds[i]) {
            return i;
        }
    }
    return -1;
}

// Zero and anything off the wheel lose every even chance.
bool wins_on(int kind, long long n) {
    if (n < 1 || n > 36) {
        return false;
    }
    switch (kind) {
    case 0: return kRed[n];
    case 1: return !kRed[n];
    case 2: return n % 2 == 0;
    case 3: return n % 2 == 1;
    case 4: return n >= 19;
    default: return n <= 18;
    }
}

double round_amount(double x, bool is_int) { return is_int ? x : round2_native(x); }

// With a chip of 5, 37 gives floor(7.4) = 7 chips, so 35. With no positive chip the amount is only
// rounded.
double chip_floor(const Rules &rules, double x) {
    if (!(rules.min_chip > 0)) {
        return round2_native(x);
    }
    double q = (x + kChipEpsilon) / rules.min_chip;
    if (!std::isfinite(q)) {
        throw std::domain_error("a stake that is not a finite number");
    }
    double product = std::floor(q) * rules.min_chip;
    // Written negated so that a NaN product throws too.
    if (!(std::fabs(product) < kExactLimit)) {
        throw std::domain_error("a stake too large to follow exactly");
    }
    return round_amount(product, rules.chip_is_int);
}

bool RunPoint::operator==(const RunPoint &o) const {
    // Bit patterns are not needed: no amount of the run is ever NaN.
    return balance == o.balance && last_peak == o.last_peak && cumulative_net_loss == o.cumulative_net_loss &&
           current_batch_base == o.current_batch_base && batch_wins == o.batch_wins &&
           batch_losses == o.batch_losses;
}

RunPoint start_point(const Rules &rules) {
    RunPoint p;
    p.balance = round_amount(rules.initial_balance, rules.balance_is_int);
    p.last_peak = p.balance;
    p.cumulative_net_loss = 0.0;
    p.current_batch_base = rules.original_base;
    return p;
}

// When several stops apply, the first test decides the reason. The floor test asks whether losing
// this stake would break the floor: balance 100, stake 60 and floor 50 stops here, since 40 < 50.
PreBet pre_bet(const Rules &rules, const RunPoint &p, std::int64_t spins_read) {
    PreBet b;
    b.stake = chip_floor(rules, p.current_batch_base);
    b.stops = true;
    // "Go on only while", in the run's order; the left side unrounded.
    if (!(p.balance - b.stake >= rules.loss_floor())) {
        b.reason = Reason::LossFloor;
        return b;
    }
    if (!(p.balance < rules.goal_line())) {
        b.reason = Reason::Goal;
        return b;
    }
    if (!(b.stake > 0)) {
        b.reason = Reason::ZeroStake;
        return b;
    }
    // A closed table answers maximums of 0, which no stake above 0 passes.
    if (spins_read >= rules.table_spins) {
        b.reason = Reason::TableClosed;
        return b;
    }
    if (!(round_amount(b.stake, rules.chip_is_int) <= rules.max_bet)) {
        b.reason = Reason::TableMaximum;
        return b;
    }
    b.stops = false;
    return b;
}

Settled settle(const Rules &rules, const RunPoint &p, double stake, bool hit) {
    const bool is_int = rules.later_balances_int();
    Settled s;
    RunPoint &q = s.point;
    q = p;
    q.balance = round_amount(p.balance - stake, is_int);
    bool reset_counters = false;
    if (hit) {
        q.balance = round_amount(q.balance + round_amount(2 * stake, rules.chip_is_int), is_int);
        // Reaching the old peak exactly counts as recovery too.
        if (q.balance >= q.last_peak) {
            q.last_peak = q.balance;
            q.current_batch_base = rules.original_base;
            q.cumulative_net_loss = 0.0;
            reset_counters = true;
        } else {
            q.batch_wins += 1;
            // Tested only after a win: loss then win clears the batch, win then loss leaves it at
            // 1-1.
            reset_counters = q.batch_wins == q.batch_losses;  // the batch starts over
        }
    } else {
        q.batch_losses += 1;
    }
    if (reset_counters) {
        q.batch_wins = q.batch_losses = 0;
    }
    if (q.batch_wins + q.batch_losses >= rules.batches) {
        // One stake serves for the whole batch, because the base changes only where the counters
        // are cleared as well.
        if (q.batch_losses > q.batch_wins) {
            // (losses - wins) * stake is an int times the stake; ints stay exact.
            double batch_net_loss = static_cast<double>(q.batch_losses - q.batch_wins) * stake;
            q.cumulative_net_loss = q.cumulative_net_loss + batch_net_loss;
            double next_base_raw = q.cumulative_net_loss / rules.divisor;
            double next_base = chip_floor(rules, next_base_raw);
            // A cumulative loss of 100 with divisor 4 gives 25, floored to 20 with chips of 10;
            // the base never drops below the original.
            q.current_batch_base = next_base > rules.original_base ? next_base : rules.original_base;
        } else if (q.balance >= q.last_peak) {
            q.last_peak = q.balance;
            q.current_batch_base = rules.original_base;
            q.cumulative_net_loss = 0.0;
        }
        // After a full batch without a net loss, below the peak, the raised base and cumulative
        // loss carry into the next one.
        q.batch_wins = q.batch_losses = 0;
    }
    s.stops = true;
    if (!(q.balance >= rules.loss_floor())) {
        s.reason = Reason::LossFloor;
    } else if (!(q.balance < rules.goal_line())) {
        s.reason = Reason::Goal;
    } else {
        s.stops = false;
    }
    return s;
}

Outcome outcome_of(const Rules &rules, double b) {
    if (b >= rules.goal_line()) {
        return Outcome::Won;
    }
    if (b < rules.loss_floor()) {
        return Outcome::Lost;
    }
    if (b == rules.initial_balance) {
        return Outcome::Tied;
    }
    // Judged by balance alone, so a run pre_bet stopped for the loss floor can end here, its
    // balance still above the floor.
    return Outcome::TableLimit;
}

}  // namespace velmora::odds
