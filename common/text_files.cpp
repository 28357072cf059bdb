#include "text_files.hpp"

#include <string>

namespace velmora::text_files {

namespace {

[[noreturn]] void raise_type_error(const std::string &message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

std::string type_name(py::handle x) { return py::str(py::type::handle_of(x).attr("__name__")); }

// UTF-8 when the bytes decode as UTF-8, else None (the platform's default).
py::object encoding_of(const py::object &data) {
    try {
        data.attr("decode")("utf-8");
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_UnicodeDecodeError)) {
            throw;
        }
        return py::none();
    }
    // Decoding as "utf-8-sig" drops the mark from the text, and writing with
    // it puts the mark back.
    bool marked = truthy(data.attr("startswith")(py::bytes("\xEF\xBB\xBF")));
    return py::str(marked ? "utf-8-sig" : "utf-8");
}

// The bytes open(path, "w", encoding=encoding) would write for `text`: the
// interpreter's own text layer over a memory buffer, with strict errors and
// newline translation. Encoding up front means an unencodable character fails
// before any file is touched.
py::bytes encode_for_writing(py::handle text, py::handle encoding) {
    py::module_ io = py::module_::import("io");
    py::object buffer = io.attr("BytesIO")();
    py::object writer = io.attr("TextIOWrapper")(buffer, py::arg("encoding") = encoding);
    writer.attr("write")(text);
    writer.attr("flush")();
    py::bytes data = buffer.attr("getvalue")();
    writer.attr("detach")();
    return data;
}

// Where the platform lets it, access() is asked with the effective ids, the
// ones an open() for writing is judged by. On Windows it reports the
// read-only attribute.
bool may_write(py::module_ &os, py::handle target) {
    py::object access = os.attr("access");
    py::object supported = os.attr("supports_effective_ids");
    if (truthy(supported.attr("__contains__")(access))) {
        return truthy(access(target, os.attr("W_OK"), py::arg("effective_ids") = true));
    }
    return truthy(access(target, os.attr("W_OK")));
}

// The error open(file_path, "w") raises for a file it may not write.
[[noreturn]] void raise_not_writable(py::module_ &os, py::handle file_path) {
    py::object denied = py::module_::import("errno").attr("EACCES");
    py::object error = py::handle(PyExc_PermissionError)(denied, os.attr("strerror")(denied), file_path);
    PyErr_SetObject(PyExc_PermissionError, error.ptr());
    throw py::error_already_set();
}

void remove_quietly(py::module_ &os, py::handle path) {
    // The write has already failed; that error is the one to report.
    try {
        os.attr("unlink")(path);
        return;
    } catch (py::error_already_set &) {
    }
    // Windows deletes no file with the read-only attribute, which the
    // temporary file has once it carries a read-only original's bits.
    try {
        py::module_ stat = py::module_::import("stat");
        os.attr("chmod")(path, stat.attr("S_IREAD") | stat.attr("S_IWRITE"));
        os.attr("unlink")(path);
    } catch (py::error_already_set &) {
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

Text read_text(const Namespace &ns, py::handle file_path) {
    py::object path = checked_path(file_path, "file_path");
    py::object data = closing(ns.get("open")(path, "rb"), [](const py::object &file) {
        return py::object(file.attr("read")());
    });
    py::object encoding = encoding_of(data);
    // The same text layer open(path, "r", encoding=encoding) puts over the
    // file: the same decoding, errors and newline translation.
    py::module_ io = py::module_::import("io");
    py::object reader = io.attr("TextIOWrapper")(io.attr("BytesIO")(data), py::arg("encoding") = encoding);
    return Text{py::list(reader.attr("readlines")()), encoding};
}

py::list read_lines(const Namespace &ns, py::handle file_path) { return read_text(ns, file_path).lines; }

void replace_text(const Namespace &ns, py::handle file_path, py::handle text, py::handle encoding) {
    py::module_ os = py::module_::import("os");
    py::object os_path = os.attr("path");
    py::object path = checked_path(file_path, "file_path");
    // Writing in place would go through a symbolic link, so the file to
    // replace is the one the link points at.
    py::object target = os_path.attr("realpath")(path);
    py::bytes data = encode_for_writing(text, encoding);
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
            // Asked only now: a folder that takes no new file (a read-only
            // file system) has already failed with its own error, as a write
            // would.
            if (!may_write(os, target)) {
                raise_not_writable(os, path);
            }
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
