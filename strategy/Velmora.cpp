// The strategy module's definition: load sequence, globals and callables.
//
// Only "unpack, call, pack" lives here; each callable's behaviour is in the
// file named for its concern.
#include "interp.hpp"
#include "live_run.hpp"
#include "offline.hpp"
#include "settings_file.hpp"
#include "single_load.hpp"
#include "strategy_texts.hpp"

namespace velmora {
namespace {

// Each callable is a cpp_function assigned by attr() without py::sibling, so binding a name again
// replaces the earlier function instead of adding an overload. The lambdas capture ns by copy
// because they outlive this function's local.
void bind_callables(py::module_ m) {
    // The callables find globals, each other and the builtins through the
    // module's namespace at the moment of use.
    Namespace ns(m);
    // No generated signature texts: only process_pellum_data has a doc text.
    py::options options;
    // The setting lasts only as long as `options` is in scope and is read when a cpp_function is
    // created, so it has to come before the first binding.
    options.disable_function_signatures();

    // pos_only() makes the call read_data_from_file(path); passing file_path= as a keyword raises
    // TypeError.
    m.attr("read_data_from_file") = py::cpp_function(
        [ns](py::object file_path) { return settings::read_data_from_file(ns, file_path); },
        py::name("read_data_from_file"), py::scope(m), py::arg("file_path"), py::pos_only());

    m.attr("process_pellum_data") = py::cpp_function(
        [ns](py::object data) { return settings::process_pellum_data(ns, data); },
        py::name("process_pellum_data"), py::scope(m), py::arg("data"), py::pos_only(),
        texts::process_pellum_data_doc());

    // Parameters typed py::object take any Python value, None included, without conversion, so an
    // int stays an int and a float a float. The py::arg names pair with the lambda's parameters by
    // position and double as the keywords callers may use.
    m.attr("Velmora_Strategy") = py::cpp_function(
        [ns](py::object casino, py::object table, py::object currency, py::object base_unit,
             py::object initial_balance, py::object goal, py::object max_loss, py::object number,
             py::object to_addr, py::object version, py::object liveStats) {
            // The values are matched to the fields by position, so this order has to follow the
            // declaration of StrategyArgs.
            live::StrategyArgs args{casino, table,  currency, base_unit, initial_balance, goal,
                                    max_loss, number, to_addr, version, liveStats};
            return live::velmora_strategy(ns, args);
        },
        py::name("Velmora_Strategy"), py::scope(m), py::arg("casino"), py::arg("table"), py::arg("currency"),
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
        py::arg("number"), py::arg("to_addr"), py::arg("version"), py::arg("liveStats"));

    // All four parameters have the same type, so swapping goal and max_loss in the list or in the
    // call would still compile.
    m.attr("Velmora_Simulator") = py::cpp_function(
        [ns](py::object base_unit, py::object initial_balance, py::object goal, py::object max_loss) {
            return offline::velmora_simulator(ns, base_unit, initial_balance, goal, max_loss);
        },
        py::name("Velmora_Simulator"), py::scope(m), py::arg("base_unit"), py::arg("initial_balance"),
        py::arg("goal"), py::arg("max_loss"));

    // already_checked is the one optional argument: a call with five values gets False, converted
    // to a Python object once, at binding.
    m.attr("Velmora_Percentage") = py::cpp_function(
        [ns](py::object base_unit, py::object initial_balance, py::object goal, py::object max_loss,
             py::object username, py::object already_checked) {
            return offline::velmora_percentage(ns, base_unit, initial_balance, goal, max_loss, username,
                                               already_checked);
        },
        py::name("Velmora_Percentage"), py::scope(m), py::arg("base_unit"), py::arg("initial_balance"),
        py::arg("goal"), py::arg("max_loss"), py::arg("username"), py::arg("already_checked") = false);

    m.attr("Velmora_Optimal_Base_Unit") = py::cpp_function(
        [ns](py::object casino, py::object table, py::object currency, py::object initial_balance,
             py::object goal, py::object max_loss, py::object username) {
            return offline::velmora_optimal_base_unit(ns, casino, table, currency, initial_balance, goal,
                                                      max_loss, username);
        },
        py::name("Velmora_Optimal_Base_Unit"), py::scope(m), py::arg("casino"), py::arg("table"),
        py::arg("currency"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
        py::arg("username"));
}

// The module body: globals in their order, then the callables.
void module_body(py::module_ m) {
    // A failed import throws here, and the globals after it are then not set.
    m.attr("Quintarra") = py::module_::import("Quintarra");
    m.attr("time") = py::module_::import("time");
    m.attr("random") = py::module_::import("random");
    m.attr("os") = py::module_::import("os");
    m.attr("json") = py::module_::import("json");
    m.attr("tk") = py::module_::import("tkinter");
    // This global is the class datetime.datetime, not the module of the same name.
    m.attr("datetime") = py::module_::import("datetime").attr("datetime");
    m.attr("Live_Graph") = py::module_::import("Live_Graph");
    // Importing the dotted name yields the submodule itself, not the tkinter package.
    m.attr("simpledialog") = py::module_::import("tkinter.simpledialog");
    m.attr("math") = py::module_::import("math");
    m.attr("test") = 0;
    // Comes last, so a failed import above leaves no callable bound.
    bind_callables(m);
}

SingleLoadModule g_velmora{texts::kModuleName, module_body};

// CPython's create and exec slots take plain function pointers with no user data, so these two
// wrappers supply g_velmora themselves.
PyObject *create_step(PyObject *spec, PyModuleDef *) { return single_load_create(g_velmora, spec); }
int execute_step(PyObject *module) { return single_load_exec(g_velmora, module); }

}  // namespace
}  // namespace velmora

// The interpreter looks this symbol up as PyInit_ plus the module's name, so the suffix has to
// match the name used to import it.
PyMODINIT_FUNC PyInit_Velmora(void) {
    return velmora::single_load_definition(velmora::g_velmora, velmora::create_step, velmora::execute_step);
}
