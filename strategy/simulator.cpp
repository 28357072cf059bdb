// Velmora_Simulator: one run of the eight-number progression against the
// interpreter's shared generator.
#include "fast_simulator.hpp"
#include "offline.hpp"
#include "shared_generator.hpp"
#include "rules/simulator_rules.hpp"
#include "texts.hpp"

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

// The readable version: interpreter objects throughout, so ints stay ints,
// floats round as the interpreter rounds and any other number type works as
// its own arithmetic says. `random.randint` is looked up at every draw.
py::object simulate_through_interpreter(const Namespace &ns, py::object base_unit, py::object initial_balance,
                                        py::object goal, py::object max_loss) {
    py::list winning_numbers;
    for (int number : kWinningNumbers) {
        winning_numbers.append(int_obj(number));
    }
    initial_balance = round2(ns, initial_balance);
    py::object balance = initial_balance;
    max_loss = round2(ns, max_loss);
    goal = round2(ns, goal);
    int index = 0;
    py::list prog;
    for (long long step : kProgression) {
        prog.append(int_obj(step));
    }
    const py::object eight = int_obj(8);
    const py::object thirty_six = int_obj(36);
    py::object bet_amount = round2(ns, (eight * base_unit) * prog[index]);
    // The interpreter works out the left side of a comparison first; C++
    // leaves the order of two arguments open, and when both sides fail it
    // decides which error comes out.
    auto stake_left_above_floor = [&] {
        py::object left = balance - bet_amount;
        return ge(left, initial_balance - max_loss);
    };
    while (stake_left_above_floor() && lt(balance, initial_balance + goal)) {
        balance = balance - round2(ns, bet_amount);
        balance = round2(ns, balance);
        py::object result = ns.get("random").attr("randint")(0, 36);
        if (contains(winning_numbers, result)) {
            balance = balance + (thirty_six * base_unit) * prog[index];
            balance = round2(ns, balance);
            index = 0;
        } else {
            index += 1;
            if (index >= kProgressionLength) {
                break;
            }
        }
        bet_amount = round2(ns, (eight * base_unit) * prog[index]);
    }
    if (ge(balance, initial_balance + goal)) {
        return verdict_object(Verdict::yes);
    }
    py::object left = balance - bet_amount;
    if (lt(left, initial_balance - max_loss)) {
        return verdict_object(Verdict::no);
    }
    return py::none();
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
