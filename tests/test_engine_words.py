"""What the odds engine says of the run (its defaults, what each outcome and
stop means, where the lines are, the name of a log that ran out) and that the
host tools take it from there rather than keeping words of their own."""

import contextlib
import io
import os
import random
import sys
import unittest

import velmora_odds

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)

import amounts  # noqa: E402
import dry_runs  # noqa: E402
import engine_face  # noqa: E402
import odds  # noqa: E402
import run_options  # noqa: E402
import run_stats  # noqa: E402
from test_odds_replay import random_case  # noqa: E402


def in_band(band, balance):
    """Whether `balance` lies where one of settings()' outcome bands says."""
    return (("at_least" not in band or balance >= band["at_least"]) and ("below" not in band or balance < band["below"])
            and ("exactly" not in band or balance == band["exactly"])
            and ("other_than" not in band or balance != band["other_than"]))


class OutcomeBands(unittest.TestCase):
    def test_each_final_balance_lies_first_in_its_outcomes_band(self):
        # The bands say in numbers what the report's rule decides: of the bands in the engine's order,
        # the first that holds a replayed run's final balance is the outcome it got.
        rng = random.Random(5)
        seen = set()
        for index in range(600):
            settings, results = random_case(rng)
            replayed = velmora_odds.replay(results, **settings)
            if replayed["outcome"] is None:
                continue
            bands = velmora_odds.settings(**settings)["outcome_bands"]
            holding = [name for name, band in bands.items() if in_band(band, replayed["final_balance"])]
            self.assertEqual(holding[:1], [replayed["outcome"]], f"case {index}: {settings!r} {replayed!r}")
            seen.add(replayed["outcome"])
        # Lost needs a final balance below the loss floor, which the live rules stop short of.
        self.assertEqual(seen, {run_stats.WON, run_stats.TIED, run_stats.TABLE_LIMIT})

    def test_the_bands_read_as_the_odds_table_words_them(self):
        # By hand from the report's rule at the defaults: Won from 110, Lost below 50, Tied at 100.
        cases = [({}, ["final balance 110 or more", "final balance below 50", "final balance exactly 100",
                       "final balance from 50 to below 110, other than 100"]),
                 ({"goal": 10.005, "balance": 100.5},
                  ["final balance 110.51 or more", "final balance below 50.5", "final balance exactly 100.5",
                   "final balance from 50.5 to below 110.51, other than 100.5"])]
        for given, words in cases:
            with self.subTest(given=given):
                played = velmora_odds.settings(**given)
                self.assertEqual([engine_face.outcome_band(name, played) for name in velmora_odds.OUTCOMES], words)


class StopWords(unittest.TestCase):
    def test_every_stop_reason_has_its_meaning(self):
        self.assertEqual(tuple(velmora_odds.STOP_MEANINGS), velmora_odds.STOP_REASONS)
        self.assertEqual(velmora_odds.STOP_MEANINGS[run_stats.GOAL], "balance reached the goal")
        self.assertEqual(velmora_odds.STOP_MEANINGS[run_stats.TABLE_CLOSED], "table closed after its spins")
        with self.assertRaises(TypeError):
            velmora_odds.STOP_MEANINGS["goal"] = "changed"

    def test_a_log_that_runs_out_has_one_name_everywhere(self):
        # The engine's replay and curve, the dry runs and their summary all call it the same.
        name = velmora_odds.LOG_RAN_OUT
        self.assertEqual(velmora_odds.replay([1])["stop_reason"], name)
        self.assertEqual(velmora_odds.p_won_along([1])["stop_reason"], name)
        self.assertEqual(run_stats.LOG_RAN_OUT, name)
        player = dry_runs._Player(MODULE_DIR, dry_runs.DEFAULTS, log=[1, 2], runs=1)
        self.assertEqual(player.play(1, 0).outcome, name)
        text = run_stats.format_summary(run_stats.summarise([player.play(1, 0)]), "Outcomes:")
        self.assertIn(f"\n  {name + ':':13}", text)

    def test_the_named_outcomes_and_reasons_are_the_engines(self):
        self.assertEqual((run_stats.WON, run_stats.LOST, run_stats.TIED, run_stats.TABLE_LIMIT),
                         velmora_odds.OUTCOMES)
        self.assertEqual((run_stats.GOAL, run_stats.LOSS_FLOOR, run_stats.TABLE_MAXIMUM, run_stats.ZERO_STAKE,
                          run_stats.TABLE_CLOSED), velmora_odds.STOP_REASONS)


class Defaults(unittest.TestCase):
    def test_the_options_take_their_defaults_and_help_from_the_engine(self):
        parser = odds.build_parser()
        args = parser.parse_args([])
        help_text = " ".join(parser.format_help().split())
        for name, value in velmora_odds.DEFAULTS.items():
            with self.subTest(name=name):
                given = getattr(args, name)
                self.assertEqual(run_options.chips_from(args) if name == "chips" else given, value)
                shown = ",".join(map(amounts.text, value)) if name == "chips" else amounts.text(value)
                self.assertIn(f"--{name.replace('_', '-')}", help_text)
                self.assertIn(f"{shown} (the default)" if name == "chips" else f"(default {shown})", help_text)
        self.assertEqual(dict(dry_runs.DEFAULTS), dict(velmora_odds.DEFAULTS))

    def test_a_folder_without_the_engine_is_refused_before_the_options_are_built(self):
        lacking = os.path.join(SOURCE_DIR, "no-such-folder")
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as ended:
            odds.main(["--module-dir", lacking, "--batches", "3"])
        self.assertEqual(ended.exception.code, 2)
        self.assertEqual(err.getvalue().splitlines()[-1].split(": error: ", 1)[1],
                         f"--module-dir {lacking}: cannot import the built velmora_odds module "
                         "(No module named 'velmora_odds')")


if __name__ == "__main__":
    unittest.main()
