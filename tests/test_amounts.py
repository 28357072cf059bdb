"""Amounts at every size: printed with all their digits, refused where the arithmetic cannot keep them, and
the figures at a large balance the same as at a small one where it can.

A whole-number setting plays the same at balance 100 and at balance 100 + k for any whole k the arithmetic
holds exactly: the rules only compare the balance with the start, the loss floor and the goal line, all
moved by k. So the figures at a large balance are checked against those at 100, shifted."""

import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import amounts  # noqa: E402
import velmora_odds  # noqa: E402
from support import assert_refused_in_one_line  # noqa: E402


def run_tool(script, *args, timeout=300):
    return subprocess.run([sys.executable, os.path.join(HOST_DIR, script), "--module-dir", MODULE_DIR, *args],
                          capture_output=True, text=True, timeout=timeout)


def found(pattern, text):
    match = re.search(pattern, text)
    if match is None:
        raise AssertionError(f"{pattern!r} not in:\n{text}")
    return match.group(1)


def shifted(listing, by):
    """'5% 52, 25% 62' with every amount moved by `by`."""
    items = (item.rsplit(" ", 1) for item in listing.split(", "))
    return ", ".join(f"{label} {Decimal(value) + by}" for label, value in items)


class AmountTextTest(unittest.TestCase):
    def test_every_amount_prints_with_all_its_digits(self):
        cases = [(1234567, "1234567"), (1234567.0, "1234567"), (2 ** 60, "1152921504606846976"),
                 (1e17, "100000000000000000"), (110.0, "110"), (64.5, "64.5"), (0.1 + 0.2, "0.30000000000000004"),
                 (49.99999999999999, "49.99999999999999"), (0.001, "0.001"), (-0.0, "0")]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(amounts.text(value), text)
                self.assertNotIn("e", amounts.text(value))

    def test_the_decimal_limit_is_where_one_and_a_half_spacings_reach_half_the_last_place(self):
        for places in (1, 2, 3):
            with self.subTest(places=places):
                limit = float(amounts.decimal_limit(places))
                half_place = 0.5 * 10.0 ** -places
                self.assertLess(1.5 * math.ulp(math.nextafter(limit, 0)), half_place)  # just below: kept
                self.assertGreaterEqual(1.5 * math.ulp(limit), half_place)  # from it on: lost
        self.assertEqual(amounts.decimal_limit(2), 2 ** 44)


class ExpectedChangeTest(unittest.TestCase):
    def test_the_engine_gives_the_change_from_the_start_unchanged_by_a_large_start(self):
        for name, call in [("exact", lambda b: velmora_odds.exact(balance=b)),
                           ("monte carlo", lambda b: velmora_odds.monte_carlo(balance=b, runs=4000, seed=3))]:
            with self.subTest(method=name):
                small, large = call(100), call(10 ** 15)
                self.assertEqual(large["expected_change"], small["expected_change"])
                # at 100 the difference keeps its digits: the change is that difference
                self.assertAlmostEqual(small["expected_change"], small["expected_final_balance"] - 100, delta=1e-12)
        sampled = velmora_odds.monte_carlo(runs=4000, seed=3)
        low, high = sampled["expected_change_interval"]
        self.assertLess(low, sampled["expected_change"])
        self.assertLess(sampled["expected_change"], high)


class RefusedAmountsTest(unittest.TestCase):
    """Amounts the arithmetic cannot keep are refused in one line, before any work."""

    def test_amounts_beyond_the_tools_limits_are_refused_in_one_line(self):
        output = tempfile.mkdtemp()
        cents = ["--chips", "0.01,1", "--base-unit", "1"]
        cases = [
            # the progression's 0.1 steps at 1e15, spaced 0.125 apart: it printed 78.7522% for 77.4982%
            ("offline_demo.py", ["--balance", "1e15"], "--balance", "keep 1 decimal place exact"),
            ("offline_demo.py", ["--balance", "2e15", "--base-unit", "1", "--chips", "1,2"], "--balance",
             "the most the offline progression's exact figure follows exactly"),
            ("offline_demo.py", ["--base-unit", "40000000000"], "--base-unit", "not below"),
            # a stake of 1 vanishes against 1e17: the run never moved and was called "Tied"
            ("demo.py", ["--balance", "1e17", "--no-stats", "--output", output], "--balance",
             "the simulated table's books in cents"),
            ("demo.py", ["--balance", "20000000000000", *cents, "--no-stats", "--output", output], "--balance",
             "keep 2 decimal places exact"),
            ("dry_runs.py", ["--balance", "1e17", "--runs", "2"], "--balance", "the simulated table's books"),
            ("dry_runs.py", ["--max-loss", "1e14", "--balance", "2e14", "--runs", "2"], "--balance", "books"),
            ("odds.py", ["--balance", "20000000000000", *cents], "--balance", "keep 2 decimal places exact"),
            ("odds.py", ["--goal", "1e15"], "--goal", "the most the odds engine follows exactly"),
            ("advise.py", ["--balance", "20000000000000", *cents, "--batches", "3", "--divisors", "2",
                           "--heatmap", "none"], "--balance", "keep 2 decimal places exact"),
        ]
        for script, argv, option, why in cases:
            with self.subTest(script=script, argv=argv):
                done = run_tool(script, *argv)
                assert_refused_in_one_line(self, done, script, option, "too large to follow exactly")
                self.assertIn(why, done.stderr)
        self.assertEqual(os.listdir(output), [])


