// Spin by spin to a target spin, one peak level at a time.
//
// The peak never falls, so a level's masses at every spin depend only on its
// own masses and on what the levels below pass up to it. Stepping one level
// across all the spins keeps its states in cache, where stepping every state
// each spin streams them all from memory: the long-lived settings, whose mass
// must be followed to the table's budget, were bound by that.
//
// Each state gathers its edges from its own level as the spin-by-spin loop
// does. What comes up from lower levels (to the state a new peak starts at)
// and what reaches a stop is gathered by the level it comes from, in pieces
// by the fixed block of its source (stepper_core.hpp), the pieces merged in
// order and the levels' sums added in level order: the same figures for every
// number of threads, though not bit for bit the global loop's. The plan of
// all that is made once (level_plan.hpp).
//
// Included at the end of live_stepper.hpp: these are members of Stepper.
// Its run() steps this way once use_levels() has made the plan.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace velmora::odds {

// A state's mass at a spin is within this many roundings of the exact sum of
// its products: the spin-by-spin loop's 2 + 31 + 3 for its own level's edges;
// a lower level's part 2 + 31 + 3, its pieces merged with compensation (3)
// and the levels' parts likewise (3), and the addition of the two parts (1);
// second-order terms below 1.
constexpr double kLevelGatherRoundings = 44;

// The masses stay far from subnormal if those below kNegligible are dropped
// every this many spins: (18/37)^64 kNegligible is still about 1e-300.
constexpr std::size_t kSweepEvery = 64;
static_assert(kNegligible * 1e-21 > 1e-307, "a swept mass may turn subnormal before the next sweep");

// What each level passes up to each state of a higher one is kept for every
// spin of a chunk: chunks are cut short to keep it within this much memory.
constexpr double kLevelInflowBytes = 256.0 * 1024 * 1024;

template <class P>
bool Stepper<P>::use_levels() {
    if (plan_) {
        return true;
    }
    // An edge to a lower level would break the order the levels are
    // stepped in.
    if (levels_refused_ || !edges_go_forward(c_)) {
        levels_refused_ = true;
        return false;
    }
    plan_ = std::make_unique<LevelPlan>(plan_levels(c_, std::move(in_), std::move(stops_), maximum_states_));
    in_ = Edges();
    stops_ = Edges();
    pieces_ = Pieces();
    std::vector<P>().swap(piece_mass_);
    return true;
}

// One call of step_levels: the spins [t0, t0 + spins), and what the levels
// keep of them until all are done.
template <class P>
struct Stepper<P>::LevelChunk {
    // Each level's own totals, merged in level order once all are done.
    struct Totals {
        std::vector<P> stops, live;  // by spin
        P dropped = 0;
        double rounding_units = 0;
        std::int64_t state_spins = 0;
    };

    LevelChunk(const LevelPlan &p, std::int64_t from, std::size_t count, P *cur, P *next)
        : plan(p), t0(from), spins(count), passed(p.slots * (count + 1), P(0)), totals(p.levels()),
          group_mass(p.pieces.groups.size()), piece_mass(p.pieces.list.size(), P(0)), sums(p.blocks()),
          buffer{cur, next}, done(p.levels()) {
        for (auto &d : done) {
            d.store(0, std::memory_order_relaxed);
        }
    }

    // What reaches cross state x at spin t0 + s, its levels' parts in level order.
    P inflow(std::size_t x, std::size_t s) const {
        const std::uint32_t first = plan.cross_slot_start[x], end = plan.cross_slot_start[x + 1];
        if (end - first == 1) {
            return passed[plan.cross_slots[first] * (spins + 1) + s];
        }
        BasicSum<P> sum;
        for (std::uint32_t k = first; k < end; ++k) {
            sum.add(passed[plan.cross_slots[k] * (spins + 1) + s]);
        }
        return sum.value();
    }

