#include "backward_pass.hpp"

#include "live_stepper.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

namespace velmora::odds {

namespace {

constexpr std::int32_t kUnreached = (std::numeric_limits<std::int32_t>::max)();

// Each step back is two products and a sum of chances of at most 1, with
// weights within a rounding of 18/37 and 19/37: at most four roundings of 1,
// and the weights (summing to at most 1 + u) carry the earlier errors on
// without growing them beyond that.
constexpr double kStepRoundings = 4;

// A state is stepped from the spin of its fewest bets on. Where the states'
// numbering keeps those counts ascending in long runs (the states are found
// breadth first and laid out by level, so mostly it does), each run's states
// stepped at a spin are a prefix of it and the loop reads memory in order;
// where it does not, the states are taken sorted by their fewest bets.
constexpr std::size_t kMostRunsPerState = 64;  // more runs than n / this: sorted instead

// Threads meet twice a spin: each needs some sixteen thousand states of its own.
constexpr std::size_t kStatesPerThread = 16384;
constexpr unsigned kMostThreads = 4;  // bound by memory, as the forward loop is

// Runs work(0 .. count - 1), work(0) on the caller's thread, with count at
// most `wanted`: where the system cannot start another thread (no address
// space left for its stack), fewer, rather than the end of the process. The
// count is settled, and prepare(count) has run, before any work starts.
void run_threads(unsigned wanted, const std::function<void(unsigned)> &prepare,
                 const std::function<void(unsigned)> &work) {
    std::mutex guard;
    std::condition_variable settled;
    unsigned count = 0;  // 0 until settled
    std::exception_ptr first;
    auto guarded = [&](unsigned w) {
        try {
            work(w);
        } catch (...) {
            std::lock_guard<std::mutex> lock(guard);
            if (!first) {
                first = std::current_exception();
            }
        }
    };
    auto body = [&](unsigned w) {
        {
            std::unique_lock<std::mutex> lock(guard);
            settled.wait(lock, [&] { return count > 0; });
        }
        if (w < count) {
            guarded(w);
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(wanted);
        for (unsigned w = 1; w < wanted; ++w) {
            pool.emplace_back(body, w);
        }
    } catch (...) {
        // As many as started.
    }
    const auto started = static_cast<unsigned>(pool.size()) + 1;
    try {
        prepare(started);
    } catch (...) {
        first = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(guard);
        // After a failed prepare none works: each started thread sees w >= 1 and leaves.
        count = first ? 1 : started;
    }
    settled.notify_all();
    if (!first) {
        guarded(0);
    }
    for (std::thread &t : pool) {
        t.join();
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace

std::vector<std::int32_t> fewest_bets(const Chain &c) {
    std::vector<std::int32_t> e(c.n, kUnreached);
    if (c.start < 0) {
        return e;
    }
    std::vector<std::int32_t> queue;
    queue.reserve(c.n);
    e[static_cast<std::size_t>(c.start)] = 0;
    queue.push_back(c.start);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const auto j = static_cast<std::size_t>(queue[head]);
        if (c.maximum_stop[j] >= 0) {
            continue;
        }
        for (std::int32_t to : {c.win_to[j], c.loss_to[j]}) {
            if (is_state(to) && e[static_cast<std::size_t>(to)] == kUnreached) {
                e[static_cast<std::size_t>(to)] = e[j] + 1;
                queue.push_back(to);
            }
        }
    }
    return e;
}

double backward_work(const std::vector<std::int32_t> &fewest, std::int64_t from, std::int64_t table_spins) {
    // A state first stepped at spin e is stepped at every spin from
    // max(e, from) to the last before the closing.
    double work = 0;
    for (std::int32_t e : fewest) {
        const std::int64_t first = (std::max)(static_cast<std::int64_t>(e), from);
        if (e != kUnreached && first < table_spins) {
            work += static_cast<double>(table_spins - first);
        }
    }
    return work;
}

Backward won_backward(const Chain &c, const std::vector<double> &won, const std::vector<std::int32_t> &fewest,
                      std::int64_t table_spins, const std::vector<BackwardAsk> &asked, unsigned threads,
                      const std::atomic<bool> *cancel) {
    Backward out;
    out.p.assign(asked.size(), 0.0);
    out.bound.assign(asked.size(), 0.0);
    const std::size_t n = c.n, nt = c.terminals.size();
    // The chances of the states, then of the terminals (fixed): a successor is a slot.
    std::vector<double> v[2];
    v[0].resize(n + nt);
    for (std::size_t j = 0; j < n; ++j) {
        v[0][j] = won[static_cast<std::size_t>(c.closed_terminal[j])];
    }
    std::copy(won.begin(), won.end(), v[0].begin() + static_cast<std::ptrdiff_t>(n));
    v[1] = v[0];
    auto slot = [&](std::int32_t to) {
        return static_cast<std::uint32_t>(is_state(to) ? static_cast<std::size_t>(to) : n + terminal_of(to));
    };
    // A stake above the maximum stops at once: both slots are that stop,
    // whose chance the weights then sum.
    std::vector<std::uint32_t> win_slot(n), loss_slot(n);
    for (std::size_t j = 0; j < n; ++j) {
        if (c.maximum_stop[j] >= 0) {
            win_slot[j] = loss_slot[j] = static_cast<std::uint32_t>(n + static_cast<std::size_t>(c.maximum_stop[j]));
        } else {
            win_slot[j] = slot(c.win_to[j]);
            loss_slot[j] = slot(c.loss_to[j]);
        }
    }

    std::int64_t lowest = table_spins;
    for (const BackwardAsk &a : asked) {
        lowest = (std::min)(lowest, a.spins);
    }
    lowest = (std::max)(lowest, std::int64_t{0});

    // The order the states are stepped in, cut into runs of ascending fewest bets.
    std::vector<std::uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    auto count_runs = [&] {
        std::size_t runs = n > 0 ? 1 : 0;
        for (std::size_t k = 1; k < n; ++k) {
            runs += fewest[idx[k]] < fewest[idx[k - 1]] ? 1 : 0;
        }
        return runs;
    };
    if (count_runs() > n / kMostRunsPerState + 1024) {
        std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) { return fewest[a] < fewest[b]; });
    }
    struct Run {
        std::size_t begin, end;  // positions in idx; end moves down as the spins do
    };
    std::vector<Run> runs;
    for (std::size_t k = 0; k < n; ++k) {
        if (k == 0 || fewest[idx[k]] < fewest[idx[k - 1]]) {
            runs.push_back({k, k});
        }
        runs.back().end = k + 1;
    }

    const unsigned wanted = threads == 0 ? (std::min)(kMostThreads, default_threads()) : threads;
    const auto most =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(wanted, n / kStatesPerThread + 1)));
    unsigned workers = 1;
    // Each thread's share of the spin: ranges of positions in idx.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> share;
    std::size_t next_ask = asked.size();
    std::int64_t s = table_spins;  // the chances in v[s & 1] have s results read
    bool go_on = true;

