"""The host tools' shared edges: one line and exit 2 for a bad value, output
places checked before the work, a closed pipe ending quietly, and worker
processes that end with the tool."""

import contextlib
import io
import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
sys.path.insert(0, HOST_DIR)

import command_line  # noqa: E402
import run_options  # noqa: E402
from support import process_gone, without_dac_override  # noqa: E402


def shared_parser():
    parser = command_line.ToolParser(prog="tool")
    parser.add_argument("--seed", type=run_options.seed, default=1)
    parser.add_argument("--spins", type=run_options.file_name)
    parser.add_argument("--verbose", action="store_true")
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    return parser


def refusal(parser, argv):
    """(exit code, stderr lines) of a parse that must refuse."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        try:
            parser.parse_args(argv)
        except SystemExit as stop:
            return stop.code, err.getvalue().splitlines()
    raise AssertionError(f"{argv} was accepted")


class SharedOptionsTest(unittest.TestCase):
    BAD = [
        (["--balance", "nan"], "argument --balance: expected a finite amount above 0 such as 100 or 0.5, not 'nan'"),
        (["--balance", "inf"], "argument --balance: expected a finite amount above 0"),
        (["--balance", "-100"], "argument --balance: expected a finite amount above 0 such as 100 or 0.5, not '-100'"),
        (["--balance", "-inf"], "argument --balance: expected a finite amount above 0"),
        (["--balance", "1e400"], "argument --balance: expected a finite amount above 0"),
        (["--balance", "9" * 400], "argument --balance: expected a finite amount above 0"),
        (["--balance", "0"], "argument --balance: expected a finite amount above 0"),
        (["--base-unit", "nan"], "argument --base-unit: expected a finite amount above 0"),
        (["--base-unit", "-0.5"], "argument --base-unit: expected a finite amount above 0"),
        (["--goal", "0"], "argument --goal: expected a finite amount above 0"),
        (["--max-loss", "-inf"], "argument --max-loss: expected a finite amount above 0"),
        (["--chips", "0"], "argument --chips: every chip must be a finite amount above 0, not 0 (in '0')"),
        (["--chips", "-1,5"], "argument --chips: every chip must be a finite amount above 0, not -1 (in '-1,5')"),
        (["--chip", "-1,5"], "argument --chips: every chip must be a finite amount above 0, not -1"),
        (["--chips=-1,5"], "argument --chips: every chip must be a finite amount above 0, not -1"),
        (["--chips", "1,nan"], "argument --chips: every chip must be a finite amount above 0, not nan"),
        (["--chips", "1,five"], "argument --chips: expected chip values separated by commas such as 1,5,10,25,100, "
                                "not '1,five'"),
        (["--max-bet", "0"], "argument --max-bet: expected a whole number of at least 1, not '0'"),
        (["--max-bet", "-5"], "argument --max-bet: expected a whole number of at least 1, not '-5'"),
        (["--table-spins", "0"], "argument --table-spins: expected a whole number of at least 1, not '0'"),
        (["--seed", "one"], "argument --seed: expected a whole number as the seed, such as 1 or 42, not 'one'"),
        (["--spins", ""], "argument --spins: expected a file name, not ''"),
        (["--spins", "  "], "argument --spins: expected a file name, not '  '"),
        (["--balance", "abc"], "argument --balance: expected a number such as 100 or 0.5, not 'abc'"),
        (["--max-bet", "2.5"], "argument --max-bet: expected a whole number such as 2000, not '2.5'"),
        (["--table-spins", ""], "argument --table-spins: expected a whole number such as 2000, not ''"),
        (["--chips", "1,,x"], "argument --chips: expected chip values separated by commas such as 1,5,10,25,100, "
                              "not '1,,x'"),
        (["--balance"], "argument --balance: expected one argument"),
        (["--colour", "red"], "unrecognized arguments: --colour red"),
    ]

    def test_a_bad_value_is_one_line_naming_the_option_and_exit_2(self):
        parser = shared_parser()
        for argv, message in self.BAD:
            with self.subTest(argv=argv):
                code, lines = refusal(parser, argv)
                self.assertEqual(code, 2)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(f"tool: error: {message}"), lines[0])
                self.assertNotIn("invalid", lines[0])  # argparse's own words, which name no rule

    def test_values_that_look_like_options_still_reach_their_option(self):
        parser = shared_parser()
        cases = [
            (["--seed", "-3"], "seed", -3),
            (["--chips", "0.5,1", "--verbose"], "chips", [0.5, 1]),
        ]
        for argv, name, value in cases:
            with self.subTest(argv=argv):
                self.assertEqual(getattr(parser.parse_args(argv), name), value)
        # a flag takes no value: the number after it is not joined to it
        code, lines = refusal(parser, ["--verbose", "-1"])
        self.assertEqual((code, lines), (2, ["tool: error: unrecognized arguments: -1"]))

    def test_good_money_keeps_the_type_it_was_typed_in(self):
        args = shared_parser().parse_args(["--balance", "100", "--goal", "2.5", "--chips", "1,0.5"])
        self.assertEqual((args.balance, type(args.balance), args.goal, args.chips), (100, int, 2.5, [1, 0.5]))

    def test_a_loss_allowance_beyond_the_balance(self):
        parser = shared_parser()
        self.assertIsNone(command_line.loss_beyond_balance(100, 100))
        self.assertEqual(command_line.loss_beyond_balance(100, 150),
                         "a loss allowance of 150 would need a balance below 0; the balance is 100")
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as stop:
            command_line.refuse_loss_beyond_balance(parser, 100, 150.5)
        self.assertEqual(stop.exception.code, 2)
        self.assertEqual(err.getvalue(), "tool: error: --max-loss 150.5: a loss allowance of 150.5 would need "
                                         "a balance below 0; the balance is 100\n")



class OutputPlaceTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        self.a_file = os.path.join(self.root, "a_file")
        open(self.a_file, "w").close()

    def test_places_that_cannot_take_the_output(self):
        a_file = self.a_file
        cases = [
            ("", False, "expected a name, not an empty one"),
            (a_file, False, f"{a_file} is a file, not a folder"),
            (os.path.join(a_file, "out", "deeper"), False, f"{a_file} is a file, not a folder"),
            (self.root, True, "a folder, not a file name"),
            (os.path.join(a_file, "h.png"), True, f"{a_file} is a file, not a folder"),
        ]
        for place, is_file, problem in cases:
            with self.subTest(place=place, file=is_file):
                self.assertEqual(command_line.output_place_problem(place, is_file), problem)
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as stop:
                    command_line.check_output_place(command_line.ToolParser(prog="tool"), "--output", place, is_file)
                self.assertEqual(stop.exception.code, 2)
                self.assertEqual(err.getvalue(), f"tool: error: --output {place}: {problem}\n")

    def test_places_that_can(self):
        for place, is_file in [(self.root, False), (os.path.join(self.root, "new", "deeper"), False),
                               (os.path.join(self.root, "new", "h.png"), True), (self.a_file, True)]:
            with self.subTest(place=place):
                self.assertIsNone(command_line.output_place_problem(place, is_file))
                self.assertFalse(os.path.exists(os.path.join(self.root, "new")), "a check makes nothing")

    def test_a_read_only_folder_is_refused_where_a_write_would_fail(self):
        # Run as a process the permission bits hold for (root without its override).
        locked = os.path.join(self.root, "locked")
        os.mkdir(locked)
        os.chmod(locked, stat.S_IREAD | stat.S_IEXEC)
        self.addCleanup(os.chmod, locked, stat.S_IRWXU)
        locked_file = os.path.join(self.root, "locked.png")
        open(locked_file, "w").close()
        os.chmod(locked_file, stat.S_IREAD)
        code = textwrap.dedent("""
            import json, os, sys
            import command_line
            places = json.loads(sys.argv[1])
            answers = []
            for place, is_file in places:
                try:
                    with open(os.path.join(place, "probe") if not is_file else place, "a"):
                        pass
                    wrote = True
                except OSError:
                    wrote = False
                answers.append([command_line.output_place_problem(place, is_file), wrote])
            print(json.dumps(answers))
        """)
        places = [(locked, False), (os.path.join(locked, "sub"), False), (os.path.join(locked, "h.png"), True),
                  (locked_file, True)]
        done = subprocess.run([*without_dac_override(), sys.executable, "-c", code, json.dumps(places)],
                              capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=HOST_DIR), timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        answers = json.loads(done.stdout)
        expected = [f"{locked} is not writable", f"{locked} is not writable, so {os.path.join(locked, 'sub')} "
                    f"cannot be made", f"{locked} is not writable", f"{locked_file} is not writable"]
        for (place, _), (problem, wrote), wanted in zip(places, answers, expected):
            with self.subTest(place=place):
                self.assertFalse(wrote, "the child could write there: the test proves nothing")
                self.assertEqual(problem, wanted)


TOOL_WITH_OUTPUT = """
import sys
import command_line

