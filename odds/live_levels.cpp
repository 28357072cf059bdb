#include "live_levels.hpp"

#include "live_stepper.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::odds {

namespace {

// A level that has not met its precision after 4,000 sweeps is diverging
// (the weight is too large for it) or cycling too slowly to be worth it;
// one whose waiting mass has not fallen by a thousandth in 200 sweeps has
// stalled at the doubles' precision.
constexpr int kMaxSweeps = 4000;
constexpr int kStallSweeps = 200;
constexpr double kProgress = 0.999;

}  // namespace

Completion complete(const Chain &c, const std::vector<double> &start_mass, double z, bool with_terminals,
                    double precision) {
    Completion out;
    if (with_terminals) {
        out.terminal_mass.resize(c.terminals.size());
    }
    std::vector<double> inflow(start_mass);
    std::vector<double> visits(c.n, 0.0);
    const double weight[2] = {kWin<double> * z, kLoss<double> * z};
    Sum total_visits;
    const std::size_t levels = c.level_start.size() - 1;
    for (std::size_t level = 0; level < levels; ++level) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        double in_level = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            in_level += inflow[j];
        }
        if (in_level == 0.0) {
            continue;
        }
        // Sweeps in the order of discovery: every sweep passes each state's
        // waiting mass on at once, so forward edges are done in one sweep and
        // only the cycles of the level need more.
        double waiting = in_level, best = in_level;
        int sweeps = 0, since_best = 0;
        std::size_t from = lo;
        while (waiting > in_level * precision && waiting > kNegligible) {
            // Diverging (the weight is too large for this level) or stalled.
            if (++sweeps > kMaxSweeps || !std::isfinite(waiting) || ++since_best > kStallSweeps) {
                out.converged = false;
                return out;
            }
            // What waits after a sweep is exactly what went back to a state
            // already passed; the next sweep starts at the first of those.
            double back = 0;
            std::size_t back_from = hi;
            for (std::size_t j = from; j < hi; ++j) {
                double m = inflow[j];
                if (m == 0.0) {
                    continue;
                }
                inflow[j] = 0.0;
                visits[j] += m;
                if (c.maximum_stop[j] >= 0) {
                    continue;
                }
                const std::int32_t to[2] = {c.win_to[j], c.loss_to[j]};
                for (int k = 0; k < 2; ++k) {
                    double share = m * weight[k];
                    if (to[k] >= 0) {
                        auto target = static_cast<std::size_t>(to[k]);
                        inflow[target] += share;
                        if (target <= j) {
                            back += share;
                            back_from = (std::min)(back_from, target);
                        }
                    } else if (with_terminals) {
                        out.terminal_mass[static_cast<std::size_t>(-1 - to[k])].add(share);
                    }
                }
            }
            waiting = back;
            from = back_from;
            if (waiting < best * kProgress) {
                best = waiting;
                since_best = 0;
            }
        }
        waiting = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            waiting += inflow[j];
        }
        out.residual += waiting;
        out.sweeps += sweeps;
        out.swept += static_cast<std::int64_t>(sweeps) * static_cast<std::int64_t>(hi - lo);
        for (std::size_t j = lo; j < hi; ++j) {
            inflow[j] = 0.0;
            if (c.maximum_stop[j] >= 0) {
                if (with_terminals) {
                    out.terminal_mass[static_cast<std::size_t>(c.maximum_stop[j])].add(visits[j]);
                }
            } else {
                total_visits.add(visits[j]);
            }
            if (!with_terminals) {
                visits[j] = 0.0;
            }
        }
    }
    out.visits = total_visits.value();
    return out;
}

}  // namespace velmora::odds
