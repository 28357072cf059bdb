#include "exact_offline.hpp"

#include "rules/round_native.hpp"
#include "rules/simulator_rules.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace velmora::odds {

namespace {

using offline::kProgression;
using offline::kProgressionLength;

// round(x, 2) of the interpreter; the integer-valued doubles that stand for
// its ints come back unchanged, as its ints do.
double r2(double x) { return round2_native(x); }

// A progression step as the interpreter's float * int takes it: converted to
// the nearest double, which is the step itself, since every step is far below
// 2^53.
static_assert(kProgression[kProgressionLength - 1] < (1LL << 53), "the steps convert to double exactly");
double step_at(int index) { return static_cast<double>(kProgression[index]); }

struct Key {
    double balance;
    int index;
    bool operator==(const Key &o) const { return balance == o.balance && index == o.index; }
};

struct KeyHash {
    std::size_t operator()(const Key &k) const {
        std::uint64_t u;
        std::memcpy(&u, &k.balance, sizeof u);
        u ^= static_cast<std::uint64_t>(k.index) * 0x9e3779b97f4a7c15ULL;
        u *= 0xff51afd7ed558ccdULL;
        return static_cast<std::size_t>(u ^ (u >> 31));
    }
};

enum Verdict : std::int32_t { kYes = -1, kNo = -2, kNone = -3 };

}  // namespace

OfflineOdds exact_offline(const OfflineRules &in, std::int64_t state_cap) {
    const double bu = in.base_unit;
    const double ib = r2(in.initial_balance);
    const double ml = r2(in.max_loss);
    const double goal = r2(in.goal);
    const double floor_line = ib - ml, target = ib + goal;
    // Every amount of the run stays far inside the doubles' exact integers.
    const double top_step = step_at(kProgressionLength - 1);
    double largest = std::fabs(ib) + std::fabs(ml) + std::fabs(goal) + 36 * std::fabs(bu) * top_step * 2;
    if (!(largest < 4503599627370496.0)) {
        throw std::domain_error("the amounts are too large to follow exactly");
    }
    auto bet_at = [&](int index) { return r2((8 * bu) * step_at(index)); };

    OfflineOdds out;
    std::unordered_map<Key, std::int32_t, KeyHash> index_of;
    std::vector<Key> keys;
    std::vector<std::int32_t> hit_to, miss_to;
    // A state is the balance and the step before a loop test; the test
    // decides at once, so a state that fails it is a verdict.
    auto verdict_after_loop = [&](double balance, double bet) -> std::int32_t {
        if (balance >= target) return kYes;
        if (balance - bet < floor_line) return kNo;
        return kNone;
    };
    auto reach = [&](double balance, int index) -> std::int32_t {
        double bet = bet_at(index);
        if (!(balance - bet >= floor_line && balance < target)) {
            return verdict_after_loop(balance, bet);
        }
        Key k{balance, index};
        auto found = index_of.find(k);
        if (found != index_of.end()) {
            return found->second;
        }
        if (static_cast<std::int64_t>(keys.size()) >= state_cap) {
            throw std::length_error("state cap");
        }
        auto id = static_cast<std::int32_t>(keys.size());
        index_of.emplace(k, id);
        keys.push_back(k);
        return id;
    };
    std::int32_t start;
    try {
        start = reach(ib, 0);
        for (std::size_t s = 0; s < keys.size(); ++s) {
            Key k = keys[s];
            double bet = bet_at(k.index);
            double balance = r2(k.balance - r2(bet));
            double won = r2(balance + (36 * bu) * step_at(k.index));
            std::int32_t h = reach(won, 0);
            std::int32_t m;
            if (k.index + 1 >= kProgressionLength) {
                // The progression has run out: the loop ends with the last stake.
                m = verdict_after_loop(balance, bet);
            } else {
                m = reach(balance, k.index + 1);
            }
            hit_to.push_back(h);
            miss_to.push_back(m);
        }
    } catch (const std::length_error &) {
        out.capped = true;
        out.states = static_cast<std::int64_t>(keys.size());
        return out;
    }
    const std::size_t n = keys.size();
    out.states = static_cast<std::int64_t>(n);
    double verdict[3] = {0, 0, 0};
    auto deliver = [&](std::int32_t to, double mass, std::vector<double> &inflow) {
        if (to >= 0) {
            inflow[static_cast<std::size_t>(to)] += mass;
        } else {
            verdict[-1 - to] += mass;
        }
    };
    if (start < 0) {
        verdict[-1 - start] = 1.0;
    } else {
        // Kahn's order when the states form no cycle (one pass is exact);
        // else passes in discovery order until nothing worth carrying is left.
        std::vector<std::int32_t> pending(n, 0), order;
        for (std::size_t s = 0; s < n; ++s) {
            for (std::int32_t to : {hit_to[s], miss_to[s]}) {
                if (to >= 0) ++pending[static_cast<std::size_t>(to)];
            }
        }
        for (std::size_t s = 0; s < n; ++s) {
            if (pending[s] == 0) order.push_back(static_cast<std::int32_t>(s));
        }
        for (std::size_t k = 0; k < order.size(); ++k) {
            auto s = static_cast<std::size_t>(order[k]);
            for (std::int32_t to : {hit_to[s], miss_to[s]}) {
                if (to >= 0 && --pending[static_cast<std::size_t>(to)] == 0) order.push_back(to);
            }
        }
        const bool acyclic = order.size() == n;
        if (!acyclic) {
            order.resize(n);
            for (std::size_t s = 0; s < n; ++s) order[s] = static_cast<std::int32_t>(s);
        }
        std::vector<double> inflow(n, 0.0);
        inflow[static_cast<std::size_t>(start)] = 1.0;
        double waiting = 1.0;
        for (int pass = 0; waiting > 1e-300 && pass < 1000000; ++pass) {
            for (std::int32_t id : order) {
                auto s = static_cast<std::size_t>(id);
                double m = inflow[s];
                if (m == 0.0) continue;
                inflow[s] = 0.0;
                deliver(hit_to[s], m * kOfflineHit, inflow);
                deliver(miss_to[s], m * kOfflineMiss, inflow);
            }
            waiting = 0;
            for (double m : inflow) waiting += m;
            if (waiting <= 1e-18 * (verdict[0] + verdict[1] + verdict[2]) && !acyclic) {
                break;
            }
        }
        out.error_bound = waiting;
    }
    out.yes = verdict[0];
    out.no = verdict[1];
    out.none = verdict[2];
    return out;
}

}  // namespace velmora::odds
