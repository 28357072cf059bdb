"""Spin logs: the results of a table, one per line, to replay instead of a wheel.

A spin log is a text file with one result from 0 to 36 per line. Blank lines
and lines whose first non-blank character is `#` are skipped. Anything else is
an error that names the file and the line, found before any run starts.
"""

import io
import os


class SpinLogError(ValueError):
    """A spin log line that is not a result from 0 to 36."""


class SpinLogExhausted(Exception):
    """The replayed log has no result left for the next spin."""

    def __init__(self, spins_played):
        super().__init__(f"the spin log ran out after {spins_played} spin{'' if spins_played == 1 else 's'}")
        self.spins_played = spins_played


def parse_spin_log(lines, name="<spin log>"):
    """The results of `lines` (an iterable of texts), in order."""
    results = []
    for number, line in enumerate(lines, start=1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        # The length first: a line of thousands of digits is past what int() reads.
        digits = text.lstrip("0") or "0"
        if not (text.isascii() and text.isdigit()) or len(digits) > 2 or int(digits) > 36:
            raise SpinLogError(f"{name}, line {number}: {_shown(text)} is not a result from 0 to 36")
        results.append(int(text))
    return results


def _shown(text, most=40):
    """The line as the error quotes it: a long one by its start and its length."""
    if len(text) <= most:
        return repr(text)
    return f"{text[:most]!r}... ({len(text):,} characters)"


def read_spin_log(path):
    """The results of the spin log file at `path`; an empty log is an error too.

    The file is UTF-8 text, with or without a byte-order mark (an editor on
    Windows writes one). A file that is not text is an error naming it.
    """
    name = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data:
        raise SpinLogError(f"{name}: not a text file (it holds NUL bytes)")
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as err:
        raise SpinLogError(f"{name}: not UTF-8 text (byte {err.start + 1} cannot be read)") from None
    # Lines split as a file read as text splits them.
    results = parse_spin_log(io.StringIO(text, newline=None), name)
    if not results:
        raise SpinLogError(f"{name}: the log holds no results")
    return results


class Replay:
    """Hands out the results of a log in order, from a starting offset."""

    def __init__(self, results, offset=0):
        self._results = results
        self._next = offset
        self.offset = offset

    @property
    def played(self):
        return self._next - self.offset

    def __call__(self):
        if self._next >= len(self._results):
            raise SpinLogExhausted(self.played)
        result = self._results[self._next]
        self._next += 1
        return result
