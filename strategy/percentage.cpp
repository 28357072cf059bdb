// Velmora_Percentage: the share of 10000 simulated runs that reach the goal.
#include "fast_simulator.hpp"
#include "offline.hpp"
#include "shared_generator.hpp"
#include "strategy_texts.hpp"

namespace velmora::offline {

namespace {

constexpr long long kRepetition = 10000;

}  // namespace

py::object velmora_percentage(const Namespace &ns, py::object base_unit, py::object initial_balance,
                              py::object goal, py::object max_loss, py::object /*username*/,
                              py::object already_checked) {
    if (!truthy(already_checked)) {
        print_line(ns, py::str(texts::kPercentageStart));
    }
    // Native when every run would be this module's own simulator on its fast
    // path: nothing Python runs between the runs, so the state is read once
    // and written back once, after the same draws the runs would make.
    NativeParameters parameters;
    if (is_own_callable(ns, ns.get("Velmora_Simulator"), "Velmora_Simulator") &&
        native_parameters(base_unit, initial_balance, goal, max_loss, parameters) && round_is_builtin(ns)) {
        SharedGenerator generator;
        if (unpatched_shared_generator(ns, generator) && state_methods_are_builtin(generator)) {
            const long long result = count_goal_reached(parameters, generator, kRepetition);
            return float_obj(static_cast<double>(result * 100) / static_cast<double>(kRepetition));
        }
    }
    py::object result = int_obj(0);
    const py::object yes = py::str(texts::kVerdictYes);
    for (long long i = 0; i < kRepetition; ++i) {
        py::object outcome = ns.get("Velmora_Simulator")(base_unit, initial_balance, goal, max_loss);
        py::object hit = py::reinterpret_steal<py::object>(PyObject_RichCompare(outcome.ptr(), yes.ptr(), Py_EQ));
        if (!hit) {
            throw py::error_already_set();
        }
        result += hit;
    }
    return (result * int_obj(100)) / int_obj(kRepetition);
}

}  // namespace velmora::offline
