#include "text_files.hpp"

#include <cstddef>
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

// A temporary file is named after its target, with our mark, so that a run
// that was killed half-way leaves a name the next run can recognise as its
// own: "." + name + ".velmora-" + tempfile's eight random characters + ".tmp".
constexpr const char *kTempMark = ".velmora-";
constexpr const char *kTempSuffix = ".tmp";
constexpr const char *kRandomCharacters = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t kRandomLength = 8;

// How long to wait before each further attempt to put the new file in place,
// in seconds: under one second in all.
constexpr double kReplaceDelays[] = {0.01, 0.02, 0.05, 0.1, 0.15, 0.25, 0.4};

py::object temp_prefix(const py::object &os_path, py::handle target) {
    return py::str(".") + os_path.attr("basename")(target) + py::str(kTempMark);
}

bool is_our_temp_name(py::handle name, const py::object &prefix) {
    if (!py::isinstance<py::str>(name) || !truthy(name.attr("startswith")(prefix)) ||
        !truthy(name.attr("endswith")(kTempSuffix))) {
        return false;
    }
    std::size_t suffix_length = std::char_traits<char>::length(kTempSuffix);
    if (py::len(name) != py::len(prefix) + kRandomLength + suffix_length) {
        return false;
    }
    py::object random_part = name.attr("removeprefix")(prefix).attr("removesuffix")(kTempSuffix);
    return eq(random_part.attr("strip")(kRandomCharacters), py::str(""));
}

// fcntl where the platform has it (POSIX), else None. Windows needs no lock:
// a file that another process holds open cannot be deleted there.
py::object lock_module() {
    try {
        return py::module_::import("fcntl");
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_ImportError)) {
            throw;
        }
        return py::none();
    }
}

// Takes the exclusive lock on the file, without waiting. False when another
// process holds it.
bool try_lock(const py::object &fcntl, py::handle descriptor) {
    try {
        fcntl.attr("flock")(descriptor, fcntl.attr("LOCK_EX") | fcntl.attr("LOCK_NB"));
        return true;
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_BlockingIOError)) {
            throw;
        }
        return false;
    }
}

bool names_file(py::module_ &os, py::handle path, py::handle descriptor) {
    try {
        return truthy(os.attr("path").attr("samestat")(os.attr("lstat")(path), os.attr("fstat")(descriptor)));
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_FileNotFoundError)) {
            throw;
        }
        return false;
    }
}

// Deletes a temporary file of ours that no running rewrite holds: its writer
// was killed. A writer locks its file from creation until it is in place (on
// POSIX), or keeps it open, which forbids deleting it (on Windows).
void remove_if_abandoned(py::module_ &os, const py::object &fcntl, const py::object &path) {
    py::module_ stat = py::module_::import("stat");
    if (!truthy(stat.attr("S_ISREG")(os.attr("lstat")(path).attr("st_mode")))) {
        return;
    }
    if (fcntl.is_none()) {
        os.attr("unlink")(path);
        return;
    }
    // Not through a link, and never waiting on a pipe put there meanwhile.
    py::object flags = os.attr("O_RDONLY");
    for (const char *flag : {"O_NOFOLLOW", "O_NONBLOCK"}) {
        if (py::hasattr(os, flag)) {
            flags = flags | os.attr(flag);
        }
    }
    py::object descriptor = os.attr("open")(path, flags);
    try {
        if (try_lock(fcntl, descriptor) && names_file(os, path, descriptor)) {
            os.attr("unlink")(path);
        }
    } catch (...) {
        os.attr("close")(descriptor);
        throw;
    }
    os.attr("close")(descriptor);
}

void remove_leftovers_in(py::module_ &os, const py::object &folder, const py::object &prefix) {
    py::object names;
    try {
        names = os.attr("listdir")(folder);
    } catch (py::error_already_set &err) {
        if (!is_ordinary_error(err)) {
            throw;
        }
        return;
    }
    py::object fcntl = lock_module();
    for (py::handle name : names) {
        if (!is_our_temp_name(name, prefix)) {
            continue;
        }
        // A file that cannot be judged or deleted (a read-only folder, a
        // live writer's file) stays.
        try {
            remove_if_abandoned(os, fcntl, os.attr("path").attr("join")(folder, name));
        } catch (py::error_already_set &err) {
            if (!is_ordinary_error(err)) {
                throw;
            }
        }
    }
}

