/*
 * Makes the three offline entry points raise NotImplementedError. They share their signatures with
 * the definitions in optimal.cpp and percentage.cpp, so one program cannot link both sets.
 */
#include "offline.hpp"

namespace velmora::offline {

namespace {
// Being noreturn lets callers end here without returning an object.
[[noreturn]] void not_yet(const char *name) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not built yet", name);
    throw py::error_already_set();
}
}  // namespace

py::object velmora_simulator(const Namespace &, py::object, py::object, py::object, py::object) {
    not_yet("Velmora_Simulator");
}

py::object velmora_percentage(const Namespace &, py::object, py::object, py::object, py::object, py::object,
                              py::object) {
    not_yet("Velmora_Percentage");
}

py::object velmora_optimal_base_unit(const Namespace &, py::object, py::object, py::object, py::object,
                                     py::object, py::object, py::object) {
    not_yet("Velmora_Optimal_Base_Unit");
}

}  // namespace velmora::offline
