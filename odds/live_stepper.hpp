// The spin-by-spin stepper: the mass of every state after each result, read
// exactly as the table's spin count runs, with each stop at the spin it
// happens at. Each state gathers from its predecessors, so threads split the
// states and no two write one slot.
#pragma once

#include "live_chain.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace velmora::odds {

// P(win) is 18/37 whatever the kind: every even chance covers 18 pockets.
constexpr double kWinProbability = 18.0 / 37.0;
constexpr double kLossProbability = 19.0 / 37.0;

class Stepper {
public:
    Stepper(const Chain &c, unsigned threads) : c_(c), cur_(c.n, 0.0), next_(c.n, 0.0), maximum_mass_(c.n) {
        const std::size_t n = c.n, nt = c.terminals.size();
        in_start_.assign(n + 1, 0);
        term_start_.assign(nt + 1, 0);
        auto count = [&](std::int32_t to) {
            if (to >= 0) {
                ++in_start_[static_cast<std::size_t>(to) + 1];
            } else {
                ++term_start_[static_cast<std::size_t>(-1 - to) + 1];
            }
        };
        for (std::size_t k = 0; k < n; ++k) {
            if (c.maximum_stop[k] < 0) {
                count(c.win_to[k]);
                count(c.loss_to[k]);
            }
        }
        std::partial_sum(in_start_.begin(), in_start_.end(), in_start_.begin());
        std::partial_sum(term_start_.begin(), term_start_.end(), term_start_.begin());
        // An edge is its source state times two, plus one for a loss.
        in_edge_.resize(in_start_[n]);
        term_edge_.resize(term_start_[nt]);
        std::vector<std::uint32_t> fill_in(in_start_.begin(), in_start_.end() - 1);
        std::vector<std::uint32_t> fill_term(term_start_.begin(), term_start_.end() - 1);
        auto place = [&](std::int32_t to, std::uint32_t edge) {
            if (to >= 0) {
                in_edge_[fill_in[static_cast<std::size_t>(to)]++] = edge;
            } else {
                term_edge_[fill_term[static_cast<std::size_t>(-1 - to)]++] = edge;
            }
        };
        for (std::size_t k = 0; k < n; ++k) {
            if (c.maximum_stop[k] < 0) {
                place(c.win_to[k], static_cast<std::uint32_t>(2 * k));
                place(c.loss_to[k], static_cast<std::uint32_t>(2 * k + 1));
            }
        }
        terminal_mass.resize(nt);
        // The spin loop is bound by memory: four threads reach most of what
        // more could, and a machine shared with other work does not stall
        // them at every meeting as it does a dozen.
        unsigned workers = threads == 0 ? (std::min)(4u, default_threads()) : threads;
        // Threads meet twice a spin: each needs some sixteen thousand states
        // of its own to be worth it.
        workers_ = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, n / 16384 + 1)));
        parts_.resize(workers_);
        for (unsigned w = 0; w < workers_; ++w) {
            parts_[w].lo = n * w / workers_;
            parts_[w].hi = n * (w + 1) / workers_;
            parts_[w].tlo = nt * w / workers_;
            parts_[w].thi = nt * (w + 1) / workers_;
            for (std::size_t j = parts_[w].lo; j < parts_[w].hi; ++j) {
                if (c.maximum_stop[j] >= 0) {
                    parts_[w].maximum_states.push_back(static_cast<std::uint32_t>(j));
                }
            }
        }
        cur_[static_cast<std::size_t>(c.start)] = 1.0;
    }

    // Steps until `target` results have been read, nothing is left in play,
    // or both the median and the 95th percentile of the spins are known and
    // `until_percentiles` is set.
    void run(std::int64_t target, bool until_percentiles) {
        bool go_on = t < target && live > 0 && !(until_percentiles && p95_known()) && state_spins < work_cap;
        if (!go_on) {
            return;
        }
        SpinBarrier barrier(workers_);
        const double weight[2] = {kWinProbability, kLossProbability};
        auto work = [&](unsigned w) {
            Part &part = parts_[w];
            while (go_on) {
                const double *cur = cur_.data();
                double *next = next_.data();
                double live_part = 0, now = 0, later = 0, dropped_part = 0;
                std::int64_t active = 0;
                for (std::size_t j = part.lo; j < part.hi; ++j) {
                    double m = 0;
                    for (std::uint32_t e = in_start_[j]; e < in_start_[j + 1]; ++e) {
                        std::uint32_t edge = in_edge_[e];
                        m += cur[edge >> 1] * weight[edge & 1];
                    }
                    // Far below any figure's precision, and slow to compute with
                    // once subnormal: dropped, and counted in the error bound.
                    if (m < kNegligible) {
                        dropped_part += m;
                        m = 0.0;
                    }
                    next[j] = m;
                    live_part += m;
                    active += m != 0.0;
                }
                // A stake above the table's maximum stops the run before it bets.
                for (std::uint32_t j : part.maximum_states) {
                    if (cur[j] != 0.0) {
                        maximum_mass_[j].add(cur[j]);
                        now += cur[j];
                    }
                }
                for (std::size_t k = part.tlo; k < part.thi; ++k) {
                    double m = 0;
                    for (std::uint32_t e = term_start_[k]; e < term_start_[k + 1]; ++e) {
                        std::uint32_t edge = term_edge_[e];
                        m += cur[edge >> 1] * weight[edge & 1];
                    }
                    if (m != 0.0) {
                        terminal_mass[k].add(m);
                        later += m;
                    }
                }
                part.live = live_part;
                part.stopped_now = now;
                part.stopped_next = later;
                part.dropped += dropped_part;
                part.active = active;
                barrier.wait();
                if (w == 0) {
                    double l = 0, s_now = 0, s_next = 0;
                    for (const Part &q : parts_) {
                        l += q.live;
                        s_now += q.stopped_now;
                        s_next += q.stopped_next;
                        state_spins += q.active;
                    }
                    record_stops(t, s_now);
                    record_stops(t + 1, s_next);
                    cur_.swap(next_);
                    live = l;
                    live_history_.push_back(l);
                    ++t;
                    go_on = t < target && live > 0 && !(until_percentiles && p95_known()) &&
                            state_spins < work_cap;
                }
                barrier.wait();
            }
        };
        run_parallel(workers_, work);
    }

    // The table has closed: every run still going stops before its next bet.
    void close_table() {
        for (std::size_t j = 0; j < c_.n; ++j) {
            if (cur_[j] != 0.0) {
                terminal_mass[static_cast<std::size_t>(c_.closed_terminal[j])].add(cur_[j]);
                record_stops(t, cur_[j]);
                cur_[j] = 0.0;
            }
        }
        live = 0;
    }

    // Mass stopped at the table's maximum, moved into its terminals.
    void settle_maximum_stops() {
        for (std::size_t j = 0; j < c_.n; ++j) {
            if (c_.maximum_stop[j] >= 0) {
                terminal_mass[static_cast<std::size_t>(c_.maximum_stop[j])].add(maximum_mass_[j].value());
                maximum_mass_[j] = Sum();
            }
        }
    }

    double dropped() const {
        double s = 0;
        for (const Part &q : parts_) {
            s += q.dropped;
        }
        return s;
    }

    bool p95_known() const { return cumulative_.value() >= 0.95; }

    // The mass in play's recent shrinking per spin (1 when it is not shrinking).
    double decay() const {
        std::size_t k = std::min<std::size_t>(32, live_history_.size() / 2);
        if (k == 0) {
            return 1.0;
        }
        double now = live_history_.back(), before = live_history_[live_history_.size() - 1 - k];
        if (!(before > 0) || !(now > 0)) {
            return 1.0;
        }
        return (std::min)(1.0, std::pow(now / before, 1.0 / static_cast<double>(k)));
    }
    const std::vector<double> &mass() const { return cur_; }

    std::int64_t t = 0;
    double live = 1.0;
    std::int64_t state_spins = 0;
    std::int64_t work_cap = (std::numeric_limits<std::int64_t>::max)();
    std::vector<Sum> terminal_mass;
    std::vector<double> spin_mass;  // stopped mass by spins played

private:
    void record_stops(std::int64_t spins, double mass) {
        if (mass == 0.0) {
            return;
        }
        if (spin_mass.size() <= static_cast<std::size_t>(spins)) {
            spin_mass.resize(static_cast<std::size_t>(spins) + 1, 0.0);
        }
        spin_mass[static_cast<std::size_t>(spins)] += mass;
        cumulative_.add(mass);
    }

    struct Part {
        std::size_t lo = 0, hi = 0, tlo = 0, thi = 0;
        double live = 0, stopped_now = 0, stopped_next = 0, dropped = 0;
        std::int64_t active = 0;
        std::vector<std::uint32_t> maximum_states;
        char pad[64] = {};  // one cache line per thread's figures
    };

    const Chain &c_;
    std::vector<double> cur_, next_;
    std::vector<Sum> maximum_mass_;
    std::vector<double> live_history_;
    std::vector<std::uint32_t> in_start_, term_start_, in_edge_, term_edge_;
    unsigned workers_ = 1;
    std::vector<Part> parts_;
    Sum cumulative_;
};


}  // namespace velmora::odds
