#include "live_run.hpp"

namespace velmora::live {

py::object velmora_strategy(const Namespace &, const StrategyArgs &) {
    PyErr_SetString(PyExc_NotImplementedError, "Velmora_Strategy is not built yet");
    throw py::error_already_set();
}

}  // namespace velmora::live
