#include "exact_offline.hpp"

#include "native_numbers.hpp"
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
using Position = offline::OfflinePosition<double>;
using Table = offline::OfflineTable<double>;

// The interpreter's ints of the run stand as integer-valued doubles, which the
// rounding kernel hands back unchanged, as round() hands back an int; a step
// converts exactly, as the interpreter's float * int takes it.
static_assert(kProgression[kProgressionLength - 1] < (1LL << 53), "the steps convert to double exactly");

struct Key {
    double balance;
    int index;
    bool operator==(const Key &o) const { return balance == o.balance && index == o.index; }
};

struct KeyHash {
    std::size_t operator()(const Key &k) const {
        std::uint64_t u;
        std::memcpy(&u, &k.balance, sizeof u);
        u ^= static_cast<std::uint64_t>(k.index) * std::uint64_t{0x9e3779b97f4a7c15ULL};
        u *= 0xff51afd7ed558ccdULL;
        return static_cast<std::size_t>(u ^ (u >> 31));
    }
};

// A state's successor: a state's id, or a verdict's code -1 - verdict.
std::int32_t verdict_code(offline::Verdict v) { return -1 - static_cast<std::int32_t>(v); }

// The reachable states, each with where a hit and a miss lead.
struct OfflineChain {
    std::vector<Key> keys;
    std::vector<std::int32_t> hit_to, miss_to;
    std::int32_t start = 0;
    bool capped = false;
};

// A state is the balance and the step before a loop test; the test decides
// at once, so a state that fails it is a verdict.
OfflineChain find_states(const NativeNumbers &a, const Table &table, std::int64_t state_cap) {
    OfflineChain c;
    std::unordered_map<Key, std::int32_t, KeyHash> index_of;
    auto reach = [&](const Position &p) -> std::int32_t {
        if (!offline::plays_on(a, table, p)) {
            return verdict_code(offline::verdict(a, table, p));
        }
        Key k{p.balance, p.index};
        auto found = index_of.find(k);
        if (found != index_of.end()) {
            return found->second;
        }
        if (static_cast<std::int64_t>(c.keys.size()) >= state_cap) {
            throw std::length_error("state cap");
        }
        auto id = static_cast<std::int32_t>(c.keys.size());
        index_of.emplace(k, id);
        c.keys.push_back(k);
        return id;
    };
    try {
        c.start = reach(offline::first_position(a, table));
        for (std::size_t s = 0; s < c.keys.size(); ++s) {
            Position before{c.keys[s].balance, c.keys[s].index, table.bet(a, c.keys[s].index)};
            offline::deduct(a, table, before);
            Position won = before, missed = before;
            offline::settle(a, table, won, true);
            c.hit_to.push_back(reach(won));
            // A miss at the last step ends the loop with its stake.
            c.miss_to.push_back(offline::settle(a, table, missed, false)
                                    ? reach(missed)
                                    : verdict_code(offline::verdict(a, table, missed)));
        }
    } catch (const std::length_error &) {
        c.capped = true;
    }
    return c;
}

// Kahn's order when the states form no cycle (one pass is then exact); else
// discovery order, for passes until nothing worth carrying is left.
std::vector<std::int32_t> pass_order(const OfflineChain &c, bool &acyclic) {
    const std::size_t n = c.keys.size();
    std::vector<std::int32_t> pending(n, 0), order;
    for (std::size_t s = 0; s < n; ++s) {
        for (std::int32_t to : {c.hit_to[s], c.miss_to[s]}) {
            if (to >= 0) ++pending[static_cast<std::size_t>(to)];
        }
    }
    for (std::size_t s = 0; s < n; ++s) {
        if (pending[s] == 0) order.push_back(static_cast<std::int32_t>(s));
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto s = static_cast<std::size_t>(order[k]);
        for (std::int32_t to : {c.hit_to[s], c.miss_to[s]}) {
            if (to >= 0 && --pending[static_cast<std::size_t>(to)] == 0) order.push_back(to);
        }
    }
    acyclic = order.size() == n;
    if (!acyclic) {
        order.resize(n);
        for (std::size_t s = 0; s < n; ++s) order[s] = static_cast<std::int32_t>(s);
    }
    return order;
}

// Carries the start's mass to the verdicts; returns what is still waiting (the bound).
double carry_to_verdicts(const OfflineChain &c, double (&verdict_mass)[3]) {
    auto deliver = [&](std::int32_t to, double mass, std::vector<double> &inflow) {
        if (to >= 0) {
            inflow[static_cast<std::size_t>(to)] += mass;
        } else {
            verdict_mass[-1 - to] += mass;
        }
    };
    if (c.start < 0) {
        verdict_mass[-1 - c.start] = 1.0;
        return 0.0;
    }
    bool acyclic = false;
    const std::vector<std::int32_t> order = pass_order(c, acyclic);
    std::vector<double> inflow(c.keys.size(), 0.0);
    inflow[static_cast<std::size_t>(c.start)] = 1.0;
    double waiting = 1.0;
    for (int pass = 0; waiting > 1e-300 && pass < 1000000; ++pass) {
        for (std::int32_t id : order) {
            auto s = static_cast<std::size_t>(id);
            double m = inflow[s];
            if (m == 0.0) continue;
            inflow[s] = 0.0;
            deliver(c.hit_to[s], m * kOfflineHit, inflow);
            deliver(c.miss_to[s], m * kOfflineMiss, inflow);
        }
        waiting = 0;
        for (double m : inflow) waiting += m;
        if (waiting <= 1e-18 * (verdict_mass[0] + verdict_mass[1] + verdict_mass[2]) && !acyclic) {
            break;
        }
    }
    return waiting;
}

}  // namespace

OfflineOdds exact_offline(const OfflineRules &in, std::int64_t state_cap) {
    const NativeNumbers a{};
    const double bu = in.base_unit;
    const auto fixed = offline::fixed_amounts(a, in.initial_balance, in.goal, in.max_loss);
    // Every amount of the run stays far inside the doubles' exact integers.
    const double top_step = a.whole(kProgression[kProgressionLength - 1]);
    double largest = std::fabs(fixed.initial_balance) + std::fabs(fixed.max_loss) + std::fabs(fixed.goal) +
                     static_cast<double>(offline::kPayoutUnits) * std::fabs(bu) * top_step * 2;
    if (!(largest < NativeNumbers::kExactLimit)) {
        throw std::domain_error("the amounts are too large to follow exactly");
    }
    Table table;
    offline::fill_table(a, table, bu, fixed);

    OfflineOdds out;
    const OfflineChain c = find_states(a, table, state_cap);
    out.states = static_cast<std::int64_t>(c.keys.size());
    if (c.capped) {
        out.capped = true;
        return out;
    }
    double verdict_mass[3] = {0, 0, 0};
    out.error_bound = carry_to_verdicts(c, verdict_mass);
    out.yes = verdict_mass[0];
    out.no = verdict_mass[1];
    out.none = verdict_mass[2];
    return out;
}

}  // namespace velmora::odds