// A new temporary file for `target`, and where the platform locks, a second
// descriptor that holds the lock until the file is in place. A cleaner that
// took the lock first (between creation and locking) is about to delete the
// file, so it is left to it and another one made.
struct TempFile {
    py::object descriptor;
    py::object path;
    py::object lock;  // None without locking
};

constexpr int kTempAttempts = 5;

// An OSError that mkstemp raised names the temporary file it tried, which
// never came to be: the user asked for `path`, so the error names that.
[[noreturn]] void raise_for_file(py::error_already_set &err, py::handle path) {
    py::object error = err.value();
    if (!err.matches(PyExc_OSError) || error.attr("errno").is_none()) {
        throw;
    }
    py::object renamed = py::handle(PyExc_OSError)(error.attr("errno"), error.attr("strerror"), path);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(renamed.ptr())), renamed.ptr());
    throw py::error_already_set();
}

TempFile make_temp(py::module_ &os, const py::object &folder, const py::object &prefix, py::handle path) {
    py::object mkstemp = py::module_::import("tempfile").attr("mkstemp");
    py::object fcntl = lock_module();
    for (int attempt = 1;; ++attempt) {
        py::tuple made;
        try {
            made = mkstemp(py::arg("suffix") = kTempSuffix, py::arg("prefix") = prefix, py::arg("dir") = folder);
        } catch (py::error_already_set &err) {
            raise_for_file(err, path);
        }
        TempFile temp{made[0], made[1], py::none()};
        if (fcntl.is_none()) {
            return temp;
        }
        bool claimed = false;
        try {
            try {
                claimed = try_lock(fcntl, temp.descriptor);
            } catch (py::error_already_set &err) {
                // A file system without locks: written as it would be without them.
                if (err.matches(PyExc_OSError)) {
                    return temp;
                }
                throw;
            }
            claimed = claimed && names_file(os, temp.path, temp.descriptor);
            if (claimed) {
                temp.lock = os.attr("dup")(temp.descriptor);
                return temp;
            }
        } catch (...) {
            os.attr("close")(temp.descriptor);
            remove_quietly(os, temp.path);
            throw;
        }
        os.attr("close")(temp.descriptor);
        if (attempt == kTempAttempts) {
            PyErr_Format(PyExc_FileExistsError, "no temporary file beside %R stayed in place", folder.ptr());
            throw py::error_already_set();
        }
    }
}

// os.replace, tried again for a short while on PermissionError: on Windows a
// virus scanner or indexer holds a file it has just seen written for a
// moment. A read-only target refuses every attempt, so it is not waited for.
void replace_with_retries(py::module_ &os, py::handle source, py::handle target, bool target_read_only) {
    for (double delay : kReplaceDelays) {
        try {
            os.attr("replace")(source, target);
            return;
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_PermissionError) || target_read_only) {
                throw;
            }
        }
        py::module_::import("time").attr("sleep")(delay);
    }
    os.attr("replace")(source, target);
}

constexpr const char *kLockSuffix = ".velmora-lock";
// How long Windows' lock waits between its tries, in seconds: msvcrt offers
// no lock call that waits without giving up after ten seconds.
constexpr double kWindowsLockPoll = 0.02;

// The lock module of this platform and whether it is msvcrt, or None.
py::object platform_lock_module(bool *windows) {
    *windows = false;
    py::object fcntl = lock_module();
    if (!fcntl.is_none()) {
        return fcntl;
    }
    try {
        *windows = true;
        return py::module_::import("msvcrt");
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_ImportError)) {
            throw;
        }
        *windows = false;
        return py::none();
    }
}

// Waits for the lock on `descriptor`; false when the file system has none.
bool wait_for_lock(const py::object &locks, bool windows, py::handle descriptor) {
    if (!windows) {
        try {
            locks.attr("flock")(descriptor, locks.attr("LOCK_EX"));
            return true;
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_OSError)) {
                throw;
            }
            return false;
        }
    }
    // One byte at the start of the file, tried until it is free. Only the
    // answer "another holds it" is waited out; any other error means no lock.
    py::object sleep = py::module_::import("time").attr("sleep");
    py::module_ errno_module = py::module_::import("errno");
    py::list held;
    for (const char *name : {"EACCES", "EDEADLK", "EDEADLOCK"}) {
        if (py::hasattr(errno_module, name)) {
            held.append(errno_module.attr(name));
        }
    }
    for (;;) {
        try {
            locks.attr("locking")(descriptor, locks.attr("LK_NBLCK"), 1);
            return true;
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_OSError)) {
                throw;
            }
            if (!contains(held, err.value().attr("errno"))) {
                return false;
            }
        }
        sleep(kWindowsLockPoll);
    }
}

}  // namespace

