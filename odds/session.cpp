#include "session.hpp"

#include "parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace velmora::odds {

namespace {

constexpr double kUnit = 1.1102230246251565e-16;  // the doubles' unit roundoff, 2^-53
// Amounts at or beyond this are not followed by the shifted solve: a stake is
// at most the balance, so every sum stays below 2^52, where doubles are exact ints.
constexpr double kShiftLimit = 562949953421312.0;  // 2^49
// runs=None composes run after run until the mass still in play is at most
// the run's tolerance (it joins the bound), or this many runs.
constexpr std::int64_t kRunCap = 100000;
// The widest span of whole balances the shifted composition holds.
constexpr std::int64_t kSpanCap = std::int64_t{1} << 26;
// Where each start is solved, a start holding less mass than this is dropped
// (its mass joins the bound): the far tails would each cost a solve.
constexpr double kDropMass = 1e-18;
// The final sums (the sides, the endings, each quantile's cumulative sum) are
// compensated: a few roundings of a total at most 1 cover each.
constexpr double kFinalRoundings = 8;

struct Neumaier {
    double s = 0, c = 0;
    void add(double x) {
        double t = s + x;
        c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

bool whole(double x) { return std::floor(x) == x && std::fabs(x) < kShiftLimit; }

std::string amount_text(double x, bool is_int) {
    char text[64];
    std::snprintf(text, sizeof text, is_int ? "%.0f" : "%.15g", x);
    return text;
}

// One run's answer from one start.
struct Kernel {
    std::vector<std::pair<double, double>> outcomes;  // final balance, probability
    bool result_int = true;
    double bound = 0;
    double expected_spins = 0;
    std::int64_t states = 0;
    double total = 0;  // its probabilities' sum
};

RunSetup rules_at(const RunSetup &first, double start, bool is_int) {
    RunSetup r = first;
    r.initial_balance = start;
    r.balance_is_int = is_int;
    return r;
}

// Solves one run; false with `why` past a cap.
bool solve(const RunSetup &r, const SessionRules &s, unsigned threads, Kernel &k, std::string &why,
           Distribution *kept = nullptr) {
    Distribution d = exact_live(r, s.state_cap, s.tolerance, threads);
    if (d.capped || d.work_capped) {
        why = "a run from " + amount_text(r.initial_balance, r.balance_is_int) + " has more than " +
              std::to_string(s.state_cap) + " reachable states (the state cap): no exact session";
        return false;
    }
    if (kept != nullptr) {
        *kept = d;
    }
    k.outcomes = std::move(d.final_balances);
    k.result_int = d.final_balances_int;
    k.bound = d.error_bound;
    k.expected_spins = d.expected_spins;
    k.states = d.states + d.stop_states;
    Neumaier t;
    for (const auto &o : k.outcomes) {
        t.add(o.second);
    }
    k.total = t.value();
    return true;
}

// -1 when a session at balance b plays another run, else how it ends there.
int ends_at(const RunSetup &first, const SessionRules &s, double b) {
    if (s.has_goal && b >= s.goal) {
        return static_cast<int>(SessionEnd::SessionGoal);
    }
    if (s.has_stop_loss && b <= s.stop_loss) {
        return static_cast<int>(SessionEnd::StopLoss);
    }
    if (b < first.max_loss) {
        return static_cast<int>(SessionEnd::BelowAllowance);
    }
    return -1;
}

std::array<SessionQuantile, kSessionShares.size()> quantiles_of(const std::vector<SessionBalance> &sorted,
                                                                double slack) {
    std::array<SessionQuantile, kSessionShares.size()> q{};
    if (sorted.empty()) {
        return q;
    }
    std::vector<double> cumulative(sorted.size());
    Neumaier c;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        c.add(sorted[i].probability);
        cumulative[i] = c.value();
    }
    auto first_reaching = [&](double share) {
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (cumulative[i] >= share) {
                return sorted[i].balance;
            }
        }
        return sorted.back().balance;
    };
    for (std::size_t k = 0; k < kSessionShares.size(); ++k) {
        q[k].low = first_reaching(kSessionShares[k] - slack);
        q[k].high = first_reaching(kSessionShares[k] + slack);
    }
    return q;
}

// Where the session's balances are held between runs: in play and ended.
class Composer {
public:
    virtual ~Composer() = default;
    // Plays one run from every balance in play; false (with why) if refused.
    virtual bool step(std::string &why) = 0;
    // The balances in play, sorted, and their total.
    virtual double live_total() const = 0;
    // Ends every balance in play as "runs played".
    virtual void end_all_live() = 0;
    // The balance after the runs so far, in play and ended together.
    virtual std::vector<SessionBalance> snapshot() const = 0;
    // The ended ones only.
    virtual std::vector<SessionBalance> ended_balances() const = 0;

