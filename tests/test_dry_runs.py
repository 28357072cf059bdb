"""Replays of a spin log and many dry runs of the live strategy, on the simulated table."""

import contextlib
import io
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
# The host tools and the stand-in host's Quintarra and Live_Graph.
sys.path.insert(0, HOST_DIR)

import demo  # noqa: E402
import dry_runs  # noqa: E402
import run_stats  # noqa: E402
import texts  # noqa: E402
from played_settings import played_settings  # noqa: E402
from support import interrupt_on_terminal, process_gone, without_dac_override  # noqa: E402

# batches of 1, divisor 1, one chip of 1, goal +3, betting red
HAND_SETTINGS = dict(batches=1, divisor=1, kind="red", base_unit=1, balance=100, goal=3, max_loss=50, chips=[1])
# loss, loss (base 2), win at 2 (back to the peak: reset), win, loss, win (peak), win, win (goal)
HAND_LOG = [2, 4, 1, 3, 0, 5, 7, 9, 11, 12]


def quiet(line):
    pass


def children(pid):
    """The processes `pid` started that are still its children (Linux)."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(child) for child in f.read().split()]
    return found


class ReplayTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.TemporaryDirectory()
        self.addCleanup(self.out.cleanup)

    def play(self, log, **settings):
        return demo.play(log=log, output_dir=self.out.name, live_stats=False, light_polls=0, say=quiet,
                         module_dir=MODULE_DIR, **dict(HAND_SETTINGS, **settings))

    def test_replay_whose_outcome_is_known_by_hand(self):
        summary = self.play(HAND_LOG)
        self.assertEqual(summary["outcome"], "Won")
        self.assertEqual(summary["final_balance"], 103)
        self.assertEqual(summary["numbers"], HAND_LOG[:8])
        self.assertEqual(summary["largest_stake"], 2)
        with open(os.path.join(self.out.name, "balance_history.json")) as f:
            spins, balances = json.load(f)["series"]
        self.assertEqual(spins, list(range(9)))
        self.assertEqual(balances, [100, 99, 98, 100, 101, 100, 101, 102, 103])

    def test_the_graph_draws_the_lines_the_run_stops_at(self):
        import Live_Graph
        import velmora_odds

        # The goal 10.005 plays as 10.01: the run stops at 110.01, not at the 110.005 typed.
        cases = [({}, 103, 50), ({"goal": 10.005}, 110.01, 50), ({"goal": 10.005, "balance": 100.5}, 110.51, 50.5)]
        for given, goal_line, loss_floor in cases:
            with self.subTest(given=given):
                self.play(HAND_LOG, **given)
                drawn = Live_Graph._settings["goal_line"], Live_Graph._settings["loss_floor"]
                self.assertEqual(drawn, (goal_line, loss_floor))
                lines = velmora_odds.settings(**dict(HAND_SETTINGS, **given))
                self.assertEqual(drawn, (lines["goal_line"], lines["loss_floor"]))

    def test_log_that_runs_out_ends_cleanly_without_records(self):
        summary = self.play(HAND_LOG[:4])
        self.assertEqual(summary["log_ran_out_after"], 4)
        self.assertEqual(summary["ledger_balance"], 101)
        self.assertEqual(os.listdir(self.out.name), [])

    def test_demo_reports_a_log_that_runs_out_and_a_bad_log(self):
        log = os.path.join(self.out.name, "short.txt")
        with open(log, "w") as f:
            f.write("# three results\n1\n\n2\n3\n")
        bad = os.path.join(self.out.name, "bad.txt")
        with open(bad, "w") as f:
            f.write("1\n40\n")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, HOST_DIR]))
        base = [sys.executable, os.path.join(HOST_DIR, "demo.py"), "--no-stats", "--module-dir", MODULE_DIR,
                "--output", os.path.join(self.out.name, "records")]
        ran_out = subprocess.run(base + ["--spins", log], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(ran_out.returncode, 0, ran_out.stderr)
        self.assertIn("The spin log ran out after 3 spins, before the strategy stopped; balance at that point: 101.",
                      ran_out.stdout)
        self.assertEqual(ran_out.stderr, "")
        self.assertFalse(os.path.exists(os.path.join(self.out.name, "records")))
        refused = subprocess.run(base + ["--spins", bad], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(refused.stdout, "")
        self.assertIn(f"{bad}, line 2: '40' is not a result from 0 to 36", refused.stderr)


class PlayedSettingsTest(unittest.TestCase):
    """The settings the tools print are the ones the strategy plays."""

    def table_of(self, batches, divisor, kind):
        # Every bet loses, so the stakes show the batches and the divisor,
        # and the clicked areas show the kind.
        out = tempfile.TemporaryDirectory()
        self.addCleanup(out.cleanup)
        summary = demo.play(log=[0] * 40, batches=batches, divisor=divisor, kind=kind, base_unit=1, balance=1000,
                            goal=10, max_loss=1000, chips=[0.01, 1], table_spins=30, output_dir=out.name,
                            live_stats=False, light_polls=0, say=quiet, module_dir=MODULE_DIR)
        return summary["table"]

    def test_printed_settings_play_as_the_given_ones(self):
        given = [("4", "3", "red"), ("7.0", "0", "green"), ("7", "2.5", " ODD "), ("-3", "nan", "Black"),
                 ("x", "-1", ""), ("9", "inf", "high"), (5, 3.0, "low")]
        for batches, divisor, kind in given:
            with self.subTest(batches=batches, divisor=divisor, kind=kind):
                played = played_settings(batches, divisor, kind)
                # What is printed is usable as it is...
                self.assertEqual(played_settings(played.batches, played.divisor, played.kind).notices, ())
                # ...and plays exactly as the given values do.
                as_given = self.table_of(batches, divisor, kind)
                as_printed = self.table_of(played.batches, played.divisor, played.kind)
                self.assertEqual(as_given.stakes, as_printed.stakes)
                self.assertEqual(as_given.areas, [[played.kind]] * len(as_given.areas))
                self.assertEqual(as_given.areas, as_printed.areas)

    def test_values_of_any_type_play_as_printed(self):
        # What the tools print comes from the odds engine's settings step: on
        # values of every type the strategy takes, it must be what the
        # strategy's own settings step plays.
        from decimal import Decimal
        from fractions import Fraction

        class Text(str):
            pass

        given = [(2.9, "2.5", "Black "), (True, 1, None), (None, None, 1), ([3], [2.0], ["red"]),
                 ("  9 ", " 0.5 ", "\tlow\n"), (Decimal("7"), Decimal("2.5"), "HIGH"),
                 (Fraction(7, 2), Fraction(5, 2), "even"), (-0.5, float("-inf"), Text(" Odd ")),
                 ("1_1", "1e-12", "blue"), (2 ** 70, "1e400", b"red")]
        for batches, divisor, kind in given:
            with self.subTest(batches=batches, divisor=divisor, kind=kind):
                played = played_settings(batches, divisor, kind)
                self.assertIs(type(played.batches), int)
                self.assertIs(type(played.divisor), float)
                as_given = self.table_of(batches, divisor, kind)
                as_printed = self.table_of(played.batches, played.divisor, played.kind)
                self.assertEqual(as_given.stakes, as_printed.stakes)
                self.assertEqual(as_given.areas, [[played.kind]] * len(as_given.areas))
                self.assertEqual(played_settings(played.batches, played.divisor, played.kind).notices, ())


class StopReasonTest(unittest.TestCase):
    """Why each run stopped, against what the strategy did on the table."""

    def test_each_stop_reason(self):
        zeros = [0] * 20
        cases = [
            # (why, settings, log, outcome, spins played)
            ("goal", {}, HAND_LOG, "Won", 8),
            ("goal", {"goal": 0}, zeros, "Won", 0),  # the goal line is reached before the first bet
            ("loss floor", {"max_loss": 3}, zeros, "Table Limit", 2),  # 98 - 2 would be below 97
            ("loss floor", {"goal": 0, "max_loss": 0.5}, zeros, "Won", 0),  # tested before the goal
            ("table maximum", {"max_bet": 1}, zeros, "Table Limit", 2),  # the third stake is 2
            ("table closed", {"table_spins": 3}, zeros, "Table Limit", 3),
            ("zero stake", {"base_unit": 0.001, "chips": [0.001]}, zeros, "Tied", 0),  # floors to 0.00
        ]
        for reason, settings, log, outcome, spins in cases:
            with self.subTest(reason=reason, settings=settings):
                results, _ = dry_runs.play_runs(1, jobs=1, settings=dict(HAND_SETTINGS, **settings), log=log,
                                                module_dir=MODULE_DIR)
                (result,) = results
                self.assertEqual((result.stop_reason, result.outcome, result.spins), (reason, outcome, spins))

    def test_no_reason_where_the_odds_engine_cannot_follow_the_settings(self):
        # The strategy plays a balance beyond 2**50 in exact ints; the engine
        # refuses it, so no reason is made up.
        results, _ = dry_runs.play_runs(1, jobs=1, settings=dict(HAND_SETTINGS, balance=2 ** 60), log=[0] * 20,
                                        module_dir=MODULE_DIR)
        (result,) = results
        self.assertEqual((result.outcome, result.stop_reason), ("Table Limit", None))


    def test_stop_reasons_agree_with_the_odds_engines_replay(self):
        # The odds engine follows the live rules on its own; on the same
        # results it must find the same reason, run by run.
        import velmora_odds

        seen = set()
        for extra in ({}, {"max_loss": 150}, {"max_bet": 5}, {"table_spins": 40},
                      {"base_unit": 0.001, "chips": (0.001, 1)}):
            settings = dict(dry_runs.DEFAULTS, **extra)
            player = dry_runs._Player(MODULE_DIR, settings)
            for index in range(60):
                with self.subTest(settings=extra, run=index):
                    result = player.play(3, index)
                    numbers = player.quintarra.current().numbers
                    replayed = velmora_odds.replay(numbers, **dict(settings, chips=tuple(
                        settings["chips"] or player.quintarra.default_chips())))
                    self.assertEqual(result.stop_reason, replayed["stop_reason"])
                    seen.add(result.stop_reason)
        self.assertEqual(seen, set(run_stats.STOP_REASONS))


class CommandLineTest(unittest.TestCase):
    def refusal(self, main, argv):
        """The usage error that main(argv) ends with."""
        stderr = io.StringIO()
        with self.assertRaises(SystemExit) as caught, contextlib.redirect_stderr(stderr):
            main(argv)
        self.assertEqual(caught.exception.code, 2)
        return stderr.getvalue().splitlines()[-1]

    def test_option_errors_say_what_was_expected(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        a_file = os.path.join(folder.name, "a_file")
        open(a_file, "w").close()
        cases = [
            (dry_runs.main, ["--jobs", "0"], "argument --jobs: expected a whole number of at least 1, not '0'"),
            (dry_runs.main, ["--runs", "-5"], "argument --runs: expected a whole number of at least 1, not '-5'"),
            (dry_runs.main, ["--balance", "lots"], "argument --balance: expected a number such as 100 or 0.5, not 'lots'"),
            (dry_runs.main, ["--table-spins", "2.5"],
             "argument --table-spins: expected a whole number such as 2000, not '2.5'"),
            (dry_runs.main, ["--chips", "1,five"],
             "argument --chips: expected chip values separated by commas such as 1,5,10,25,100, not '1,five'"),
            (demo.main, ["--seed", "one"],
             "argument --seed: expected a whole number as the seed, such as 1 or 42, not 'one'"),
            (demo.main, ["--output", a_file], f"--output {a_file}: {a_file} is a file, not a folder"),
            (demo.main, ["--output", os.path.join(a_file, "out")],
             f"--output {os.path.join(a_file, 'out')}: {a_file} is a file, not a folder"),
            (dry_runs.main, ["--histogram", os.path.join(a_file, "h.png")],
             f"--histogram {os.path.join(a_file, 'h.png')}: {a_file} is a file, not a folder"),
        ]
        for main, argv, message in cases:
            with self.subTest(argv=argv):
                self.assertEqual(self.refusal(main, argv), f"{os.path.basename(sys.argv[0])}: error: {message}")

    def test_bad_values_are_refused_in_one_line_before_any_work(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        def place(name, mode=None, content=None):
            path = os.path.join(folder.name, name)
            if content is None:
                os.mkdir(path)
            else:
                with open(path, "w") as f:
                    f.write(content)
            if mode is not None:
                os.chmod(path, mode)
                self.addCleanup(os.chmod, path, 0o755)
            return path

        read_only = place("read-only", 0o555)
        read_only_file = place("old.png", 0o444, "")
        bad_log = place("bad.txt", content="1\n40\n")
        missing = os.path.join(folder.name, "missing.txt")
        finite = "expected a finite amount above 0 such as 100 or 0.5, not"
        no_modules = {"PYTHONPATH": HOST_DIR}
        cases = [
            # (argv, the message after "error: ", environment)
            (["--chips", "0"], "argument --chips: every chip must be a finite amount above 0, not 0 (in '0')", {}),
            (["--chips", "-1,5"], "argument --chips: every chip must be a finite amount above 0, not -1 (in '-1,5')", {}),
            (["--balance", "nan"], f"argument --balance: {finite} 'nan'", {}),
            (["--balance", "inf"], f"argument --balance: {finite} 'inf'", {}),
            (["--balance", "-100"], f"argument --balance: {finite} '-100'", {}),
            (["--base-unit", "nan"], f"argument --base-unit: {finite} 'nan'", {}),
            (["--goal", "0"], f"argument --goal: {finite} '0'", {}),
            (["--max-loss", "inf"], f"argument --max-loss: {finite} 'inf'", {}),
            (["--table-spins", "0"], "argument --table-spins: expected a whole number of at least 1, not '0'", {}),
            (["--max-bet", "0"], "argument --max-bet: expected a whole number of at least 1, not '0'", {}),
            (["--seed", "x"], "argument --seed: expected a whole number as the seed, such as 1 or 42, not 'x'", {}),
            (["--spins", ""], "argument --spins: expected a file name, not ''", {}),
            (["--spins", missing], f"--spins {missing}: No such file or directory", {}),
            (["--spins", bad_log], f"--spins: {bad_log}, line 2: '40' is not a result from 0 to 36", {}),
            (["--histogram", ""], "--histogram : expected a name, not an empty one", {}),
            (["--histogram", folder.name], f"--histogram {folder.name}: a folder, not a file name", {}),
            (["--histogram", os.path.join(read_only, "h.png")],
             f"--histogram {os.path.join(read_only, 'h.png')}: {read_only} is not writable", {}),
            (["--histogram", os.path.join(read_only, "new", "h.png")],
             f"--histogram {os.path.join(read_only, 'new', 'h.png')}: {read_only} is not writable, "
             f"so {os.path.join(read_only, 'new')} cannot be made", {}),
            (["--histogram", read_only_file], f"--histogram {read_only_file}: {read_only_file} is not writable", {}),
            (["--module-dir", missing], f"--module-dir {missing}: cannot import the built Velmora module "
                                        "(No module named 'Velmora')", no_modules),
        ]
        # Root writes where the bits say no, unless it runs without that override.
        launcher = without_dac_override()
        for argv, message, env in cases:
            with self.subTest(argv=argv):
                done = subprocess.run(launcher + dry_run_command("--runs", "1", *argv), capture_output=True,
                                      text=True, timeout=60, env=dict(os.environ, **env))
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr, f"dry_runs.py: error: {message}\n")

    def test_one_dry_run_is_singular_and_counts_are_whole(self):
        import gnuplot

        drawn = []
        saved = gnuplot.render_png
        gnuplot.render_png = lambda path, commands, blocks: drawn.append(commands)
        self.addCleanup(setattr, gnuplot, "render_png", saved)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = dry_runs.main(["--runs", "1", "--jobs", "1", "--table-spins", "3", "--module-dir", MODULE_DIR,
                                  "--histogram", os.path.join(folder.name, "h.png")])
        self.assertEqual(code, 0)
        self.assertTrue(printed.getvalue().startswith("1 dry run of Velmora (seed 1): red, batches of 5"))
        self.assertIn("  Table Limit:       1  100.00%", printed.getvalue())
        self.assertIn("\n    table closed     1\n", printed.getvalue())
        (commands,) = drawn
        self.assertIn("set title 'Final balances of 1 dry run' noenhanced", commands)
        self.assertIn("set ytics 1", commands)
        self.assertIn("set format y '%.0f'", commands)

    def test_a_loss_allowance_beyond_the_balance_plays_after_a_warning(self):
        import gnuplot

        saved = gnuplot.render_png
        gnuplot.render_png = lambda path, commands, blocks: None
        self.addCleanup(setattr, gnuplot, "render_png", saved)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = dry_runs.main(["--runs", "1", "--jobs", "1", "--table-spins", "3", "--max-loss", "150",
                                  "--module-dir", MODULE_DIR, "--histogram", os.path.join(folder.name, "h.png")])
        self.assertEqual(code, 0)
        # The warning stands right under the line that names the run, before any run is played.
        self.assertTrue(printed.getvalue().splitlines()[1].startswith(
            "Warning: a loss allowance of 150 would need a balance below 0; the balance is 100. It plays as given"))
        self.assertIn("\nOutcomes:", printed.getvalue())


def dry_run_command(*argv):
    return [sys.executable, os.path.join(HOST_DIR, "dry_runs.py"), "--module-dir", MODULE_DIR, *argv]


class SummaryOutputTest(unittest.TestCase):
    """What the printed summary tells, on runs whose course is known."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def log_file(self, name, results):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write("".join(f"{n}\n" for n in results))
        return path

    def printed(self, *argv):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = dry_runs.main(["--jobs", "1", "--module-dir", MODULE_DIR,
                                  "--histogram", os.path.join(self.folder, "h.png"), *argv])
        self.assertEqual(code, 0)
        return out.getvalue()

    def test_replays_of_one_log_get_no_interval_and_say_why(self):
        hand = ["--batches", "1", "--divisor", "1", "--chips", "1", "--goal", "3"]
        cases = [
            # from offsets 0, 3 and 6 the runs read 8, 5 and 4 results: each shares some with another
            (HAND_LOG, 3, hand,
             "No 95% intervals: the 3 runs replay stretches of one spin log of 10 results (starts about 3.33 "
             "results apart), and 3 of them share results with another run, so they are not independent samples. "
             "The shares describe this log, not the wheel."),
            # a first win reaches a goal of 1: each run reads one result, at 0, 2 and 4
            ([1] * 6, 3, hand[:-1] + ["1"],
             "No 95% intervals: the 3 runs replay separate stretches of one spin log of 6 results (starts about "
             "2 results apart), so they are only as independent as the log's results are. "
             "The shares describe this log, not the wheel."),
            (HAND_LOG, 1, hand,
             "No 95% interval: one run replays a spin log of 10 results; its outcome describes this log, not the wheel."),
        ]
        for log, runs, settings, caveat in cases:
            with self.subTest(log=log, runs=runs):
                out = self.printed("--spins", self.log_file("log.txt", log), "--runs", str(runs), *settings)
                self.assertIn(f"\n{caveat}\n", out)
                self.assertNotIn("CI", out)
        seeded = self.printed("--runs", "3", "--table-spins", "20")
        self.assertNotIn("No 95%", seeded)
        for share in ("above:", "at:", "below:", "Won:", "Lost:", "Tied:", "Table Limit:"):
            self.assertRegex(seeded, rf"\n  {share} +\d+ +[\d.]+%  \(95% CI [\d.]+% to [\d.]+%\)\n")

    def test_summary_leads_with_the_final_balance_and_says_what_table_limit_means(self):
        # Every result loses: stakes 1, 1, 2, 4, 8, 16; the next, 32, would pass the loss floor of -40.
        out = self.printed("--spins", self.log_file("black.txt", [2] * 10), "--runs", "1", "--balance", "10",
                           "--max-loss", "50", "--batches", "1", "--divisor", "1", "--chips", "1", "--goal", "3")
        lines = out.splitlines()
        self.assertEqual(lines[3:10], [
            "Final balance against the starting 10:",
            "  above:             0    0.00%",
            "  at:                0    0.00%",
            "  below:             1  100.00%",
            "  average final balance -22.00 (a loss of 32.00 on average)",
            "  final balance quantiles: 5% -22, 25% -22, median -22, 75% -22, 95% -22 "
            "(that share of the runs ends at or below it)",
            "Outcomes:",
        ])
        self.assertIn(f"  {texts.TABLE_LIMIT_MEANING}", lines)
        # The table's books held 10: the first four stakes, then 2 of the 8 chips of the fifth.
        self.assertIn("The table refused chips that the balance could not cover in 1 of 1 dry run "
                      "(22 chips, 22 in all); the strategy is not told and plays on, so the balances above are "
                      "its own books, not the table's.", lines)
        self.assertNotIn("refused", self.printed("--runs", "2", "--table-spins", "20"))

    def test_a_histogram_that_cannot_be_drawn_costs_one_line(self):
        bin_dir = os.path.join(self.folder, "bin")
        os.mkdir(bin_dir)
        failing = os.path.join(self.folder, "failing")
        os.mkdir(failing)
        # As gnuplot does when it cannot open its output: the picture on stdout, the error on stderr, status 1.
        with open(os.path.join(failing, "gnuplot"), "w") as f:
            f.write("#!/bin/sh\ncat >/dev/null\nprintf '\\211PNG\\r\\n'\n"
                    "echo '         line 0:          cannot open file; output not changed' >&2\n"
                    "echo 'system error: Permission denied' >&2\nexit 1\n")
        os.chmod(os.path.join(failing, "gnuplot"), 0o755)
        histogram = os.path.join(self.folder, "h.png")
        cases = [
            (bin_dir, "No histogram: gnuplot is not installed (Debian package gnuplot-nox)"),
            (failing, "No histogram: gnuplot "),
        ]
        for path, line in cases:
            with self.subTest(path=path):
                done = subprocess.run(dry_run_command("--runs", "2", "--jobs", "1", "--table-spins", "20",
                                                      "--histogram", histogram),
                                      capture_output=True, text=True, timeout=60,
                                      env=dict(os.environ, PATH=path, PYTHONPATH=os.pathsep.join([MODULE_DIR, HOST_DIR])))
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertIn("\nOutcomes:\n", done.stdout)
                self.assertTrue(done.stdout.splitlines()[-1].startswith(line), done.stdout)
                self.assertFalse(os.path.exists(histogram))

    def test_a_run_the_strategy_ends_with_an_error_costs_one_line(self):
        # A stake of 1e308 in chips of 0.5 is more chips than a float counts: the strategy raises.
        # (Chips of 1e-300 would vanish against the balance, which the amounts' limits refuse.)
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                done = subprocess.run(dry_run_command("--runs", "4", "--jobs", jobs, "--base-unit", "1e308",
                                                      "--chips", "0.5", "--histogram",
                                                      os.path.join(self.folder, "h.png")),
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (1, ""))
                self.assertRegex(done.stdout, r"\nStopped: run \d ended with an error from the strategy "
                                              r"\(OverflowError: [^\n]+\); 0 of 4 runs had finished.\n")

    def test_a_histogram_of_balances_at_the_ends_of_the_float_range(self):
        import gnuplot

        drawn = []
        saved = gnuplot.render_png
        gnuplot.render_png = lambda path, commands, blocks: drawn.append(blocks["bins"])
        self.addCleanup(setattr, gnuplot, "render_png", saved)
        results = [run_stats.RunResult(i, "Won", b, 1, 0) for i, b in enumerate((-1.7e308, 0, 1.7e308))]
        dry_runs.write_histogram(results, os.path.join(self.folder, "h.png"), "t")
        (rows,) = drawn
        self.assertEqual([count for _, count in rows if count], [1, 1, 1])
        self.assertTrue(all(math.isfinite(x) for x, _ in rows))