    // Until the level below has done `steps` spins (and so every level
    // below): what comes up to this one is then all there.
    void wait_below(std::size_t level, std::size_t steps) const {
        if (level == 0) {
            return;
        }
        for (unsigned tries = 0; done[level - 1].load(std::memory_order_acquire) < steps; ++tries) {
            if (tries < 256) {
                continue;
            }
            if (tries < 4096) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }

    const LevelPlan &plan;
    const std::int64_t t0;
    const std::size_t spins;
    std::vector<P> passed;  // passed[slot * (spins + 1) + s]: what reaches that state at spin t0 + s
    std::vector<Totals> totals;
    std::vector<BasicSum<P>> group_mass;  // what each stop's group gathered over the spins
    std::vector<P> piece_mass;
    std::vector<BlockSums<P>> sums;
    P *const buffer[2];
    std::vector<std::atomic<std::size_t>> done;  // each level's spins done
    std::atomic<std::size_t> next_level{0};
};

// Block b's states, its share of the stops' and the higher levels' edges,
// and its sums, for spin t0 + s.
template <class P>
void Stepper<P>::step_level_block(LevelChunk &chunk, std::size_t b, std::size_t s) {
    const LevelPlan &plan = chunk.plan;
    const P *cur = chunk.buffer[s & 1];
    P *next = chunk.buffer[(s + 1) & 1];
    const P weight[2] = {kWin<P>, kLoss<P>};
    // Two running sums of the masses in each loop: one chain of additions
    // would wait on each addition's latency at every state.
    P live2[2] = {0, 0};
    {
        std::size_t k = plan.block_single[b];
        const std::size_t end = plan.block_single[b + 1];
        for (; k + 2 <= end; k += 2) {
            const auto &one = plan.singles[k], &other = plan.singles[k + 1];
            const P m = cur[one.edge >> 1] * weight[one.edge & 1];
            const P m2 = cur[other.edge >> 1] * weight[other.edge & 1];
            next[one.state] = m;
            next[other.state] = m2;
            live2[0] += m;
            live2[1] += m2;
        }
        for (; k < end; ++k) {
            const P m = cur[plan.singles[k].edge >> 1] * weight[plan.singles[k].edge & 1];
            next[plan.singles[k].state] = m;
            live2[0] += m;
        }
    }
    {
        auto pair_sum = [&](const LevelPlan::Pair &two) {
            const P m = gather<2>(cur, two.edge, 0, 2);
            next[two.state] = m;
            return m;
        };
        std::size_t k = plan.block_pair[b];
        const std::size_t end = plan.block_pair[b + 1];
        P a = 0, c = 0;
        for (; k + 2 <= end; k += 2) {
            a += pair_sum(plan.pairs[k]);
            c += pair_sum(plan.pairs[k + 1]);
        }
        for (; k < end; ++k) {
            a += pair_sum(plan.pairs[k]);
        }
        live2[0] += a;
        live2[1] += c;
    }
    {
        P a = 0;
        for (std::size_t k = plan.block_many[b]; k < plan.block_many[b + 1]; ++k) {
            const LevelPlan::Many &many = plan.manys[k];
            const P m = gather(cur, plan.own_edges.data(), many.first, many.end);
            next[many.state] = m;
            a += m;
        }
        live2[0] += a;
    }
    for (std::size_t x = plan.block_cross[b]; x < plan.block_cross[b + 1]; ++x) {
        const P m = next[plan.cross[x]] + chunk.inflow(x, s + 1);
        live2[0] += m - next[plan.cross[x]];
        next[plan.cross[x]] = m;
    }
    BlockSums<P> sum;
    sum.live = live2[0] + live2[1];
    const std::size_t lo = plan.block_start[b], hi = plan.block_start[b + 1];
    sum.stepped = static_cast<std::int64_t>(hi - lo);
    if ((static_cast<std::size_t>(chunk.t0) + s + 1) % kSweepEvery == 0) {
        sweep_negligible(next, lo, hi, sum);
    }
    sum.rounding_units = kLevelGatherRoundings * static_cast<double>(sum.live);
    sum.stopped = stop_at_maximum(cur, plan.block_maximum[b], plan.block_maximum[b + 1]);
    chunk.sums[b] = sum;
    gather_pieces(plan.pieces, plan.sinks.edge.data(), cur, b, chunk.piece_mass.data());
}

// Every so many spins, masses below kNegligible are dropped (and counted):
// in between, a mass at least that large falls by at most 18/37 a spin, so
// none turns subnormal (slow), and the other spins need no pass of their own
// for it.
template <class P>
void Stepper<P>::sweep_negligible(P *next, std::size_t lo, std::size_t hi, BlockSums<P> &sum) const {
    P kept[2] = {0, 0}, gone[2] = {0, 0};
    for (std::size_t j = lo; j < hi; ++j) {
        const P m = kept_mass(next[j], gone[j & 1]);
        next[j] = m;
        kept[j & 1] += m;
    }
    sum.live = kept[0] + kept[1];
    sum.dropped = gone[0] + gone[1];
}

// A level's sums of one spin, and what it passed on.
template <class P>
void Stepper<P>::end_level_spin(LevelChunk &chunk, std::size_t level, std::size_t s) {
    const LevelPlan &plan = chunk.plan;
    typename LevelChunk::Totals &own = chunk.totals[level];
    P l = 0, now = 0, later = 0;
    for (std::size_t b = plan.level_block[level]; b < plan.level_block[level + 1]; ++b) {
        const BlockSums<P> &sum = chunk.sums[b];
        l += sum.live;
        now += sum.stopped;
        own.dropped += sum.dropped;
        own.rounding_units += sum.rounding_units;
        own.state_spins += sum.stepped;
    }
    for (std::size_t g = plan.pieces.rank_group[level]; g < plan.pieces.rank_group[level + 1]; ++g) {
        const Pieces::Group &group = plan.pieces.groups[g];
        const P m = merged(plan.pieces, chunk.piece_mass.data(), group);
        if (group.sink < plan.stops) {
            if (m != P(0)) {
                chunk.group_mass[g].add(m);
                later += m;
            }
        } else {
            chunk.passed[plan.group_slot[g] * (chunk.spins + 1) + s + 1] = m;
        }
    }
    own.rounding_units += kGatherRoundings * static_cast<double>(later);
    own.stops[s] += now;
    own.stops[s + 1] += later;
    own.live[s + 1] = l;
}

// One level across the chunk's spins, each spin once the level below has done it.
template <class P>
void Stepper<P>::step_level(LevelChunk &chunk, std::size_t level) {
    const LevelPlan &plan = chunk.plan;
    const std::size_t lo = c_.level_start[level], hi = c_.level_start[level + 1];
    typename LevelChunk::Totals &own = chunk.totals[level];
    own.stops.assign(chunk.spins + 1, P(0));
    own.live.assign(chunk.spins + 1, P(0));
    P *const *buffer = chunk.buffer;
    std::fill(buffer[1] + lo, buffer[1] + hi, P(0));
    // While the level holds nothing (in both buffers) and nothing comes
    // up to it, a spin changes nothing in it: skipped.
    bool empty_now = std::all_of(buffer[0] + lo, buffer[0] + hi, [](P m) { return m == P(0); });
    bool empty_before = true;
    const std::size_t x_lo = plan.block_cross[plan.level_block[level]];
    const std::size_t x_hi = plan.block_cross[plan.level_block[level + 1]];
    for (std::size_t s = 0; s < chunk.spins; ++s) {
        chunk.wait_below(level, s + 1);
        bool quiet = empty_now && empty_before;
        for (std::size_t x = x_lo; x < x_hi && quiet; ++x) {
            quiet = chunk.inflow(x, s + 1) == P(0);
        }
        if (!quiet) {
            for (std::size_t b = plan.level_block[level]; b < plan.level_block[level + 1]; ++b) {
                step_level_block(chunk, b, s);
            }
            end_level_spin(chunk, level, s);
            empty_before = empty_now;
            empty_now = own.live[s + 1] == P(0);
        }
        chunk.done[level].store(s + 1, std::memory_order_release);
    }
}

// Everything in level order, then by spin.
template <class P>
void Stepper<P>::end_levels(LevelChunk &chunk) {
    const auto &groups = chunk.plan.pieces.groups;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].sink < chunk.plan.stops && chunk.group_mass[g].value() != P(0)) {
            terminal_mass[groups[g].sink].add(chunk.group_mass[g].value());
        }
    }
    BasicSum<P> gone;
    for (const auto &own : chunk.totals) {
        gone.add(own.dropped);
        rounding_units += own.rounding_units;
        state_spins += own.state_spins;
    }
    dropped += static_cast<double>(gone.value());
    // The masses at the target are in the buffer its parity picks.
    if (chunk.spins & 1) {
        cur_.swap(next_);
    }
    std::fill(next_.begin(), next_.end(), P(0));
    P last_live = 0;
    for (std::size_t s = 0; s <= chunk.spins; ++s) {
        BasicSum<P> stops, in_play;
        for (const auto &own : chunk.totals) {
            stops.add(own.stops[s]);
            in_play.add(own.live[s]);
        }
        record_stops(chunk.t0 + static_cast<std::int64_t>(s), stops.value());
        if (s > 0) {
            live_history_.push_back(static_cast<double>(in_play.value()));
        }
        last_live = in_play.value();
    }
    live = last_live;
    t = chunk.t0 + static_cast<std::int64_t>(chunk.spins);
}

