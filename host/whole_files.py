"""Files written whole or not at all.

A record or picture is written to a temporary file in its own folder,
flushed and synced to the disk, and only then renamed over its target. A
full disk, a read-only folder or a kill part-way therefore leaves either the
previous whole file or the new whole one, and never a file cut short; the
temporary file goes again on any failure.

    whole_files.write("out/history.json", lambda f: json.dump(data, f))
    whole_files.write("out/report-1.eml", lambda f: f.write(data), binary=True, exclusive=True)
    whole_files.append_rows("out/runs.csv", header, [row])

A failure raises NotWritten, an OSError naming the target (never the
temporary file, which the user did not ask for) with the reason in its
strerror. The tools print it as one line, `line(error)`, and end with
NOT_WRITTEN_EXIT.
"""

import csv
import errno
import io
import os
import secrets
import stat
import time

# The exit status of a tool that did its work but could not write a file it
# was asked for; Ctrl-C (130) and a refused value (2) go before it.
NOT_WRITTEN_EXIT = 1

TEMP_SUFFIX = ".tmp"

# Windows refuses to rename over a file that another program (a viewer, a
# scanner that has just seen it written) holds open: tried again for under a
# second before giving up.
_REPLACE_DELAYS = (0.01, 0.02, 0.05, 0.1, 0.15, 0.25, 0.4)


class NotWritten(OSError):
    """The file `filename` was not written; `strerror` says why."""


def reason(error):
    """Why an OSError happened, in a few words."""
    if isinstance(error, OSError):
        return error.strerror or str(error) or type(error).__name__
    return str(error)


def line(error):
    """The one line that reports a file not written."""
    return f"Not written: {error.filename}: {reason(error)}"


def temp_name(target):
    """A fresh temporary name beside `target`, hidden and marked as ours."""
    folder, name = os.path.split(os.path.abspath(target))
    return os.path.join(folder, f".{name}.{secrets.token_hex(4)}{TEMP_SUFFIX}")


def is_temp_name(name, target_name):
    """Whether `name` is one that temp_name() gives for a target named `target_name`."""
    prefix = f".{target_name}."
    middle = name[len(prefix):-len(TEMP_SUFFIX)]
    return (name.startswith(prefix) and name.endswith(TEMP_SUFFIX) and len(middle) == 8
            and not middle.strip("0123456789abcdef"))


def _new_temp(target):
    # Created with the usual permissions (0666 less the umask), as open() would
    # make the target itself; O_EXCL so that no other file is ever reused.
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0) | getattr(os, "O_NOINHERIT", 0)
    for _ in range(100):
        path = temp_name(target)
        try:
            return os.open(path, flags, 0o666), path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free temporary name", target)


def _remove_quietly(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _replace(source, target):
    for delay in _REPLACE_DELAYS if os.name == "nt" else ():
        try:
            os.replace(source, target)
            return
        except PermissionError:
            time.sleep(delay)
    os.replace(source, target)


def put_new(source, target):
    """Renames `source` to `target` only if nothing is there yet (FileExistsError otherwise)."""
    try:
        os.link(source, target)
    except FileExistsError:
        raise
    except OSError:
        # A file system without hard links: the check and the rename are two steps there.
        if os.path.lexists(target):
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), target) from None
        _replace(source, target)
        return
    os.unlink(source)


def _sync_folder(folder):
    # The rename itself reaches the disk with the folder's entry (POSIX only).
    if os.name == "nt":
        return
    try:
        descriptor = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def write(path, fill, binary=False, newline=None, encoding="utf-8", exclusive=False, mode=None, place=True):
    """Makes the file at `path` hold what fill(file) writes, whole, or raises NotWritten.

    `fill` gets an open file, text (in `encoding`, with `newline` as open()
    takes it) or `binary`. With `exclusive` a file already at `path` stays and
    the call fails, as open(path, "x") does. The file keeps the permission
    bits of the one it replaces, or takes `mode` when given. Without `place`
    the whole temporary file is left for the caller to put in place (put_new,
    os.replace) and its path returned.
    """
    target = os.path.abspath(path)
    folder = os.path.dirname(target)
    temp = None
    try:
        try:
            descriptor, temp = _new_temp(target)
        except OSError as error:
            # Where no temporary file can be made, nor could the file itself.
            raise NotWritten(error.errno, reason(error), target) from None
        try:
            with open(descriptor, "wb") if binary else \
                    open(descriptor, "w", encoding=encoding, newline=newline) as file:
                fill(file)
                file.flush()
                os.fsync(file.fileno())
            try:
                os.chmod(temp, mode if mode is not None else stat.S_IMODE(os.stat(target).st_mode))
            except OSError:
                if mode is not None:
                    raise
            if not place:
                staged, temp = temp, None
                return staged
            if exclusive:
                put_new(temp, target)
            else:
                _replace(temp, target)
            temp = None
        except OSError as error:
            raise NotWritten(error.errno, reason(error), target) from None
        _sync_folder(folder)
    finally:
        if temp is not None:
            _remove_quietly(temp)


def make_folder(folder, naming=None):
    """Makes `folder` (and its parents); NotWritten naming `naming` (else the
    folder) where it cannot be made."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise NotWritten(error.errno, reason(error), os.path.abspath(naming or folder)) from None


def make_folder_for(path):
    """Makes the folder that is to hold the file at `path`; NotWritten naming the file."""
    make_folder(os.path.dirname(os.path.abspath(path)), naming=path)


def write_bytes(path, data, exclusive=False):
    write(path, lambda file: file.write(data), binary=True, exclusive=exclusive)


def append_rows(path, header, rows):
    """Adds CSV `rows` at the end of the file at `path` (the `header` first in a new or empty file).

    The whole file is written anew through write(), so a full disk or a kill
    never leaves a half row: the file keeps its old rows or gains the new ones.
    """
    try:
        with open(path, "rb") as file:
            old = file.read()
    except FileNotFoundError:
        old = b""
    except OSError as error:
        raise NotWritten(error.errno, reason(error), os.path.abspath(path)) from None
    text = io.StringIO(newline="")
    writer = csv.writer(text)
    if not old:
        writer.writerow(header)
    writer.writerows(rows)
    # A last line without its ending (written by other means) must not take the new row into it.
    joint = b"\r\n" if old and not old.endswith(b"\n") else b""
    write_bytes(path, old + joint + text.getvalue().encode("utf-8"))
