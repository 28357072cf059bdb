"""Leak and growth checks: each cheap callable many times, on its ordinary and
its error paths, and each module's definition executed again many times.
Neither the interpreter's allocations (tracemalloc) nor the process's resident
memory may keep growing, and the arguments' reference counts must come back to
where they were.

The resident-memory bound is not checked in the sanitizer run, whose allocator
holds freed memory back on purpose (its quarantine).
"""

import contextlib
import gc
import importlib.machinery
import importlib.util
import io
import os
import random
import sys
import tempfile
import tracemalloc
import unittest

import fake_host  # noqa: F401  (the recording fakes answer as the host)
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

    def check(self, call, calls=CALLS, *, watched=(), forget=lambda: None, dropped_per_call=0):
        """`forget` drops what the test's own fakes keep of the last call;
        `dropped_per_call` interpreter blocks of no size that each call is
        known to lose are allowed on top of the bound."""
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
        self.test.assertLess(block_growth, BLOCKS_BOUND + dropped_per_call * calls,
                             f"{block_growth} more interpreter blocks in use")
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


class InstallerLeakTest(unittest.TestCase):
    """The five functions on a small page; a rewrite syncs the file to disk,
    so those paths run fewer times."""

    REWRITES = CALLS // 200

    @classmethod
    def setUpClass(cls):
        from installer_support import import_installer

        cls.installer, _ = import_installer()

    def setUp(self):
        self.growth = Growth(self)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "index.html")
        self.write("<body>\n<div id=pellum>\n<p>x</p>\n</div>\nANCHOR\nB1\nB2\nB3\n</body>\n")

    def read(self):
        with open(self.path) as f:
            return f.read()

    def write(self, text):
        with open(self.path, "w") as f:
            f.write(text)

    def quietly(self, call):
        def run():
            with contextlib.redirect_stdout(io.StringIO()):
                call()
        return run

    def test_insertions(self):
        payload = "".join(["\n<option>", "Velmora</option>\n"])
        for name in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"):
            with self.subTest(function=name):
                function = getattr(self.installer, name)
                original = self.read()

                def insert_and_restore():
                    function(self.path, payload, "ANCHOR")
                    self.write(original)

                self.growth.check(self.quietly(insert_and_restore), self.REWRITES, watched=(payload,))

    def test_insertion_that_finds_nothing_or_fails(self):
        anchor = "".join(["not ", "there"])
        missing = os.path.join(self.folder.name, "absent.html")
        function = self.installer.add_code_after_line
        self.growth.check(self.quietly(lambda: function(self.path, "P", anchor)), ERROR_CALLS // 10,
                          watched=(anchor,))
        self.growth.check(self.quietly(lambda: function(missing, "P", anchor)), ERROR_CALLS // 10,
                          watched=(missing,))
        self.growth.check(self.quietly(lambda: function(3, "P", anchor)), ERROR_CALLS // 10)

    def test_deletions(self):
        markers = ["pellum", "".join(["no", "where"])]
        original = self.read()
        for name in ("delete_blocks_from_html_file", "delete_blocks_from_js_file"):
            with self.subTest(function=name):
                function = getattr(self.installer, name)

                def delete_and_restore():
                    function(self.path, markers)
                    self.write(original)

                self.growth.check(delete_and_restore, self.REWRITES, watched=(markers,))
                self.growth.check(raising(function, self.path, "pellum"), ERROR_CALLS // 10)


class LiveRunLeakTest(unittest.TestCase):
    """Short live runs on the recording fakes: a won run with the live graph,
    and a run that a host error ends."""

    RUNS = CALLS // 100

    def setUp(self):
        from fake_host import Live_Graph, Quintarra
        from fake_clock import FakeTime
        from live_harness import RUN_ARGS, Wheel

        self.growth = Growth(self)
        self.quintarra, self.live_graph = Quintarra, Live_Graph
        saved_time = Velmora.time
        self.addCleanup(setattr, Velmora, "time", saved_time)
        self.addCleanup(Quintarra.reset)
        self.addCleanup(Live_Graph.reset)
        self.args, self.wheel, self.clock = RUN_ARGS, Wheel, FakeTime

    def forget(self):
        self.quintarra.reset()
        self.live_graph.reset()

    def run_once(self, error=None, **overrides):
        self.quintarra.reset()
        self.live_graph.reset()
        Velmora.time = self.clock()  # it keeps every pause, so a fresh one per run
        self.wheel([2, 1, 1]).install()  # a loss, then two wins
        if error is not None:
            self.quintarra.script(save_data=error)
        try:
            Velmora.Velmora_Strategy(**{**self.args, "goal": 1, **overrides})
        except Exception as exc:
            if exc is not error:
                raise

    def test_won_runs(self):
        base_unit = float("0.5") * 2  # a float of our own, to watch
        self.growth.check(lambda: self.run_once(base_unit=base_unit, liveStats=True), self.RUNS,
                          watched=(base_unit,), forget=self.forget)

    def test_runs_that_fail(self):
        to_addr = "".join(["player", "@example.org"])
        # A fresh error each time: raising one object again lengthens its traceback.
        self.growth.check(lambda: self.run_once(RuntimeError("host failure"), to_addr=to_addr), self.RUNS,
                          watched=(to_addr,), forget=self.forget)


class OfflineLeakTest(unittest.TestCase):
    """The simulator on its native and its interpreter path, and the two
    calculations built on it."""

    def setUp(self):
        self.growth = Growth(self)
        state = random.getstate()
        self.addCleanup(random.setstate, state)
        random.seed(5)

    def test_simulator(self):
        goal = 10 + float("0.5")  # a float of our own, to watch
        self.growth.check(lambda: Velmora.Velmora_Simulator(1, 100, 10, 50), watched=())
        self.growth.check(lambda: Velmora.Velmora_Simulator(0.1, 100.0, goal, 50.0), watched=(goal,))

    def test_simulator_through_the_interpreter(self):
        from fractions import Fraction

        base_unit = Fraction(1, 2)
        self.growth.check(lambda: Velmora.Velmora_Simulator(base_unit, 100, 10, 50), ERROR_CALLS // 10,
                          watched=(base_unit,))
        self.growth.check(raising(Velmora.Velmora_Simulator, "1", 100, 10, 50), ERROR_CALLS, watched=())

    def test_percentage_and_optimal(self):
        from fake_host import Quintarra

        self.addCleanup(Quintarra.reset)
        Quintarra.script(get_base_units=[0.5, 1, 2])
        with contextlib.redirect_stdout(io.StringIO()):
            self.growth.check(lambda: Velmora.Velmora_Percentage(1, 100, 10, 50, "player"), 100)
            self.growth.check(lambda: Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "player"),
                              30, forget=Quintarra.calls.clear)


class OddsLeakTest(unittest.TestCase):
    """The odds engine's functions on small runs, and each way it refuses."""

    @classmethod
    def setUpClass(cls):
        import velmora_odds

        cls.odds = velmora_odds

    def setUp(self):
        self.growth = Growth(self)

    def test_settings(self):
        divisor = "".join(["2.", "5"])
        chips = [25, 1, 5]
        settings = {"batches": " 4 ", "divisor": divisor, "kind": " BLACK ", "chips": chips, "goal": 10.5}
        self.growth.check(lambda: self.odds.settings(**settings), watched=(divisor, chips))

    def test_replay(self):
        results = [1, 2, 0, 1, 1, 2, 3, 1, 36, 7]
        goal = float("5")
        self.growth.check(lambda: self.odds.replay(results, goal=goal), watched=(results, goal))

    def test_exact_and_its_sampled_fallbacks(self):
        goal = float("2")
        small = {"goal": goal, "max_loss": 10, "table_spins": 20, "threads": 1}
        for options in ({}, {"state_cap": 5, "fallback_runs": 50}, {"work_cap": 10, "fallback_runs": 50}):
            with self.subTest(options=options):
                self.growth.check(lambda: self.odds.exact(**small, **options), CALLS // 200, watched=(goal,))
        self.growth.check(lambda: self.odds.monte_carlo(runs=50, seed=3, **small), CALLS // 50, watched=(goal,))

    def test_session(self):
        goal = float("2")
        small = {"goal": goal, "max_loss": 10, "table_spins": 20, "threads": 1, "runs": 3}
        for options in ({}, {"reuse": False}, {"runs": None, "session_goal": 110}, {"balance": 100.5,
                                                                                      "chips": (0.5, 1)}):
            with self.subTest(options=options):
                self.growth.check(lambda: self.odds.session(**dict(small, **options)), CALLS // 500, watched=(goal,))
        self.growth.check(raising(lambda: self.odds.session(runs=None, goal=goal)), ERROR_CALLS // 10,
                          watched=(goal,))

    def test_exact_offline(self):
        base_unit = float("0.5")
        self.growth.check(lambda: self.odds.exact_offline(base_unit, 30, 5, 10), CALLS // 10, watched=(base_unit,))

    def test_refusals(self):
        odds = self.odds
        bad_text = "".join(["x", "y"])
        refused = {
            "unknown setting": lambda: odds.settings(colour="red"),
            "infinite balance": lambda: odds.settings(balance=float("inf")),
            "bool spins": lambda: odds.settings(table_spins=True),
            "chips not iterable": lambda: odds.settings(chips=5),
            "no chips": lambda: odds.settings(chips=[]),
            "text result": lambda: odds.replay([1, bad_text]),
            "results not iterable": lambda: odds.replay(5),
            "text tolerance": lambda: odds.exact(tolerance=bad_text),
            "no runs": lambda: odds.monte_carlo(runs=0),
            "offline state cap": lambda: odds.exact_offline(1, 100, 10, 50, state_cap=1),
            "offline text base unit": lambda: odds.exact_offline(bad_text, 100, 10, 50),
        }
        for case, call in refused.items():
            with self.subTest(case=case):
                self.growth.check(raising(call), ERROR_CALLS // 10, watched=(bad_text,))


class ReimportLeakTest(unittest.TestCase):
    """Loading a module again. A fresh sub-interpreter has its own GIL, and
    none of the modules declares that it can live under one (the product's two
    declare no Py_mod_multiple_interpreters slot, and their create step refuses
    a second interpreter too; the odds engine is single-phase), so each is
    refused there. What remains is executing each definition again on a new
    spec, as a second import after its removal from sys.modules does.

    The product modules' create step hands back the module object of the first
    load; the interpreter then drops the object's state block (the empty one
    PyModule_ExecDef allocates for a module without state) and allocates
    another: one block of no size per load, which is the interpreter's own."""

    RELOADS = CALLS // 100
    MODULES = {"Velmora": 1, "Add_strategy_Velmora": 1, "velmora_odds": 0}  # dropped blocks per load

    @classmethod
    def setUpClass(cls):
        from installer_support import import_installer

        import_installer()
        import velmora_odds  # noqa: F401

    # CPython 3.12 never frees the strings an isolated sub-interpreter interns,
    # which the sanitizer run's leak check would report.
    @unittest.skipIf(SANITIZED, "an isolated sub-interpreter leaks its interned strings")
    def test_a_fresh_subinterpreter_refuses_each_module(self):
        import _xxsubinterpreters as interpreters

        for name in self.MODULES:
            with self.subTest(module=name):
                interp = interpreters.create(isolated=True)
                try:
                    with self.assertRaisesRegex(interpreters.RunFailedError,
                                                f"ImportError.*{name} does not support loading in subinterpreters"):
                        interpreters.run_string(interp, f"import {name}")
                finally:
                    interpreters.destroy(interp)

    def test_executing_each_definition_again_keeps_nothing(self):
        def load(name):
            spec = importlib.machinery.PathFinder.find_spec(name)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)

        for name, dropped in self.MODULES.items():
            with self.subTest(module=name):
                module = sys.modules[name]
                self.growth = Growth(self)
                self.growth.check(lambda: load(name), self.RELOADS, watched=(module,), dropped_per_call=dropped)
                self.assertIs(sys.modules[name], module)


if __name__ == "__main__":
    unittest.main()
