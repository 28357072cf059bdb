#include "block_deletion.hpp"

#include "text_files.hpp"

namespace velmora::installer {

namespace {

// The markers are tried in order on every line, the first hit sufficing.
bool holds_marker(py::handle line, py::handle start_markers) {
    for (py::handle marker : start_markers) {
        if (contains(line, marker)) {
            return true;
        }
    }
    return false;
}

}  // namespace

py::object delete_blocks(const Namespace &ns, py::handle file_path, py::handle start_markers, BlockTexts texts) {
    // A text is a sequence too, of one-character markers: "pellum" would
    // remove every block starting at a line with a 'p', 'e', 'l', ...
    if (py::isinstance<py::str>(start_markers)) {
        PyErr_SetString(PyExc_TypeError, "start_markers must be a sequence of texts, not a single text");
        throw py::error_already_set();
    }
    text_files::Text text = text_files::read_text(ns, file_path);
    py::str opening(texts.opening);
    py::str closing(texts.closing);

    py::list new_lines;
    bool in_block = false;
    py::object balance = int_obj(0);
    for (py::handle line : text.lines) {
        if (holds_marker(line, start_markers)) {
            in_block = true;
            balance = int_obj(0);
        }
        if (in_block) {
            balance = balance + line.attr("count")(opening) - line.attr("count")(closing);
            if (le(balance, int_obj(0))) {
                in_block = false;
            }
        } else {
            new_lines.append(line);
        }
    }
    text_files::replace_text(ns, file_path, py::str("").attr("join")(new_lines), text.encoding);
    return py::none();
}

}  // namespace velmora::installer
