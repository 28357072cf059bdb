// The odds engine's module: exact outcome distributions of the live strategy
// and of the offline progression, replays, and a Monte Carlo fallback.
//
// Only "unpack, call, pack" lives here; each computation is in its own file.
#include "exact_along.hpp"
#include "exact_live.hpp"
#include "exact_offline.hpp"
#include "exact_or_sampled.hpp"
#include "forward_from.hpp"
#include "live_chain.hpp"
#include "interp.hpp"
#include "monte_carlo.hpp"
#include "replay.hpp"
#include "run_settings.hpp"
#include "table_defaults.hpp"
#include "rules/kinds.hpp"
#include "setting_limits.hpp"
#include "session.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <climits>
#include <cstdio>
#include <deque>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::odds {
namespace {

// Takes any iterable of wheel results and copies it into plain integers, so that the engine can
// read the log without touching Python objects. The order is kept, and an empty iterable gives an
// empty log.
std::vector<long long> read_results(py::handle results) {
    std::vector<long long> out;
    for (py::handle r : py::iter(results)) {
        // The exact check also turns away bool and other subclasses of int, so True is not read as
        // the number 1.
        if (!PyLong_CheckExact(r.ptr())) {
            // PyErr_Format sets the interpreter's error, and error_already_set then carries it
            // through the C++ frames. The same pair of steps is used wherever a message needs
            // printf-style formatting.
            PyErr_Format(PyExc_TypeError, "a result must be an int, not %.200s", Py_TYPE(r.ptr())->tp_name);
            throw py::error_already_set();
        }
        // An int too wide for 64 bits is flagged here instead of raising, so a huge number counts
        // as a losing result and does not end the replay with an error.
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(r.ptr(), &overflow);
        // Anything off the wheel loses every even chance; its size is no matter.
        out.push_back(overflow != 0 ? -1 : n);
        // Tested after the push, so exactly 2^30 results pass and one more is refused. The test
        // sits inside the loop because an iterator may have no length, and an endless one has to
        // be stopped while it is read.
        if (out.size() > (std::size_t{1} << 30)) {
            PyErr_SetString(PyExc_ValueError, "too many results to replay");
            throw py::error_already_set();
        }
    }
    return out;
}

// Packs one replay. r.spins and r.balances run in parallel: entry i of one belongs to entry i of
// the other, and the two lists that go out keep that pairing.
py::dict replay_dict(const RunSettings &s, const ReplayResult &r) {
    const RunSetup &setup = s.setup;
    py::dict d;
    // Both arms are wrapped as py::object because a conditional needs one common type and py::str
    // and py::none have none. A replay that ran out of results before a stop has no outcome, so it
    // gives None.
    d["outcome"] = r.stopped ? py::object(py::str(outcome_name(r.outcome))) : py::object(py::none());
    d["stop_reason"] = py::str(stop_reason_name(r.stopped, r.reason));
    d["final_balance"] = amount_object(r.final_balance, r.final_is_int);
    py::list spins, balances;
    for (std::size_t i = 0; i < r.spins.size(); ++i) {
        spins.append(int_obj(r.spins[i]));
        // The number type depends on the spin count, not on the value. With a starting balance of
        // the int 100 and a chip of 0.5, the entry at spin 0 goes out as the int 100, while every
        // entry from spin 1 on is a float, even when it happens to be whole.
        balances.append(amount_object(r.balances[i], setup.balance_int_after(r.spins[i])));
    }
    d["spins"] = spins;
    d["balances"] = balances;
    d["spins_played"] = int_obj(r.spins_played);
    return d;
}

// The figures both methods give, under the same keys.
void put_figures(py::dict &out, const py::dict &outcomes, const py::dict &reasons, double expected_final_balance,
                 double expected_change, double expected_spins, std::int64_t median_spins, std::int64_t p95_spins) {
    // Both packers go through here so that a caller can read these figures without asking which
    // method made them. The expected change is handed in as a figure of its own: nothing here
    // subtracts the start from the expected balance.
    out["outcomes"] = outcomes;
    out["stop_reasons"] = reasons;
    out["expected_final_balance"] = float_obj(expected_final_balance);
    out["expected_change"] = float_obj(expected_change);
    out["expected_spins"] = float_obj(expected_spins);
    out["median_spins"] = int_obj(median_spins);
    out["p95_spins"] = int_obj(p95_spins);
}

// Packs an exact distribution for exact(), for a session's first run and for _exact_wide(), so a
// key added or renamed here changes in all three answers.
py::dict distribution_dict(const Distribution &d) {
    py::dict out;
    out["method"] = py::str("exact");
    py::dict outcomes, reasons;
    // Count is the enum's end marker, not an outcome, so the loop stops before it. Every name gets
    // a key, also those with probability 0, and a reader can index the dict without testing for
    // the key first.
    for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
        outcomes[outcome_name(static_cast<Outcome>(k))] = float_obj(d.outcomes[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
        reasons[reason_name(static_cast<Reason>(k))] = float_obj(d.reasons[static_cast<std::size_t>(k)]);
    }
    put_figures(out, outcomes, reasons, d.expected_final_balance, d.expected_change, d.expected_spins, d.median_spins,
                d.p95_spins);
    py::list final_balances;
    for (const auto &[balance, p] : d.final_balances) {
        // One flag gives the number type for the whole list, since all final balances of a
        // distribution share it. Each pair goes out as a two-item list, not as a tuple.
        final_balances.append(py::list(py::make_tuple(amount_object(balance, d.final_balances_int), float_obj(p))));
    }
    out["final_balances"] = final_balances;
    out["error_bound"] = float_obj(d.error_bound);
    // 'states' counts the states that bet and the states that only stop, while 'betting_states'
    // counts the first kind alone: 10 that bet and 3 that stop give 13 and 10.
    out["states"] = int_obj(d.states + d.stop_states);
    out["betting_states"] = int_obj(d.states);
    out["levels"] = int_obj(d.levels);
    out["state_spins"] = int_obj(d.state_spins);
    out["spins_propagated"] = int_obj(d.spins_propagated);
    out["phase_seconds"] = py::dict(py::arg("build") = d.build_seconds, py::arg("spin_by_spin") = d.stepping_seconds,
                                    py::arg("levels") = d.completion_seconds);
    // A negative number is the engine's mark for "did not happen" and becomes None. Spin 0 is a
    // real answer, so the test is for below 0 and not for 0.
    out["completed_from"] = d.completed_from < 0 ? py::object(py::none()) : int_obj(d.completed_from);
    out["stepped_by_levels_from"] =
        d.stepped_by_levels_from < 0 ? py::object(py::none()) : int_obj(d.stepped_by_levels_from);
    return out;
}

// Packs a sampled estimate under the keys distribution_dict uses where the two share a figure, and
// adds the intervals. It has no 'final_balances', so a caller should look at 'method' before
// reading that key.
py::dict sampled_dict(const Sampled &m) {
    py::dict out;
    out["method"] = py::str("monte carlo");
    py::dict outcomes, reasons, intervals;
    double widest = 0;
    // Turns a count into its share of the runs: 50000 of 200000 gives 0.25. The test for 0 runs
    // avoids 0/0, which would put a NaN in the answer.
    auto share = [&](std::int64_t k) {
        return float_obj(m.runs > 0 ? static_cast<double>(k) / static_cast<double>(m.runs) : 0.0);
    };
    // Stores one name's interval and keeps the largest half-width so far: an interval from 0.40 to
    // 0.46 raises `widest` to 0.03 if it was less. Outcomes and reasons write into the one
    // `intervals` dict, so their names must not overlap, or the later entry would replace the
    // earlier.
    auto interval = [&](const char *name, std::int64_t k) {
        auto [low, high] = wilson(k, m.runs);
        intervals[name] = py::make_tuple(low, high);
        widest = (std::max)(widest, (high - low) / 2);
    };
    for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
        const char *name = outcome_name(static_cast<Outcome>(k));
        outcomes[name] = share(m.outcomes[static_cast<std::size_t>(k)]);
        interval(name, m.outcomes[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
        const char *name = reason_name(static_cast<Reason>(k));
        reasons[name] = share(m.reasons[static_cast<std::size_t>(k)]);
        interval(name, m.reasons[static_cast<std::size_t>(k)]);
    }
    put_figures(out, outcomes, reasons, m.mean_final_balance, m.mean_change, m.mean_spins, m.median_spins, m.p95_spins);
    // Under the same key as the exact answer's bound but of another kind: a 95% half-width, which
    // a true value can lie outside, where the exact one is a limit on the error.
    out["error_bound"] = float_obj(widest);  // the widest half-width of the 95% intervals
    out["runs"] = int_obj(m.runs);
    out["intervals"] = intervals;
    out["expected_change_interval"] = py::make_tuple(float_obj(m.change_low), float_obj(m.change_high));
    return out;
}

// Runs the sampler with the interpreter's lock released, so other Python threads go on meanwhile.
// The settings arrive already read into plain C++ values, which is what lets the work run without
// the lock.
py::dict run_monte_carlo(const RunSetup &setup, long long runs, std::uint64_t seed, unsigned threads) {
    auto started = std::chrono::steady_clock::now();
    Sampled m;
    {
        // The inner braces end this guard, and with it the unlocked stretch, before any dict is
        // built. `m` is declared outside them so that it outlives the guard. If the sampler
        // throws, the guard takes the lock back before the exception reaches pybind11.
        py::gil_scoped_release unlocked;
        m = monte_carlo(setup, runs, seed, threads);
    }
    py::dict out = sampled_dict(m);
    // Read after the packing, so the figure includes the time sampled_dict took, unlike the one
    // exact() gives, which is taken before it.
    out["seconds"] = float_obj(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return out;
}

// The run's settings, the same keywords with the same defaults in every
// function, all made from one list (run_settings.hpp) and one set of
// defaults; each function's docstring opens with its signature in the form
// inspect.signature reads, so help() shows the keywords too.
#define VELMORA_PARAMETER(n) py::object n
// Used to pass the settings on to settings_from by name. Being made from the same list as the
// parameters, the arguments cannot fall out of order with them.
#define VELMORA_ARGUMENT(n) n
// #n turns the setting's name into text, so the Python keyword, the key looked up in the defaults
// and the C++ parameter are all the one name in the list.
#define VELMORA_KEYWORD(n) py::arg_v(#n, setting_defaults()[#n])
// pybind11 matches its keyword annotations to a function's parameters by position. The parameters
// and the annotations therefore have to come from the list in the same order, and each binding
// must place VELMORA_SETTINGS_ARGS among its other arguments just where
// VELMORA_SETTINGS_PARAMETERS stands in its lambda. The comma goes in as a macro name because a
// bare one would be read as separating macro arguments.
#define VELMORA_SETTINGS_PARAMETERS VELMORA_SETTING_LIST(VELMORA_PARAMETER, VELMORA_COMMA)
#define VELMORA_SETTINGS_ARGUMENTS VELMORA_SETTING_LIST(VELMORA_ARGUMENT, VELMORA_COMMA)
#define VELMORA_SETTINGS_ARGS VELMORA_SETTING_LIST(VELMORA_KEYWORD, VELMORA_COMMA)

// A docstring "name($module, <head><settings><tail>)\n--\n\n<text>", kept for
// the module's life (the functions hold on to its characters).
// ", name=<repr of value>", for a signature's text.
std::string keyword(const char *name, const py::object &value) {
    // The text starts with a comma, so it can only follow another parameter. repr gives the value
    // as Python would write it: tolerance 1e-15 comes out as ", tolerance=1e-15", which a
    // signature parser can read back.
    return std::string(", ") + name + "=" + py::repr(value).cast<std::string>();
}

// `head` is what stands before the settings and ends in its own comma and space; `tail` is what
// stands after them and begins with a comma, or is empty. Both are copied at once, so a caller may
// pass the c_str() of a temporary string.
const char *settings_doc(const char *name, const char *head, const char *tail, const char *text) {
    // A deque, because push_back leaves the elements already in it where they are. In a vector a
    // later push could move the strings, and the pointers returned earlier would dangle.
    static std::deque<std::string> kept;
    kept.push_back(std::string(name) + "($module, " + head + settings_signature() + tail + ")\n--\n\n" +
                   text);
    return kept.back().c_str();
}

// Gathers the separate parameters back into one keyword dict and hands it to read_settings. Every
// binding that takes the live run's settings goes through here, so the same values are accepted or
// refused in all of them.
RunSettings settings_from(VELMORA_SETTINGS_PARAMETERS) {
    py::kwargs kwargs;
#define VELMORA_PUT(n) kwargs[#n] = n
    // Expands to one assignment a setting, kwargs["name"] = name, with the semicolon as the
    // separator and a last one closing the final assignment.
    VELMORA_SETTING_LIST(VELMORA_PUT, ;);
#undef VELMORA_PUT
    return read_settings(kwargs);
}

// The most (state, spin) pairs p_won_along steps back by default: about a
// minute of one core's work.
constexpr long long kAlongWorkCap = 20000000000LL;

// Runs `solve(cancel)` on a thread of its own while this one, holding the
// interpreter's lock only briefly, checks for signals: a Ctrl-C sets `cancel`,
// waits for the solve to see it (once a spin) and raises KeyboardInterrupt.
// Off the main thread no signal is seen here, and the caller's own handling
// stands.
template <class Solve>
auto solve_answering_signals(Solve &&solve) -> decltype(solve(std::declval<const std::atomic<bool> &>())) {
    using Result = decltype(solve(std::declval<const std::atomic<bool> &>()));
    // `cancel`, the promise and `solve` itself are used by the worker through references. They
    // must outlive it, which holds because `joined`, declared after them, is destroyed first and
    // waits for the thread.
    std::atomic<bool> cancel{false};
    std::promise<Result> promise;
    std::future<Result> answer = promise.get_future();
    std::thread worker;
    try {
        // The worker does not hold the interpreter's lock, so `solve` must not touch Python
        // objects. Everything it needs has to be read into C++ values beforehand.
        worker = std::thread([&] {
            try {
                promise.set_value(solve(cancel));
            } catch (...) {
                // An exception that left a thread's function would end the process. Stored in the
                // promise, it is thrown again by answer.get() on the calling thread, which is how
                // a std::bad_alloc from the solve reaches the handler in def_p_won_along.
                promise.set_exception(std::current_exception());
            }
        });
    } catch (const std::system_error &) {
        // No thread to be had (no address space left for its stack): solved here, signals seen after.
        py::gil_scoped_release unlocked;
        // Nothing sets `cancel` on this path, so the solve runs to its end. The catch can only
        // mean that the thread did not start, since the worker's body keeps its own exceptions.
        return solve(cancel);
    }
    struct Joined {
        std::thread &t;
        std::atomic<bool> &cancel;
        // Covers the ways out that skip the join below, such as a raised signal. A std::thread
        // destroyed while still joinable terminates the process, so the worker has to be joined on
        // every path; after the ordinary join this does nothing.
        ~Joined() {
            if (t.joinable()) {
                // Set before the join: without it the join would wait for the whole solve. The
                // lock is released for the wait, so other Python threads are not held up while the
                // solve notices the flag.
                cancel = true;
                py::gil_scoped_release unlocked;
                t.join();
            }
        }
    } joined{worker, cancel};
    for (;;) {
        bool ready = false;
        {
            py::gil_scoped_release unlocked;
            // Returns as soon as the answer is there, so a short solve is not held back by the 50
            // milliseconds. They only bound how long a signal waits before it is looked at, and
            // the lock is free meanwhile.
            ready = answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
        }
        if (ready) {
            break;
        }
        // Runs the pending Python signal handlers, which needs the lock, hence its place outside
        // the unlocked block. A handler that returns without raising gives 0 here, and the waiting
        // goes on.
        if (PyErr_CheckSignals() != 0) {
            // The handler's exception (KeyboardInterrupt) is set: it goes out once the solve has stopped.
            throw py::error_already_set();
        }
    }
    {
        py::gil_scoped_release unlocked;
        // The answer can be ready a moment before the thread has ended. Joining here leaves the
        // thread no longer joinable, so the guard's destructor finds nothing to cancel.
        worker.join();
    }
    // Hands over the result, or throws what the solve threw. A future gives its value once, so
    // this must stay the only get().
    return answer.get();
}

// The range is checked before the cast, so a negative number is refused and cannot wrap to a huge
// unsigned one. 0 is let through, as it is the default of every binding that takes threads.
unsigned thread_count(py::handle threads) {
    return static_cast<unsigned>(whole_number(threads, "threads", 0, 1024));
}

// A session's answer as the player's dict (see session.hpp for each figure).
py::dict session_dict(const SessionAnswer &a, const SessionRules &r) {
    // Gives each share a [low, high] pair, equal except where the error bound leaves the quantile
    // open. With half the probability at 90 and half at 110, the share 0.5 less the bound is
    // reached at 90, but 0.5 plus the bound only at 110, so the median reads [90, 110].
    auto quantile_dict = [](const std::array<SessionQuantile, kSessionShares.size()> &q, bool is_int) {
        py::dict out;
        for (std::size_t k = 0; k < q.size(); ++k) {
            out[session_share_label(k)] =
                py::list(py::make_tuple(amount_object(q[k].low, is_int), amount_object(q[k].high, is_int)));
        }
        return out;
    };
    py::dict out;
    out["method"] = py::str("exact");
    // Echoes the rules as they were asked for: the -1 that stands for no limit on the runs goes
    // back to the None it came from. How many runs were in fact composed is under 'runs_composed'.
    out["runs"] = r.runs < 0 ? py::object(py::none()) : int_obj(r.runs);
    out["stop_loss"] = r.has_stop_loss ? float_obj(r.stop_loss) : py::object(py::none());
    out["session_goal"] = r.has_goal ? float_obj(r.goal) : py::object(py::none());
    py::list final_balances;
    for (const SessionBalance &b : a.final_balances) {
        // The type is taken from each balance, not from one flag as in distribution_dict, because
        // a session's list can mix them: one that ended before its first run keeps the starting
        // balance's type, while balances left by runs have the bets' type.
        final_balances.append(py::list(py::make_tuple(amount_object(b.balance, b.is_int), float_obj(b.probability))));
    }
    out["final_balances"] = final_balances;
    out["expected_final_balance"] = float_obj(a.expected_final_balance);
    out["expected_change"] = float_obj(a.expected_change);
    out["error_bound"] = float_obj(a.error_bound);
    py::dict ended;
    // A dict keeps the order of insertion, so the endings are listed in the enum's order, those of
    // probability 0 included.
    for (int e = 0; e < static_cast<int>(SessionEnd::Count); ++e) {
        ended[session_end_name(static_cast<SessionEnd>(e))] = float_obj(a.ended[static_cast<std::size_t>(e)]);
    }
    out["ended"] = ended;
    out["against_start"] = py::dict(py::arg("above") = float_obj(a.p_above), py::arg("at") = float_obj(a.p_at),
                                    py::arg("below") = float_obj(a.p_below));
    out["quantiles"] = quantile_dict(a.quantiles, a.quantiles_int);
    py::list by_run;
    for (const SessionStep &k : a.by_run) {
        py::dict step;
        step["run"] = int_obj(k.run);
        step["p_ahead"] = float_obj(k.p_ahead);
        step["p_playing"] = float_obj(k.p_playing);
        // Each step carries its own type flag, because the balances after one run need not have
        // the same type as those after another.
        step["quantiles"] = quantile_dict(k.quantiles, k.quantiles_int);
        by_run.append(step);
    }
    out["by_run"] = by_run;
    out["expected_runs"] = float_obj(a.expected_runs);
    out["expected_spins"] = float_obj(a.expected_spins);
    out["left_in_play"] = float_obj(a.left_in_play);
    out["runs_composed"] = int_obj(a.runs_composed);
    out["starts_solved"] = int_obj(a.starts_solved);
    out["shifted"] = py::bool_(a.shifted);
    out["run_states"] = int_obj(a.run_states);
    return out;
}

// An optional balance: None, or an amount the doubles follow exactly.
bool optional_amount(py::handle value, const char *name, double &out) {
    // None leaves `out` as the caller set it, so the returned flag, not the value, tells an amount
    // that was given from one that was not. SessionRules keeps the two side by side for that
    // reason.
    if (value.is_none()) {
        return false;
    }
    out = exact_amount(value, name);
    return true;
}

}  // namespace
}  // namespace velmora::odds

namespace velmora::odds {
namespace {

// One function a binding: each unpacks, calls and packs.
void def_settings(py::module_ &m) {
    // Each parameter is a plain py::object, here and in the other bindings. That leaves the checks
    // to the module's own readers, whose messages name the setting; typed parameters would have
    // pybind11 convert some values silently and answer others with its general message about
    // incompatible arguments.
    m.def(
        "settings", [](VELMORA_SETTINGS_PARAMETERS) { return settings_dict(settings_from(VELMORA_SETTINGS_ARGUMENTS)); },
        py::kw_only(), VELMORA_SETTINGS_ARGS,
        settings_doc("settings", "*, ", "", "What the live run actually plays with these settings (a dict)."));
}

void def_replay(py::module_ &m) {
    m.def(
        "replay",
        [](py::object results, VELMORA_SETTINGS_PARAMETERS) {
            // Settings are read before the results, so a bad setting raises before anything is
            // drawn from an iterator, which could not be rewound.
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            std::vector<long long> log = read_results(results);
            // Runs with the interpreter's lock held, unlike the solvers: it follows a single log
            // once.
            return replay_dict(s, replay(s.setup, log));
        },
        py::arg("results"), py::kw_only(), VELMORA_SETTINGS_ARGS,
        settings_doc("replay", "results, *, ", "", "One sequence of wheel results through the live rules (a dict)."));
}

void def_exact(py::module_ &m) {
    m.def(
        "exact",
        [](VELMORA_SETTINGS_PARAMETERS, py::object state_cap, py::object tolerance, py::object threads,
           py::object fallback_runs, py::object seed, py::object work_cap) {
            // Everything that touches a Python object happens from here to the last limit, while
            // the lock is held. After that the engine sees only C++ values.
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            OddsLimits limits;
            // 0 means no cap, so it has to be accepted, and the largest 64-bit number is the only
            // upper limit.
            limits.work_cap = whole_number(work_cap, "work_cap", 0, LLONG_MAX);
            limits.threads = thread_count(threads);
            limits.state_cap = whole_number(state_cap, "state_cap", 1, 100000000);
            limits.tolerance = exact_amount(tolerance, "tolerance");
            limits.fallback_runs = whole_number(fallback_runs, "fallback_runs", 1, 1LL << 40);
            // The seed was checked to lie between 0 and the largest signed 64-bit number, so the
            // cast to unsigned keeps its value.
            limits.seed = static_cast<std::uint64_t>(whole_number(seed, "seed", 0, LLONG_MAX));
            auto started = std::chrono::steady_clock::now();
            OddsAnswer answer;
            {
                py::gil_scoped_release unlocked;
                // No cancel flag goes along, unlike in p_won_along(): a Ctrl-C that arrives
                // meanwhile has its Python handler run only after this call is back.
                answer = exact_or_sampled(s.setup, limits);
            }
            // Taken before the packing, so it measures the engine alone, whichever of the two
            // answers came out.
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (!answer.sampled) {
                py::dict out = distribution_dict(answer.exact);
                out["seconds"] = float_obj(seconds);
                return out;
            }
            // The exact solve gave way to sampling, so the figures come from `estimate`. The two
            // state counts below are still read from `exact`, the attempt that was given up, and
            // say nothing about the sampled runs.
            py::dict out = sampled_dict(answer.estimate);
            out["seconds"] = float_obj(seconds);
            out["reason"] = py::str(answer.why_sampled);
            out["states"] = int_obj(answer.exact.states + answer.exact.stop_states);
            out["betting_states"] = int_obj(answer.exact.states);
            return out;
        },
        py::kw_only(), VELMORA_SETTINGS_ARGS, py::arg("state_cap") = defaults::kStateCap,
        py::arg("tolerance") = defaults::kTolerance, py::arg("threads") = 0,
        py::arg("fallback_runs") = defaults::kFallbackRuns, py::arg("seed") = defaults::kSeed, py::arg("work_cap") = 0,
        settings_doc("exact", "*, ",
                     (keyword("state_cap", int_obj(defaults::kStateCap)) +
                      keyword("tolerance", float_obj(defaults::kTolerance)) + ", threads=0" +
                      keyword("fallback_runs", int_obj(defaults::kFallbackRuns)) +
                      keyword("seed", int_obj(defaults::kSeed)) + ", work_cap=0")
                         .c_str(),
        "The live run's outcome distribution (a dict); past the state cap or the work cap (0: none), a Monte "
        "Carlo estimate of it, which says so. An exact answer's 'final_balances' lists [balance, probability] "
        "pairs by balance ascending (equal balances merged, none of probability 0, each balance an int or a float as the run has it); "
        "each probability, and any sum of them such as the share above the start, is within 'error_bound' of "
        "its true value, as the outcomes are. A Monte Carlo estimate has no 'final_balances'."));
}

void def_session(py::module_ &m) {
    // The defaults written as plain numbers, threads, reuse and start_cap, stand twice: once in
    // the keyword annotations and once in the signature's text. Changing one means changing the
    // other, or help() shows a default the call does not use.
    m.def(
        "session",
        [](py::object runs, py::object stop_loss, py::object session_goal, VELMORA_SETTINGS_PARAMETERS,
           py::object state_cap, py::object tolerance, py::object threads, py::object reuse, py::object start_cap) {
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            SessionRules r;
            // None becomes -1, the engine's mark for playing until a session stop. A caller cannot
            // reach that by passing -1, since the smallest number accepted is 1.
            r.runs = runs.is_none() ? -1 : whole_number(runs, "runs", 1, kSessionRunsCap);
            r.has_stop_loss = optional_amount(stop_loss, "stop_loss", r.stop_loss);
            r.has_goal = optional_amount(session_goal, "session_goal", r.goal);
            r.state_cap = whole_number(state_cap, "state_cap", 1, 100000000);
            r.tolerance = exact_amount(tolerance, "tolerance");
            r.threads = thread_count(threads);
            // Checked by hand because the cast below would also take None, or a number, by its
            // truth. With the check, reuse=0 is an error and not a quiet False.
            if (!PyBool_Check(reuse.ptr())) {
                throw py::type_error("reuse must be True or False");
            }
            r.reuse = reuse.cast<bool>();
            r.start_cap = whole_number(start_cap, "start_cap", 1, 1000000);
            auto started = std::chrono::steady_clock::now();
            SessionAnswer a;
            {
                py::gil_scoped_release unlocked;
                a = session(s.setup, r);
            }
            // A refused answer holds only its reason, so it has to be caught before session_dict
            // reads the figures, which would all be zeros. It is raised here, after the guard's
            // block, because building a Python exception needs the lock.
            if (a.refused) {
                throw py::value_error(a.why);
            }
            py::dict out = session_dict(a, r);
            // `balance` is the caller's own object, one of the parameters the settings macro
            // declares, so 'start' shows the value as it was passed and not as the engine rounded
            // it.
            out["start"] = balance;
            // None when a session stop already holds at the start: with a balance of 100 and a
            // stop_loss of 100 the balance is at the stop, so no run is played.
            out["first_run"] = a.has_first_run ? py::object(distribution_dict(a.first_run)) : py::object(py::none());
            out["seconds"] = float_obj(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            return out;
        },
        py::kw_only(), py::arg("runs"), py::arg("stop_loss") = py::none(), py::arg("session_goal") = py::none(),
        VELMORA_SETTINGS_ARGS, py::arg("state_cap") = defaults::kStateCap, py::arg("tolerance") = defaults::kTolerance,
        py::arg("threads") = 0,
        py::arg("reuse") = true, py::arg("start_cap") = 2000,
        settings_doc("session", "*, runs, stop_loss=None, session_goal=None, ",
                     (keyword("state_cap", int_obj(defaults::kStateCap)) +
                      keyword("tolerance", float_obj(defaults::kTolerance)) + ", threads=0, reuse=True, start_cap=2000")
                         .c_str(),
        "The exact distribution of a session of runs played one after another, each starting at the balance "
        "the last one left (a dict). The session ends after `runs` runs (None: only at a session stop, which "
        "then needs session_goal), or before a run once the balance is at or above session_goal, at or below "
        "stop_loss, or below the loss allowance. 'final_balances' lists [balance, probability] as exact() "
        "does; 'ended' the probability of each way the session ended; 'by_run' for each run k the chance to "
        "be ahead of the start and the quantiles of the balance after k runs. Every probability, and any sum "
        "of them, is within 'error_bound'. 'first_run' is the first run's answer as exact() gives it (None when "
        "the session ends before it). reuse=False solves every distinct start even where one solve "
        "shifted is exact; past start_cap distinct starts, or a run past state_cap, it is a ValueError."));
}

void def_p_won_along(py::module_ &m) {
    m.def(
        "p_won_along",
        [](py::object results, VELMORA_SETTINGS_PARAMETERS, py::object state_cap, py::object work_cap,
           py::object threads) {
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            long long cap = whole_number(state_cap, "state_cap", 1, 100000000);
            // Read as a whole number but passed on as a double, the type the engine also reports
            // its estimate of the work in. The integer is kept for the message below.
            long long work_cap_n = whole_number(work_cap, "work_cap", 0, LLONG_MAX);
            unsigned thread_n = thread_count(threads);
            std::vector<long long> log = read_results(results);
            Along a;
            try {
                // The lambda reads only the set-up, the log and plain numbers, as it must: it runs
                // on the worker thread without the interpreter's lock. The references it captures
                // stay good because the call does not return before the worker is done.
                a = solve_answering_signals([&](const std::atomic<bool> &cancel) {
                    return p_won_along(s.setup, log, cap, static_cast<double>(work_cap_n), thread_n, &cancel);
                });
            } catch (const std::bad_alloc &) {
                // pybind11 would turn std::bad_alloc into a MemoryError anyway. Raising it here
                // adds the state cap to the message, the setting a caller can lower to need less
                // memory.
                PyErr_Format(PyExc_MemoryError, "out of memory for the exact curve at a state cap of %lld: no exact curve",
                             cap);
                throw py::error_already_set();
            }
            // Both caps are looked at before any point is read, and each has its own message, so
            // that a caller knows which of the two to raise. There is no sampled fallback here.
            if (a.capped) {
                PyErr_Format(PyExc_ValueError, "more than %lld reachable states (the state cap): no exact curve",
                             cap);
                throw py::error_already_set();
            }
            if (a.work_capped) {
                char work[32];
                // The work can be far too large to print digit by digit, so three significant
                // digits are given: 25000000000 reads 2.5e+10. The longest text this format makes
                // fits well within the 32 characters.
                std::snprintf(work, sizeof work, "%.3g", a.work);
                throw py::value_error(std::string(work) + " state-spins to step back from the table's closing, more than " +
                                      std::to_string(work_cap_n) + " (the work cap): no exact curve");
            }
            py::list along;
            for (const AlongPoint &q : a.points) {
                py::dict point;
                point["spin"] = int_obj(q.spin);
                point["balance"] = amount_object(q.balance, q.balance_is_int);
                point["p_won"] = float_obj(q.p_won);
                along.append(point);
            }
            py::dict out;
            out["along"] = along;
            out["stopped"] = py::bool_(a.stopped);
            // Outcome and stop reason differ when the log ends first: the outcome is then None,
            // while the reason is still a text, the one that says the log ran out.
            out["outcome"] = a.stopped ? py::object(py::str(outcome_name(a.outcome))) : py::object(py::none());
            out["stop_reason"] = py::str(stop_reason_name(a.stopped, a.reason));
            out["error_bound"] = float_obj(a.error_bound);
            out["states"] = int_obj(a.states);
            // Below 0 means that no point needed stepping back from the closing. 0 is a real spin,
            // the start, and goes out as a number.
            out["stepped_back_from"] = a.stepped_back_from < 0 ? py::object(py::none()) : int_obj(a.stepped_back_from);
            out["state_spins"] = int_obj(a.state_spins);
            return out;
        },
        py::arg("results"), py::kw_only(), VELMORA_SETTINGS_ARGS, py::arg("state_cap") = defaults::kAlongStateCap,
        py::arg("work_cap") = kAlongWorkCap, py::arg("threads") = 0,
        settings_doc("p_won_along", "results, *, ", (keyword("state_cap", int_obj(defaults::kAlongStateCap)) +
                                                    ", work_cap=" + std::to_string(kAlongWorkCap) +
                                                  ", threads=0").c_str(),
        "P(Won) before each bet of one spin log played through the live rules, the table's closing counted: "
        "'along' lists {spin, balance, p_won}, the first the start's, the last 1 or 0 by the outcome once the run "
        "stopped ('stopped' False and 'stop_reason' \"log ran out\" when the log ended first); no p_won is "
        "further than 'error_bound' from its true value. Where the closing matters, the points from "
        "'stepped_back_from' on are stepped back from it over 'state_spins' (state, spin) pairs; more than "
        "'work_cap' of them (0: no limit) or more states than 'state_cap' raise ValueError, saying which. "
        "A signal (Ctrl-C) is answered within a spin of the solve."));
}

void def_p_won_forward(py::module_ &m) {
    m.def(
        "_p_won_forward",
        [](py::object results, py::object spins, VELMORA_SETTINGS_PARAMETERS, py::object state_cap) {
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            long long cap = whole_number(state_cap, "state_cap", 1, 100000000);
            std::vector<long long> log = read_results(results);
            std::vector<std::int64_t> asked;
            for (py::handle k : py::iter(spins)) {
                // Passes the list's name for each item, so a negative or non-whole entry raises an
                // error that mentions 'spins'. The order asked is kept, and the counts need not be
                // sorted here.
                asked.push_back(whole_number(k, "spins", 0, LLONG_MAX));
            }
            ForwardFrom f;
            {
                py::gil_scoped_release unlocked;
                f = p_won_forward(s.setup, log, asked, cap);
            }
            // Like the other checking bindings with a cap, it raises and does not fall back to
            // sampling: an estimate could not serve to check an exact figure.
            if (f.capped) {
                PyErr_Format(PyExc_ValueError, "more than %lld states", cap);
                throw py::error_already_set();
            }
            py::list out;
            for (const auto &[p, bound] : f.won) {
                out.append(py::make_tuple(float_obj(p), float_obj(bound)));
            }
            return out;
        },
        py::arg("results"), py::arg("spins"), py::kw_only(), VELMORA_SETTINGS_ARGS,
        py::arg("state_cap") = defaults::kAlongStateCap,
        settings_doc("_p_won_forward", "results, spins, *, ",
                     keyword("state_cap", int_obj(defaults::kAlongStateCap)).c_str(),
        "For checking p_won_along from the other side: for each count of results read in 'spins' at which the "
        "replay of 'results' bets, (P(Won), its error bound) by the forward engine, the mass of that one state "
        "stepped spin by spin from there to the table's closing (ValueError for a count at which it does not bet)."));
}

void def_exact_wide(py::module_ &m) {
    m.def(
        "_exact_wide",
        [](VELMORA_SETTINGS_PARAMETERS, py::object state_cap, py::object tolerance, py::object threads,
           py::object by_levels) {
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            long long cap = whole_number(state_cap, "state_cap", 1, 100000000);
            double tolerance_x = exact_amount(tolerance, "tolerance");
            unsigned thread_n = thread_count(threads);
            // Converted here and not inside the call below, because reading a Python object needs
            // the lock that is about to be released.
            const bool levels = by_levels.cast<bool>();
            Distribution d;
            {
                py::gil_scoped_release unlocked;
                d = exact_live_wide(s.setup, cap, tolerance_x, thread_n, levels);
            }
            if (d.capped) {
                PyErr_Format(PyExc_ValueError, "more than %lld states", cap);
                throw py::error_already_set();
            }
            py::dict out = distribution_dict(d);
            // The part of each probability that the rounding to double cut off. To get the wide
            // value back, add it to the rounded one in a type wider than double: in doubles the
            // sum would as a rule just round to the first term again. Outcomes and reasons share
            // this one dict, so here too their names must differ.
            py::dict low;
            for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
                low[outcome_name(static_cast<Outcome>(k))] = float_obj(d.outcomes_low[static_cast<std::size_t>(k)]);
            }
            for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
                low[reason_name(static_cast<Reason>(k))] = float_obj(d.reasons_low[static_cast<std::size_t>(k)]);
            }
            out["low"] = low;
            // Tells a reader how much the check is worth on this platform: 64 bits with the x87
            // type, 113 with a quad one. At 53 the wide type is as narrow as a double, and the
            // parts in 'low' are all 0.
            out["digits"] = int_obj(std::numeric_limits<long double>::digits);
            return out;
        },
        py::kw_only(), VELMORA_SETTINGS_ARGS, py::arg("state_cap") = 2000000, py::arg("tolerance") = 0.0,
        py::arg("threads") = 0, py::arg("by_levels") = true,
        settings_doc("_exact_wide", "*, ", ", state_cap=2000000, tolerance=0.0, threads=0, by_levels=True",
        "exact() with its probabilities in long double, for checking the doubles' rounding ('by_levels=False': "
        "where the table's budget matters, spin by spin over all the states, not level by level): 'outcomes' and "
        "'stop_reasons' rounded to doubles, 'low' what that rounding left of each, 'digits' the type's "
        "mantissa bits (53 where long double is no wider)."));
}

void def_chain(py::module_ &m) {
    m.def(
        "_chain",
        [](VELMORA_SETTINGS_PARAMETERS, py::object state_cap, py::object whole_points) {
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            long long cap = whole_number(state_cap, "state_cap", 1, 100000000);
            // PyObject_IsTrue answers 1, 0 or -1, the last with a Python error set by the object's
            // own truth test. Treating it as a plain bool would read that failure as true and
            // leave the error pending.
            const int whole = PyObject_IsTrue(whole_points.ptr());
            if (whole < 0) {
                throw py::error_already_set();
            }
            const ChainBuild how = whole == 1 ? ChainBuild::WholePoints : ChainBuild::Packed;
            Chain c;
            std::int64_t reached = 0;
            bool built = false;
            {
                py::gil_scoped_release unlocked;
                // Fills `c` and `reached` by reference and returns whether the whole chain fitted
                // under the cap. When it did not, `c` is not read, and only the count goes out.
                built = build_chain(s.setup, cap, c, reached, true, how);
            }
            py::dict out;
            if (!built) {
                out["reached"] = int_obj(reached);
                return out;
            }
            // The chain's arrays hold integers of different types, so the copy is generic and
            // widens each entry to long long first.
            auto ints = [](const auto &v) {
                py::list l;
                for (auto x : v) {
                    l.append(int_obj(static_cast<long long>(x)));
                }
                return l;
            };
            py::list points, terminals;
            for (const RunPoint &p : c.points) {
                // These are the six fields that RunPoint's == compares, so two chains can be
                // matched state by state from Python. The amounts are always floats here, also in
                // a run played in ints.
                points.append(py::make_tuple(float_obj(p.balance), float_obj(p.last_peak),
                                             float_obj(p.cumulative_net_loss), float_obj(p.current_batch_base),
                                             int_obj(p.batch_wins), int_obj(p.batch_losses)));
            }
            for (const Terminal &t : c.terminals) {
                terminals.append(py::make_tuple(py::str(reason_name(t.reason)), float_obj(t.balance)));
            }
            out["start"] = int_obj(c.start);
            out["win_to"] = ints(c.win_to);
            out["loss_to"] = ints(c.loss_to);
            out["maximum_stop"] = ints(c.maximum_stop);
            out["closed_terminal"] = ints(c.closed_terminal);
            out["level_start"] = ints(c.level_start);
            out["stop_states"] = int_obj(static_cast<long long>(c.stop_states));
            out["points"] = points;
            out["terminals"] = terminals;
            out["packed"] = py::bool_(c.packed);
            return out;
        },
        py::kw_only(), VELMORA_SETTINGS_ARGS, py::arg("state_cap") = 5000000, py::arg("whole_points") = false,
        settings_doc("_chain", "*, ", ", state_cap=5000000, whole_points=False",
        "The chain of states the exact solvers use (a dict of its arrays and points; {'reached': n} past the "
        "state cap), found with packed keys or, with whole_points, by whole points only: for checking that "
        "the two agree ('packed' says which way it was found)."));
}

void def_monte_carlo(py::module_ &m) {
    m.def(
        "monte_carlo",
        [](VELMORA_SETTINGS_PARAMETERS, py::object runs, py::object seed, py::object threads) {
            RunSettings s = settings_from(VELMORA_SETTINGS_ARGUMENTS);
            // At least one run, so the shares on this path never divide by 0.
            long long runs_n = whole_number(runs, "runs", 1, 1LL << 40);
            long long seed_n = whole_number(seed, "seed", 0, LLONG_MAX);
            return run_monte_carlo(s.setup, runs_n, static_cast<std::uint64_t>(seed_n), thread_count(threads));
        },
        py::kw_only(), VELMORA_SETTINGS_ARGS, py::arg("runs") = defaults::kFallbackRuns,
        py::arg("seed") = defaults::kSeed, py::arg("threads") = 0,
        settings_doc("monte_carlo", "*, ",
                     (keyword("runs", int_obj(defaults::kFallbackRuns)) + keyword("seed", int_obj(defaults::kSeed)) +
                      ", threads=0")
                         .c_str(),
                     "Simulated runs of the live rules with 95% Wilson intervals (a dict)."));
}

void def_exact_offline(py::module_ &m) {
    m.def(
        "exact_offline",
        [](py::object base_unit, py::object initial_balance, py::object goal, py::object max_loss,
           py::object state_cap) {
            // The braces fill the fields by position, so the order here must follow the
            // declaration of OfflineRules. Braces also evaluate from left to right: with two bad
            // amounts, the first one named is the one reported.
            OfflineRules setup{exact_amount(base_unit, "base_unit"), exact_amount(initial_balance, "initial_balance"),
                               exact_amount(goal, "goal"), exact_amount(max_loss, "max_loss")};
            long long cap = whole_number(state_cap, "state_cap", 1, 100000000);
            OfflineOdds o;
            {
                py::gil_scoped_release unlocked;
                o = exact_offline(setup, cap);
            }
            // Past the cap there is no partial answer and no sampled one, only the error. The cap
            // in the message is the one the caller set or the default.
            if (o.capped) {
                PyErr_Format(PyExc_ValueError, "more than %lld states: too many to compute exactly", cap);
                throw py::error_already_set();
            }
            py::dict d;
            d["yes"] = float_obj(o.yes);
            d["no"] = float_obj(o.no);
            // The key is the text 'none', not the object None, though it stands for the outcome
            // that the docstring writes as P(None).
            d["none"] = float_obj(o.none);
            d["error_bound"] = float_obj(o.error_bound);
            d["states"] = int_obj(o.states);
            return d;
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"), py::kw_only(),
        py::arg("state_cap") = 20000000,
        "exact_offline($module, base_unit, initial_balance, goal, max_loss, *, state_cap=20000000)\n--\n\n"
        "P(\"yes\"), P(\"no\"), P(None) of the offline eight-number progression (a dict).");
}

// The rules' own words, the wheel, the defaults and the interval, for the host's tools.
void export_the_rules_words(py::module_ &m) {
    // The rules' own words and interval, so that the host's tools print and
    // compute them from here rather than keeping copies of their own.
    py::list outcome_names, reason_names;
    // Appended in the enum's order, so a name's place in the tuple is its number in the engine.
    for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
        outcome_names.append(py::str(outcome_name(static_cast<Outcome>(k))));
    }
    for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
        reason_names.append(py::str(reason_name(static_cast<Reason>(k))));
    }
    // Tuples, so that a tool cannot change the words for everyone else who imports the module.
    m.attr("OUTCOMES") = py::tuple(outcome_names);
    m.attr("STOP_REASONS") = py::tuple(reason_names);
    py::dict meanings;
    for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
        meanings[reason_name(static_cast<Reason>(k))] = rules::reason_meaning(static_cast<Reason>(k));
    }
    // A read-only view: writing to it raises a TypeError. The dict underneath is a local of this
    // function, so nothing else is left holding it to change it.
    m.attr("STOP_MEANINGS") = py::module_::import("types").attr("MappingProxyType")(meanings);
    m.attr("Z_95") = float_obj(rules::kZ95);
    // The wheel: results 0 to POCKETS - 1; an even chance covers EVEN_CHANCE_POCKETS of them.
    m.attr("POCKETS") = int_obj(rules::kPockets);
    m.attr("EVEN_CHANCE_POCKETS") = int_obj(rules::kEvenChancePockets);
    m.attr("LOG_RAN_OUT") = py::str(kLogRanOut);
    // Every function's default settings, by keyword, for the tools' options and help.
    m.attr("DEFAULTS") = py::module_::import("types").attr("MappingProxyType")(setting_defaults());
}

void def_wilson(py::module_ &m) {
    m.def(
        "wilson",
        [](py::object successes, py::object n) {
            const long long k = whole_number(successes, "successes", 0, LLONG_MAX);
            const long long trials = whole_number(n, "n", 0, LLONG_MAX);
            // Each number is already known to be 0 or more, and this adds the rule that ties them
            // together. 0 successes out of 0 trials passes, and gives the widest interval, (0.0,
            // 1.0).
            if (k > trials) {
                throw py::value_error("successes must not exceed n");
            }
            auto [low, high] = wilson(k, trials);
            return py::make_tuple(float_obj(low), float_obj(high));
        },
        py::arg("successes"), py::arg("n"),
        "wilson($module, successes, n)\n--\n\n"
        "The 95% Wilson score interval (low, high) of successes out of n trials; (0.0, 1.0) when n is 0.");
}

}  // namespace
}  // namespace velmora::odds

PYBIND11_MODULE(velmora_odds, m) {
    using namespace velmora;
    using namespace velmora::odds;
    m.doc() = "Exact odds of the Velmora live strategy and of the offline progression.";
    // The docstrings carry the signatures themselves (see above).
    py::options options;
    // Without this pybind11 would put a signature line of its own before each docstring. The text
    // would then no longer start with "name($module", and inspect.signature would not find the
    // signature in it. The setting lasts as long as `options` does, so that object has to be alive
    // when the functions below are defined.
    options.disable_function_signatures();

    def_settings(m);
    def_replay(m);
    def_exact(m);
    def_session(m);
    def_p_won_along(m);
    def_p_won_forward(m);
    def_exact_wide(m);
    def_chain(m);
    def_monte_carlo(m);
    def_exact_offline(m);
    export_the_rules_words(m);
    def_wilson(m);
}