    std::array<Neumaier, static_cast<int>(SessionEnd::Count)> ended{};
    double bound = 0;           // on the probabilities so far
    Neumaier expected_runs, expected_spins;
    std::int64_t solves = 0, states = 0;
};

// Whole amounts: one solve, shifted; the balances on a dense span of whole numbers.
class ShiftedComposer : public Composer {
public:
    ShiftedComposer(const RunSetup &first, const SessionRules &s, Kernel kernel, std::int64_t lo, std::int64_t hi)
        : k_(std::move(kernel)), lo_(lo), live_(static_cast<std::size_t>(hi - lo + 1), 0.0),
          ended_(live_.size(), 0.0), kind_(live_.size(), -1), next_(live_.size(), 0.0) {
        const double start = first.initial_balance;
        for (const auto &o : k_.outcomes) {
            delta_.push_back(static_cast<std::int64_t>(o.first - start));
            q_.push_back(o.second);
        }
        for (std::size_t i = 0; i < kind_.size(); ++i) {
            kind_[i] = static_cast<signed char>(ends_at(first, s, static_cast<double>(lo_ + static_cast<std::int64_t>(i))));
        }
        solves = 1;
        states = k_.states;
        start_int_ = first.balance_is_int;
        arrive(index(start), 1.0);
        played_ = false;
    }

    bool step(std::string &) override {
        double live = live_total();
        expected_runs.add(live);
        expected_spins.add(live * k_.expected_spins);
        std::fill(next_.begin(), next_.end(), 0.0);
        Neumaier moved;
        for (std::size_t i = 0; i < live_.size(); ++i) {
            const double m = live_[i];
            if (m == 0) {
                continue;
            }
            moved.add(m);
            for (std::size_t j = 0; j < q_.size(); ++j) {
                next_[static_cast<std::size_t>(static_cast<std::int64_t>(i) + delta_[j])] += m * q_[j];
            }
        }
        std::fill(live_.begin(), live_.end(), 0.0);
        played_ = true;
        for (std::size_t i = 0; i < next_.size(); ++i) {
            if (next_[i] != 0) {
                arrive(i, next_[i]);
            }
        }
        // The run's own bound, once for every run it enters; the error so far
        // carried on by a kernel whose total is within its bound of 1; each
        // bin a plain sum of at most as many products as the kernel has
        // balances, then one more addition where it ends.
        if (moved.value() == 0) {
            return true;  // every session has ended: nothing enters this run
        }
        bound = bound * (1 + k_.bound) + k_.bound +
                static_cast<double>(q_.size() + 3) * kUnit * (moved.value() * k_.total);
        return true;
    }

    double live_total() const override {
        Neumaier t;
        for (double m : live_) {
            t.add(m);
        }
        return t.value();
    }

    void end_all_live() override {
        for (std::size_t i = 0; i < live_.size(); ++i) {
            if (live_[i] != 0) {
                ended[static_cast<int>(SessionEnd::RunsPlayed)].add(live_[i]);
                ended_[i] += live_[i];
                live_[i] = 0;
            }
        }
    }

    std::vector<SessionBalance> snapshot() const override { return collect(true); }
    std::vector<SessionBalance> ended_balances() const override { return collect(false); }

private:
    std::size_t index(double b) const { return static_cast<std::size_t>(static_cast<std::int64_t>(b) - lo_); }

    void arrive(std::size_t i, double m) {
        const int kind = kind_[i];
        if (kind < 0) {
            live_[i] += m;
        } else {
            ended[static_cast<std::size_t>(kind)].add(m);
            ended_[i] += m;
        }
    }

    std::vector<SessionBalance> collect(bool with_live) const {
        // Before any run only the start holds mass, of the start's type; after
        // one, every balance has the runs' type (see shift_is_exact).
        const bool is_int = played_ ? k_.result_int : start_int_;
        std::vector<SessionBalance> out;
        for (std::size_t i = 0; i < live_.size(); ++i) {
            const double m = ended_[i] + (with_live ? live_[i] : 0.0);
            if (m > 0) {
                out.push_back({static_cast<double>(lo_ + static_cast<std::int64_t>(i)), m, is_int});
            }
        }
        return out;
    }

