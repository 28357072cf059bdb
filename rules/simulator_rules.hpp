// The spin simulator's betting system, each rule written once over the number
// type: eight straight-up numbers and the 27-step stake progression.
//
// Three ways run it. The strategy's readable path instantiates the rules on
// interpreter objects and computes every amount as the run goes, so a host's
// number type sees each of its operations in the order the run has always
// made them (OfflineAsItGoes). The strategy's native path (ints or doubles)
// and the odds engine (doubles) precompute the amounts that depend only on the
// parameters into an OfflineTable, filled by these same rules; with the
// built-in arithmetic nothing can tell the two schedules apart.
//
// `a` is the number adapter of rules/live_rules.hpp; these rules use
// whole(k), round2(x) and the comparisons ge and lt.
#pragma once

#include "rules/kinds.hpp"

namespace velmora::offline {

inline constexpr int kWinningNumbers[8] = {8, 11, 17, 20, 27, 30, 31, 34};
inline constexpr int kWinningCount = 8;

inline constexpr int kProgressionLength = 27;
inline constexpr long long kProgression[kProgressionLength] = {
    1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485};

// A step's stake is 8 base units (one on each number) times the step; a hit
// pays 36 times the base unit times the step (35 to 1 plus the unit itself).
inline constexpr long long kStakeUnits = kWinningCount;
inline constexpr long long kPayoutUnits = 36;

constexpr unsigned long long winning_mask() {
    unsigned long long mask = 0;
    for (int n : kWinningNumbers) {
        mask |= 1ULL << n;
    }
    return mask;
}
// One bit per pocket 0..36 that the system bets on.
inline constexpr unsigned long long kWinningMask = winning_mask();
static_assert(rules::kPockets <= 64, "a pocket is a bit of the mask");

inline bool is_winning_number(unsigned pocket) { return pocket < 64 && ((kWinningMask >> pocket) & 1ULL) != 0; }

// What one run answers: "yes" (the goal reached), "no" (the next stake would
// pass the loss allowance) or None (the progression ran out in between).
enum class Verdict : int { yes = 0, no, neither };

// The amounts fixed at the start, rounded in the run's order.
template <class N>
struct OfflineStart {
    N initial_balance, max_loss, goal;
};

template <class A, class N>
OfflineStart<N> fixed_amounts(const A &a, const N &initial_balance, const N &goal, const N &max_loss) {
    N balance = a.round2(initial_balance);
    N loss = a.round2(max_loss);
    N profit = a.round2(goal);
    return OfflineStart<N>{balance, loss, profit};
}

// initial_balance - max_loss, both rounded.
template <class A, class N>
N loss_floor(const A &, const OfflineStart<N> &s) {
    return s.initial_balance - s.max_loss;
}

// initial_balance + goal, both rounded.
template <class A, class N>
N goal_line(const A &, const OfflineStart<N> &s) {
    return s.initial_balance + s.goal;
}

// round((8 * base_unit) * prog[index], 2).
template <class A, class N>
N stake_at(const A &a, const N &base_unit, int index) {
    N unit = a.whole(kStakeUnits) * base_unit;
    N product = unit * a.whole(kProgression[index]);
    return a.round2(product);
}

// What a bet takes off the balance: round(bet_amount, 2).
template <class A, class N>
N deducted_stake(const A &a, const N &bet_amount) {
    return a.round2(bet_amount);
}

// (36 * base_unit) * prog[index], unrounded.
template <class A, class N>
N payout_at(const A &a, const N &base_unit, int index) {
    N unit = a.whole(kPayoutUnits) * base_unit;
    return unit * a.whole(kProgression[index]);
}

// Where a run stands before a loop test: bet_amount is the stake of the step
// `index`, or after the progression ran out the stake just lost.
template <class N>
struct OfflinePosition {
    N balance;
    int index;
    N bet_amount;
};

// The amounts, each computed where the run uses it.
template <class N>
struct OfflineAsItGoes {
    using Number = N;
    N base_unit;
    OfflineStart<N> fixed;

