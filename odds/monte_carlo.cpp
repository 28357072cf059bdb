/*
 * Plays many independent runs through play_run and reduces them to counts, means, an interval and
 * spin percentiles. The runs are cut into numbered chunks; workers claim chunk numbers from a
 * shared atomic counter, and each chunk seeds its own Wheel from the seed and its number. Integer
 * counts gather per worker and floating sums per chunk, so playing needs no lock. Once
 * run_parallel returns, the calling thread merges both, and the answer does not depend on the
 * number of threads.
 */
#include "monte_carlo.hpp"

#include "live_chain.hpp"
#include "parallel.hpp"
#include "run_loop.hpp"
#include "rules/kinds.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <vector>

namespace velmora::odds {

namespace {

constexpr std::int64_t kChunk = 1024;  // runs per unit of work, each with its own generator

// Advances the caller's state x and returns a mixed copy of it, so repeated calls on one x give
// successive words.
std::uint64_t splitmix(std::uint64_t &x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// xoshiro256**, seeded through splitmix64.
class Wheel {
public:
    Wheel(std::uint64_t seed, std::uint64_t stream) {
        // The multiplier is odd, so under one seed different streams always start from different
        // x. The four words then come from four different states through a one-to-one mix, so at
        // most one can be zero and the generator never gets the all-zero state it could not leave.
        std::uint64_t x = seed ^ (stream * 0xd1b54a32d192ed03ULL);
        for (auto &word : s_) {
            word = splitmix(x);
        }
    }
    // A pocket from 0 to 36, every one equally likely (rejection keeps it unbiased).
    long long spin() {
        static_assert(rules::kPockets <= 64, "six bits cover the wheel");
        for (;;) {
            // Draws of kPockets or more are thrown away and drawn again; taking them modulo
            // kPockets would favour the low pockets. With 37 pockets, 27 of the 64 values are
            // rejected, about 1.7 draws a spin.
            std::uint64_t r = next() >> 58;  // 0 .. 63
            if (r < static_cast<std::uint64_t>(rules::kPockets)) {
                return static_cast<long long>(r);
            }
        }
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        // Taken before s_[1] changes below; the order of these updates is part of the generator,
        // and moving one changes every seeded result.
        std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    std::uint64_t s_[4];
};

struct Tally {
    std::array<std::int64_t, static_cast<int>(Outcome::Count)> outcomes{};
    std::array<std::int64_t, static_cast<int>(Reason::Count)> reasons{};
    std::map<std::int64_t, std::int64_t> spins;
    double spins_sum = 0;
};

}  // namespace

Sampled monte_carlo(const RunSetup &setup, std::int64_t runs, std::uint64_t seed, unsigned threads) {
    // Rounded up: 2500 runs make 3 chunks, the last one holding 452.
    const std::int64_t chunks = (runs + kChunk - 1) / kChunk;
    unsigned workers = threads == 0 ? default_threads() : threads;
    // No more workers than chunks, and at least one even when there are no runs.
    workers = static_cast<unsigned>(std::max<std::int64_t>(1, std::min<std::int64_t>(workers, chunks)));
    std::vector<Tally> tallies(workers);
    // Floating addition depends on its order, so each chunk has a slot of its own, written once by
    // whichever worker claimed it.
    std::vector<double> chunk_balance(static_cast<std::size_t>(chunks), 0.0);  // summed in chunk order
    // Each chunk's changes from the start and their squares, compensated, merged in chunk order.
    std::vector<Sum> chunk_change(static_cast<std::size_t>(chunks)), chunk_square(static_cast<std::size_t>(chunks));
    std::atomic<std::int64_t> next_chunk{0};
    const RunPoint start = start_point(setup);

    run_parallel(workers, [&](unsigned w) {
        Tally &tally = tallies[w];
        for (std::int64_t c = next_chunk++; c < chunks; c = next_chunk++) {
            Wheel wheel(seed, static_cast<std::uint64_t>(c));
            double balance_sum = 0;
            Sum change, square;
            std::int64_t last = (std::min)(runs, (c + 1) * kChunk);
            for (std::int64_t run = c * kChunk; run < last; ++run) {
                RunPoint p = start;
                // The wheel never runs out of results, so play_run returns only when a rule stops
                // the run.
                auto spin = [&wheel](std::int64_t, long long &n) {
                    n = wheel.spin();
                    return true;
                };
                const RunEnd end = play_run(setup, p, spin, [](const RunPoint &, std::int64_t) {});
                const Reason reason = end.reason;
                const std::int64_t spins = end.spins;
                ++tally.reasons[static_cast<std::size_t>(reason)];
                ++tally.outcomes[static_cast<std::size_t>(outcome_of(setup, p.balance))];
                ++tally.spins[spins];
                tally.spins_sum += static_cast<double>(spins);
                balance_sum += p.balance;
                const double moved = p.balance - start.balance;
                change.add(moved);
                square.add(moved * moved);
            }
            chunk_balance[static_cast<std::size_t>(c)] = balance_sum;
            chunk_change[static_cast<std::size_t>(c)] = change;
            chunk_square[static_cast<std::size_t>(c)] = square;
        }
    });

    Sampled out;
    out.runs = runs;
    std::map<std::int64_t, std::int64_t> spins;
    double spins_sum = 0;
    for (const Tally &t : tallies) {
        for (std::size_t k = 0; k < t.outcomes.size(); ++k) out.outcomes[k] += t.outcomes[k];
        for (std::size_t k = 0; k < t.reasons.size(); ++k) out.reasons[k] += t.reasons[k];
        for (const auto &[s, count] : t.spins) spins[s] += count;
    }
    // Integer counts: the same whatever thread ran which chunk.
    std::int64_t seen = 0;
    bool median_found = false, p95_found = false;
    for (const auto &[s, count] : spins) {
        seen += count;
        spins_sum += static_cast<double>(s) * static_cast<double>(count);
        // The map is walked in ascending spins, so this is the smallest count that at least half
        // the runs did not exceed: with 5 runs the third shortest, with 4 the second.
        if (!median_found && 2 * seen >= runs) {
            out.median_spins = s;
            median_found = true;
        }
        if (!p95_found && 100 * seen >= 95 * runs) {
            out.p95_spins = s;
            p95_found = true;
        }
    }
    double balance_sum = 0;
    for (double b : chunk_balance) balance_sum += b;
    out.mean_final_balance = runs > 0 ? balance_sum / static_cast<double>(runs) : 0.0;
    Sum change, square;
    for (std::size_t c = 0; c < chunk_change.size(); ++c) {
        // Both parts of a chunk's sum are added, so the correction it carried is not lost in the
        // merge.
        change.add(chunk_change[c].s);
        change.add(chunk_change[c].c);
        square.add(chunk_square[c].s);
        square.add(chunk_square[c].c);
    }
    if (runs > 0) {
        const double n = static_cast<double>(runs);
        out.mean_change = change.value() / n;
        // Sample variance from the sum of squares. Rounding can push the difference slightly below
        // zero when the runs barely differ, which sqrt would turn into NaN. A single run has no
        // spread, so its interval shrinks to the mean.
        const double spread =
            runs > 1 ? (std::max)(0.0, (square.value() - n * out.mean_change * out.mean_change) / (n - 1)) : 0.0;
        const double half = rules::kZ95 * std::sqrt(spread / n);
        out.change_low = out.mean_change - half;
        out.change_high = out.mean_change + half;
    }
    out.mean_spins = runs > 0 ? spins_sum / static_cast<double>(runs) : 0.0;
    return out;
}

}  // namespace velmora::odds
