"""Spin logs for replays, and the summary numbers of many dry runs."""

import os
import sys
import tempfile
import unittest

# The host tools' spin-log reader and run statistics.
sys.path.append(os.path.join(os.environ.get("VELMORA_SOURCE_DIR", ".."), "host"))

import run_stats  # noqa: E402
from run_stats import RunResult, format_summary, max_drawdown, nearest_rank, summarise, wilson_interval  # noqa: E402
from spin_log import Replay, SpinLogError, SpinLogExhausted, parse_spin_log, read_spin_log  # noqa: E402


class SpinLogTest(unittest.TestCase):
    def test_good_lines(self):
        cases = [
            (["0\n", "36\n", "17"], [0, 36, 17]),
            (["\n", "  \n", "# generated\n", "   # indented comment\n", " 5 \n"], [5]),
            (["07\r\n", "1\r\n"], [7, 1]),
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                self.assertEqual(parse_spin_log(lines), expected)

    def test_bad_lines_name_the_file_and_line(self):
        cases = [
            (["1\n", "37\n"], "log.txt, line 2: '37' is not a result from 0 to 36"),
            (["-1\n"], "log.txt, line 1: '-1' is not a result from 0 to 36"),
            (["\n", "4.0\n"], "log.txt, line 2: '4.0' is not a result from 0 to 36"),
            (["red\n"], "log.txt, line 1: 'red' is not a result from 0 to 36"),
            (["1 2\n"], "log.txt, line 1: '1 2' is not a result from 0 to 36"),
            (["\u0663\n"], "log.txt, line 1: '\u0663' is not a result from 0 to 36"),
        ]
        for lines, message in cases:
            with self.subTest(lines=lines):
                with self.assertRaises(SpinLogError) as caught:
                    parse_spin_log(lines, "log.txt")
                self.assertEqual(str(caught.exception), message)

    def test_file_without_results_is_an_error(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "empty.txt")
            with open(path, "w") as f:
                f.write("# nothing\n\n")
            with self.assertRaisesRegex(SpinLogError, "empty.txt: the log holds no results"):
                read_spin_log(path)

    def test_files_as_editors_and_accidents_make_them(self):
        cases = [
            (b"\xef\xbb\xbf1\r\n# note\r\n2\r\n", [1, 2], None),  # a byte-order mark, as Windows editors write
            (b"3\r4\n", [3, 4], None),
            (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", None, "not a text file (it holds NUL bytes)"),
            (b"1\n\xff\xfe2\n", None, "not UTF-8 text (byte 3 cannot be read)"),
            (b"\xff\xfe1\x00\n\x00", None, "not a text file (it holds NUL bytes)"),  # UTF-16
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "spins.log")
            for content, results, message in cases:
                with self.subTest(content=content):
                    with open(path, "wb") as f:
                        f.write(content)
                    if message is None:
                        self.assertEqual(read_spin_log(path), results)
                    else:
                        with self.assertRaises(SpinLogError) as caught:
                            read_spin_log(path)
                        self.assertEqual(str(caught.exception), f"{path}: {message}")

    def test_replay_runs_out_after_the_last_result(self):
        replay = Replay([1, 2, 3], offset=1)
        self.assertEqual([replay(), replay()], [2, 3])
        with self.assertRaises(SpinLogExhausted) as caught:
            replay()
        self.assertEqual(caught.exception.spins_played, 2)


class RunStatsTest(unittest.TestCase):
    def test_wilson_interval_known_values(self):
        # Known values: 0 of 10, 5 of 10, 10 of 10 at 95%.
        for k, n, low, high in [(0, 10, 0.0, 0.2775), (5, 10, 0.2366, 0.7634), (10, 10, 0.7225, 1.0)]:
            with self.subTest(k=k, n=n):
                got = wilson_interval(k, n)
                self.assertAlmostEqual(got[0], low, places=4)
                self.assertAlmostEqual(got[1], high, places=4)
        # None or all of many: the open end is 0 or 1 exactly, not a rounding's 1.7e-16.
        for n in (10, 600, 200_000, 10**9):
            with self.subTest(n=n):
                self.assertEqual(wilson_interval(0, n)[0], 0.0)
                self.assertEqual(wilson_interval(n, n)[1], 1.0)

    def test_drawdown_and_percentile(self):
        self.assertEqual(max_drawdown([100, 99, 101, 95.5, 103, 102]), 5.5)
        self.assertEqual(max_drawdown([100, 101, 102]), 0)
        self.assertEqual(nearest_rank([5, 1, 4, 2, 3], 0.95), 5)
        self.assertEqual(nearest_rank(list(range(1, 101)), 0.95), 95)

    def test_summary_of_fixed_runs(self):
        runs = [
            RunResult(0, "Won", 110, 12, 3),
            RunResult(1, "Lost", 49, 80, 51),
            RunResult(2, "Won", 111, 20, 0),
            RunResult(3, "Table Limit", 60, 200, 40),
        ]
        s = summarise(runs)
        self.assertEqual(s.runs, 4)
        self.assertEqual(s.counts, {"Won": 2, "Lost": 1, "Tied": 0, "Table Limit": 1})
        self.assertEqual(s.median_spins, 50)
        self.assertEqual(s.p95_spins, 200)
        self.assertEqual(s.median_drawdown, 21.5)
        self.assertEqual(s.worst_drawdown, 51)
        low, high = s.intervals["Won"]
        self.assertTrue(low < 0.5 < high)

    def test_each_stop_reason_shows_under_its_outcome(self):
        runs = [
            RunResult(0, "Won", 110, 12, 3, "goal"),
            RunResult(1, "Table Limit", 52, 80, 48, "loss floor"),
            RunResult(2, "Table Limit", 70, 200, 40, "table closed"),
            RunResult(3, "Table Limit", 61, 90, 39, "loss floor"),
            RunResult(4, "Tied", 100, 0, 0, "zero stake"),
            RunResult(5, "Table Limit", 80, 30, 20, "table maximum"),
        ]
        lines = format_summary(summarise(runs), "Outcomes:").splitlines()
        self.assertEqual(lines[2:11], [
            "  Won:               1   16.67%  (95% CI 3.01% to 56.35%)",
            "    goal             1",
            "  Lost:              0    0.00%  (95% CI 0.00% to 39.03%)",
            "  Tied:              1   16.67%  (95% CI 3.01% to 56.35%)",
            "    zero stake       1",
            "  Table Limit:       4   66.67%  (95% CI 30.00% to 90.32%)",
            "    loss floor       2",
            "    table maximum    1",
            "    table closed     1",
        ])

    def test_final_balances_against_the_start_lead_the_summary(self):
        runs = [RunResult(i, outcome, balance, 10, 0) for i, (outcome, balance) in enumerate(
            [("Won", 110), ("Table Limit", 52), ("Table Limit", 70), ("Table Limit", 61), ("Tied", 100),
             ("Table Limit", 80), (run_stats.LOG_RAN_OUT, 130)])]
        lines = format_summary(summarise(runs, start=100), "Outcomes:").splitlines()
        # The run whose log ran out made no report: it is left out of the final balances.
        self.assertEqual(lines[:7], [
            "Final balance against the starting 100 (6 runs that made a report):",
            "  above:             1   16.67%  (95% CI 3.01% to 56.35%)",
            "  at:                1   16.67%  (95% CI 3.01% to 56.35%)",
            "  below:             4   66.67%  (95% CI 30.00% to 90.32%)",
            "  average final balance 78.83 (a loss of 21.17 on average)",
            "  final balance quantiles: 5% 52, 25% 61, median 70, 75% 100, 95% 110 "
            "(that share of the runs ends at or below it)",
            "Outcomes:",
        ])
        dependent = format_summary(summarise(runs, start=100, independent=False), "Outcomes:")
        self.assertNotIn("CI", dependent)
        self.assertIn("\n  below:             4   66.67%\n", dependent)
        self.assertIn("\n  Table Limit:       4   57.14%\n", dependent)

    def test_an_average_of_balances_near_the_float_maximum_stays_finite(self):
        runs = [RunResult(i, "Won", 1.7e308, 0, 0) for i in range(3)]
        self.assertEqual(summarise(runs, start=1.7e308).mean_final, 1.7e308)


if __name__ == "__main__":
    unittest.main()
