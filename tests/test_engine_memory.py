"""What the odds tools promise about the engine's memory and time: a state cap that cannot fit is refused
before any work, running out of memory costs one line, and a long computation shows that it goes on."""

import contextlib
import io
import os
import subprocess
import sys
import time
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import advise  # noqa: E402
import command_line  # noqa: E402
import odds  # noqa: E402
import engine_face  # noqa: E402
from support import assert_refused_in_one_line  # noqa: E402

try:
    import resource
except ImportError:  # Windows
    resource = None

ADDRESS_SPACE = 3 * 10 ** 9
# The sanitizer's shadow memory needs far more address space than any limit here leaves.
SANITIZED = bool(os.environ.get("VELMORA_SANITIZED"))


def limited_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run_tool(script, *args, preexec_fn=None):
    return subprocess.run([sys.executable, os.path.join(HOST_DIR, script), "--module-dir", MODULE_DIR, *args],
                          capture_output=True, text=True, timeout=300, preexec_fn=preexec_fn)


class Terminal(io.StringIO):
    def isatty(self):
        return True


class StateCapMemoryTest(unittest.TestCase):
    @unittest.skipIf(resource is None or SANITIZED, "no address-space limit to set here")
    def test_a_state_cap_beyond_the_memory_is_refused_before_any_work(self):
        # 100,000,000 states at 80 bytes, and 64 MiB for the interpreter, are 8.07 GB: more than the 3 GB
        # this process may take. It used to run 135 s.
        cases = [
            ("odds.py", ["--state-cap", "100000000"], "the engine's states may take up to about 8.07 GB"),
            ("odds.py", ["--state-cap", "30000000", "--spins", os.path.join(HOST_DIR, "samples", "sample_spins.txt")],
             "the engine's states and the curve's may take up to about 4.57 GB"),
            # each worker under its own limit: 4.07 GB each is more than any of them may hold
            ("advise.py", ["--state-cap", "50000000", "--jobs", "4", "--heatmap", "none"],
             "4 workers holding up to that many states may take up to about 4.07 GB of memory each"),
        ]
        for script, argv, why in cases:
            with self.subTest(script=script, argv=argv):
                done = run_tool(script, *argv, preexec_fn=limited_address_space)
                assert_refused_in_one_line(self, done, script, "--state-cap", why)
                self.assertRegex(done.stderr, r"more than the [\d.]+ GB available( to each)?\n$")

    def test_the_memory_available_is_told_and_the_estimate_follows_the_documented_bytes(self):
        available = command_line.available_memory()
        if available is not None:
            self.assertGreater(available, 0)
        self.assertEqual(engine_face.memory_needed(10 ** 6), engine_face.BASE_BYTES + 80 * 10 ** 6)
        self.assertEqual(engine_face.memory_needed(10 ** 6, 10 ** 6), engine_face.BASE_BYTES + 150 * 10 ** 6)

    def test_running_out_of_memory_costs_one_line_naming_the_cap_and_the_memory(self):
        def out_of_memory(*args, **kwargs):
            raise MemoryError("std::bad_alloc")

        cases = [
            (odds, "compute", ["--state-cap", "2000000"], "with --state-cap 2000000 (2,000,000 states, up to about "),
            (advise, "run_grid", ["--state-cap", "2000000", "--jobs", "3", "--batches", "3", "--divisors", "2,3,4",
                                  "--base-units", "1", "--heatmap", "none"],
             "with --state-cap 2000000 (3 workers of 2,000,000 states, up to about "),
        ]
        for tool, name, argv, why in cases:
            with self.subTest(tool=tool.__name__):
                saved = getattr(tool, name)
                setattr(tool, name, out_of_memory)
                err = io.StringIO()
                try:
                    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                        code = tool.main(["--module-dir", MODULE_DIR, *argv])
                finally:
                    setattr(tool, name, saved)
                self.assertEqual(code, 1)
                lines = err.getvalue().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^[^:]+: error: out of memory ")
                self.assertIn(f": error: out of memory {why}", lines[0])
                self.assertIn("give a smaller --state-cap", lines[0])


ENGINE_UNDER_A_TIGHT_LIMIT = """
import resource, sys, velmora_odds
velmora_odds.exact(batches=7, divisor=5, table_spins=300, threads=1)
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + {room} * 2 ** 20,) * 2)
for threads in (1, 16):
    try:
        velmora_odds.exact(batches=7, divisor=5, table_spins=300, threads=threads)
        print("computed")
    except MemoryError:
        print("MemoryError")
print("alive")
"""


