// Test-only module: the native two-decimal rounding kernel, reachable from
// Python so tests and the sweep can hold it against the interpreter's round.
#include "rules/round_native.hpp"

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

namespace py = pybind11;

PYBIND11_MODULE(velmora_round_probe, m) {
    m.def("round2", [](double x) { return velmora::round2_native(x); });
    // Packed native doubles in, packed rounded doubles out.
    m.def("round2_packed", [](py::bytes packed) {
        std::string values = packed;
        const std::size_t count = values.size() / sizeof(double);
        for (std::size_t k = 0; k < count; ++k) {
            double x = 0.0;
            std::memcpy(&x, values.data() + k * sizeof(double), sizeof x);
            x = velmora::round2_native(x);
            std::memcpy(&values[k * sizeof(double)], &x, sizeof x);
        }
        return py::bytes(values);
    });
}
