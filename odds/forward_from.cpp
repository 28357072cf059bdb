#include "forward_from.hpp"

#include "live_chain.hpp"
#include "live_stepper.hpp"
#include "replay.hpp"

#include <stdexcept>

namespace velmora::odds {

namespace {

// As the driver counts them: the compensated final sums, and a relative 1e-6
// more for sums of masses that are themselves rounded.
constexpr double kFinalSumRoundings = 32;

}  // namespace

ForwardFrom p_won_forward(const RunSetup &setup, const std::vector<long long> &results,
                          const std::vector<std::int64_t> &spins, std::int64_t state_cap) {
    ForwardFrom out;
    Chain c;
    std::int64_t reached = 0;
    if (!build_chain(setup, state_cap, c, reached, false)) {
        out.capped = true;
        return out;
    }
    const ReplayResult run = replay(setup, results);
    for (std::int64_t asked : spins) {
        // The replay bets at spins 0, 1, ...: the state is the chain's start
        // followed through the results read.
        if (asked < 0 || static_cast<std::size_t>(asked) >= run.points.size()) {
            throw std::invalid_argument("the replay does not bet at that spin");
        }
        std::int32_t j = c.start;
        for (std::int64_t s = 0; s < asked; ++s) {
            const bool hit = wins_on(setup.kind, results[static_cast<std::size_t>(s)]);
            j = hit ? c.win_to[static_cast<std::size_t>(j)] : c.loss_to[static_cast<std::size_t>(j)];
        }
        // The stepper puts its mass on the chain's start when it is made.
        const std::int32_t start = c.start;
        c.start = j;
        Stepper<double> stepper(c, 0);
        c.start = start;
        stepper.t = asked;
        stepper.run(setup.table_spins, false);
        if (stepper.live > 0 && stepper.t >= setup.table_spins) {
            stepper.close_table();
        }
        stepper.settle_maximum_stops();
        BasicSum<double> won;
        for (std::size_t k = 0; k < c.terminals.size(); ++k) {
            if (outcome_of(setup, c.terminals[k].balance) == Outcome::Won) {
                won.add(stepper.terminal_mass[k].value());
            }
        }
        const double bound = stepper.dropped + static_cast<double>(stepper.live) +
                             (stepper.rounding_units + kFinalSumRoundings) * kUnitRoundoff<double> * (1 + 1e-6);
        out.won.emplace_back(won.value(), bound);
    }
    return out;
}

}  // namespace velmora::odds
