#include "simulated_table.hpp"

#include "native_numbers.hpp"
#include "rules/kinds.hpp"

namespace velmora::odds {

namespace {

// The run's record as the rules read and write it: the fixed amounts from the
// rules, the moving ones from a point. A batch's settled bets are its wins
// and its losses (every reset clears all three counters), so batch_spins is
// not kept in a point.
struct NativeRun {
    const double &initial_balance, &goal, &max_loss, &min_chip, &ORIGINAL_BASE, &divisor;
    const std::int64_t &batches;
    double balance, last_peak, current_batch_base, cumulative_net_loss;
    std::int32_t batch_wins, batch_losses, batch_spins;
    double stake = 0, batch_stake = 0, batch_net_loss = 0, next_base_raw = 0, next_base = 0;

    NativeRun(const RunSetup &r, const RunPoint &p)
        : initial_balance(r.initial_balance), goal(r.goal), max_loss(r.max_loss), min_chip(r.min_chip),
          ORIGINAL_BASE(r.original_base), divisor(r.divisor), batches(r.batches), balance(p.balance),
          last_peak(p.last_peak), current_batch_base(p.current_batch_base),
          cumulative_net_loss(p.cumulative_net_loss), batch_wins(p.batch_wins), batch_losses(p.batch_losses),
          batch_spins(p.batch_wins + p.batch_losses) {}

    RunPoint point() const {
        RunPoint p;
        p.balance = balance;
        p.last_peak = last_peak;
        p.cumulative_net_loss = cumulative_net_loss;
        p.current_batch_base = current_batch_base;
        p.batch_wins = batch_wins;
        p.batch_losses = batch_losses;
        return p;
    }
};

constexpr unsigned long long colour_mask(const long long (&numbers)[rules::kEvenChancePockets]) {
    unsigned long long mask = 0;
    for (long long n : numbers) {
        mask |= 1ULL << n;
    }
    return mask;
}
constexpr unsigned long long kRedMask = colour_mask(rules::kRedNumbers);
constexpr unsigned long long kBlackMask = colour_mask(rules::kBlackNumbers);

}  // namespace

const char *kind_name(int kind) { return rules::kKinds[kind]; }

int kind_index(const std::string &name) {
    for (int i = 0; i < rules::kKindCount; ++i) {
        if (name == rules::kKinds[i]) {
            return i;
        }
    }
    return -1;
}

bool wins_on(int kind, long long n) {
    return rules::wins(
        WheelNumbers{}, n, [kind] { return kind; },
        [](long long result, int colour) {
            // `wins` has put result on the wheel, 1 to 36.
            return (((colour == rules::kRed ? kRedMask : kBlackMask) >> result) & 1ULL) != 0;
        });
}

double round_amount(double x, bool is_int) { return NativeNumbers{is_int}.round2(x); }

bool RunPoint::operator==(const RunPoint &o) const {
    // Bit patterns are not needed: no amount of the run is ever NaN.
    return balance == o.balance && last_peak == o.last_peak && cumulative_net_loss == o.cumulative_net_loss &&
           current_batch_base == o.current_batch_base && batch_wins == o.batch_wins &&
           batch_losses == o.batch_losses;
}

RunPoint start_point(const RunSetup &r) {
    NativeNumbers a{r.balance_is_int};  // rounds the starting balance only
    NativeRun run(r, RunPoint{});
    rules::first_balance(a, run);
    rules::first_cycle(a, run);
    return run.point();
}

PreBet pre_bet(const RunSetup &r, const RunPoint &p, std::int64_t spins_read) {
    NativeNumbers a{r.chip_is_int};  // rounds k * min_chip and the stake only
    NativeRun run(r, p);
    bool closed = false;
    // The simulated table's answer to the limit check: a closed table answers
    // maximums of 0, which no stake above 0 passes; an open one its maximum,
    // against the stake rounded as the limit check rounds it.
    auto limit_ok = [&](double stake) {
        if (spins_read >= r.table_spins) {
            closed = true;
            return false;
        }
        return a.round2(stake) <= r.max_bet;
    };
    PreBet b;
    b.stops = !rules::before_bet(a, run, limit_ok, b.reason);
    if (b.stops && closed) {
        b.reason = Reason::TableClosed;
    }
    b.stake = run.stake;
    return b;
}

Settled settle(const RunSetup &r, const RunPoint &p, double stake, bool hit) {
    NativeNumbers a{r.later_balances_int()};  // rounds balances after a bet, stakes and k * min_chip
    NativeRun run(r, p);
    run.stake = stake;
    rules::deduct_stake(a, run);
    if (hit) {
        rules::settle_win(a, run);
    } else {
        rules::settle_loss(a, run);
    }
    rules::end_batch_if_full(a, run);
    Settled s;
    s.stops = !rules::goes_on_after_result(a, run, s.reason);
    s.point = run.point();
    return s;
}

Outcome outcome_of(const RunSetup &r, double final_balance) {
    NativeRun run(r, RunPoint{});
    run.balance = final_balance;
    return rules::outcome(NativeNumbers{}, run);
}

}  // namespace velmora::odds
