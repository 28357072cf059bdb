// Text files as the modules read and rewrite them.
//
// A file whose bytes are valid UTF-8 (a pure-ASCII file among them) is read
// and written back as UTF-8, with its byte order mark if it had one: a page
// that declares UTF-8 must not receive the platform's legacy encoding (cp1252
// or Latin-1 on Windows). Any other file is read and written in the platform's
// default encoding, as open() would do it. Either way CR LF, CR and LF each
// arrive as one line feed, and every line feed is written as the platform's
// line ending.
//
// Rewriting never edits a file in place: the whole new text is encoded first,
// written to a temporary file beside the original and then put in its place,
// so a failure at any point leaves the original as it was. The temporary file
// carries the target's name and our mark; a run killed half-way leaves at most
// that one file, which the next rewrite of the same target deletes once no
// running rewrite holds it. Putting the file in place is tried again for under
// a second while it fails with PermissionError: on Windows a scanner briefly
// holds a file it has just seen written. A file the process
// may not write is refused with the PermissionError that writing it in place
// would raise, since replacing it would otherwise succeed wherever its folder
// is writable.
#pragma once

#include "interp.hpp"

namespace velmora::text_files {

// The path a file argument names, as text (os.fspath of a str or a path
// object). Anything else, an open descriptor above all, is a TypeError that
// names `what`: a descriptor cannot be replaced and would be closed by reading.
py::object checked_path(py::handle file_path, const char *what);

// A file's lines, each with its line feed, and the encoding that writes them
// back: "utf-8", "utf-8-sig" (UTF-8 behind a byte order mark) or None for the
// platform's default.
struct Text {
    py::list lines;
    py::object encoding;
};

// The file read whole through the interpreter's open() and closed again in
// every case, then decoded. Undecodable bytes raise UnicodeDecodeError.
Text read_text(const Namespace &ns, py::handle file_path);

// read_text(ns, file_path).lines.
py::list read_lines(const Namespace &ns, py::handle file_path);

// Makes `text` the file's whole content, in `encoding` (as read_text gave it)
// with strict errors. The file keeps its permission bits; on any error the
// temporary file is removed and the error goes on.
void replace_text(const Namespace &ns, py::handle file_path, py::handle text, py::handle encoding);

// Deletes the temporary files that killed rewrites of file_path left beside
// it, the ones no running rewrite holds; anything else in the folder stays.
// Errors other than a request to stop are ignored: the files stay.
void remove_leftovers(py::handle file_path);

// Takes an advisory lock that other processes honour on a lock file beside
// file_path (".<name>.velmora-lock" in the folder of the file a link points
// at), waiting while another process holds it: fcntl.flock on POSIX,
// msvcrt.locking on Windows. Holding it across a check and the rewrite it
// leads to keeps two installations at once from both finding a step missing
// and both making it. Returns the held lock for unlock_beside(), or None where
// none can be had (a folder that takes no new file, a file system without
// locks): the rewrite then goes on unguarded, as it would have failed or
// raced anyway. A request to stop while waiting goes on.
py::object lock_beside(py::handle file_path);

// Releases what lock_beside() returned and deletes the lock file, so that no
// file of ours stays beside the page. Never raises.
void unlock_beside(py::handle lock);

}  // namespace velmora::text_files