def main():
    for line in range(200000):
        print(f"line {line}")
    return 0

sys.exit(command_line.run(main))
"""

TOOL_WITH_WORKERS = r"""
import os, signal, sys, time
import command_line

def show_pid():
    os.write(1, f"worker {os.getpid()}\n".encode())  # one write: the workers share the pipe

def work(task):
    while task == "forever":
        time.sleep(0.05)
    time.sleep(0.5)  # long enough for every worker to start
    return task

def main(tasks):
    with command_line.worker_pool(3, show_pid) as pool:
        print("results", sorted(pool.map(work, tasks)), flush=True)
    print("SIGTERM restored:", signal.getsignal(signal.SIGTERM) is signal.SIG_DFL)
    return 0

sys.exit(command_line.run(main, sys.argv[1:]))
"""


@unittest.skipUnless(sys.platform.startswith("linux"), "reads the processes' states in /proc")
class EndingTest(unittest.TestCase):
    def start(self, code, *args):
        # stderr to a file: a worker that outlives the tool holds a pipe open
        self.stderr = tempfile.TemporaryFile("w+")
        self.addCleanup(self.stderr.close)
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *args], stdout=subprocess.PIPE,
                                stderr=self.stderr, text=True, env=dict(os.environ, PYTHONPATH=HOST_DIR))
        self.addCleanup(self.finish, proc)
        return proc

    def printed_to_stderr(self):
        self.stderr.seek(0)
        return self.stderr.read()

    @staticmethod
    def finish(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()

    def test_a_closed_pipe_ends_the_tool_quietly(self):
        proc = self.start(TOOL_WITH_OUTPUT)
        self.assertEqual(proc.stdout.readline(), "line 0\n")
        proc.stdout.close()
        code = proc.wait(timeout=60)
        self.assertEqual((code, self.printed_to_stderr()), (command_line.BROKEN_PIPE_EXIT, ""))

    def worker_pids(self, proc, count=3):
        pids = []
        while len(pids) < count:
            line = proc.stdout.readline()
            self.assertTrue(line.startswith("worker "), line)
            pids.append(int(line.split()[1]))
        self.addCleanup(self.kill_survivors, pids)
        time.sleep(0.3)  # the workers are into their task
        return pids

    @staticmethod
    def kill_survivors(pids):
        for pid in pids:
            if not process_gone(pid):
                os.kill(pid, signal.SIGKILL)

    def assert_all_gone(self, pids, within=10):
        deadline = time.monotonic() + within
        while time.monotonic() < deadline and not all(process_gone(pid) for pid in pids):
            time.sleep(0.1)
        self.assertEqual([pid for pid in pids if not process_gone(pid)], [], "workers outlived the tool")

    def test_workers_end_with_the_tool_whatever_ends_it(self):
        cases = [(signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGHUP, 128 + signal.SIGHUP),
                 (signal.SIGINT, command_line.INTERRUPTED_EXIT), (signal.SIGKILL, -signal.SIGKILL)]
        for signum, exit_code in cases:
            with self.subTest(signal=signum.name):
                proc = self.start(TOOL_WITH_WORKERS, "forever", "forever", "forever")
                pids = self.worker_pids(proc)
                proc.send_signal(signum)
                self.assertEqual(proc.wait(timeout=30), exit_code)
                self.assertNotIn("Traceback", self.printed_to_stderr())
                self.assert_all_gone(pids)

    def test_workers_end_after_a_normal_run(self):
        proc = self.start(TOOL_WITH_WORKERS, "a", "b", "c", "d")
        pids = self.worker_pids(proc)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, out, self.printed_to_stderr()),
                         (0, "results ['a', 'b', 'c', 'd']\nSIGTERM restored: True\n", ""))
        self.assert_all_gone(pids)


if __name__ == "__main__":
    unittest.main()
