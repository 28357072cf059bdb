// The odds engine's module: exact outcome distributions of the live strategy
// and of the offline progression, replays, and a Monte Carlo fallback.
//
// Only "unpack, call, pack" lives here; each computation is in its own file.
#include "exact_live.hpp"
#include "interp.hpp"
#include "replay.hpp"
#include "run_settings.hpp"

#include <pybind11/stl.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::odds {
namespace {

std::vector<long long> read_results(py::handle results) {
    std::vector<long long> out;
    for (py::handle r : py::iter(results)) {
        if (!PyLong_CheckExact(r.ptr())) {
            PyErr_Format(PyExc_TypeError, "a result must be an int, not %.200s", Py_TYPE(r.ptr())->tp_name);
            throw py::error_already_set();
        }
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(r.ptr(), &overflow);
        // Anything off the wheel loses every even chance; its size is no matter.
        out.push_back(overflow != 0 ? -1 : n);
        if (out.size() > (std::size_t{1} << 30)) {
            PyErr_SetString(PyExc_ValueError, "too many results to replay");
            throw py::error_already_set();
        }
    }
    return out;
}

py::dict replay_dict(const RunSettings &s, const ReplayResult &r) {
    const Rules &rules = s.rules;
    py::dict d;
    if (r.stopped) {
        d["outcome"] = py::str(outcome_name(r.outcome));
        d["stop_reason"] = py::str(reason_name(r.reason));
    } else {
        d["outcome"] = py::none();
        d["stop_reason"] = py::str("log ran out");
    }
    d["final_balance"] = amount_object(r.final_balance, r.final_is_int);
    py::list spins, balances;
    for (std::size_t i = 0; i < r.spins.size(); ++i) {
        spins.append(int_obj(r.spins[i]));
        bool is_int = r.spins[i] == 0 ? rules.balance_is_int : rules.later_balances_int();
        balances.append(amount_object(r.balances[i], is_int));
    }
    d["spins"] = spins;
    d["balances"] = balances;
    d["spins_played"] = int_obj(r.spins_played);
    return d;
}

py::dict distribution_dict(const Distribution &d) {
    py::dict out;
    out["method"] = py::str("exact");
    py::dict outcomes, reasons;
    for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
        outcomes[outcome_name(static_cast<Outcome>(k))] = float_obj(d.outcomes[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
        reasons[reason_name(static_cast<Reason>(k))] = float_obj(d.reasons[static_cast<std::size_t>(k)]);
    }
    out["outcomes"] = outcomes;
    out["stop_reasons"] = reasons;
    out["expected_final_balance"] = float_obj(d.expected_final_balance);
    out["expected_spins"] = float_obj(d.expected_spins);
    out["median_spins"] = int_obj(d.median_spins);
    out["p95_spins"] = int_obj(d.p95_spins);
    out["error_bound"] = float_obj(d.error_bound);
    out["states"] = int_obj(d.states);
    out["levels"] = int_obj(d.levels);
    out["state_spins"] = int_obj(d.state_spins);
    out["spins_propagated"] = int_obj(d.spins_propagated);
    return out;
}

}  // namespace
}  // namespace velmora::odds

PYBIND11_MODULE(velmora_odds, m) {
    using namespace velmora;
    using namespace velmora::odds;
    m.doc() = "Exact odds of the Velmora live strategy and of the offline progression.";

    m.def(
        "settings", [](py::kwargs kwargs) { return settings_dict(read_settings(kwargs)); },
        "settings(**settings) -> dict: what the live run actually plays with these settings.");

    m.def(
        "replay",
        [](py::object results, py::kwargs kwargs) {
            RunSettings s = read_settings(kwargs);
            std::vector<long long> log = read_results(results);
            return replay_dict(s, replay(s.rules, log));
        },
        py::arg("results"),
        "replay(results, **settings) -> dict: one sequence of wheel results through the live rules.");

    m.def(
        "exact",
        [](py::kwargs kwargs) {
            RunSettings s = read_settings(kwargs, {"state_cap", "tolerance", "threads"});
            auto threads = static_cast<unsigned>(
                kwargs.contains("threads") ? whole_number(kwargs["threads"], "threads", 0, 1024) : 0);
            long long cap = kwargs.contains("state_cap")
                                ? whole_number(kwargs["state_cap"], "state_cap", 1, 100000000)
                                : 5000000;
            double tolerance = kwargs.contains("tolerance") ? exact_amount(kwargs["tolerance"], "tolerance") : 0.0;
            auto started = std::chrono::steady_clock::now();
            Distribution d;
            {
                py::gil_scoped_release unlocked;
                d = exact_live(s.rules, cap, tolerance, threads);
            }
            py::dict out = distribution_dict(d);
            out["seconds"] = float_obj(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            return out;
        },
        "exact(state_cap=5_000_000, tolerance=0.0, **settings) -> dict: the live run's outcome distribution.");
}