    Kernel k_;
    std::int64_t lo_;
    std::vector<double> live_, ended_;
    std::vector<signed char> kind_;
    std::vector<double> next_;
    std::vector<std::int64_t> delta_;
    std::vector<double> q_;
    bool start_int_ = true, played_ = false;
};

// Every distinct start solved once and kept.
class CachedComposer : public Composer {
public:
    CachedComposer(const RunSetup &first, const SessionRules &s, unsigned threads, Kernel *at_start)
        : first_(first), s_(s), threads_(threads) {
        if (at_start != nullptr) {
            states = at_start->states;
            solves = 1;
            cache_.emplace(Key{first.initial_balance, first.balance_is_int}, std::move(*at_start));
        }
        arrive(first.initial_balance, 1.0, first.balance_is_int);
    }

    bool step(std::string &why) override {
        // Starts holding next to nothing are dropped, counted in the bound.
        Neumaier dropped;
        for (auto it = live_.begin(); it != live_.end();) {
            if (it->second.mass < kDropMass) {
                dropped.add(it->second.mass);
                it = live_.erase(it);
            } else {
                ++it;
            }
        }
        if (!solve_missing(why)) {
            return false;
        }
        double live = live_total();
        expected_runs.add(live);
        std::map<Key, Cell> next;
        double worst_bound = 0, worst_total = 0;
        std::size_t most_terms = 0;
        Neumaier moved;
        for (const auto &[key, cell] : live_) {
            const Kernel &k = cache_.at(key);
            expected_spins.add(cell.mass * k.expected_spins);
            worst_bound = (std::max)(worst_bound, k.bound);
            worst_total = (std::max)(worst_total, k.total);
            moved.add(cell.mass);
            for (const auto &[b, q] : k.outcomes) {
                Cell &c = next[Key{b, k.result_int}];
                c.mass += cell.mass * q;
                most_terms = (std::max)(most_terms, static_cast<std::size_t>(++c.terms));
            }
        }
        live_.clear();
        for (const auto &[key, cell] : next) {
            arrive(key.balance, cell.mass, key.is_int);
        }
        if (moved.value() == 0) {
            bound += dropped.value();
            return true;  // every session has ended: nothing enters this run
        }
        bound = bound * (1 + worst_bound) + worst_bound + dropped.value() +
                static_cast<double>(most_terms + 3) * kUnit * (moved.value() * (std::max)(1.0, worst_total));
        return true;
    }

    double live_total() const override {
        Neumaier t;
        for (const auto &kv : live_) {
            t.add(kv.second.mass);
        }
        return t.value();
    }

    void end_all_live() override {
        for (const auto &[key, cell] : live_) {
            ended[static_cast<int>(SessionEnd::RunsPlayed)].add(cell.mass);
            ended_[key].mass += cell.mass;
        }
        live_.clear();
    }

    std::vector<SessionBalance> snapshot() const override {
        std::map<Key, Cell> all = ended_;
        for (const auto &[key, cell] : live_) {
            all[key].mass += cell.mass;
        }
        return sorted(all);
    }
    std::vector<SessionBalance> ended_balances() const override { return sorted(ended_); }

    // A start whose every run ends where it began never ends a session that plays on.
    bool stuck(std::string &why) const {
        for (const auto &[key, cell] : live_) {
            auto it = cache_.find(key);
            if (it != cache_.end() && it->second.outcomes.size() == 1 && it->second.outcomes[0].first == key.balance) {
                why = "the session cannot end: a run from " + amount_text(key.balance, key.is_int) +
                      " always ends where it began";
                return true;
            }
        }
        return false;
    }

private:
    struct Key {
        double balance;
        bool is_int;
        bool operator<(const Key &o) const {
            return balance < o.balance || (balance == o.balance && is_int < o.is_int);
        }
    };
    struct Cell {
        double mass = 0;
        std::int64_t terms = 0;
    };

    void arrive(double b, double m, bool is_int) {
        const int kind = ends_at(first_, s_, b);
        if (kind < 0) {
            live_[Key{b, is_int}].mass += m;
        } else {
            ended[static_cast<std::size_t>(kind)].add(m);
            ended_[Key{b, is_int}].mass += m;
        }
    }

