// P(Won) with the table's closing counted: from each state and count of
// results read, stepped back from the closing. With r spins left, the chance
// from a state is the stop's outcome where the stake is above the maximum,
// else 18/37 of the chance after a win plus 19/37 of the one after a loss,
// each with r - 1 spins left; with none left the table closes at that
// balance.
//
// Only the (state, spins read) pairs a run can be at are stepped: a state
// whose fewest bets from the start are e is stepped at spins e and later, and
// what it reads (its successors at one spin more) was stepped the spin
// before. The same pairs the forward engine carries mass over, give or take
// the parity of a path's length.
#pragma once

#include "live_chain.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace velmora::odds {

// The fewest bets from the start to each state (the start's is 0).
std::vector<std::int32_t> fewest_bets(const Chain &c);

// The (state, spin) pairs the pass steps on its way down to `from`: the work
// to weigh against a cap before any is done.
double backward_work(const std::vector<std::int32_t> &fewest, std::int64_t from, std::int64_t table_spins);

struct BackwardAsk {
    std::int64_t spins;   // results read at the point, below the table's spins
    std::int32_t state;
};

struct Backward {
    std::vector<double> p;    // by ask
    std::vector<double> bound;  // by ask: how far p can be from its true value
    std::int64_t state_spins = 0;
    bool cancelled = false;     // `cancel` was set: nothing above is filled in
};

// `won`: 1 or 0 by terminal, whether its balance is a win. `asked` in
// ascending spins. `cancel`, when given, is read once a spin.
Backward won_backward(const Chain &c, const std::vector<double> &won, const std::vector<std::int32_t> &fewest,
                      std::int64_t table_spins, const std::vector<BackwardAsk> &asked, unsigned threads,
                      const std::atomic<bool> *cancel);

}  // namespace velmora::odds
