// Velmora_Strategy: one live run at a table, from its settings to the report.
#pragma once

#include "interp.hpp"

namespace velmora::live {

// The run's eleven arguments, as the host passed them.
struct StrategyArgs {
    py::object casino, table, currency;
    py::object base_unit, initial_balance, goal, max_loss;
    py::object number, to_addr, version, liveStats;
};

py::object velmora_strategy(const Namespace &ns, const StrategyArgs &args);

}  // namespace velmora::live
