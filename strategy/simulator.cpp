// Velmora_Simulator: one run of the eight-number progression against the
// interpreter's shared generator.
#include "fast_simulator.hpp"
#include "interp_numbers.hpp"
#include "offline.hpp"
#include "shared_generator.hpp"
#include "rules/simulator_rules.hpp"
#include "strategy_texts.hpp"

namespace velmora::offline {

namespace {

py::object verdict_object(Verdict verdict) {
    switch (verdict) {
    case Verdict::yes:
        return py::reinterpret_borrow<py::object>(interned(texts::kVerdictYes));
    case Verdict::no:
        return py::reinterpret_borrow<py::object>(interned(texts::kVerdictNo));
    case Verdict::neither:
        break;
    }
    return py::none();
}

// The readable version: the rules on interpreter objects, every amount
// computed where the run uses it, so ints stay ints, floats round as the
// interpreter rounds and any other number type works as its own arithmetic
// says. `random.randint` is looked up at every draw.
py::object simulate_through_interpreter(const Namespace &ns, py::object base_unit, py::object initial_balance,
                                        py::object goal, py::object max_loss) {
    py::list winning_numbers;
    for (int number : kWinningNumbers) {
        winning_numbers.append(int_obj(number));
    }
    const InterpNumbers a(ns);
    const OfflineAsItGoes<py::object> lines{base_unit, fixed_amounts(a, initial_balance, goal, max_loss)};
    auto hit = [&] {
        py::object result = ns.get("random").attr("randint")(0, rules::kHighestNumber);
        return contains(winning_numbers, result);
    };
    return verdict_object(run(a, lines, hit));
}

}  // namespace

py::object velmora_simulator(const Namespace &ns, py::object base_unit, py::object initial_balance,
                             py::object goal, py::object max_loss) {
    // Native only where it is the same run: plain numbers, the built-in round
    // and the random module's own generator behind `random.randint`, whose
    // draws are then its getrandbits(6) calls, made on it here one by one.
    NativeParameters parameters;
    if (native_parameters(base_unit, initial_balance, goal, max_loss, parameters) && round_is_builtin(ns)) {
        SharedGenerator generator;
        if (unpatched_shared_generator(ns, generator)) {
            return verdict_object(simulate_drawing_from(parameters, generator));
        }
    }
    return simulate_through_interpreter(ns, std::move(base_unit), std::move(initial_balance), std::move(goal),
                                        std::move(max_loss));
}

}  // namespace velmora::offline