class LargeAmountsTest(unittest.TestCase):
    """Below the limits the figures are those at 100, moved by the difference, with every digit printed."""

    def test_odds_at_a_large_balance_are_those_at_100_moved(self):
        small = run_tool("odds.py")
        self.assertEqual(small.returncode, 0, small.stderr)
        loss = found(r"\((loss of [\d.]+ on average)\)", small.stdout)
        final = Decimal(found(r"Expected final balance ([\d.]+)", small.stdout))
        listing = found(r"final balance quantiles: (.*) \(that share", small.stdout)
        for balance in ("1234567", "1e15", "1000000000000000"):
            with self.subTest(balance=balance):
                large = run_tool("odds.py", "--balance", balance)
                self.assertEqual(large.returncode, 0, large.stderr)
                by = Decimal(int(float(balance))) - 100
                self.assertIn(f"({loss})", large.stdout)  # was 'loss of 4.1250' at 1e15
                self.assertIn(f"Expected final balance {final + by} ", large.stdout)
                self.assertIn(f"final balance quantiles: {shifted(listing, by)} (that share", large.stdout)
                self.assertIn(f"Money: balance {100 + by}, goal +10 (stops at {110 + by} or more)", large.stdout)
                self.assertNotRegex(large.stdout, r"\de\+\d")

    def test_the_advisor_ranks_a_large_balance_by_the_losses_at_100(self):
        grid = ["--batches", "3,5", "--divisors", "2,3", "--base-units", "1", "--heatmap", "none", "--jobs", "1"]

        def rows(done):
            self.assertEqual(done.returncode, 0, done.stderr)
            return re.findall(r"^\s+\d+\s+(\d+\s+\S+\s+\S+\s+\S+\s+\S+)", done.stdout, re.M)

        small = rows(run_tool("advise.py", *grid))
        large_run = run_tool("advise.py", "--balance", "1e15", *grid)
        self.assertEqual(rows(large_run), small)  # the expected loss was 1.250000 where it is 1.360705
        self.assertIn("balance 1000000000000000, goal +10", large_run.stdout)

    def test_dry_runs_at_a_large_balance_are_those_at_100_moved(self):
        common = ["--runs", "12", "--jobs", "1", "--histogram", os.path.join(tempfile.mkdtemp(), "h.png")]
        small = run_tool("dry_runs.py", *common)
        large = run_tool("dry_runs.py", "--balance", "1234567", *common)
        for done in (small, large):
            self.assertEqual(done.returncode, 0, done.stderr)
        by = Decimal(1234467)
        self.assertIn("Final balance against the starting 1234567", large.stdout)
        average = Decimal(found(r"average final balance ([\d.]+)", small.stdout))
        self.assertIn(f"average final balance {average + by} ", large.stdout)
        listing = found(r"final balance quantiles: (.*) \(that share", small.stdout)
        self.assertIn(f"final balance quantiles: {shifted(listing, by)} (that share", large.stdout)
        self.assertNotRegex(large.stdout, r"\de\+\d")

    def test_the_largest_amounts_accepted_play_as_at_100(self):
        # The demo at the table's whole limit: the same run, its books agreeing.
        output = tempfile.mkdtemp()
        balance = 90071992547000
        small = run_tool("demo.py", "--no-stats", "--output", output)
        large = run_tool("demo.py", "--balance", str(balance), "--no-stats", "--output", output)
        for done in (small, large):
            self.assertEqual(done.returncode, 0, done.stderr)
        outcome = found(r"Outcome: (.*)", small.stdout)
        final = int(found(r"final balance (\d+) ", outcome))
        moved = outcome.replace(f"final balance {final} ", f"final balance {final - 100 + balance} ")
        self.assertIn(f"Outcome: {moved}", large.stdout)
        self.assertIn(f"Table ledger: {final - 100 + balance} (agrees)", large.stdout)
        self.assertNotIn("part ways", large.stdout)
        # The progression just below 2**44 with its largest win: every exact figure as at 100.
        small = run_tool("offline_demo.py")
        large = run_tool("offline_demo.py", "--balance", "17592000000000")
        for done in (small, large):
            self.assertEqual(done.returncode, 0, done.stderr)
        for pattern in (r"(Exact success percentages: .*)", r"(Exact best base unit: .*)", r"(exact: [\d.]+%)"):
            self.assertIn(found(pattern, small.stdout), large.stdout)

if __name__ == "__main__":
    unittest.main()
