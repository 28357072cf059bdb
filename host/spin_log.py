"""Spin logs: the results of a table, one per line, to replay instead of a wheel.

A spin log is a text file with one result from 0 to 36 per line. Blank lines
and lines whose first non-blank character is `#` are skipped. Anything else is
an error that names the file and the line, found before any run starts.
"""

import os


class SpinLogError(ValueError):
    """A spin log line that is not a result from 0 to 36."""


class SpinLogExhausted(Exception):
    """The replayed log has no result left for the next spin."""

    def __init__(self, spins_played):
        super().__init__(f"the spin log ran out after {spins_played} spins")
        self.spins_played = spins_played


def parse_spin_log(lines, name="<spin log>"):
    """The results of `lines` (an iterable of texts), in order."""
    results = []
    for number, line in enumerate(lines, start=1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        if not (text.isascii() and text.isdigit()) or int(text) > 36:
            raise SpinLogError(f"{name}, line {number}: {text!r} is not a result from 0 to 36")
        results.append(int(text))
    return results


def read_spin_log(path):
    """The results of the spin log file at `path`; an empty log is an error too."""
    with open(path, encoding="utf-8") as f:
        results = parse_spin_log(f, os.fspath(path))
    if not results:
        raise SpinLogError(f"{os.fspath(path)}: the log holds no results")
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