    template <class A> N start_balance(const A &) const { return fixed.initial_balance; }
    template <class A> N floor(const A &a) const { return loss_floor(a, fixed); }
    template <class A> N target(const A &a) const { return goal_line(a, fixed); }
    template <class A> N bet(const A &a, int index) const { return stake_at(a, base_unit, index); }
    template <class A> N deducted(const A &a, const OfflinePosition<N> &p) const {
        return deducted_stake(a, p.bet_amount);
    }
    template <class A> N payout(const A &a, int index) const { return payout_at(a, base_unit, index); }
};

// The same amounts computed once for a parameter set.
template <class N>
struct OfflineTable {
    using Number = N;
    N initial_balance;
    N floor_line;
    N target_line;
    N bet_amount[kProgressionLength];
    N stake_deducted[kProgressionLength];
    N payout_amount[kProgressionLength];

    template <class A> const N &start_balance(const A &) const { return initial_balance; }
    template <class A> const N &floor(const A &) const { return floor_line; }
    template <class A> const N &target(const A &) const { return target_line; }
    template <class A> const N &bet(const A &, int index) const { return bet_amount[index]; }
    template <class A> const N &deducted(const A &, const OfflinePosition<N> &p) const {
        return stake_deducted[p.index];
    }
    template <class A> const N &payout(const A &, int index) const { return payout_amount[index]; }
};

template <class A, class N>
void fill_table(const A &a, OfflineTable<N> &table, const N &base_unit, const OfflineStart<N> &fixed) {
    table.initial_balance = fixed.initial_balance;
    table.floor_line = loss_floor(a, fixed);
    table.target_line = goal_line(a, fixed);
    for (int index = 0; index < kProgressionLength; ++index) {
        table.bet_amount[index] = stake_at(a, base_unit, index);
        table.stake_deducted[index] = deducted_stake(a, table.bet_amount[index]);
        table.payout_amount[index] = payout_at(a, base_unit, index);
    }
}

template <class A, class Lines>
OfflinePosition<typename Lines::Number> first_position(const A &a, const Lines &lines) {
    OfflinePosition<typename Lines::Number> p{lines.start_balance(a), 0, lines.bet(a, 0)};
    return p;
}

// The loop test: the stake would leave the balance at or above the floor, and
// the balance is below the goal line (the left side of each first).
template <class A, class Lines, class N>
bool plays_on(const A &a, const Lines &lines, const OfflinePosition<N> &p) {
    N left = p.balance - p.bet_amount;
    const auto &lowest = lines.floor(a);
    if (!a.ge(left, lowest)) {
        return false;
    }
    const auto &line = lines.target(a);
    return a.lt(p.balance, line);
}

// The bet comes off the balance.
template <class A, class Lines, class N>
void deduct(const A &a, const Lines &lines, OfflinePosition<N> &p) {
    const auto &taken = lines.deducted(a, p);
    N left = p.balance - taken;
    p.balance = a.round2(left);
}

// The spin's result: a hit pays and starts the progression over, a miss moves
// one step on. False when a miss ran out of steps: the run ends there, with
// bet_amount still the stake just lost.
template <class A, class Lines, class N>
bool settle(const A &a, const Lines &lines, OfflinePosition<N> &p, bool hit) {
    if (hit) {
        const auto &won = lines.payout(a, p.index);
        N sum = p.balance + won;
        p.balance = a.round2(sum);
        p.index = 0;
    } else if (++p.index >= kProgressionLength) {
        return false;
    }
    p.bet_amount = lines.bet(a, p.index);
    return true;
}

// The verdict once the loop has ended.
template <class A, class Lines, class N>
Verdict verdict(const A &a, const Lines &lines, const OfflinePosition<N> &p) {
    const auto &line = lines.target(a);
    if (a.ge(p.balance, line)) {
        return Verdict::yes;
    }
    N left = p.balance - p.bet_amount;
    const auto &lowest = lines.floor(a);
    if (a.lt(left, lowest)) {
        return Verdict::no;
    }
    return Verdict::neither;
}

// One run; `hit()` spins the wheel and tells whether one of the numbers came up.
template <class A, class Lines, class Hit>
Verdict run(const A &a, const Lines &lines, Hit &&hit) {
    auto p = first_position(a, lines);
    while (plays_on(a, lines, p)) {
        deduct(a, lines, p);
        if (!settle(a, lines, p, hit())) {
            break;
        }
    }
    return verdict(a, lines, p);
}

}  // namespace velmora::offline
