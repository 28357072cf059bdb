// Text files as the modules read and rewrite them.
//
// Reading goes through the interpreter's open() in text mode: the platform's
// default encoding, and CR LF, CR and LF each delivered as one line feed.
// Rewriting never edits a file in place: the whole new text is encoded first,
// with every line feed turned into the platform's line ending, written to a
// temporary file beside the original and then put in its place, so a failure
// at any point leaves the original as it was.
#pragma once

#include "interp.hpp"

namespace velmora::text_files {

// The path a file argument names, as text (os.fspath of a str or a path
// object). Anything else, an open descriptor above all, is a TypeError that
// names `what`: a descriptor cannot be replaced and would be closed by reading.
py::object checked_path(py::handle file_path, const char *what);

// open(file_path, "r").readlines(), the file closed again in every case.
py::list read_lines(const Namespace &ns, py::handle file_path);

// Makes `text` the file's whole content. The file keeps its permission bits;
// on any error the temporary file is removed and the error goes on.
void replace_text(const Namespace &ns, py::handle file_path, py::handle text);

}  // namespace velmora::text_files
