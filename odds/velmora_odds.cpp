// The odds engine's module: exact outcome distributions of the live strategy
// and of the offline progression, replays, and a Monte Carlo fallback.
//
// Only "unpack, call, pack" lives here; each computation is in its own file.
#include "interp.hpp"
#include "replay.hpp"
#include "run_settings.hpp"

#include <pybind11/stl.h>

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
}
