"""The player's odds commands: odds.py for one setting, advise.py for a grid, and the offline demo's figures."""

import contextlib
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import advise  # noqa: E402
import odds  # noqa: E402
import velmora_odds  # noqa: E402
from support import interrupt_on_terminal  # noqa: E402

DEFAULT_TABLE = {"chips": (1, 5, 10, 25, 100), "max_bet": 2000, "table_spins": 2000}

# (command-line options, the same setting as engine arguments)
ODDS_CASES = [
    ([], {}),
    # an even batch count plays as the next odd one; a divisor below 1; cent chips and a binding maximum
    (["--batches", "4", "--divisor", "0.5", "--base-unit", "0.5", "--chips", "0.5,1,5", "--max-bet", "20",
      "--balance", "60.5", "--goal", "7.25", "--max-loss", "30"],
     {"batches": "4", "divisor": "0.5", "base_unit": 0.5, "chips": (0.5, 1, 5), "max_bet": 20, "balance": 60.5,
      "goal": 7.25, "max_loss": 30}),
    (["--kind", " Black ", "--table-spins", "40", "--batches", "3"],
     {"kind": " Black ", "table_spins": 40, "batches": "3"}),
]


def run_command(script, *args, timeout=300):
    return subprocess.run([sys.executable, os.path.join(HOST_DIR, script), "--module-dir", MODULE_DIR, *args],
                          capture_output=True, text=True, timeout=timeout)


def engine_answer(arguments, **engine_options):
    full = dict(odds.run_options.DEFAULT_SETTINGS, **DEFAULT_TABLE)
    full.update(arguments)
    return velmora_odds.settings(**full), velmora_odds.exact(**full, **engine_options)


class OddsCommandTest(unittest.TestCase):
    def test_json_holds_the_engines_figures_for_the_same_settings(self):
        for argv, arguments in ODDS_CASES:
            with self.subTest(argv=argv):
                done = run_command("odds.py", "--json", *argv)
                self.assertEqual(done.returncode, 0, done.stderr)
                printed = json.loads(done.stdout)
                played, answer = engine_answer(arguments)
                self.assertEqual(printed["method"], "exact")
                self.assertEqual(set(printed["outcomes"]), {"Won", "Lost", "Tied", "Table Limit"})
                self.assertEqual(set(printed["stop_reasons"]),
                                 {"goal", "loss floor", "table maximum", "zero stake", "table closed"})
                for key in ("outcomes", "stop_reasons", "expected_final_balance", "expected_spins", "error_bound",
                            "median_spins", "p95_spins", "states"):
                    self.assertEqual(printed[key], answer[key], key)
                self.assertEqual(printed["settings"], played)
                self.assertAlmostEqual(sum(printed["outcomes"].values()), 1, delta=printed["error_bound"] + 1e-12)

    def test_table_shows_the_settings_played_and_the_exact_default_figures(self):
        done = run_command("odds.py", "--batches", "4")
        self.assertEqual(done.returncode, 0, done.stderr)
        text = done.stdout
        self.assertIn("Settings played: red, batches of 5, divisor 3, base unit 1 (smallest chip 1)", text)
        # the default setting's exact figures, found independently of the engine
        self.assertRegex(text, r"\n  Won +73\.5729%  final balance 110 or more\n")
        self.assertRegex(text, r"\n  Lost +0%  final balance below 50\n")
        self.assertRegex(text, r"\n  Table Limit +26\.4271%  final balance from 50 to below 110, other than 100\n")
        self.assertIn(f"\n  {odds.TABLE_LIMIT_MEANING}\n", text)
        self.assertIn("Expected final balance 95.8748 (loss of 4.1252 on average)", text)
        self.assertRegex(text, r"Expected spins 85\.13 \(median \d+, 95th percentile \d+\)")
        self.assertRegex(text, r"Method: exact, over [\d,]+ reachable states")
        for reason in ("goal", "loss floor", "table maximum", "zero stake", "table closed"):
            self.assertRegex(text, rf"\n  {reason} +[\d.e+-]+%")

    def test_past_the_state_cap_the_monte_carlo_says_so(self):
        done = run_command("odds.py", "--json", "--state-cap", "100")
        self.assertEqual(done.returncode, 0, done.stderr)
        printed = json.loads(done.stdout)
        _, answer = engine_answer({}, state_cap=100)
        self.assertEqual(printed["method"], "monte carlo")
        for key in ("outcomes", "stop_reasons", "expected_final_balance", "error_bound", "runs", "reason"):
            self.assertEqual(printed[key], answer[key], key)
        self.assertEqual(printed["intervals"], {name: list(bounds) for name, bounds in answer["intervals"].items()})
        text = run_command("odds.py", "--state-cap", "100").stdout
        self.assertIn(f"Method: monte carlo of {answer['runs']:,} runs, the ranges 95% Wilson intervals", text)
        low, high = answer["intervals"]["Won"]
        self.assertRegex(text, rf"\n  Won +{re.escape(odds.percent(answer['outcomes']['Won']))}  "
                               rf"\(95% {re.escape(odds.percent(low))} to {re.escape(odds.percent(high))}\) +"
                               r"final balance 110 or more\n")

    def test_percentages_are_never_rounded_to_a_false_zero_or_hundred(self):
        for p, shown in [(0, "0%"), (1, "100%"), (0.735728997460, "73.5729%"), (3e-9, "3.0e-07%"),
                         (1 - 1e-9, ">99.9999%")]:
            with self.subTest(p=p):
                self.assertEqual(odds.percent(p), shown)