class DefaultsThatFitTest(unittest.TestCase):
    """The defaults, which the user did not choose, are lowered to what the memory holds, and the output says so."""

    def setUp(self):
        self.saved = command_line._system_available_memory, command_line._address_space_room
        command_line._address_space_room = lambda: None

    def tearDown(self):
        command_line._system_available_memory, command_line._address_space_room = self.saved

    def available(self, size):
        command_line._system_available_memory = lambda: size

    def test_the_default_caps_and_workers_become_what_the_memory_holds(self):
        per_worker = engine_face.memory_needed(5_000_000)
        cases = [
            # (system memory, call, expected)
            (engine_face.BASE_BYTES + 80 * 10 ** 6, lambda: engine_face.caps_that_fit(10_000_000)[:2], (10 ** 6, None)),
            (engine_face.BASE_BYTES + 150 * 10 ** 6, lambda: engine_face.caps_that_fit(10_000_000, 5_000_000)[:2],
             (150 * 10 ** 6 // 80, 10 ** 6)),
            (10 ** 12, lambda: engine_face.caps_that_fit(10_000_000, 5_000_000), (10_000_000, 5_000_000, None)),
            (3 * per_worker + 1, lambda: advise.workers_that_fit(8, 5_000_000, given=False)[0], 3),
            (3 * per_worker + 1, lambda: advise.workers_that_fit(8, 5_000_000, given=True), (8, None)),
            (per_worker - 1, lambda: advise.workers_that_fit(8, 5_000_000, given=False)[0], 1),
            (10 ** 12, lambda: advise.workers_that_fit(8, 5_000_000, given=False), (8, None)),
        ]
        for size, call, expected in cases:
            with self.subTest(size=size, expected=expected):
                self.available(size)
                self.assertEqual(call(), expected)
        self.available(3 * per_worker + 1)
        self.assertIn("Workers: 3 of 8, what the memory available holds",
                      advise.workers_that_fit(8, 5_000_000, False)[1])

    def test_odds_says_which_cap_it_used_and_still_answers_exactly(self):
        self.available(engine_face.BASE_BYTES + 80 * 10 ** 6)
        err, out = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            code = odds.main(["--module-dir", MODULE_DIR])
        self.assertEqual(code, 0)
        self.assertEqual(err.getvalue().splitlines(),
                         ["Note: state cap 1,000,000, what the 0.15 GB of memory available holds; the engine's default "
                          "of 10,000,000 may take up to 0.87 GB. A setting with more states is sampled instead, as "
                          "the output then says."])
        self.assertIn("Method: exact, over 96,545 reachable states", out.getvalue())
        # a cap the user gave is refused, not lowered
        with self.assertRaises(SystemExit) as refused, contextlib.redirect_stderr(io.StringIO()):
            odds.main(["--module-dir", MODULE_DIR, "--state-cap", "2000000"])
        self.assertEqual(refused.exception.code, 2)


class EngineOutOfMemoryTest(unittest.TestCase):
    @unittest.skipUnless(resource is not None and os.path.exists("/proc/self/statm") and not SANITIZED,
                         "needs Linux's limits, which the sanitizer's shadow memory does not fit")
    def test_threads_that_cannot_start_are_an_out_of_memory_error_not_a_crash(self):
        # Room for the chain but not for sixteen threads' stacks: a thread that could not start
        # used to end the interpreter ("terminate called without an active exception").
        from support import run_python

        seen = []
        for room in (16, 24, 32):
            with self.subTest(room=room):
                done = run_python(ENGINE_UNDER_A_TIGHT_LIMIT.format(room=room), path=(MODULE_DIR,))
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.split()
                self.assertEqual(lines[-1], "alive")
                self.assertTrue(set(lines[:-1]) <= {"computed", "MemoryError"}, lines)
                seen += lines[:-1]
        self.assertIn("MemoryError", seen)


class ProgressTest(unittest.TestCase):
    def test_a_long_computation_shows_on_a_terminal_that_it_goes_on(self):
        terminal = Terminal()
        show = engine_face.progress_on(terminal, 10_000_000)
        show(0.5)
        self.assertEqual(terminal.getvalue(), "")  # a quick answer shows nothing
        show(2.2)
        show(2.7)  # the same second again: no new line
        show(3.1)
        shown = terminal.getvalue()
        self.assertEqual(shown.count("\r  The engine is computing:"), 2)
        self.assertIn("The engine is computing: 3 s (state cap 10,000,000; up to about 0.87 GB of memory)", shown)
        show(None)
        self.assertTrue(terminal.getvalue().endswith("\r\x1b[K"))  # the line is cleared for the answer
        self.assertIsNone(engine_face.progress_on(io.StringIO(), 1))  # not on a file or a pipe

    def test_the_engine_call_reports_its_time_while_it_computes(self):
        seen = []
        waiting = engine_face.WaitingThroughCtrlC(progress=seen.append)
        self.assertEqual(waiting(lambda: time.sleep(0.5) or 42), 42)
        self.assertIsNone(seen[-1])
        self.assertTrue(seen[:-1] and all(isinstance(s, float) and s >= 0 for s in seen[:-1]), seen)


if __name__ == "__main__":
    unittest.main()
