"""What every host tool must show at its edges: one contract, one small subclass per tool.

The shared option rules themselves (the types, the one-line refusal, exit 2) are tested once, on the
parser, in test_command_line. Here each tool shows, in process, that it refuses every shared rule its
options carry and its own bad values in one line and exit 2 before any work; and, as a process, only
what needs one: a closed pipe, a closed standard output, Ctrl-C while it loads, and (for the tools with
workers) the workers ending with it whatever ends it.
"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import advise  # noqa: E402
import demo  # noqa: E402
import dry_runs  # noqa: E402
import odds  # noqa: E402
import offline_demo  # noqa: E402
from support import main_in_process, process_gone, without_dac_override  # noqa: E402


class Whole(str):
    """The whole message after "PROG: error: ", not just a part of it."""


def named(option, *parts):
    """The message names `option` first (as "argument --option" or "--option VALUE") and holds `parts`."""
    return (re.compile(rf"^(argument )?{re.escape(option)}\b"), *parts)


# The shared option rules, as each tool that has the option must apply them: (argv, the message after
# "PROG: error: ", whole or how it begins). A tool is held to each row whose option it has.
FINITE = "expected a finite amount above 0 such as 100 or 0.5, not"
SHARED_REFUSALS = [
    (["--balance", "abc"], Whole("argument --balance: expected a number such as 100 or 0.5, not 'abc'")),
    (["--balance", "lots"], Whole("argument --balance: expected a number such as 100 or 0.5, not 'lots'")),
    (["--balance", "nan"], Whole(f"argument --balance: {FINITE} 'nan'")),
    (["--balance", "inf"], Whole(f"argument --balance: {FINITE} 'inf'")),
    (["--balance", "-100"], Whole(f"argument --balance: {FINITE} '-100'")),
    (["--base-unit", "nan"], Whole(f"argument --base-unit: {FINITE} 'nan'")),
    (["--base-unit", "inf"], "argument --base-unit: expected a finite amount above 0"),
    (["--goal", "0"], Whole(f"argument --goal: {FINITE} '0'")),
    (["--goal", "ten"], "argument --goal: expected a number"),
    (["--max-loss", "inf"], Whole(f"argument --max-loss: {FINITE} 'inf'")),
    (["--max-loss", "-inf"], "argument --max-loss: expected a finite amount above 0"),
    (["--max-loss", "nan"], "argument --max-loss: expected a finite amount above 0"),
    (["--chips", "0"], Whole("argument --chips: every chip must be a finite amount above 0, not 0 (in '0')")),
    (["--chips", "-1,5"], Whole("argument --chips: every chip must be a finite amount above 0, not -1 (in '-1,5')")),
    (["--chips", "1,,x"], "argument --chips: expected chip values separated by commas"),
    (["--chips", "1,five"], Whole("argument --chips: expected chip values separated by commas such as "
                                  "1,5,10,25,100, not '1,five'")),
    (["--max-bet", "2.5"], Whole("argument --max-bet: expected a whole number such as 2000, not '2.5'")),
    (["--max-bet", "0"], Whole("argument --max-bet: expected a whole number of at least 1, not '0'")),
    (["--table-spins", ""], "argument --table-spins: expected a whole number"),
    (["--table-spins", "2.5"], Whole("argument --table-spins: expected a whole number such as 2000, not '2.5'")),
    (["--table-spins", "0"], Whole("argument --table-spins: expected a whole number of at least 1, not '0'")),
    (["--state-cap", "0"], Whole("argument --state-cap: expected a whole number of at least 1, not '0'")),
    (["--jobs", "0"], Whole("argument --jobs: expected a whole number of at least 1, not '0'")),
    (["--jobs", "two"], "argument --jobs: expected a whole number"),
    (["--seed", "one"], Whole("argument --seed: expected a whole number as the seed, such as 1 or 42, not 'one'")),
    (["--seed", "x"], Whole("argument --seed: expected a whole number as the seed, such as 1 or 42, not 'x'")),
    (["--spins", ""], Whole("argument --spins: expected a file name, not ''")),
]


class ToolContract:
    """Mixed into a unittest.TestCase with `tool`, the script's name under host/, and `module`, its module."""

    tool = None
    module = None
    # Options that keep a run that was not refused short (a wrong refusal then fails on its output, not by
    # hanging), and that send whatever it writes into the test's folder (see quick()).
    QUICK = ()
    # For the pipe closed before anything is read: the runs to start, and the first line to read before
    # closing it (None: close it at once).
    PIPE_RUNS = ([],)
    FIRST_LINE = None
    # The options of a run whose standard output is closed from the start; what it writes lies under OUT.
    CLOSED_STDOUT_RUN = ()
    # The tool's first own import, where Ctrl-C while it loads lands, and the line that costs.
    FIRST_IMPORT = "command_line"
    LOADING_STOPPED = "Stopped (Ctrl-C).\n"

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        self.out = self.path("out")  # where the tool's output goes: a refusal makes nothing there
        self.a_file = self.path("a_file")
        open(self.a_file, "w").close()
        self.missing = self.path("missing.txt")
        self.bad_log = self.path("bad.txt")
        with open(self.bad_log, "w") as f:
            f.write("1\n40\n")
        self.digits = self.path("digits.log")
        with open(self.digits, "w") as f:
            f.write("17\n" + "1" * 5000 + "\n")
        self.long_name = self.path("x" * 300)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def quick(self):
        return [self.path(part[1:]) if isinstance(part, str) and part.startswith("@") else part
                for part in self.QUICK]

    def own_refusals(self):
        """The tool's own bad values: (argv, the message's parts: a text it holds, a Whole message or a
        pattern it matches)."""
        return []

    # -- in process: refused in one line, exit 2, before any work --------------------------------

    def options(self):
        code, out, _ = main_in_process(self.module.main, self.tool, ["--help"])
        self.assertEqual(code, 0)
        return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", out))

    def assert_refused(self, argv, parts, done):
        code, out, err = done
        lines = err.splitlines()
        self.assertEqual((code, out), (2, ""), err)
        self.assertNotIn("Traceback", err)
        self.assertNotIn("invalid", err)
        self.assertEqual(len(lines), 1, lines)
        lead = f"{self.tool}: error: "
        self.assertTrue(lines[0].startswith(lead), lines[0])
        message = lines[0][len(lead):]
        for part in (parts if isinstance(parts, tuple) else (parts,)):
            if isinstance(part, Whole):
                self.assertEqual(message, part)
            elif isinstance(part, re.Pattern):
                self.assertRegex(message, part)
            else:
                self.assertIn(part, message)
        self.assertEqual(sorted(os.listdir(self.root)), sorted(self.fixture), "a refusal makes nothing")

    def test_every_shared_rule_its_options_carry_is_refused_in_one_line_before_any_work(self):
        self.fixture = os.listdir(self.root)
        options = self.options()
        held = [(argv, text) for argv, text in SHARED_REFUSALS if argv[0] in options]
        self.assertTrue(held)
        for argv, text in held:
            with self.subTest(argv=argv):
                done = main_in_process(self.module.main, self.tool, [*self.quick(), "--module-dir", MODULE_DIR, *argv])
                begins = text if isinstance(text, Whole) else re.compile("^" + re.escape(text))
                self.assert_refused(argv, begins, done)

    def test_its_own_bad_values_are_refused_in_one_line_before_any_work(self):
        product_only = self.path("installed")
        os.mkdir(product_only)  # what `cmake --install` makes: the two product modules, no odds engine
        for name in ("Velmora", "Add_strategy_Velmora"):
            for built in glob.glob(os.path.join(MODULE_DIR, name + ".*")):
                shutil.copy(built, product_only)
        cases = [*self.own_refusals(),
                 (["--module-dir", product_only], Whole(f"--module-dir {product_only}: cannot import the built "
                                                        "velmora_odds module (No module named 'velmora_odds')"))]
        self.fixture = os.listdir(self.root)
        for argv, parts in cases:
            with self.subTest(argv=argv):
                module_dir = [] if "--module-dir" in argv else ["--module-dir", MODULE_DIR]
                self.assert_refused(argv, parts, main_in_process(self.module.main, self.tool,
                                                                 [*self.quick(), *module_dir, *argv]))

    # -- as a process: what only a process boundary shows ------------------------------------------

    def command(self, *argv):
        return [sys.executable, os.path.join(HOST_DIR, self.tool), "--module-dir", MODULE_DIR, *argv]

    def test_a_closed_pipe_ends_it_quietly(self):
        for argv in self.PIPE_RUNS:
            with self.subTest(argv=argv):
                proc = subprocess.Popen(self.command(*self.quick(), *argv), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                if self.FIRST_LINE is not None:
                    self.assertTrue(proc.stdout.readline().startswith(self.FIRST_LINE))
                proc.stdout.close()  # as head does once it has its lines
                err = proc.stderr.read()
                proc.stderr.close()
                # 141, as a shell reports a tool that SIGPIPE ended, and nothing said about it
                self.assertEqual((proc.wait(timeout=60), err), (141, ""))

    def test_a_closed_standard_output_is_one_line_and_no_work(self):
        out = self.path("out")
        argv = [part.replace("@", out + os.sep) if part.startswith("@") else part for part in self.CLOSED_STDOUT_RUN]
        done = subprocess.run(self.command(*argv), preexec_fn=lambda: os.close(1), stderr=subprocess.PIPE,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr, f"{self.tool}: error: standard output is closed, so nothing this tool "
                                      "finds could be shown; nothing was done\n")
        self.assertFalse(os.path.exists(out))

    def test_ctrl_c_while_it_loads_is_one_line(self):
        # The tool's first own import presses Ctrl-C: it lands while the tool loads, however fast the machine.
        copy = self.path("copy")
        os.mkdir(copy)
        shutil.copy(os.path.join(HOST_DIR, self.tool), copy)
        with open(os.path.join(copy, self.FIRST_IMPORT + ".py"), "w") as f:
            f.write("import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(60)\n")
        done = subprocess.run([sys.executable, os.path.join(copy, self.tool)], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual((done.returncode, done.stderr, done.stdout), (130, self.LOADING_STOPPED, ""))

class OutputTheBitsGuard:
    """Mixed in after ToolContract for a tool that writes where the permission bits may say no."""

    def own_refusals_as_a_process_the_bits_hold(self):
        """Bad values refused by the permission bits: checked in one child process that runs as root
        without its override (root writes where the bits say no)."""
        raise NotImplementedError

    def test_bad_values_the_permission_bits_refuse_are_one_line_before_any_work(self):
        cases = self.own_refusals_as_a_process_the_bits_hold()
        self.fixture = os.listdir(self.root)
        code = textwrap.dedent(f"""
            import json, sys
            sys.path[:0] = [{HOST_DIR!r}, {MODULE_DIR!r}, {TESTS_DIR!r}]
            import {self.module.__name__} as tool
            from support import main_in_process
            print(json.dumps([main_in_process(tool.main, {self.tool!r}, argv) for argv in json.loads(sys.argv[1])]))
        """)
        argvs = [[*self.quick(), "--module-dir", MODULE_DIR, *argv] for argv, _ in cases]
        child = subprocess.run([*without_dac_override(), sys.executable, "-c", code, json.dumps(argvs)],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(child.returncode, 0, child.stderr)
        for (argv, parts), done in zip(cases, json.loads(child.stdout)):
            with self.subTest(argv=argv):
                self.assert_refused(argv, parts, tuple(done))



class WithWorkers:
    """Mixed in after ToolContract for a tool with worker processes: WORKERS_RUN keeps two of them busy for
    long; WORKERS_CTRL_C_SAYS, when not None, is what it prints when Ctrl-C ends it."""

    WORKERS_CTRL_C_SAYS = None

    @unittest.skipUnless(os.path.exists("/proc/self/task"), "needs /proc to find the workers")
    def test_its_workers_end_with_it_whatever_ends_it(self):
        for signum, code in [(signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGHUP, 128 + signal.SIGHUP),
                             (signal.SIGINT, 130)]:
            with self.subTest(signal=signum.name), tempfile.TemporaryFile("w+") as err:
                # stderr to a file: a worker that outlived the tool would hold a pipe open
                proc = subprocess.Popen(self.command(*self.quick(), *self.WORKERS_RUN), stdout=subprocess.PIPE,
                                        stderr=err, text=True)
                workers = []
                try:
                    deadline = time.monotonic() + 60
                    while len(children(proc.pid)) < 2 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    workers = children(proc.pid)
                    self.assertEqual(len(workers), 2, "the workers did not start")
                    time.sleep(0.5)  # into their work
                    proc.send_signal(signum)
                    out, _ = proc.communicate(timeout=60)
                    self.assertEqual(proc.returncode, code)
                    deadline = time.monotonic() + 10
                    while not all(process_gone(pid) for pid in workers) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual([pid for pid in workers if not process_gone(pid)], [], "workers outlived it")
                    err.seek(0)
                    self.assertNotIn("Traceback", err.read())
                    if signum == signal.SIGINT and self.WORKERS_CTRL_C_SAYS is not None:
                        self.assertIn(self.WORKERS_CTRL_C_SAYS, out)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                    for pid in workers:
                        if not process_gone(pid):
                            os.kill(pid, signal.SIGKILL)


def children(pid):
    """The processes `pid` started that are still its children (Linux)."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(child) for child in f.read().split()]
    return found


def log_line():
    return f"line 2: '{'1' * 40}'... (5,000 characters) is not a result from 0 to 36"


CENTS = ["--chips", "0.01,1", "--base-unit", "1"]


class OddsTool(ToolContract, unittest.TestCase):
    tool = "odds.py"
    module = odds
    PIPE_RUNS = ([], ["--json"])

    def own_refusals(self):
        return [
            (["--max-loss", "150"], Whole("--max-loss 150: a loss allowance of 150 would need a balance below 0; "
                                          "the balance is 100")),
            (["--spins", self.missing], Whole(f"--spins {self.missing}: No such file or directory")),
            (["--spins", __file__], "is not a result from 0 to 36"),
            (["--spins", self.digits], log_line()),
            # beyond what the engine can follow exactly: its refusal, in the same one line
            (["--balance", "2000000000000000"], "balance is too large to follow exactly"),
            (["--balance", "20000000000000", *CENTS], named("--balance", "too large to follow exactly",
                                                            "keep 2 decimal places exact")),
            (["--goal", "1e15"], named("--goal", "too large to follow exactly",
                                       "the most the odds engine follows exactly")),
            # session options that make no session
            (["--runs", "0"], named("--runs", "expected")),
            (["--runs", "until"], named("--runs", "--session-goal")),
            (["--stop-loss", "60"], named("--stop-loss", "only with --runs")),
            (["--fan", "x.png"], named("--fan", "only with --runs")),
            (["--runs", "5", "--stop-loss", "120", "--session-goal", "110"], named("--stop-loss", "below")),
        ]


class AdviseTool(WithWorkers, ToolContract, unittest.TestCase):
    tool = "advise.py"
    module = advise
    # the default grid would compute for minutes: a refusal comes first, and the heading would show otherwise
    QUICK = ("--batches", "1", "--divisors", "2", "--base-units", "1", "--jobs", "1", "--heatmap-dir", "@out")
    PIPE_RUNS = (["--divisors", "1,2", "--base-units", "5", "--jobs", "2", "--heatmap", "none"],)
    CLOSED_STDOUT_RUN = ("--batches", "1", "--divisors", "2", "--heatmap-dir", "@")
    # four settings that take tens of seconds each, on two workers
    WORKERS_RUN = ("--jobs", "2", "--batches", "13,15", "--divisors", "9,10", "--base-units", "1", "--heatmap", "none")
    WORKERS_CTRL_C_SAYS = "Stopped before any of the 4 settings was computed."

    def own_refusals(self):
        return [
            (["--batches", "1,4"], "argument --batches: batches must be odd whole numbers of at least 1"),
            (["--batches", "2.5"], "argument --batches: batches must be odd whole numbers"),
            (["--batches", ""], "argument --batches: expected at least one of the odd whole numbers"),
            (["--batches", "1:1e400"], "argument --batches: 1e400 is beyond the numbers a float holds"),
            (["--divisors", "0,1"], "argument --divisors: values must be above 0, not 0"),
            (["--divisors", "1:x"], "argument --divisors: expected numbers above 0 separated by commas, "
                                    "or a range first:last[:step], not '1:x'"),
            (["--divisors", "1:5:0"], "argument --divisors: the step of the range '1:5:0' must be above 0"),
            (["--divisors", "1e400"], "argument --divisors: 1e400 is beyond the numbers a float holds"),
            (["--divisors", "1e-400"], "argument --divisors: 1e-400 is beyond the numbers a float"),
            (["--base-units", ","], "argument --base-units: expected at least one of the amounts above 0"),
            (["--base-units", "1e400"], "argument --base-units: 1e400 is beyond the numbers a float"),
            (["--top", "0"], "argument --top: expected a whole number of at least 1, not '0'"),
            (["--balance", "40"], "--max-loss 50: a loss allowance of 50 would need a balance below 0; the balance "
                                  "is 40"),
            (["--heatmap-dir", self.a_file], Whole(f"--heatmap-dir {self.a_file}: {self.a_file} is a file, not a "
                                                   "folder")),
            (["--heatmap-dir", os.path.join(self.a_file, "maps")], f"{self.a_file} is a file, not a folder"),
            (["--heatmap-dir", self.long_name], "is 300 bytes long; a name here takes at most"),
            (["--base-units", "2000000000000000"], "base_unit is too large to follow exactly"),
            (["--balance", "20000000000000", *CENTS],
             named("--balance", "too large to follow exactly", "keep 2 decimal places exact")),
        ]


class DryRunsTool(WithWorkers, OutputTheBitsGuard, ToolContract, unittest.TestCase):
    tool = "dry_runs.py"
    module = dry_runs
    QUICK = ("--runs", "1", "--jobs", "1", "--histogram", "@out/h.png")
    PIPE_RUNS = (["--runs", "2", "--jobs", "2", "--table-spins", "20"],)
    CLOSED_STDOUT_RUN = ("--runs", "2", "--histogram", "@h.png")
    WORKERS_RUN = ("--runs", "1000000", "--jobs", "2")

    def own_refusals(self):
        return [
            (["--runs", "-5"], Whole("argument --runs: expected a whole number of at least 1, not '-5'")),
            (["--runs-per-session", "until"], named("--runs-per-session")),
            (["--spins", self.missing], Whole(f"--spins {self.missing}: No such file or directory")),
            (["--spins", self.bad_log], Whole(f"--spins: {self.bad_log}, line 2: '40' is not a result from 0 to 36")),
            (["--spins", self.digits], log_line()),
            (["--histogram", ""], Whole("--histogram : expected a name, not an empty one")),
            (["--histogram", self.root], Whole(f"--histogram {self.root}: a folder, not a file name")),
            (["--histogram", os.path.join(self.a_file, "h.png")],
             Whole(f"--histogram {os.path.join(self.a_file, 'h.png')}: {self.a_file} is a file, not a folder")),
            (["--histogram", self.long_name + ".png"], "is 304 bytes long; a name here takes at most"),
            (["--module-dir", self.missing], Whole(f"--module-dir {self.missing}: cannot import the built Velmora "
                                                   "module (No module named 'Velmora')")),
            (["--balance", "1e17", "--runs", "2"], named("--balance", "too large to follow exactly",
                                                         "the simulated table's books")),
            (["--max-loss", "1e14", "--balance", "2e14", "--runs", "2"],
             named("--balance", "too large to follow exactly", "books")),
        ]

    def own_refusals_as_a_process_the_bits_hold(self):
        read_only = self.path("read-only")
        os.mkdir(read_only)
        os.chmod(read_only, 0o555)
        self.addCleanup(os.chmod, read_only, 0o755)
        read_only_file = self.path("old.png")
        open(read_only_file, "w").close()
        os.chmod(read_only_file, 0o444)
        return [
            (["--histogram", os.path.join(read_only, "h.png")],
             Whole(f"--histogram {os.path.join(read_only, 'h.png')}: {read_only} is not writable")),
            (["--histogram", os.path.join(read_only, "new", "h.png")],
             Whole(f"--histogram {os.path.join(read_only, 'new', 'h.png')}: {read_only} is not writable, so "
                   f"{os.path.join(read_only, 'new')} cannot be made")),
            (["--histogram", read_only_file], Whole(f"--histogram {read_only_file}: {read_only_file} is not writable")),
        ]


class DemoTool(OutputTheBitsGuard, ToolContract, unittest.TestCase):
    tool = "demo.py"
    module = demo
    QUICK = ("--no-stats", "--output", "@out")
    PIPE_RUNS = (["--verbose"],)
    FIRST_LINE = "Velmora on the simulated table"
    CLOSED_STDOUT_RUN = ("--output", "@", "--no-stats")

    def own_refusals(self):
        records_folder = self.path("records")
        os.makedirs(os.path.join(records_folder, "run_records.csv"))
        return [
            (["--output", self.a_file], Whole(f"--output {self.a_file}: {self.a_file} is a file, not a folder")),
            (["--output", os.path.join(self.a_file, "out")],
             Whole(f"--output {os.path.join(self.a_file, 'out')}: {self.a_file} is a file, not a folder")),
            (["--output", records_folder], named("--output", "run_records.csv is a folder, not a file")),
            (["--output", self.long_name], "is 300 bytes long; a name here takes at most"),
            (["--spins", self.missing], named("--spins", "cannot replay the spin log: No such file or directory")),
            (["--spins", self.a_file], named("--spins", f"cannot replay the spin log: {self.a_file}: the log holds "
                                                        "no results")),
            (["--spins", self.bad_log], f"{self.bad_log}, line 2: '40' is not a result from 0 to 36"),
            (["--spins", self.digits], log_line()),
            (["--module-dir", self.path("none")], f"--module-dir {self.path('none')}: cannot import the built "
                                                  "Velmora module"),
            # a stake of 1 vanishes against 1e17: the run never moved and was called "Tied"
            (["--balance", "1e17"], named("--balance", "too large to follow exactly",
                                          "the simulated table's books in cents")),
            (["--balance", "20000000000000", *CENTS], named("--balance", "too large to follow exactly",
                                                            "keep 2 decimal places exact")),
        ]

    def own_refusals_as_a_process_the_bits_hold(self):
        locked = self.path("locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        locked_records = self.path("locked_records")
        os.mkdir(locked_records)
        with open(os.path.join(locked_records, "run_records.csv"), "w") as f:
            f.write("date\n")
        os.chmod(os.path.join(locked_records, "run_records.csv"), 0o444)
        return [
            (["--output", locked], named("--output", f"{locked} is not writable")),
            (["--output", os.path.join(locked, "out")], named("--output", f"{locked} is not writable")),
            (["--output", locked_records], named("--output", f"{os.path.join(locked_records, 'run_records.csv')} "
                                                             "is not writable")),
        ]


class OfflineDemoTool(ToolContract, unittest.TestCase):
    tool = "offline_demo.py"
    module = offline_demo

    def own_refusals(self):
        return [
            # 21 s of states before the engine's own refusal, then a traceback
            (["--goal", "1e12"], "--goal 1000000000000: the exact figure for base unit 0.1 would step through up "
                                 f"to {8 * ((10 ** 12 + 50) * 10 // 4 + 2):,} states, more than the 20,000,000 the "
                                 "odds engine takes"),
            # the progression's 0.1 steps at 1e15, spaced 0.125 apart: it printed 78.7522% for 77.4982%
            (["--balance", "1e15"], named("--balance", "too large to follow exactly", "keep 1 decimal place exact")),
            (["--balance", "2e15", "--base-unit", "1", "--chips", "1,2"],
             named("--balance", "too large to follow exactly",
                   "the most the offline progression's exact figure follows exactly")),
            (["--base-unit", "40000000000"], named("--base-unit", "too large to follow exactly", "not below")),
        ]


if __name__ == "__main__":
    unittest.main()