class BadOptionTest(unittest.TestCase):
    CASES = [
        (odds, ["--balance", "abc"], "argument --balance: expected a number such as 100 or 0.5, not 'abc'"),
        (odds, ["--max-bet", "2.5"], "argument --max-bet: expected a whole number such as 2000, not '2.5'"),
        (odds, ["--chips", "1,,x"], "argument --chips: expected chip values separated by commas"),
        (odds, ["--table-spins", ""], "argument --table-spins: expected a whole number"),
        (advise, ["--goal", "ten"], "argument --goal: expected a number"),
        (advise, ["--batches", "1,4"], "argument --batches: batches must be odd whole numbers of at least 1"),
        (advise, ["--batches", "2.5"], "argument --batches: batches must be odd whole numbers"),
        (advise, ["--divisors", "0,1"], "argument --divisors: values must be above 0, not 0"),
        (advise, ["--divisors", "1:x"], "argument --divisors: expected numbers above 0 separated by commas, "
                                        "or a range first:last[:step], not '1:x'"),
        (advise, ["--divisors", "1:5:0"], "argument --divisors: the step of the range '1:5:0' must be above 0"),
        (advise, ["--base-units", ","], "argument --base-units: expected at least one of the amounts above 0"),
        (advise, ["--top", "0"], "argument --top: expected a whole number of at least 1, not '0'"),
        (advise, ["--jobs", "two"], "argument --jobs: expected a whole number"),
    ]

    def test_a_bad_value_names_the_type_expected(self):
        for command, argv, message in self.CASES:
            with self.subTest(command=command.__name__, argv=argv):
                err = io.StringIO()
                with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                    with self.assertRaises(SystemExit) as stop:
                        command.main(argv + ["--module-dir", MODULE_DIR])
                self.assertEqual(stop.exception.code, 2)
                self.assertIn(message, err.getvalue())
                self.assertNotIn("invalid", err.getvalue())

    def test_grid_ranges_are_exact_steps(self):
        self.assertEqual(advise.batches_list("1:15"), [1, 3, 5, 7, 9, 11, 13, 15])
        self.assertEqual(advise.divisor_list("0.1:0.5:0.1, 0.3, 2"), [0.1, 0.2, 0.3, 0.4, 0.5, 2.0])
        self.assertEqual(advise.base_unit_list("0.5,1,1.0"), [0.5, 1])


def ranking_rows(text, title):
    """The (batches, divisor, base unit, P(Won) text, expected loss text) rows under a ranking's title."""
    block = text.split(title, 1)[1].split("\n\n", 1)[0]
    return [tuple(line.split()[1:6]) for line in block.splitlines()[2:] if line.split()[0].isdigit()]