py::object lock_beside(py::handle file_path) {
    py::module_ os = py::module_::import("os");
    py::object os_path = os.attr("path");
    bool windows = false;
    py::object locks = platform_lock_module(&windows);
    if (locks.is_none()) {
        return py::none();
    }
    py::object target = os_path.attr("realpath")(checked_path(file_path, "file_path"));
    py::object lock_path = os_path.attr("join")(os_path.attr("dirname")(target),
                                                py::str(".") + os_path.attr("basename")(target) + py::str(kLockSuffix));
    py::object flags = os.attr("O_RDWR") | os.attr("O_CREAT");
    for (const char *flag : {"O_NOFOLLOW", "O_NONBLOCK", "O_NOINHERIT", "O_CLOEXEC"}) {
        if (py::hasattr(os, flag)) {
            flags = flags | os.attr(flag);
        }
    }
    for (;;) {
        py::object descriptor;
        try {
            descriptor = os.attr("open")(lock_path, flags, 0666);
        } catch (py::error_already_set &err) {
            if (!is_ordinary_error(err)) {
                throw;
            }
            return py::none();
        }
        try {
            if (!wait_for_lock(locks, windows, descriptor)) {
                os.attr("close")(descriptor);
                return py::none();
            }
            // The holder before us deletes the file once it is done: a lock
            // on a file no longer at its name guards nothing, so try again.
            if (names_file(os, lock_path, descriptor)) {
                return py::make_tuple(descriptor, lock_path, windows);
            }
        } catch (...) {
            os.attr("close")(descriptor);
            throw;
        }
        os.attr("close")(descriptor);
    }
}

void unlock_beside(py::handle lock) {
    if (lock.is_none()) {
        return;
    }
    py::module_ os = py::module_::import("os");
    py::object descriptor = lock[py::int_(0)];
    py::object lock_path = lock[py::int_(1)];
    bool windows = truthy(lock[py::int_(2)]);
    // POSIX: deleted while still held, so that whoever waits on this file
    // finds it gone and makes the next one. Windows deletes no open file, so
    // the lock goes first and the file after, unless another holds it open.
    auto quietly = [](auto &&action) {
        try {
            action();
        } catch (py::error_already_set &) {
        }
    };
    if (!windows) {
        quietly([&] { os.attr("unlink")(lock_path); });
    } else {
        quietly([&] { py::module_::import("msvcrt").attr("locking")(descriptor, py::module_::import("msvcrt").attr("LK_UNLCK"), 1); });
    }
    quietly([&] { os.attr("close")(descriptor); });
    if (windows) {
        quietly([&] { os.attr("unlink")(lock_path); });
    }
}

void remove_leftovers(py::handle file_path) {
    py::module_ os = py::module_::import("os");
    py::object os_path = os.attr("path");
    py::object target = os_path.attr("realpath")(checked_path(file_path, "file_path"));
    remove_leftovers_in(os, os_path.attr("dirname")(target), temp_prefix(os_path, target));
}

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
    py::object prefix = temp_prefix(os_path, target);
    remove_leftovers_in(os, folder, prefix);
    TempFile temp = make_temp(os, folder, prefix, path);
    auto release_lock = [&] {
        if (!temp.lock.is_none()) {
            os.attr("close")(temp.lock);
        }
    };
    try {
        py::object file;
        try {
            // Asked only now: a folder that takes no new file (a read-only
            // file system) has already failed with its own error, as a write
            // would.
            if (!may_write(os, target)) {
                raise_not_writable(os, path);
            }
            file = ns.get("open")(temp.descriptor, "wb");
        } catch (...) {
            os.attr("close")(temp.descriptor);
            throw;
        }
        closing(file, [&](const py::object &f) {
            f.attr("write")(data);
            f.attr("flush")();
            return os.attr("fsync")(f.attr("fileno")());
        });
        os.attr("chmod")(temp.path, mode);
        bool read_only = !truthy(mode & py::module_::import("stat").attr("S_IWRITE"));
        replace_with_retries(os, temp.path, target, read_only);
    } catch (...) {
        remove_quietly(os, temp.path);
        release_lock();
        throw;
    }
    release_lock();
}

}  // namespace velmora::text_files
