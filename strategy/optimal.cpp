// Velmora_Optimal_Base_Unit: the host's base unit with the best success
// percentage, the first of equals winning.
#include "offline.hpp"
#include "strategy_texts.hpp"

namespace velmora::offline {

py::object velmora_optimal_base_unit(const Namespace &ns, py::object casino, py::object table,
                                     py::object currency, py::object initial_balance, py::object goal,
                                     py::object max_loss, py::object username) {
    print_line(ns, py::str(texts::kOptimalStart));
    py::list percentages;
    py::object base_units = ns.get("Quintarra").attr("get_base_units")(casino, table, currency);
    for (py::handle base_unit : base_units) {
        // A unit above the goal, the balance or the loss limit scores 0.0 without being simulated.
        // It still gets an entry, because positions must match base_units: for units 1, 5 and 20
        // with a goal of 10, the third score is 0.0.
        if (le(base_unit, goal) && le(base_unit, initial_balance) && le(base_unit, max_loss)) {
            percentages.append(ns.get("Velmora_Percentage")(base_unit, initial_balance, goal, max_loss, username,
                                                           py::bool_(true)));
        } else {
            percentages.append(float_obj(0.0));
        }
    }
    py::object max_percentage = ns.get("max")(percentages);
    // The position of the first best score also picks the unit; if all scores are 0.0, the first
    // unit is returned with 0.0.
    py::object index = percentages.attr("index")(max_percentage);
    return py::make_tuple(base_units[index], max_percentage);
}

}  // namespace velmora::offline
