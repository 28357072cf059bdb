/*
 * Edits a text file by rebuilding its list of lines in memory, with the payload put in after the
 * first line that contains the anchor, and then writing the joined result back. The file is
 * replaced only as the last step, so a failed check, a missing anchor or too few following lines
 * ends the edit before that write. Ordinary Python errors end here as one printed line, while
 * others go on to the caller.
 */
#include "anchored_insertion.hpp"

#include "payloads.hpp"
#include "text_files.hpp"

#include <cstddef>
#include <string>

namespace velmora::installer {

namespace {

// The Python error must be set before the throw, because error_already_set takes over the pending
// one.
[[noreturn]] void raise_error(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The payload and anchor are used as texts; anything else would only fail
// half-way through the edit.
void require_text(py::handle value, const char *what) {
    if (!py::isinstance<py::str>(value)) {
        std::string type_name = py::str(py::type::handle_of(value).attr("__name__"));
        raise_error(PyExc_TypeError, std::string(what) + " must be str, not " + type_name);
    }
}

// Appends what goes between the matched line (already appended) and the
// payload.
void place_before_payload(py::list &new_lines, const py::list &lines, std::size_t i, Placement placement) {
    std::size_t count = lines.size();
    switch (placement) {
    case Placement::after_line: {
        py::object matched = lines[i];
        // The payloads begin with a line feed of their own, so keeping this one too would leave an
        // empty line between.
        if (truthy(matched.attr("endswith")("\n"))) {
            new_lines[new_lines.size() - 1] = matched.attr("rstrip")("\n");
        }
        break;
    }
    case Placement::after_two_lines:
        // The caller's loop still reaches line i + 1 and appends it again after the payload: A, B
        // with A matched gives A, B, payload, B.
        if (i + 1 < count) {
            new_lines.append(lines[i + 1]);
        }
        break;
    case Placement::after_three_lines:
        // Only the first following line is tested for; one or two lines
        // are not enough, and the edit fails as a whole.
        if (i + 1 < count) {
            if (i + 3 >= count) {
                raise_error(PyExc_IndexError, kTooFewLines);
            }
            new_lines.append(lines[i + 1]);
            new_lines.append(lines[i + 2]);
            new_lines.append(lines[i + 3]);
        }
        break;
    }
}

void insert_or_fail(const Namespace &ns, py::handle file_path, py::handle code_to_add, py::handle target_line,
                    Placement placement) {
    py::object path = text_files::checked_path(file_path, "file_path");
    require_text(code_to_add, "code_to_add");
    require_text(target_line, "target_line");

    text_files::Text text = text_files::read_text(ns, path);
    const py::list &lines = text.lines;
    py::list new_lines;
    bool found = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        py::object line = lines[i];
        new_lines.append(line);
        // Later lines that also hold the anchor are copied unchanged.
        if (!found && contains(line, target_line)) {
            place_before_payload(new_lines, lines, i, placement);
            new_lines.append(code_to_add);
            found = true;
        }
    }
    if (!found) {
        print_line(ns, py::str(kNotFoundBefore) + target_line + py::str(kNotFoundAfter));
        return;
    }
    text_files::replace_text(ns, path, py::str("").attr("join")(new_lines), text.encoding);
}

}  // namespace

py::object insert_after_anchor(const Namespace &ns, py::handle file_path, py::handle code_to_add,
                               py::handle target_line, Placement placement) {
    try {
        insert_or_fail(ns, file_path, code_to_add, target_line, placement);
    } catch (py::error_already_set &err) {
        if (!is_ordinary_error(err)) {
            throw;
        }
        print_line(ns, py::str(kErrorPrefix) + py::str(err.value()));
    }
    return py::none();
}

}  // namespace velmora::installer
