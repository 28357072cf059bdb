#include "text_files.hpp"

#include <string>

namespace velmora::text_files {

namespace {

[[noreturn]] void raise_type_error(const std::string &message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

std::string type_name(py::handle x) { return py::str(py::type::handle_of(x).attr("__name__")); }

// The bytes open(path, "w") would write for `text`: the interpreter's own text
// layer over a memory buffer, with the same default encoding, strict errors
// and newline translation. Encoding up front means an unencodable character
// fails before any file is touched.
py::bytes encode_for_writing(py::handle text) {
    py::module_ io = py::module_::import("io");
    py::object buffer = io.attr("BytesIO")();
    py::object writer = io.attr("TextIOWrapper")(buffer);
    writer.attr("write")(text);
    writer.attr("flush")();
    py::bytes data = buffer.attr("getvalue")();
    writer.attr("detach")();
    return data;
}

void remove_quietly(py::module_ &os, py::handle path) {
    try {
        os.attr("unlink")(path);
    } catch (py::error_already_set &) {
        // The write has already failed; that error is the one to report.
    }
}

}  // namespace

py::object checked_path(py::handle file_path, const char *what) {
    py::object os = py::module_::import("os");
    bool path_like = py::isinstance<py::str>(file_path) ||
                     py::isinstance(file_path, os.attr("PathLike"));
    if (path_like) {
        py::object path = os.attr("fspath")(file_path);
        if (py::isinstance<py::str>(path)) {
            return path;
        }
    }
    raise_type_error(std::string(what) + " must be a text path, not " + type_name(file_path));
}

py::list read_lines(const Namespace &ns, py::handle file_path) {
    py::object path = checked_path(file_path, "file_path");
    py::object lines = closing(ns.get("open")(path, "r"), [](const py::object &file) {
        return py::object(file.attr("readlines")());
    });
    return py::list(lines);
}

void replace_text(const Namespace &ns, py::handle file_path, py::handle text) {
    py::module_ os = py::module_::import("os");
    py::object os_path = os.attr("path");
    // Writing in place would go through a symbolic link, so the file to
    // replace is the one the link points at.
    py::object target = os_path.attr("realpath")(checked_path(file_path, "file_path"));
    py::bytes data = encode_for_writing(text);
    py::object mode = py::module_::import("stat").attr("S_IMODE")(os.attr("stat")(target).attr("st_mode"));

    py::object folder = os_path.attr("dirname")(target);
    py::object prefix = py::str(".") + os_path.attr("basename")(target) + py::str(".");
    py::tuple made = py::module_::import("tempfile").attr("mkstemp")(
        py::arg("suffix") = ".tmp", py::arg("prefix") = prefix, py::arg("dir") = folder);
    py::object descriptor = made[0];
    py::object temp_path = made[1];
    try {
        py::object file;
        try {
            file = ns.get("open")(descriptor, "wb");
        } catch (...) {
            os.attr("close")(descriptor);
            throw;
        }
        closing(file, [&](const py::object &f) {
            f.attr("write")(data);
            f.attr("flush")();
            return os.attr("fsync")(f.attr("fileno")());
        });
        os.attr("chmod")(temp_path, mode);
        os.attr("replace")(temp_path, target);
    } catch (...) {
        remove_quietly(os, temp_path);
        throw;
    }
}

}  // namespace velmora::text_files