    bool solve_missing(std::string &why) {
        std::vector<Key> missing;
        for (const auto &kv : live_) {
            if (cache_.find(kv.first) == cache_.end()) {
                missing.push_back(kv.first);
            }
        }
        if (missing.empty()) {
            return true;
        }
        if (static_cast<std::int64_t>(cache_.size() + missing.size()) > s_.start_cap) {
            why = "more than " + std::to_string(s_.start_cap) +
                  " distinct starting balances to solve (amounts that are not whole numbers are solved from "
                  "each start): no exact session";
            return false;
        }
        std::vector<Kernel> found(missing.size());
        std::vector<std::string> whys(missing.size());
        std::vector<char> ok(missing.size(), 1);
        const unsigned workers =
            static_cast<unsigned>((std::min<std::size_t>)(missing.size(), threads_ == 0 ? 1 : threads_));
        // One start on all threads; several, one thread each (the same bits either way).
        const unsigned inner = workers == 1 ? threads_ : 1;
        std::atomic<std::size_t> next{0};
        run_parallel(workers, [&](unsigned) {
            for (std::size_t i; (i = next.fetch_add(1)) < missing.size();) {
                ok[i] = solve(rules_at(first_, missing[i].balance, missing[i].is_int), s_, inner, found[i], whys[i])
                            ? 1
                            : 0;
            }
        });
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (!ok[i]) {
                why = whys[i];
                return false;
            }
            states = (std::max)(states, found[i].states);
            cache_.emplace(missing[i], std::move(found[i]));
        }
        solves += static_cast<std::int64_t>(missing.size());
        return true;
    }

    static std::vector<SessionBalance> sorted(const std::map<Key, Cell> &cells) {
        std::vector<SessionBalance> out;
        for (const auto &[key, cell] : cells) {
            if (cell.mass <= 0) {
                continue;
            }
            // An int and a float of the same value are one balance, as the interpreter compares them.
            if (!out.empty() && out.back().balance == key.balance) {
                out.back().probability += cell.mass;
                out.back().is_int = false;
            } else {
                out.push_back({key.balance, cell.mass, key.is_int});
            }
        }
        return out;
    }

    const RunSetup &first_;
    const SessionRules &s_;
    unsigned threads_;
    std::map<Key, Kernel> cache_;
    std::map<Key, Cell> live_, ended_;
};

void fill_step(SessionStep &step, const std::vector<SessionBalance> &all, double start, double slack) {
    Neumaier ahead;
    for (const SessionBalance &b : all) {
        if (b.balance > start) {
            ahead.add(b.probability);
        }
    }
    step.p_ahead = ahead.value();
    step.quantiles = quantiles_of(all, slack);
    step.quantiles_int = all.empty() || all.front().is_int;
}

}  // namespace

const char *session_end_name(SessionEnd e) {
    switch (e) {
    case SessionEnd::RunsPlayed: return "runs played";
    case SessionEnd::BelowAllowance: return "below the allowance";
    case SessionEnd::StopLoss: return "session stop-loss";
    case SessionEnd::SessionGoal: return "session goal";
    default: return "?";
    }
}

const char *session_share_label(std::size_t k) {
    static const char *const labels[] = {"5%", "25%", "median", "75%", "95%"};
    return k < kSessionShares.size() ? labels[k] : "?";
}

bool shift_is_exact(const RunSetup &r) {
    return r.min_chip > 0 && whole(r.min_chip) && whole(r.original_base) && whole(r.goal) && whole(r.max_loss) &&
           whole(r.initial_balance);
}

