// The live strategy's rules, each written once over the number type.
//
// The live run (strategy/) instantiates them on interpreter objects, so the
// interpreter's own arithmetic, comparisons and round() decide every value;
// the odds engine (odds/) instantiates them on doubles with the native
// rounding kernel. A rule changed here changes both, and the replay tests
// prove that they still agree.
//
// `a` is the number adapter: common/interp_numbers.hpp for interpreter
// objects, odds/native_numbers.hpp for doubles. It gives
//   whole(k), decimal(d), count(k)   the int k, the float d, the counter k
//   real(x)                          x as a double parameter takes it (a float)
//   round2(x)                        round(x, 2)
//   floor_quotient(x, chip)          math.floor(x / chip)
//   max2(x, y)                       max(x, y), in that argument order
//   lt, le, gt, ge, eq               the comparisons
// `run` is any record with the run's fields under the names below; each step
// reads and writes them in place, as the live run's record is read by
// reference.
//
// On interpreter objects every arithmetic step and comparison may call into
// the host's own number types, so where the order matters each step is a
// statement of its own, in the order the live run has always made them.
#pragma once

namespace velmora::rules {

// Keeps amounts that are exact multiples of the chip from flooring one chip
// short (0.3 / 0.1 is 2.9999...).
inline constexpr double kChipEpsilon = 1e-9;
// The smallest divisor a batch end divides by.
inline constexpr double kMinDivisor = 1e-9;

// Why a run stopped. The numbers fix the order the odds engine lists them in.
enum class Reason : int { Goal = 0, LossFloor, TableMaximum, ZeroStake, TableClosed, Count };
// What the end-of-run report calls the result.
enum class Outcome : int { Won = 0, Lost, Tied, TableLimit, Count };

constexpr const char *reason_name(Reason r) {
    switch (r) {
    case Reason::Goal: return "goal";
    case Reason::LossFloor: return "loss floor";
    case Reason::TableMaximum: return "table maximum";
    case Reason::ZeroStake: return "zero stake";
    case Reason::TableClosed: return "table closed";
    default: return "?";
    }
}

constexpr const char *outcome_name(Outcome o) {
    switch (o) {
    case Outcome::Won: return "Won";
    case Outcome::Lost: return "Lost";
    case Outcome::Tied: return "Tied";
    case Outcome::TableLimit: return "Table Limit";
    default: return "?";
    }
}

// What each stop reason means, in the words the tools print beside it.
constexpr const char *reason_meaning(Reason r) {
    switch (r) {
    case Reason::Goal: return "balance reached the goal";
    case Reason::LossFloor: return "next stake would pass the loss allowance";
    case Reason::TableMaximum: return "next stake above the table maximum";
    case Reason::ZeroStake: return "stake floored to nothing";
    case Reason::TableClosed: return "table closed after its spins";
    default: return "?";
    }
}

// The lines a final balance is weighed against, and where each outcome's
// final balances lie as outcome() below decides them: at least one line,
// below another, exactly at one, other than one (Line::None: no such bound).
// As in outcome(), the first band in the outcomes' order that holds decides.
enum class Line : int { None = 0, GoalLine, LossFloor, Start };
struct OutcomeBand {
    Line at_least, below, exactly, other_than;
};

constexpr OutcomeBand outcome_band(Outcome o) {
    switch (o) {
    case Outcome::Won: return {Line::GoalLine, Line::None, Line::None, Line::None};
    case Outcome::Lost: return {Line::None, Line::LossFloor, Line::None, Line::None};
    case Outcome::Tied: return {Line::None, Line::None, Line::Start, Line::None};
    case Outcome::TableLimit: return {Line::LossFloor, Line::GoalLine, Line::None, Line::Start};
    default: return {Line::None, Line::None, Line::None, Line::None};
    }
}

// initial_balance - max_loss, from the unrounded starting balance.
template <class A, class Run>
auto loss_floor(const A &, const Run &run) {
    return run.initial_balance - run.max_loss;
}

// initial_balance + goal.
template <class A, class Run>
auto goal_line(const A &, const Run &run) {
    return run.initial_balance + run.goal;
}

// chip_floor: x brought down to whole chips of min_chip, rounded to 2
// decimals; with no usable chip, only rounded.
template <class A, class N>
N chip_floor(const A &a, const N &min_chip, const N &x) {
    N real = a.real(x);
    if (a.le(min_chip, a.whole(0))) {
        return a.round2(real);
    }
    N shifted = real + a.decimal(kChipEpsilon);
    N chips = a.floor_quotient(shifted, min_chip);
    N product = chips * min_chip;
    return a.round2(product);
}

// The base unit after every reset: the user's base unit, at least the
// smallest chip, in whole chips; the chip itself when that floors to nothing.
template <class A, class N>
N original_base(const A &a, const N &min_chip, const N &base_unit) {
    N larger = a.max2(base_unit, min_chip);  // base_unit when the two are equal
    N base = chip_floor(a, min_chip, larger);
    if (a.le(base, a.whole(0))) {
        base = min_chip;
    }
    return base;
}

template <class A, class Run>
void reset_batch_counters(const A &a, Run &run) {
    run.batch_wins = a.count(0);
    run.batch_losses = a.count(0);
    run.batch_spins = a.count(0);
}

// A new peak: everything falls back to the starting base unit.
template <class A, class Run>
void reset_to_peak(const A &a, Run &run) {
    run.last_peak = run.balance;
    run.current_batch_base = run.ORIGINAL_BASE;
    run.cumulative_net_loss = a.decimal(0.0);
}

// The balance a run starts from; it is the first peak.
template <class A, class Run>
void first_balance(const A &a, Run &run) {
    run.balance = a.round2(run.initial_balance);
    run.last_peak = run.balance;
}

// The amounts fixed for the whole run, from the host's unrounded goal and
// loss allowance and the user's base unit (run.min_chip already known).
template <class A, class Run, class N>
void fixed_amounts(const A &a, Run &run, const N &goal, const N &max_loss, const N &base_unit) {
    run.max_loss = a.round2(max_loss);
    run.goal = a.round2(goal);
    run.ORIGINAL_BASE = original_base(a, run.min_chip, base_unit);
}

// The first cycle: the starting base unit, empty counters, no loss.
template <class A, class Run>
void first_cycle(const A &a, Run &run) {
    run.current_batch_base = run.ORIGINAL_BASE;
    reset_batch_counters(a, run);
    run.cumulative_net_loss = a.decimal(0.0);
}

// Start-up, in the live run's order.
template <class A, class Run, class N>
void start(const A &a, Run &run, const N &goal, const N &max_loss, const N &base_unit) {
    first_balance(a, run);
    fixed_amounts(a, run, goal, max_loss, base_unit);
    first_cycle(a, run);
}

// Whether the run goes on: `left` (the balance, or what a stake would leave
// of it) not below the loss floor, then the balance below the goal line. The
// tests are written as "go on only while", so a NaN amount stops the run
// instead of slipping past a comparison that is always false.
template <class A, class Run, class N>
bool within_the_lines(const A &a, const Run &run, const N &left, Reason &why) {
    auto floor = loss_floor(a, run);
    if (!a.ge(left, floor)) {
        why = Reason::LossFloor;
        return false;
    }
    auto line = goal_line(a, run);
    if (!a.lt(run.balance, line)) {
        why = Reason::Goal;
        return false;
    }
    return true;
}

// Before a bet: sets run.stake and tells whether the run goes on to bet it;
// if not, `why` is the first stop that holds: the loss floor, the goal, a
// stake of nothing, the table's even-chance maximum (`limit_ok(stake)`; a
// refusal is Reason::TableMaximum).
template <class A, class Run, class LimitOk>
bool before_bet(const A &a, Run &run, LimitOk &&limit_ok, Reason &why) {
    run.stake = chip_floor(a, run.min_chip, run.current_batch_base);
    // The left side first, as the interpreter orders it (when both sides
    // fail, the left one's error is the one that goes out).
    auto left_after_stake = run.balance - run.stake;
    if (!within_the_lines(a, run, left_after_stake, why)) {
        return false;
    }
    // A stake that floors to nothing can never be placed: stop as at the limit.
    if (!a.gt(run.stake, a.whole(0))) {
        why = Reason::ZeroStake;
        return false;
    }
    if (!limit_ok(run.stake)) {
        why = Reason::TableMaximum;
        return false;
    }
    return true;
}

// The stake comes off the balance when the bet is placed.
template <class A, class Run>
void deduct_stake(const A &a, Run &run) {
    auto left = run.balance - run.stake;
    run.balance = a.round2(left);
}

// A won bet pays twice its stake. Back at the peak or above it is a reset;
// below it the win counts, and as many wins as losses start the batch over
// (the base unit stays).
template <class A, class Run>
void settle_win(const A &a, Run &run) {
    auto doubled = a.whole(2) * run.stake;
    auto paid = a.round2(doubled);
    auto sum = run.balance + paid;
    run.balance = a.round2(sum);
    if (a.ge(run.balance, run.last_peak)) {
        reset_to_peak(a, run);
        reset_batch_counters(a, run);
        return;
    }
    run.batch_wins = run.batch_wins + a.count(1);
    run.batch_spins = run.batch_spins + a.count(1);
    if (a.eq(run.batch_wins, run.batch_losses)) {
        reset_batch_counters(a, run);
    }
}

template <class A, class Run>
void settle_loss(const A &a, Run &run) {
    run.batch_losses = run.batch_losses + a.count(1);
    run.batch_spins = run.batch_spins + a.count(1);
}

// A full batch: with more losses than wins its net loss joins the cycle's,
// and the next base unit is that loss over the divisor, in whole chips and
// never below the starting one; otherwise a balance at its peak resets the
// cycle. Either way the next batch starts empty.
template <class A, class Run>
void end_batch_if_full(const A &a, Run &run) {
    if (!a.ge(run.batch_spins, run.batches)) {
        return;
    }
    if (a.gt(run.batch_losses, run.batch_wins)) {
        run.batch_stake = run.stake;
        auto lost_bets = run.batch_losses - run.batch_wins;
        run.batch_net_loss = lost_bets * run.batch_stake;
        run.cumulative_net_loss = run.cumulative_net_loss + run.batch_net_loss;
        auto divisor = a.max2(run.divisor, a.decimal(kMinDivisor));
        run.next_base_raw = run.cumulative_net_loss / divisor;
        run.next_base = chip_floor(a, run.min_chip, run.next_base_raw);
        run.current_batch_base = a.gt(run.next_base, run.ORIGINAL_BASE) ? run.next_base : run.ORIGINAL_BASE;
    } else if (a.ge(run.balance, run.last_peak)) {
        reset_to_peak(a, run);
    }
    reset_batch_counters(a, run);
}

// After a result: whether the run goes on; if not, `why`.
template <class A, class Run>
bool goes_on_after_result(const A &a, const Run &run, Reason &why) {
    return within_the_lines(a, run, run.balance, why);
}

// The report's outcome for the final balance: the first that holds.
template <class A, class Run>
Outcome outcome(const A &a, const Run &run) {
    auto line = goal_line(a, run);
    if (a.ge(run.balance, line)) {
        return Outcome::Won;
    }
    auto floor = loss_floor(a, run);
    if (a.lt(run.balance, floor)) {
        return Outcome::Lost;
    }
    if (a.eq(run.balance, run.initial_balance)) {
        return Outcome::Tied;
    }
    return Outcome::TableLimit;
}

}  // namespace velmora::rules
