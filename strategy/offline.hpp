// The offline calculations: one simulated run of the eight-number
// progression, its success percentage over many runs, and the best base unit.
#pragma once

#include "interp.hpp"

namespace velmora::offline {

py::object velmora_simulator(const Namespace &ns, py::object base_unit, py::object initial_balance,
                             py::object goal, py::object max_loss);

py::object velmora_percentage(const Namespace &ns, py::object base_unit, py::object initial_balance,
                              py::object goal, py::object max_loss, py::object username,
                              py::object already_checked);

py::object velmora_optimal_base_unit(const Namespace &ns, py::object casino, py::object table,
                                     py::object currency, py::object initial_balance, py::object goal,
                                     py::object max_loss, py::object username);

}  // namespace velmora::offline
