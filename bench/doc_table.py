"""A benchmark's table in the docs, between two marker lines that the
benchmark rewrites with what it measured:

    <!-- bench_odds.py writes this table: begin -->
    ...
    <!-- bench_odds.py writes this table: end -->

so that a table in the docs is always one the benchmark printed, with the
machine's load and the date beside it.
"""

import datetime
import os
import tempfile


def markers(bench):
    return (f"<!-- {bench} writes this table: begin -->", f"<!-- {bench} writes this table: end -->")


def stamp():
    """The measurement's circumstances, one line."""
    return (f"Measured {datetime.date.today().isoformat()} on {os.cpu_count()} cores at a load of "
            f"{os.getloadavg()[0]:.1f}.")


def write_block(doc, bench, lines):
    """Replaces the block of `bench` in the file `doc` with `lines`, the file written whole."""
    begin, end = markers(bench)
    with open(doc, encoding="utf-8", newline="") as f:
        text = f.read()
    if text.count(begin) != 1 or text.count(end) != 1 or text.index(begin) > text.index(end):
        raise SystemExit(f"{doc}: expected one block between {begin!r} and {end!r}")
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    new = head + begin + "\n" + "\n".join(lines) + "\n" + end + tail
    descriptor, temp = tempfile.mkstemp(prefix=".doc-", suffix=".tmp", dir=os.path.dirname(os.path.abspath(doc)))
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8", newline="") as f:
            f.write(new)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, doc)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    print(f"Wrote the table in {doc}")