class AdviseTest(unittest.TestCase):
    # base unit 0.5 plays as the smallest chip, 1, so the grid holds 1, 5 and 30; a first stake of 30 is beyond
    # the loss allowance, so the rankings and heatmaps hold 1 and 5 only
    GRID = ["--batches", "1,3", "--divisors", "1,2.5", "--base-units", "0.5,1,5,30", "--balance", "50", "--goal", "5",
            "--max-loss", "25"]

    def test_tiny_grid_is_ranked_by_the_engines_exact_values(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run_command("advise.py", *self.GRID, "--top", "8", "--heatmap", "all", "--heatmap-dir", folder,
                               "--jobs", "2")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(folder)), ["expected_loss_base_unit_1.png", "expected_loss_base_unit_5.png",
                                                          "p_won_base_unit_1.png", "p_won_base_unit_5.png"])
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as picture:
                    self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn(advise.KIND_NOTE, done.stdout)
        self.assertIn("base units 1,5,30: 12 settings", done.stdout)
        self.assertIn("Base unit 0.5 plays as 1 at this table", done.stdout)
        self.assertIn("Left out base unit 30: the run stops before its first bet (next stake would pass the loss "
                      "allowance).", done.stdout)
        values = {}
        for batches in (1, 3):
            for divisor in (1.0, 2.5):
                for base_unit in (1, 5):
                    _, answer = engine_answer({"batches": batches, "divisor": divisor, "base_unit": base_unit,
                                               "balance": 50, "goal": 5, "max_loss": 25})
                    values[batches, divisor, base_unit] = (answer["outcomes"]["Won"],
                                                           50 - answer["expected_final_balance"])
        # figures that print the same are tied: the second key, then batches, divisor and base unit decide
        shown = {k: (round(p_won, 10), round(loss, 6)) for k, (p_won, loss) in values.items()}
        for title, order in [("Best chance to reach the goal", lambda k: (-shown[k][0], shown[k][1])),
                             ("Smallest expected loss", lambda k: (shown[k][1], -shown[k][0]))]:
            with self.subTest(title):
                rows = ranking_rows(done.stdout, title)
                printed = [(int(b), float(d), int(u)) for b, d, u, _, _ in rows]
                self.assertEqual(printed, sorted(values, key=lambda k: order(k) + k))
                for (b, d, u, p_won, loss), key in zip(rows, printed):
                    self.assertEqual(p_won, f"{values[key][0]:.10f}")
                    self.assertEqual(loss, f"{values[key][1]:.6f}")

    def test_ctrl_c_prints_the_best_settings_found_so_far(self):
        with tempfile.TemporaryDirectory() as folder:
            proc, out, seen = interrupt_on_terminal(
                # many quick settings: some finish at once, the rest take a while yet
                [sys.executable, os.path.join(HOST_DIR, "advise.py"), "--module-dir", MODULE_DIR, "--jobs", "2",
                 "--chips", "0.5,1,2,5", "--batches", "1", "--divisors", "0.25:10:0.25", "--heatmap-dir", folder],
                # interrupt once the terminal shows a few settings done
                lambda seen: re.search(rb"\r  [1-9]\d*/\d+ settings", seen))
            self.assertEqual(os.listdir(folder), [])
        self.assertIn(b"best P(Won) so far", seen)
        self.assertEqual(proc.returncode, 130)
        match = re.search(r"Stopped: (\d+) of (\d+) settings computed", out)
        self.assertIsNotNone(match, out)
        self.assertLess(int(match[1]), int(match[2]))
        rows = ranking_rows(out, "Best chance to reach the goal")
        self.assertEqual(len(rows), min(10, int(match[1])))
        self.assertEqual([r[3] for r in rows], sorted((r[3] for r in rows), reverse=True))


class OfflineDemoTest(unittest.TestCase):
    def test_offline_demo_says_what_it_models_and_shows_the_exact_figure(self):
        done = run_command("offline_demo.py")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("model the eight-number straight-up progression, not the live even-chance strategy",
                      done.stdout)
        self.assertIn("host/advise.py", done.stdout)
        # the exact figure of (0.1, 100, 10, 50), found independently of the engine, beside the estimate
        self.assertRegex(done.stdout, r"base unit 0\.1: [\d.]+% from 10000 runs \([\d.]+ s\); exact: 77\.4982%")
        self.assertRegex(done.stdout, r"Exact best base unit: [\d.]+ with [\d.]+%")


if __name__ == "__main__":
    unittest.main()