namespace {

SessionAnswer refused_session(std::string why) {
    SessionAnswer r;
    r.refused = true;
    r.why = std::move(why);
    return r;
}

// One solve shifted to every start: the span of whole balances it must cover
// (every balance in play is at least the loss allowance, a whole number here,
// and below the session goal; the start may be outside both). Empty with
// `why` set where the span is too wide or the session cannot end.
std::unique_ptr<Composer> shifted_composer(const RunSetup &first, const SessionRules &s, Kernel &k,
                                           std::string &why) {
    const double start = first.initial_balance;
    std::int64_t dmin = 0, dmax = 0;
    for (const auto &o : k.outcomes) {
        const auto d = static_cast<std::int64_t>(o.first - start);
        dmin = (std::min)(dmin, d);
        dmax = (std::max)(dmax, d);
    }
    const auto b0 = static_cast<std::int64_t>(start);
    const auto floor_in_play = static_cast<std::int64_t>(std::ceil(first.max_loss));
    std::int64_t lo = (std::min)(b0, floor_in_play + dmin);
    std::int64_t hi;
    if (s.has_goal) {
        hi = (std::max)(b0, static_cast<std::int64_t>(std::ceil(s.goal)) - 1 + dmax);
    } else if (s.runs > 0 && dmax > 0 && s.runs > (kSpanCap / dmax)) {
        hi = b0 + kSpanCap;  // past the span's cap: refused below
    } else {
        hi = b0 + s.runs * dmax;
    }
    if (hi - lo + 1 > kSpanCap || static_cast<double>(hi) >= kShiftLimit) {
        why = "the session's balances could span more than " + std::to_string(kSpanCap) +
              " amounts: too many to follow";
        return nullptr;
    }
    if (s.runs < 0 && k.outcomes.size() == 1 && k.outcomes[0].first == start) {
        why = "the session cannot end: a run from " + amount_text(start, first.balance_is_int) +
              " always ends where it began";
        return nullptr;
    }
    return std::make_unique<ShiftedComposer>(first, s, std::move(k), lo, hi);
}

// Composes the runs one after another into a.by_run; false with `why` where a
// run cannot be solved or a session without a run limit cannot end.
bool compose_runs(Composer &composer, bool shifted, const SessionRules &s, double start, SessionAnswer &a,
                  std::string &why) {
    const double left_target = (std::max)(s.tolerance, 1e-18);
    const std::int64_t last = s.runs < 0 ? kRunCap : s.runs;
    std::int64_t played = 0;
    for (; played < last; ++played) {
        if (s.runs < 0 && (composer.live_total() == 0 || composer.live_total() <= left_target)) {
            break;
        }
        if (s.runs < 0 && !shifted && played > 0 && static_cast<CachedComposer &>(composer).stuck(why)) {
            return false;
        }
        if (!composer.step(why)) {
            return false;
        }
        SessionStep step;
        step.run = played + 1;
        step.p_playing = composer.live_total();
        fill_step(step, composer.snapshot(), start, composer.bound + kFinalRoundings * kUnit);
        a.by_run.push_back(step);
    }
    a.runs_composed = played;
    if (s.runs < 0) {
        a.left_in_play = composer.live_total();
        composer.bound += a.left_in_play;  // mass that would have reached some ending
    } else {
        composer.end_all_live();
    }
    return true;
}

// The session's figures from how the runs ended.
void session_figures(Composer &composer, double start, SessionAnswer &a) {
    a.error_bound = composer.bound + kFinalRoundings * kUnit;
    a.starts_solved = composer.solves;
    a.run_states = composer.states;
    for (std::size_t e = 0; e < a.ended.size(); ++e) {
        a.ended[e] = composer.ended[e].value();
    }
    a.expected_runs = composer.expected_runs.value();
    a.expected_spins = composer.expected_spins.value();

    a.final_balances = composer.ended_balances();
    Neumaier above, at, below, total, sum, change;
    for (const SessionBalance &b : a.final_balances) {
        (b.balance > start ? above : b.balance == start ? at : below).add(b.probability);
        total.add(b.probability);
        sum.add(b.probability * b.balance);
        change.add(b.probability * (b.balance - start));
    }
    a.p_above = above.value();
    a.p_at = at.value();
    a.p_below = below.value();
    if (total.value() > 0) {
        a.expected_final_balance = sum.value() / total.value();
        a.expected_change = change.value() / total.value();
    }
    a.quantiles = quantiles_of(a.final_balances, a.error_bound);
    a.quantiles_int = a.final_balances.empty() || a.final_balances.front().is_int;
}

}  // namespace

SessionAnswer session(const RunSetup &first, const SessionRules &s) {
    if (s.runs < 0 && !s.has_goal) {
        return refused_session("runs=None needs a session goal: without one nothing bounds how far the balance may go");
    }
    if (s.runs == 0 || s.runs < -1) {
        return refused_session("runs must be at least 1, or None");
    }
    SessionAnswer a;
    const unsigned threads = s.threads == 0 ? default_threads() : s.threads;
    const double start = first.initial_balance;
    std::string why;
    // The first run is solved here, on all threads: its answer is the
    // session's first_run, and the start of every later solve.
    Kernel k;
    const bool plays = ends_at(first, s, start) < 0;
    if (plays) {
        if (!solve(first, s, threads, k, why, &a.first_run)) {
            return refused_session(why);
        }
        a.has_first_run = true;
    }
    std::unique_ptr<Composer> composer;
    a.shifted = s.reuse && shift_is_exact(first) && plays;
    if (a.shifted) {
        composer = shifted_composer(first, s, k, why);
        if (!composer) {
            return refused_session(why);
        }
    } else {
        composer = std::make_unique<CachedComposer>(first, s, threads, plays ? &k : nullptr);
    }
    if (!compose_runs(*composer, a.shifted, s, start, a, why)) {
        return refused_session(why);
    }
    session_figures(*composer, start, a);
    return a;
}

}  // namespace velmora::odds