class DryRunsTest(unittest.TestCase):
    def test_results_do_not_depend_on_the_number_of_jobs(self):
        one, _ = dry_runs.play_runs(24, base_seed=7, jobs=1, module_dir=MODULE_DIR)
        three, interrupted = dry_runs.play_runs(24, base_seed=7, jobs=3, module_dir=MODULE_DIR, chunk=5)
        self.assertFalse(interrupted)
        self.assertEqual(one, three)
        self.assertEqual([r.index for r in one], list(range(24)))
        self.assertGreater(len({r.outcome for r in one}), 1, "every run came out the same")

    def test_replays_start_at_spread_offsets(self):
        self.assertEqual(dry_runs.replay_offsets(10, 4), [0, 2, 5, 7])
        results, _ = dry_runs.play_runs(3, jobs=1, settings=HAND_SETTINGS, log=HAND_LOG, module_dir=MODULE_DIR)
        self.assertEqual(results[0].outcome, "Won")
        self.assertEqual(results[0].spins, 8)
        # from offset 3: win, loss, win, win, win reaches the goal
        self.assertEqual((results[1].outcome, results[1].spins), ("Won", 5))
        # from offset 6: four results, 102 when the log runs out
        self.assertEqual((results[2].outcome, results[2].spins, results[2].final_balance), (run_stats.LOG_RAN_OUT, 4, 102))

    def test_sigterm_ends_the_workers_with_the_tool(self):
        if not os.path.isdir("/proc/self/task"):
            self.skipTest("finds the workers through /proc")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        proc = subprocess.Popen(dry_run_command("--runs", "1000000", "--jobs", "2", "--histogram",
                                                os.path.join(folder.name, "h.png")),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 60
        workers = []
        while len(workers) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
            workers = children(proc.pid)
        self.assertEqual(len(workers), 2, "the workers did not start")
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        self.assertNotIn("Traceback", err)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM)
        deadline = time.monotonic() + 10
        while not all(map(process_gone, workers)) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = [pid for pid in workers if not process_gone(pid)]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "workers outlived the tool")

    def test_a_closed_pipe_ends_it_quietly(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        proc = subprocess.Popen(dry_run_command("--runs", "2", "--jobs", "2", "--table-spins", "20", "--histogram",
                                                os.path.join(folder.name, "h.png")),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        proc.stdout.close()  # as `head` does once it has its lines; the tool has not printed yet
        err = proc.stderr.read()
        proc.stderr.close()
        proc.wait(timeout=60)
        self.assertEqual(err, "")
        self.assertEqual(proc.returncode, 141)  # as a shell reports a tool that SIGPIPE ended

    def test_ctrl_c_prints_the_summary_of_the_finished_runs(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        histogram = os.path.join(folder.name, "h.png")
        proc, out, seen = interrupt_on_terminal(
            [sys.executable, os.path.join(HOST_DIR, "dry_runs.py"), "--runs", "1000000", "--jobs", "2",
             "--module-dir", MODULE_DIR, "--histogram", histogram],
            # interrupt once the terminal shows some runs finished
            lambda seen: b"0/1000000 runs" in seen, wait=60)
        self.assertIn(b"/1000000 runs", seen)
        self.assertEqual(proc.returncode, 130)
        self.assertRegex(out, r"Stopped: \d+ of 1000000 runs finished.")
        self.assertIn("Outcomes:", out)
        self.assertTrue(os.path.exists(histogram))


if __name__ == "__main__":
    unittest.main()
