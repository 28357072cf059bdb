#include "fast_simulator.hpp"

#include "mt19937.hpp"
#include "rules/round_native.hpp"
#include "shared_generator.hpp"
#include "rules/simulator_rules.hpp"

#include <cstdint>

namespace velmora::offline {

namespace {

// Ints of the int-only run: stakes stay below 2^52 and payouts below 2^55, and
// a spin is only played from a balance between the floor and the target, so
// every value of the run stays below 2^57 in size: no 64-bit overflow.
constexpr long long kWholeRunLimit = 1LL << 40;
// Ints beside a float: every int-valued step of the run then stays below
// 2^47, so each int is exact as a double, as the interpreter's mixing needs.
constexpr long long kMixedRunLimit = 1LL << 30;

struct Number {
    bool is_int = false;
    long long whole = 0;
    double real = 0.0;
};

// An exact int or an exact float within reach of native arithmetic.
bool read_number(py::handle x, Number &out, long long int_limit) {
    if (PyLong_CheckExact(x.ptr())) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
        if (overflow != 0 || value < -int_limit || value > int_limit) {
            return false;
        }
        out.is_int = true;
        out.whole = value;
        out.real = static_cast<double>(value);
        return true;
    }
    if (PyFloat_CheckExact(x.ptr())) {
        out.is_int = false;
        out.real = PyFloat_AS_DOUBLE(x.ptr());
        return true;
    }
    return false;
}

long long keep(long long x) { return x; }

template <class Value, class Round>
void fill_table(RunTable<Value> &table, Value base_unit, Value initial_balance, Value goal, Value max_loss,
                Round rounding) {
    table.initial_balance = rounding(initial_balance);
    const Value loss = rounding(max_loss);
    const Value profit = rounding(goal);
    table.floor = table.initial_balance - loss;
    table.target = table.initial_balance + profit;
    for (int index = 0; index < kProgressionLength; ++index) {
        const Value step = static_cast<Value>(kProgression[index]);
        const Value stake = static_cast<Value>(8) * base_unit;
        table.bet_amount[index] = rounding(stake * step);
        table.stake_deducted[index] = rounding(table.bet_amount[index]);
        const Value win = static_cast<Value>(36) * base_unit;
        table.payout[index] = win * step;
    }
}

// One run of the simulator, step for step as the interpreter's version, over
// precomputed stakes. `Round` is round(x, 2) for the number type.
template <class Value, class Round, class Draw>
Verdict run_once(const RunTable<Value> &table, Round rounding, Draw &draw) {
    Value balance = table.initial_balance;
    int index = 0;
    Value bet_amount = table.bet_amount[0];
    while (balance - bet_amount >= table.floor && balance < table.target) {
        balance = rounding(balance - table.stake_deducted[index]);
        if (is_winning_number(draw())) {
            balance = rounding(balance + table.payout[index]);
            index = 0;
        } else if (++index >= kProgressionLength) {
            break;  // the progression ran out; bet_amount keeps the stake just lost
        }
        bet_amount = table.bet_amount[index];
    }
    if (balance >= table.target) {
        return Verdict::yes;
    }
    if (balance - bet_amount < table.floor) {
        return Verdict::no;
    }
    return Verdict::neither;
}

template <class Draw>
Verdict run_once(const NativeParameters &parameters, Draw &draw) {
    if (parameters.whole_numbers) {
        return run_once(parameters.ints, keep, draw);
    }
    return run_once(parameters.doubles, round2_native, draw);
}

// randint(0, 36) through the generator's own getrandbits(6), one call per draw,
// made on the built-in C method as the interpreter makes it.
class GeneratorCalls {
public:
    explicit GeneratorCalls(const SharedGenerator &generator)
        : generator_(generator.instance), getrandbits_(generator.getrandbits), six_(int_obj(6)) {}

    unsigned operator()() {
        for (;;) {
            PyObject *drawn = getrandbits_(generator_.ptr(), six_.ptr());
            if (drawn == nullptr) {
                throw py::error_already_set();
            }
            const long value = PyLong_AsLong(py::reinterpret_steal<py::object>(drawn).ptr());
            if (value < 37) {
                return static_cast<unsigned>(value);
            }
        }
    }

private:
    py::object generator_;
    PyCFunction getrandbits_;
    py::object six_;
};

class NativeDraws {
public:
    explicit NativeDraws(Mt19937 &mt) : mt_(mt) {}
    unsigned operator()() { return mt_.pocket(); }

private:
    Mt19937 &mt_;
};

}  // namespace

bool native_parameters(py::handle base_unit, py::handle initial_balance, py::handle goal, py::handle max_loss,
                       NativeParameters &out) {
    Number n[4];
    const py::handle given[4] = {base_unit, initial_balance, goal, max_loss};
    bool all_ints = true;
    for (int k = 0; k < 4; ++k) {
        if (!read_number(given[k], n[k], kWholeRunLimit)) {
            return false;
        }
        all_ints = all_ints && n[k].is_int;
    }
    out.whole_numbers = all_ints;
    if (all_ints) {
        fill_table(out.ints, n[0].whole, n[1].whole, n[2].whole, n[3].whole, keep);
        return true;
    }
    for (const Number &number : n) {
        if (number.is_int && (number.whole < -kMixedRunLimit || number.whole > kMixedRunLimit)) {
            return false;
        }
    }
    fill_table(out.doubles, n[0].real, n[1].real, n[2].real, n[3].real, round2_native);
    return true;
}

Verdict simulate_drawing_from(const NativeParameters &parameters, const SharedGenerator &generator) {
    GeneratorCalls draw(generator);
    return run_once(parameters, draw);
}

long long count_goal_reached(const NativeParameters &parameters, const SharedGenerator &generator,
                             long long runs) {
    Mt19937 mt = read_generator_state(generator);
    NativeDraws draw(mt);
    long long reached = 0;
    for (long long run = 0; run < runs; ++run) {
        if (run_once(parameters, draw) == Verdict::yes) {
            ++reached;
        }
    }
    write_generator_state(generator, mt);
    return reached;
}

}  // namespace velmora::offline