// Levels are handed to threads in order, each stepped across the spins by
// one thread, a spin only once the level below has done it (and so every
// level below). Threads wait on the level below, never on one above, so
// they cannot wait in a circle.
template <class P>
void Stepper<P>::step_levels(std::int64_t target) {
    LevelChunk chunk(*plan_, t, static_cast<std::size_t>(target - t), cur_.data(), next_.data());
    const std::size_t levels = chunk.plan.levels();
    auto work = [&](unsigned) {
        for (std::size_t level; (level = chunk.next_level.fetch_add(1)) < levels;) {
            step_level(chunk, level);
        }
    };
    run_parallel(static_cast<unsigned>((std::min<std::size_t>)(requested_threads_, levels)), work);
    end_levels(chunk);
}

template <class P>
void Stepper<P>::run_levels(std::int64_t target, bool until_percentiles) {
    // In chunks where the caller waits for the percentiles or a work cap,
    // and no longer than what lower levels pass up may take in memory.
    const double per_spin = static_cast<double>(plan_->slots + 1) * sizeof(P);
    const auto longest = static_cast<std::int64_t>((std::max)(1.0, kLevelInflowBytes / per_spin));
    const bool capped = work_cap < (std::numeric_limits<std::int64_t>::max)();
    while (goes_on(target, until_percentiles)) {
        std::int64_t chunk = (std::min)(target - t, longest);
        if (until_percentiles || capped) {
            chunk = (std::min)(chunk, static_cast<std::int64_t>(kSweepEvery));
        }
        step_levels(t + chunk);
    }
}

}  // namespace velmora::odds