    // Thread 0, between spins: the next spin's ranges, split evenly.
    auto plan = [&](std::int64_t spin) {
        std::size_t total = 0;
        for (Run &r : runs) {
            while (r.end > r.begin && static_cast<std::int64_t>(fewest[idx[r.end - 1]]) > spin) {
                --r.end;
            }
            total += r.end - r.begin;
        }
        out.state_spins += static_cast<std::int64_t>(total);
        for (auto &ranges : share) {
            ranges.clear();
        }
        std::size_t done = 0;
        unsigned w = 0;
        for (const Run &r : runs) {
            std::size_t at = r.begin;
            while (at < r.end) {
                const std::size_t quota = total * (w + 1) / workers;
                const std::size_t take = (std::min)(r.end - at, quota > done ? quota - done : 0);
                if (take == 0) {
                    ++w;
                    continue;
                }
                share[w].emplace_back(at, at + take);
                at += take;
                done += take;
            }
        }
    };
    auto read_asked = [&] {
        const std::vector<double> &now = v[static_cast<std::size_t>(s & 1)];
        while (next_ask > 0 && asked[next_ask - 1].spins >= s) {
            --next_ask;
            out.p[next_ask] = now[static_cast<std::size_t>(asked[next_ask].state)];
            out.bound[next_ask] =
                kStepRoundings * static_cast<double>(table_spins - asked[next_ask].spins + 1) * kUnitRoundoff<double>;
        }
    };
    std::unique_ptr<Barrier> meeting;
    auto prepare = [&](unsigned count) {
        workers = count;
        share.resize(count);
        meeting = std::make_unique<Barrier>(count);
        read_asked();
        if (s > lowest) {
            plan(s - 1);
        } else {
            go_on = false;
        }
    };
    auto work = [&](unsigned w) {
        Barrier &barrier = *meeting;
        while (go_on) {
            const std::vector<double> &from = v[static_cast<std::size_t>(s & 1)];
            std::vector<double> &to = v[static_cast<std::size_t>((s - 1) & 1)];
            const double *cur = from.data();
            double *next = to.data();
            const std::uint32_t *ws = win_slot.data(), *ls = loss_slot.data(), *order = idx.data();
            for (const auto &[first, end] : share[w]) {
                for (std::size_t k = first; k < end; ++k) {
                    const std::uint32_t j = order[k];
                    next[j] = kWin<double> * cur[ws[j]] + kLoss<double> * cur[ls[j]];
                }
            }
            barrier.wait();
            if (w == 0) {
                --s;
                read_asked();
                if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
                    out.cancelled = true;
                    go_on = false;
                } else if (s > lowest) {
                    plan(s - 1);
                } else {
                    go_on = false;
                }
            }
            barrier.wait();
        }
    };
    run_threads(most, prepare, work);
    return out;
}

}  // namespace velmora::odds
