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

// The rules' number adapters for the two native runs: ints that round()
// hands back unchanged, and doubles rounded by the native kernel.
struct WholeNumbers {
    long long whole(long long k) const { return k; }
    long long round2(long long x) const { return x; }
    bool ge(long long x, long long y) const { return x >= y; }
    bool lt(long long x, long long y) const { return x < y; }
};

struct RealNumbers {
    double whole(long long k) const { return static_cast<double>(k); }
    double round2(double x) const { return round2_native(x); }
    bool ge(double x, double y) const { return x >= y; }
    bool lt(double x, double y) const { return x < y; }
};

template <class A, class Value>
void fill(const A &a, OfflineTable<Value> &table, Value base_unit, Value initial_balance, Value goal, Value max_loss) {
    fill_table(a, table, base_unit, fixed_amounts(a, initial_balance, goal, max_loss));
}

// One run of the rules over the parameter set's precomputed amounts.
template <class Draw>
Verdict run_once(const NativeParameters &parameters, Draw &draw) {
    auto hit = [&draw] { return is_winning_number(draw()); };
    if (parameters.whole_numbers) {
        return run(WholeNumbers{}, parameters.ints, hit);
    }
    return run(RealNumbers{}, parameters.doubles, hit);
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
            if (value < rules::kPockets) {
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
        fill(WholeNumbers{}, out.ints, n[0].whole, n[1].whole, n[2].whole, n[3].whole);
        return true;
    }
    for (const Number &number : n) {
        if (number.is_int && (number.whole < -kMixedRunLimit || number.whole > kMixedRunLimit)) {
            return false;
        }
    }
    fill(RealNumbers{}, out.doubles, n[0].real, n[1].real, n[2].real, n[3].real);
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
