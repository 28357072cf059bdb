"""Leak and growth checks: each cheap callable many times, on its ordinary and
its error paths. Neither the interpreter's allocations (tracemalloc) nor the
process's resident memory may keep growing, and the arguments' reference counts
must come back to where they were.

The resident-memory bound is not checked in the sanitizer run, whose allocator
holds freed memory back on purpose (its quarantine).
"""

import gc
import os
import sys
import tempfile
import tracemalloc
import unittest

import Velmora

CALLS = int(os.environ.get("VELMORA_LEAK_CALLS", "100000"))
# Paths that raise and catch inside the call cost some ten times more.
ERROR_CALLS = CALLS // 5
# Growth allowed after a warm-up, far below one object per call: only what
# free lists and small caches keep.
BLOCKS_BOUND = 256
TRACED_BOUND = 16 * 1024
RESIDENT_BOUND = 4 * 1024 * 1024
SANITIZED = bool(os.environ.get("VELMORA_SANITIZED"))


def resident_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, AttributeError):
        return None


class Growth:
    """Runs a call many times and measures what stays allocated."""

    def __init__(self, test):
        self.test = test

    def check(self, call, calls=CALLS, *, watched=(), forget=lambda: None):
        """`forget` drops what the test's own fakes keep of the last call."""
        forget()
        refcounts = [sys.getrefcount(obj) for obj in watched]
        for _ in range(max(calls // 10, 10)):  # warm-up: caches, free lists, interned names
            call()
        forget()
        settle()
        # All the calls: live interpreter blocks (0 when the interpreter
        # allocates through malloc) and resident memory.
        blocks_before, resident_before = sys.getallocatedblocks(), resident_bytes()
        for _ in range(calls):
            call()
        forget()
        settle()
        block_growth = sys.getallocatedblocks() - blocks_before
        resident_after = resident_bytes()
        # A tenth of them again under tracemalloc, which is slow but sees bytes.
        tracemalloc.start()
        try:
            traced_before = tracemalloc.get_traced_memory()[0]
            for _ in range(calls // 10):
                call()
            forget()
            settle()
            traced_growth = tracemalloc.get_traced_memory()[0] - traced_before
        finally:
            tracemalloc.stop()
        self.test.assertLess(block_growth, BLOCKS_BOUND, f"{block_growth} more interpreter blocks in use")
        self.test.assertLess(traced_growth, TRACED_BOUND, f"{traced_growth} bytes stayed allocated")
        if resident_before is not None and not SANITIZED:
            self.test.assertLess(resident_after - resident_before, RESIDENT_BOUND, "resident memory grew")
        self.test.assertEqual([sys.getrefcount(obj) for obj in watched], refcounts, "reference counts changed")


def settle():
    """Frees what is only held by caches: cycles, and the type attribute cache,
    which keeps a reference to each of up to 4096 recently looked-up names (the
    modules make a fresh name object for every attribute they look up)."""
    gc.collect()
    sys._clear_type_cache()


def raising(call, *args):
    def run():
        try:
            call(*args)
        except Exception:
            pass
        else:
            raise AssertionError("expected an exception")
    return run


class SettingsLeakTest(unittest.TestCase):
    def setUp(self):
        self.growth = Growth(self)

    def test_process_pellum_data(self):
        value = float("2.5")  # not a shared constant, so its count is ours to watch
        doc = {"batches": " 4 ", "pellum_batches": "9", "divisor": value, "ec": "\u3000BLACK ", "other": [1]}
        self.growth.check(lambda: Velmora.process_pellum_data(doc), watched=(doc, value))

    def test_process_pellum_data_defaults_and_errors(self):
        text_doc = "".join(["sel", "ect"])  # "ec" in "select": the index then fails
        for doc in ({"batches": "inf", "divisor": "abc", "ec": None}, {"batches": [1], "divisor": {}}):
            with self.subTest(doc=doc):
                self.growth.check(lambda: Velmora.process_pellum_data(doc), ERROR_CALLS, watched=(doc,))
        self.growth.check(raising(Velmora.process_pellum_data, 5), ERROR_CALLS)
        self.growth.check(raising(Velmora.process_pellum_data, text_doc), ERROR_CALLS, watched=(text_doc,))

    def test_wrong_arguments(self):
        self.growth.check(raising(Velmora.process_pellum_data), ERROR_CALLS)
        self.growth.check(raising(lambda: Velmora.process_pellum_data(data={})), ERROR_CALLS)

    def test_read_data_from_file(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good.txt")
            empty = os.path.join(folder, "empty.txt")
            broken = os.path.join(folder, "broken.txt")
            for path, text in ((good, '{"batches": "7", "ec": "odd"}'), (empty, ""), (broken, "{")):
                with open(path, "w") as f:
                    f.write(text)
            calls = CALLS // 50  # each call opens a file
            self.growth.check(lambda: Velmora.read_data_from_file(good), calls, watched=(good,))
            self.growth.check(lambda: Velmora.read_data_from_file(empty), calls, watched=(empty,))
            self.growth.check(raising(Velmora.read_data_from_file, broken), calls, watched=(broken,))
            self.growth.check(raising(Velmora.read_data_from_file, os.path.join(folder, "absent")), calls)


if __name__ == "__main__":
    unittest.main()
