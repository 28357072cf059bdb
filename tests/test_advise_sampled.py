"""The advisor's sampled figures: marked, shown with their intervals, and never ranked above an exact figure on
sampling noise."""

import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import advise  # noqa: E402


def result(batches, p_won, loss, p_won_interval=None, loss_interval=None):
    method = "exact" if p_won_interval is None else "monte carlo"
    return advise.Result(batches, 2.0, 1, p_won, 100 - loss, loss, 50.0, method, 1e-13, 1000, 0.1, "goal",
                         p_won_interval, loss_interval)


class SampledRankingTest(unittest.TestCase):
    def test_a_sampled_figure_does_not_win_a_ranking_on_its_noise(self):
        exact = result(3, 0.80, 2.0)
        # Its estimates beat the exact figures, but its intervals hold them: it is not surely better.
        noisy = result(5, 0.805, 1.95, (0.79, 0.82), (1.8, 2.1))
        # Its intervals lie wholly on the better side: it surely is.
        sure = result(7, 0.83, 1.5, (0.81, 0.85), (1.4, 1.6))
        cases = [
            ([exact, noisy], advise.by_p_won, [3, 5]),
            ([exact, noisy], advise.by_expected_loss, [3, 5]),
            ([noisy, exact, sure], advise.by_p_won, [7, 3, 5]),
            ([noisy, exact, sure], advise.by_expected_loss, [7, 3, 5]),
        ]
        for results, order, batches in cases:
            with self.subTest(order=order.__name__, given=[r.batches for r in results]):
                self.assertEqual([r.batches for r in order(results)], batches)

    def test_a_sampled_row_is_marked_with_its_intervals_and_the_digits_its_noise_allows(self):
        text = advise.ranking("title", [result(3, 0.80, 2.0), result(5, 0.805, 1.95, (0.79, 0.82), (1.8, 2.1))], 10)
        exact_row, sampled_row = text.splitlines()[2:]
        self.assertIn("0.8000000000", exact_row)
        self.assertNotIn(advise.SAMPLED_MARK, exact_row)
        self.assertIn(f"{advise.SAMPLED_MARK}0.8050", sampled_row)
        self.assertNotIn("0.8050000000", sampled_row)
        self.assertIn("sampled: 95% P(Won) 0.7900 to 0.8200, expected loss 1.8000 to 2.1000", sampled_row)

    def test_the_advisor_says_how_it_ranks_the_sampled_settings(self):
        done = subprocess.run([sys.executable, os.path.join(HOST_DIR, "advise.py"), "--module-dir", MODULE_DIR,
                               "--batches", "3,5", "--divisors", "2,3", "--base-units", "1", "--heatmap", "none",
                               "--state-cap", "50000", "--jobs", "1"], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        sampled = re.findall(r"^ +\d+ .*sampled: 95% P\(Won\) ([\d.]+) to ([\d.]+), expected loss ([\d.]+) to "
                             r"([\d.]+)$", done.stdout, re.M)
        self.assertTrue(sampled, done.stdout)
        for low, high, loss_low, loss_high in sampled:
            self.assertLess(float(low), float(high))
            self.assertLess(float(loss_low), float(loss_high))
        self.assertIn(advise.SAMPLED_NOTE, done.stdout)
        self.assertNotIn("(monte carlo)", done.stdout)


if __name__ == "__main__":
    unittest.main()
