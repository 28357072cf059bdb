"""Replays of a spin log and many dry runs of the live strategy, on the simulated table."""

import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
# The simulated table must be the Quintarra this process imports, ahead of the recording fakes.
sys.path.insert(0, HOST_DIR)

import demo  # noqa: E402
import dry_runs  # noqa: E402
import run_stats  # noqa: E402
from played_settings import played_settings  # noqa: E402
from run_stats import LOG_RAN_OUT  # noqa: E402
from support import interrupt_on_terminal  # noqa: E402

# batches of 1, divisor 1, one chip of 1, goal +3, betting red
HAND_SETTINGS = dict(batches=1, divisor=1, kind="red", base_unit=1, balance=100, goal=3, max_loss=50, chips=[1])
# loss, loss (base 2), win at 2 (back to the peak: reset), win, loss, win (peak), win, win (goal)
HAND_LOG = [2, 4, 1, 3, 0, 5, 7, 9, 11, 12]


def quiet(line):
    pass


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
                        settings["chips"] or player.quintarra.DEFAULT_CHIPS)))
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
        self.assertTrue(printed.getvalue().startswith(
            "Warning: a loss allowance of 150 would need a balance below 0; the balance is 100. It plays as given"))
        self.assertIn("\nOutcomes:", printed.getvalue())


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
        self.assertEqual((results[2].outcome, results[2].spins, results[2].final_balance), (LOG_RAN_OUT, 4, 102))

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
