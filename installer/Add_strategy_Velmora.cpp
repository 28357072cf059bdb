// The installer module's definition: globals in their order, the five
// functions, and the installation run that importing the module performs.
//
// Only "unpack, call, pack" lives here; the edits are in the files named for
// them.
#include "anchored_insertion.hpp"
#include "block_deletion.hpp"
#include "install_run.hpp"
#include "interp.hpp"
#include "payloads.hpp"
#include "single_load.hpp"

namespace velmora {
namespace {

using installer::Placement;

void bind_insertion(py::module_ m, const char *name, Placement placement) {
    Namespace ns(m);
    m.attr(name) = py::cpp_function(
        [ns, placement](py::object file_path, py::object code_to_add, py::object target_line) {
            return installer::insert_after_anchor(ns, file_path, code_to_add, target_line, placement);
        },
        py::name(name), py::scope(m), py::arg("file_path"), py::arg("code_to_add"), py::arg("target_line"));
}

void bind_deletion(py::module_ m, const char *name, installer::BlockTexts texts) {
    Namespace ns(m);
    m.attr(name) = py::cpp_function(
        [ns, texts](py::object file_path, py::object start_markers) {
            return installer::delete_blocks(ns, file_path, start_markers, texts);
        },
        py::name(name), py::scope(m), py::arg("file_path"), py::arg("start_markers"));
}

void bind_functions(py::module_ m) {
    // No generated signature texts: the functions carry no doc text.
    py::options options;
    options.disable_function_signatures();
    bind_insertion(m, "add_code_after_line", Placement::after_line);
    bind_insertion(m, "add_code_after_two_lines", Placement::after_two_lines);
    bind_insertion(m, "add_code_after_three_lines", Placement::after_three_lines);
    bind_deletion(m, "delete_blocks_from_html_file", installer::kDivBlocks);
    bind_deletion(m, "delete_blocks_from_js_file", installer::kBraceBlocks);
}

// The module body: globals in their order, then the installation. The module's
// own path is known here, in the execute step: the create step set __file__.
void module_body(py::module_ m) {
    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");
    bind_functions(m);
    m.attr("code1") = py::str(installer::payload_text(installer::kDropdownOption));
    m.attr("code2") = py::str(installer::payload_text(installer::kSettingsBlock));
    m.attr("code3") = py::str(installer::payload_text(installer::kToggleCall));
    m.attr("code4") = py::str(installer::payload_text(installer::kToggleFunction));
    installer::bind_host_paths(m);
    installer::install_into_host(Namespace(m));
}

SingleLoadModule g_installer{installer::kModuleName, module_body};

PyObject *create_step(PyObject *spec, PyModuleDef *) { return single_load_create(g_installer, spec); }
int execute_step(PyObject *module) { return single_load_exec(g_installer, module); }

}  // namespace
}  // namespace velmora

PyMODINIT_FUNC PyInit_Add_strategy_Velmora(void) {
    return velmora::single_load_definition(velmora::g_installer, velmora::create_step, velmora::execute_step);
}
