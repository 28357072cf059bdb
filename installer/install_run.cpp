#include "install_run.hpp"

#include "payloads.hpp"
#include "text_files.hpp"

namespace velmora::installer {

namespace {

struct InstallStep {
    const char *function;  // the module global called, looked up at the step
    const char *file;      // the module global naming the file
    const char *payload;   // the module global holding the payload
    TextLine anchor;
    const char *installed_marker;
    bool marker_is_whole_line;
};

const InstallStep kSteps[] = {
    {"add_code_after_line", "file_path_html", "code1", kCorvessaOptionAnchor, kOptionInstalled, false},
    {"add_code_after_two_lines", "file_path_html", "code2", kTiberlinFieldAnchor, kSettingsInstalled, false},
    {"add_code_after_line", "file_path_js", "code3", kHarnabyCallAnchor, kToggleCallInstalled, true},
    {"add_code_after_three_lines", "file_path_js", "code4", kTiberlinClearAnchor, kToggleFunctionInstalled,
     false},
};

bool already_installed(const Namespace &ns, py::handle file_path, const InstallStep &step) {
    py::str marker(step.installed_marker);
    for (py::handle line : text_files::read_lines(ns, file_path)) {
        bool hit = step.marker_is_whole_line ? eq(line.attr("removesuffix")("\n"), marker) : contains(line, marker);
        if (hit) {
            return true;
        }
    }
    return false;
}

void check_and_apply(const Namespace &ns, const InstallStep &step, const py::object &file_path) {
    if (already_installed(ns, file_path, step)) {
        py::object base_name = ns.get("os").attr("path").attr("basename")(file_path);
        print_line(ns, py::str(kAlreadyInstalledBefore) + base_name + py::str(kAlreadyInstalledAfter));
        return;
    }
    ns.get(step.function)(file_path, ns.get(step.payload), py::str(line_text(step.anchor)));
}

// The check and the rewrite under one lock beside the file: another
// installation started at the same time waits, then finds the step made.
void run_step(const Namespace &ns, const InstallStep &step) {
    py::object file_path = ns.get(step.file);
    py::object lock = py::none();
    try {
        lock = text_files::lock_beside(file_path);
    } catch (py::error_already_set &err) {
        // A path that cannot be locked beside (not text, say) fails the step
        // below with its own error.
        if (!is_ordinary_error(err)) {
            throw;
        }
    }
    try {
        check_and_apply(ns, step, file_path);
    } catch (...) {
        text_files::unlock_beside(lock);
        throw;
    }
    text_files::unlock_beside(lock);
}

}  // namespace

void bind_host_paths(py::module_ module) {
    Namespace ns(module);
    py::object os_path = ns.get("os").attr("path");
    // The folder is worked out first in every case, even when the packaged
    // host names another one.
    py::object module_folder = os_path.attr("dirname")(os_path.attr("abspath")(ns.get("__file__")));
    py::object sys = ns.get("sys");
    py::object base_path = py::hasattr(sys, "_MEIPASS") ? sys.attr("_MEIPASS") : module_folder;
    module.attr("base_path") = base_path;
    module.attr("file_path_html") = os_path.attr("join")(base_path, "index.html");
    module.attr("file_path_js") = os_path.attr("join")(base_path, "scripts.js");
}

void install_into_host(const Namespace &ns) {
    // What a killed earlier installation left goes first, also from a file
    // that this run finds nothing to do in.
    for (const char *file : {"file_path_html", "file_path_js"}) {
        try {
            text_files::remove_leftovers(ns.get(file));
        } catch (py::error_already_set &err) {
            if (!is_ordinary_error(err)) {
                throw;
            }
        }
    }
    for (const InstallStep &step : kSteps) {
        // The check for an earlier installation reads the file, so it shares
        // the insertion's error report: a missing file gives one error line
        // per step either way.
        try {
            run_step(ns, step);
        } catch (py::error_already_set &err) {
            if (!is_ordinary_error(err)) {
                throw;
            }
            print_line(ns, py::str(kErrorPrefix) + py::str(err.value()));
        }
    }
}

}  // namespace velmora::installer
