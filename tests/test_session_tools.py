"""The session in the player's tools: odds.py --runs, dry_runs.py --runs-per-session (whose seeded
sessions through the real module must cover the exact figures), advise.py --session and the fan picture."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import session_report  # noqa: E402
import velmora_odds  # noqa: E402
from support import assert_refused_in_one_line  # noqa: E402

CONTRACT = ("method", "final_balances", "expected_final_balance", "expected_change", "error_bound", "ended",
            "by_run", "expected_runs", "seconds", "expected_spins", "against_start", "quantiles")


def run_command(script, *args, timeout=300):
    return subprocess.run([sys.executable, os.path.join(HOST_DIR, script), "--module-dir", MODULE_DIR, *args],
                          capture_output=True, text=True, timeout=timeout)


def jsonable(value):
    return json.loads(json.dumps(value))


class OddsWithRuns(unittest.TestCase):
    def test_it_leads_with_the_session_and_adds_it_to_the_json(self):
        for argv, arguments in ((["--runs", "20"], dict(runs=20)),
                                (["--runs", "until", "--session-goal", "150", "--goal", "20"],
                                 dict(runs=None, session_goal=150, goal=20)),
                                (["--runs", "7", "--stop-loss", "27", "--session-goal", "36", "--balance", "30.5",
                                  "--base-unit", "0.5", "--chips", "0.5,1,5", "--goal", "2.5", "--max-loss", "10"],
                                 dict(runs=7, stop_loss=27, session_goal=36, balance=30.5, base_unit=0.5,
                                      chips=(0.5, 1, 5), goal=2.5, max_loss=10))):
            with self.subTest(argv=argv):
                engine = velmora_odds.session(**arguments)
                printed = run_command("odds.py", *argv)
                self.assertEqual(printed.returncode, 0, printed.stderr)
                lines = printed.stdout.splitlines()
                self.assertEqual(lines[0], session_report.lead_sentence(engine))
                if arguments["runs"] == 20:
                    ahead, out = engine["against_start"]["above"], engine["ended"]["below the allowance"]
                    self.assertEqual(lines[0], f"Over 20 runs: {ahead:.1%} end ahead, {out:.1%} cannot start "
                                               "another run.")
                for name in session_report.ENDINGS:
                    row = f"  {name:<20} {session_report.percent(engine['ended'][name]):>11}  "
                    self.assertEqual(sum(line.startswith(row) for line in lines), 1, row)
                self.assertLess(printed.stdout.index("Why the run stopped"), printed.stdout.index("How the session"))
                found = run_command("odds.py", *argv, "--json")
                self.assertEqual(found.returncode, 0, found.stderr)
                session = json.loads(found.stdout)["session"]
                for key in CONTRACT:
                    self.assertIn(key, session)
                self.assertEqual(set(session["ended"]), set(session_report.ENDINGS))
                drop = ("seconds", "first_run")
                self.assertEqual({k: v for k, v in session.items() if k not in drop},
                                 jsonable({k: v for k, v in engine.items() if k not in drop}))
                self.assertEqual([s["run"] for s in session["by_run"]], list(range(1, len(session["by_run"]) + 1)))

    def test_session_options_that_make_no_session_are_refused(self):
        cases = [
            (["--runs", "0"], "--runs", "expected"),
            (["--runs", "until"], "--runs", "--session-goal"),
            (["--stop-loss", "60"], "--stop-loss", "only with --runs"),
            (["--fan", "x.png"], "--fan", "only with --runs"),
            (["--runs", "5", "--stop-loss", "120", "--session-goal", "110"], "--stop-loss", "below"),
        ]
        for argv, option, why in cases:
            with self.subTest(argv=argv):
                assert_refused_in_one_line(self, run_command("odds.py", *argv), "odds.py", option, why)

    def test_a_session_past_a_cap_costs_one_line_not_the_run(self):
        # the single run falls back to sampling past the state cap; the session has no exact answer there
        done = run_command("odds.py", "--runs", "3", "--state-cap", "10")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Method: monte carlo", done.stdout)
        self.assertEqual([line for line in done.stdout.splitlines() if line.startswith("No session: ")],
                         [f"No session: a run from 100 has more than 10 reachable states (the state cap): no exact "
                          "session"])
        found = json.loads(run_command("odds.py", "--runs", "3", "--state-cap", "10", "--json").stdout)
        self.assertIn("state cap", found["session"]["refused"])
        self.assertEqual(found["method"], "monte carlo")

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_the_fan_is_drawn_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "fan.png")
            done = run_command("odds.py", "--runs", "12", "--fan", path)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(path, "rb") as picture:
                self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertEqual(os.listdir(folder), ["fan.png"])  # no temporary file left beside it
        rows = session_report.fan_rows(velmora_odds.session(runs=3), 100)
        self.assertEqual(rows[0], (0, 100, 100, 100, 100, 100, 0.0))
        self.assertEqual([r[0] for r in rows], [0, 1, 2, 3])


class DrySessions(unittest.TestCase):
    # Seeded sessions through the real module on the simulated table: every exact figure inside its 95% interval.
    CASES = [
        ("defaults", 5, {}, {}),
        ("a session goal and stop-loss", 6, dict(goal=5, max_loss=20, balance=40), dict(stop_loss=30,
                                                                                        session_goal=55)),
        ("cent amounts", 3, dict(balance=20.5, base_unit=0.5, chips=(0.5, 1), goal=2.5, max_loss=8), {}),
    ]
    SESSIONS = 600

    def test_the_exact_figures_lie_inside_the_intervals(self):
        for label, runs, settings, stops in self.CASES:
            with self.subTest(label):
                results, interrupted = session_report.play_sessions(
                    self.SESSIONS, runs, base_seed=3, jobs=4, settings=settings, module_dir=MODULE_DIR, **stops)
                self.assertFalse(interrupted)
                self.assertEqual(len(results), self.SESSIONS)
                start = settings.get("balance", 100)
                summary = session_report.summarise_sessions(results, start, runs)
                exact = velmora_odds.session(runs=runs, **settings, **stops)
                figures = dict(summary["figures"])
                checks = [("end ahead", exact["against_start"]["above"])]
                checks += [(name, exact["ended"][name]) for name in session_report.ENDINGS if exact["ended"][name] > 0]
                checks += [(f"ahead after {k}", exact["by_run"][k - 1]["p_ahead"]) for k in summary["ahead_after"]]
                figures.update({f"ahead after {k}": v for k, v in summary["ahead_after"].items()})
                figures["mean final balance"] = summary["mean_final_balance"]
                checks.append(("mean final balance", exact["expected_final_balance"]))
                for name, value in checks:
                    _, (low, high) = figures[name]
                    self.assertTrue(low <= value <= high, f"{label}: {name} {value} outside [{low}, {high}]")

    def test_the_tool_plays_sessions(self):
        done = run_command("dry_runs.py", "--runs", "20", "--runs-per-session", "3", "--jobs", "2", "--histogram",
                           os.path.join(tempfile.gettempdir(), f"sessions-{os.getpid()}.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Sessions (20), with 95% intervals:", done.stdout)
        self.assertIn("after run 3", done.stdout)
        assert_refused_in_one_line(self, run_command("dry_runs.py", "--runs-per-session", "until"), "dry_runs.py",
                                   "--runs-per-session")


class AdviseSession(unittest.TestCase):
    def test_it_ranks_by_the_session_beside_the_run(self):
        done = run_command("advise.py", "--session", "10", "--batches", "1,5", "--divisors", "2,3",
                           "--base-units", "1,5", "--heatmap", "none", "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout
        self.assertIn("Best chance to be ahead after 10 runs in a row", out)
        self.assertIn("Does the best setting change when the question is the session of 10 runs?", out)
        # the session ranking's first row is the grid's best P(ahead), computed here from the engine
        best = max(((b, d, u) for b in (1, 5) for d in (2.0, 3.0) for u in (1, 5)),
                   key=lambda s: round(velmora_odds.session(runs=10, batches=s[0], divisor=s[1],
                                                            base_unit=s[2])["against_start"]["above"], 6))
        table = out[out.index("Best chance to be ahead after 10 runs"):].splitlines()
        self.assertEqual(table[2].split()[1:4], [str(best[0]), f"{best[1]:g}", str(best[2])])


if __name__ == "__main__":
    unittest.main()
