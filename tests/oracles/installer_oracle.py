"""The installer's insertion and deletion functions, transcribed in plain Python.

Both rewrite a file as a whole: the new text goes to a temporary file in the
same folder, which then replaces the original with the original's permission
bits, so a failure leaves the original as it was. A file that is valid UTF-8
(after a byte order mark, which is kept) is read and written as UTF-8, any
other in the default encoding; a file the process may not write is refused
as open(file_path, "w") would refuse it.
"""

import codecs
import errno
import os
import stat
import tempfile


def _read_lines(file_path):
    """The lines, and the encoding to write them back with."""
    with open(file_path, "rb") as f:
        marked = f.read(3) == codecs.BOM_UTF8
    for encoding in ("utf-8-sig" if marked else "utf-8", None):
        try:
            with open(file_path, "r", encoding=encoding) as f:
                return f.readlines(), encoding
        except UnicodeDecodeError:
            if encoding is None:
                raise


def _replace_text(file_path, text, encoding):
    target = os.path.realpath(file_path)
    fd, temp_path = tempfile.mkstemp(dir=os.path.dirname(target))
    try:
        if not os.access(target, os.W_OK):
            os.close(fd)
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), file_path)
        with open(fd, "w", encoding=encoding) as f:
            f.write(text)
        os.chmod(temp_path, stat.S_IMODE(os.stat(target).st_mode))
        os.replace(temp_path, target)
    except BaseException:
        os.unlink(temp_path)
        raise


def _insert(file_path, code_to_add, target_line, lines_before_payload):
    try:
        for value in (code_to_add, target_line):
            if not isinstance(value, str):
                raise TypeError(f"expected a text, not {type(value).__name__}")
        lines, encoding = _read_lines(file_path)
        new_lines = []
        found = False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                if lines_before_payload == 0:
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif i + 1 < len(lines):
                    for k in range(1, lines_before_payload + 1):
                        new_lines.append(lines[i + k])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print("Target line '" + target_line + "' not found in file. Code not added.")
            return
        _replace_text(file_path, "".join(new_lines), encoding)
    except Exception as e:
        print("An error occurred: " + str(e))


def add_code_after_line(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 0)


def add_code_after_two_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 1)


def add_code_after_three_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 3)


def _delete(file_path, start_markers, opening, closing):
    if isinstance(start_markers, str):
        raise TypeError("start_markers must be a sequence of texts, not a single text")
    lines, encoding = _read_lines(file_path)
    new_lines = []
    in_block = False
    balance = 0
    for line in lines:
        if any(marker in line for marker in start_markers):
            in_block = True
            balance = 0
        if in_block:
            balance += line.count(opening) - line.count(closing)
            if balance <= 0:
                in_block = False
        else:
            new_lines.append(line)
    _replace_text(file_path, "".join(new_lines), encoding)


def delete_blocks_from_html_file(file_path, start_markers):
    _delete(file_path, start_markers, "<div", "</div>")


def delete_blocks_from_js_file(file_path, start_markers):
    _delete(file_path, start_markers, "{", "}")
