"""The exact distributions against brute-force enumeration: every win/loss
sequence of a short horizon played through the replay (itself checked against
the product), and every hit/miss path of the offline progression played
through the product's own simulator."""

import inspect
import itertools
import math
import os
import random
import signal
import subprocess
import sys
import textwrap
import time
import unittest

import velmora_odds
import fake_host  # noqa: F401  (the recording fakes answer as the host)
import Velmora

WIN, LOSS = 18 / 37, 19 / 37
OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")
REASONS = ("goal", "loss floor", "table maximum", "zero stake", "table closed")
# Long-lived settings whose table closes on a share of the runs: followed to
# the budget one peak level at a time (the second with a binding maximum).
LEVEL_BY_LEVEL_CASES = [dict(batches=7, divisor=10.0, goal=5, max_loss=15, table_spins=400),
                        dict(batches=9, divisor=10.0, goal=8, max_loss=12, table_spins=250, max_bet=8)]


def brute_force_live(horizon, **settings):
    """The distribution over all 2**horizon win/loss sequences, with a table
    that closes after `horizon` spins, so every run has stopped by then."""
    settings = dict(settings, table_spins=horizon, kind="red")
    outcomes = dict.fromkeys(OUTCOMES, 0.0)
    reasons = dict.fromkeys(REASONS, 0.0)
    balance = spins = 0.0
    spin_mass = {}
    final_balances = {}
    for wins in itertools.product((True, False), repeat=horizon):
        p = 1.0
        for w in wins:
            p *= WIN if w else LOSS
        run = velmora_odds.replay([1 if w else 2 for w in wins], **settings)  # 1 is red, 2 black
        outcomes[run["outcome"]] += p
        reasons[run["stop_reason"]] += p
        balance += p * run["final_balance"]
        spins += p * run["spins_played"]
        spin_mass[run["spins_played"]] = spin_mass.get(run["spins_played"], 0.0) + p
        final = run["final_balance"]
        final_balances[final] = (type(final), final_balances.get(final, (None, 0.0))[1] + p)

    def percentile(q):
        seen = 0.0
        for s in sorted(spin_mass):
            seen += spin_mass[s]
            if seen >= q - 1e-12:
                return s

    return {"outcomes": outcomes, "stop_reasons": reasons, "expected_final_balance": balance,
            "expected_spins": spins, "median_spins": percentile(0.5), "p95_spins": percentile(0.95),
            "final_balances": final_balances}


class LiveDistribution(unittest.TestCase):
    CASES = [
        ("defaults", 11, {}),
        ("small goal and allowance", 11, dict(goal=3, max_loss=4, batches=3, divisor=0.5)),
        ("batches 1, divisor below 1", 11, dict(batches=1, divisor=0.4, goal=6, max_loss=9)),
        ("cent amounts", 11, dict(balance=20.37, base_unit=0.35, goal=1.5, max_loss=2.25, chips=(0.05, 1))),
        ("a table maximum that binds", 11, dict(max_bet=2, divisor=0.5, batches=1, goal=20, max_loss=30)),
        # On 7.8% of the runs the table closes at the spin a stake passes the maximum: the closing is the reason.
        ("the table closes as a stake passes the maximum", 6, dict(max_bet=3, divisor=0.5, batches=1)),
        ("unrounded floor", 10, dict(balance=64.1, max_loss=14.1, base_unit=4.7, chips=(0.1,), goal=30)),
        ("batches 11", 11, dict(batches=11, divisor=0.25, goal=4, max_loss=8)),
        ("a stake that floors to nothing", 4, dict(base_unit=0.001, chips=(0.004,))),
        ("goal 0", 4, dict(goal=0)),
        ("a closed table", 0, {}),
    ]

    def assert_close(self, mine, brute, where, slack=1e-12):
        for key in ("outcomes", "stop_reasons"):
            for name, p in brute[key].items():
                self.assertAlmostEqual(mine[key][name], p, delta=slack, msg=f"{where}: {key} {name}")
        self.assertAlmostEqual(mine["expected_final_balance"], brute["expected_final_balance"], delta=1e-9,
                               msg=where)
        self.assertAlmostEqual(mine["expected_spins"], brute["expected_spins"], delta=1e-9, msg=where)
        self.assertEqual((mine["median_spins"], mine["p95_spins"]), (brute["median_spins"], brute["p95_spins"]),
                         where)
        # every final balance a run can end at, once, in order, of the run's own type
        found = mine["final_balances"]
        self.assertEqual([b for b, _ in found], sorted(brute["final_balances"]), where)
        for b, p in found:
            kind, q = brute["final_balances"][b]
            self.assertIs(type(b), kind, f"{where}: {b!r}")
            self.assertAlmostEqual(p, q, delta=slack, msg=f"{where}: final balance {b!r}")

    def test_equals_brute_force_over_short_horizons(self):
        for label, horizon, settings in self.CASES:
            with self.subTest(label):
                mine = velmora_odds.exact(table_spins=horizon, **settings)
                self.assertEqual(mine["method"], "exact")
                self.assertLess(mine["error_bound"], 1e-13)  # rounding only
                self.assert_close(mine, brute_force_live(horizon, **settings), label)

    def test_levels_agree_with_spin_by_spin(self):
        # The rest solved level by level, against every spin propagated to the
        # table's budget: equal within the reported bound.
        cases = [dict(goal=5, max_loss=15, divisor=1.5), dict(batches=3, divisor=0.5, base_unit=2),
                 dict(balance=50.5, base_unit=0.5, chips=(0.5, 1), goal=7.25, max_loss=12.75),
                 dict(max_bet=12, divisor=0.7)]
        for settings in cases:
            with self.subTest(settings=settings):
                fast = velmora_odds.exact(**settings)
                full = velmora_odds.exact(tolerance=0.0, **settings)
                self.assertIsNotNone(fast["completed_from"])
                self.assertIsNone(full["completed_from"])
                self.assertEqual(full["spins_propagated"], min(2000, full["spins_propagated"]))
                for key in ("outcomes", "stop_reasons"):
                    for name, p in full[key].items():
                        self.assertAlmostEqual(fast[key][name], p, delta=fast["error_bound"] + 1e-13,
                                               msg=f"{settings}: {key} {name}")
                self.assertAlmostEqual(fast["expected_spins"], full["expected_spins"], delta=1e-9)
                self.assertAlmostEqual(fast["expected_final_balance"], full["expected_final_balance"], delta=1e-9)
                self.assertEqual((fast["median_spins"], fast["p95_spins"]), (full["median_spins"], full["p95_spins"]))
                self.assertLess(fast["error_bound"], 1e-12)

    def test_the_final_balances_make_up_the_outcomes(self):
        # each outcome is the sum over the final balances in its band, and the mean is the expected final balance
        for settings in [{}, dict(balance=50.5, base_unit=0.5, chips=(0.5, 1), goal=7.25, max_loss=12.75),
                         dict(max_bet=12, divisor=0.7), dict(table_spins=60, goal=25)]:
            with self.subTest(settings=settings):
                d = velmora_odds.exact(**settings)
                played = velmora_odds.settings(**settings)
                start = settings.get("balance", 100)
                def outcome(b):
                    if b >= played["goal_line"]:
                        return "Won"
                    if b < played["loss_floor"]:
                        return "Lost"
                    return "Tied" if b == start else "Table Limit"

                for name in OUTCOMES:
                    share = math.fsum(p for b, p in d["final_balances"] if outcome(b) == name)
                    self.assertAlmostEqual(share, d["outcomes"][name], delta=2 * d["error_bound"], msg=name)
                mean = math.fsum(b * p for b, p in d["final_balances"])
                self.assertAlmostEqual(mean, d["expected_final_balance"], delta=1e-9)
                self.assertTrue(all(p > 0 for _, p in d["final_balances"]))
                self.assertNotIn("final_balances", velmora_odds.exact(state_cap=10, fallback_runs=100, **settings))

    def test_the_default_figures(self):
        d = velmora_odds.exact()
        self.assertEqual(d["method"], "exact")
        self.assertAlmostEqual(d["outcomes"]["Won"], 0.735728997460, delta=5e-13)
        self.assertAlmostEqual(d["outcomes"]["Table Limit"], 0.264271002540, delta=5e-13)
        self.assertEqual(d["outcomes"]["Lost"], 0.0)
        self.assertAlmostEqual(d["stop_reasons"]["loss floor"], 0.264271002540, delta=5e-13)
        self.assertAlmostEqual(d["expected_final_balance"], 95.8748, delta=5e-5)
        self.assertAlmostEqual(d["expected_spins"], 85.13, delta=5e-3)

    def assert_within_the_bound(self, mine, wide):
        # The truth is within the wide bound of the wide answer, so the double
        # answer must be within its own bound less that.
        self.assertLess(wide["error_bound"], mine["error_bound"] / 100)
        for key in ("outcomes", "stop_reasons"):
            for name, p in mine[key].items():
                # The two halves of the wide figure, each subtracted exactly enough.
                off = abs((wide[key][name] - p) + wide["low"][name])
                self.assertLessEqual(off, mine["error_bound"] - wide["error_bound"], f"{key} {name}")
        # each final balance's probability too (the wide one rounded to a double: half an ulp more);
        # stepped to the budget, the wide answer also has the tiny mass the table closes on
        mine_balances, wide_balances = dict(mine["final_balances"]), dict(wide["final_balances"])
        self.assertLessEqual(set(mine_balances), set(wide_balances))
        for b, q in wide_balances.items():
            self.assertLessEqual(abs(mine_balances.get(b, 0.0) - q),
                                 mine["error_bound"] - wide["error_bound"] + 2 ** -53, f"final balance {b!r}")
        self.assertLess(mine["error_bound"], 1e-12)

    def test_the_bound_holds_against_wider_probabilities(self):
        # The same chain with every probability in long double (stepped to the
        # table's budget where tolerance is 0), against the doubles' answer as
        # exact() gives it.
        if velmora_odds._exact_wide(table_spins=0)["digits"] <= 53:
            self.skipTest("long double is no wider than double here")
        cases = [{}, dict(goal=5, max_loss=15, divisor=1.5), dict(batches=3, divisor=0.5, base_unit=2),
                 dict(balance=50.5, base_unit=0.5, chips=(0.5, 1), goal=7.25, max_loss=12.75),
                 dict(max_bet=12, divisor=0.7), dict(goal=20, max_loss=20, batches=1, divisor=0.4),
                 dict(table_spins=60, goal=25),
                 # cent amounts, seven-bet batches and a binding maximum: many batch cycles per level
                 dict(balance=7.77, base_unit=0.07, chips=(0.07, 0.7), goal=0.7, max_loss=1.4, max_bet=0.5,
                      batches=7)]
        for settings in cases:
            with self.subTest(settings=settings):
                mine = velmora_odds.exact(**settings)
                wide = velmora_odds._exact_wide(tolerance=0.0 if len(settings) < 2 else 1e-15, **settings)
                self.assert_within_the_bound(mine, wide)

    def test_stepping_level_by_level_agrees_with_stepping_every_state(self):
        # Where the table's budget matters, the mass is followed to it one peak
        # level at a time; the same chain stepped over all its states together
        # each spin, in long double, must agree within the bound.
        if velmora_odds._exact_wide(table_spins=0)["digits"] <= 53:
            self.skipTest("long double is no wider than double here")
        for settings in LEVEL_BY_LEVEL_CASES:
            with self.subTest(settings=settings):
                mine = velmora_odds.exact(**settings)
                self.assertIsNotNone(mine["stepped_by_levels_from"])
                every = velmora_odds._exact_wide(tolerance=1e-15, by_levels=False, **settings)
                self.assertIsNone(every["stepped_by_levels_from"])
                self.assertEqual(every["spins_propagated"], settings["table_spins"])
                self.assertGreater(mine["stop_reasons"]["table closed"], 1e-4)  # the budget does matter
                self.assert_within_the_bound(mine, every)
                self.assertEqual((mine["median_spins"], mine["p95_spins"]), (every["median_spins"], every["p95_spins"]))
                self.assertAlmostEqual(mine["expected_spins"], every["expected_spins"], delta=1e-9)

    def test_both_schedules_count_the_states_they_step(self):
        # The unit of work `work_cap` counts is a state stepped at one spin,
        # whichever schedule steps it: every state each spin, or the levels
        # that hold mass or are passed some (the start's own, and the levels
        # its two results lead to, on the first spin).
        chain = velmora_odds._chain()
        n = len(chain["win_to"])
        bounds = chain["level_start"] + [n]

        def level_of(state):
            return max(k for k, first in enumerate(chain["level_start"]) if first <= state)

        start = chain["start"]
        first_levels = {level_of(s) for s in (start, chain["win_to"][start], chain["loss_to"][start]) if s >= 0}
        first_spin = sum(bounds[k + 1] - bounds[k] for k in first_levels)
        for by_levels, spins, expected in ((False, 1, n), (False, 40, 40 * n), (True, 1, first_spin)):
            with self.subTest(by_levels=by_levels, spins=spins):
                d = velmora_odds._exact_wide(table_spins=spins, by_levels=by_levels)
                self.assertEqual(d["spins_propagated"], spins)
                self.assertEqual(d["state_spins"], expected)

    def test_every_thread_count_gives_the_same_bits(self):
        # The second setting has enough states for eight threads to share.
        cases = [{}, dict(goal=15, max_loss=60),
                 dict(balance=50.5, base_unit=0.5, chips=(0.5, 1), goal=7.25, max_loss=12.75),
                 dict(max_bet=12, divisor=0.7, goal=20)] + LEVEL_BY_LEVEL_CASES[1:]
        timing = ("seconds", "phase_seconds")
        for settings in cases:
            with self.subTest(settings=settings):
                one = {k: v for k, v in velmora_odds.exact(threads=1, **settings).items() if k not in timing}
                for threads in (2, 3, 4, 8):
                    other = velmora_odds.exact(threads=threads, **settings)
                    self.assertEqual({k: v for k, v in other.items() if k not in timing}, one, threads)

    def test_the_kind_does_not_change_the_odds(self):
        red = velmora_odds.exact(goal=5, max_loss=20)
        for kind in ("black", "even", "odd", "high", "low"):
            other = velmora_odds.exact(goal=5, max_loss=20, kind=kind)
            self.assertEqual((other["outcomes"], other["stop_reasons"], other["expected_spins"]),
                             (red["outcomes"], red["stop_reasons"], red["expected_spins"]), kind)


def log_ending(ending, settings, length=3000, seed=5):
    """A spin log whose run ends the given way (None: the log runs out first), the first of a seeded series."""
    for attempt in range(200):
        draw = random.Random(seed * 1000 + attempt)
        results = [draw.randrange(37) for _ in range(length)]
        run = velmora_odds.replay(results, **settings)
        if run["outcome"] == ending:
            return results
    raise AssertionError(f"no log ends {ending!r}")


def log_to_the_closing(settings, seed=5):
    """A spin log whose run goes on until the table closes, the first of a seeded series."""
    for attempt in range(500):
        draw = random.Random(seed * 1000 + attempt)
        results = [draw.randrange(37) for _ in range(settings["table_spins"] + 100)]
        if velmora_odds.replay(results, **settings)["stop_reason"] == "table closed":
            return results
    raise AssertionError("no log runs to the closing")


# The last spins before the closing and a spread of earlier ones: the forward
# engine from every point of a 500-spin run would take minutes.
SOME_SPINS = (250, 450, 490, 497, 498, 499)


class ChanceAlongARun(unittest.TestCase):
    CASES = [
        ("won", "Won", {}),
        ("loss floor", "Table Limit", {}),
        ("cent amounts, won", "Won", dict(balance=50.5, base_unit=0.5, chips=(0.5, 1), goal=7.25, max_loss=12.75)),
        ("table maximum", "Table Limit", dict(max_bet=12, divisor=0.7)),
        # the budget near at every point: the chance with the table's closing in it
        ("a table that closes soon, won", "Won", dict(table_spins=12, goal=5)),
        ("a table that closes soon, closed", "Tied", dict(table_spins=12, goal=5)),
    ]

    def check_series(self, along, results, settings):
        # The points are the replay's own series, in type and value.
        run = velmora_odds.replay(results, **settings)
        self.assertEqual([p["spin"] for p in along["along"]], run["spins"])
        self.assertEqual([(type(p["balance"]), p["balance"]) for p in along["along"]],
                         [(type(b), b) for b in run["balances"]])
        self.assertEqual((along["outcome"], along["stop_reason"]), (run["outcome"], run["stop_reason"]))
        for point in along["along"]:
            self.assertGreaterEqual(point["p_won"], 0.0)
            self.assertLessEqual(point["p_won"], 1.0)
        return run

    def test_first_point_is_the_exact_chance_and_last_the_outcome(self):
        for label, ending, settings in self.CASES:
            with self.subTest(label):
                results = log_ending(ending, settings)
                along = velmora_odds.p_won_along(results, **settings)
                self.check_series(along, results, settings)
                exact = velmora_odds.exact(**settings)
                self.assertTrue(along["stopped"])
                self.assertLess(along["error_bound"], 1e-10)
                self.assertAlmostEqual(along["along"][0]["p_won"], exact["outcomes"]["Won"],
                                       delta=along["error_bound"] + exact["error_bound"])
                self.assertEqual(along["along"][-1]["p_won"], 1.0 if ending == "Won" else 0.0)
                # Before the last bet of a won run the goal was within one win.
                if ending == "Won" and len(along["along"]) > 1:
                    self.assertGreater(along["along"][-2]["p_won"], 18 / 37 - along["error_bound"])

    # Settings whose table closes on a share of the runs: (label, settings, the spins checked or None for
    # every point, the least share that closes). The last two have more states times spins than the curve
    # once followed spin by spin: there it took the chance as if the table never closed, 0.63 where the
    # truth was 0.
    CLOSING_CASES = [
        ("a short table", dict(batches=3, goal=12, max_loss=20, table_spins=60), None, 0.5),
        ("a binding maximum", dict(batches=5, goal=10, max_loss=25, max_bet=5, table_spins=50), None, 0.5),
        ("batches 9, divisor 10, goal 25, 500 spins", dict(batches=9, divisor=10.0, goal=25, table_spins=500),
         SOME_SPINS, 0.3),
        ("batches 7, divisor 5, goal 25, allowance 100, maximum 20, 500 spins",
         dict(batches=7, divisor=5.0, goal=25, max_loss=100, max_bet=20, table_spins=500), SOME_SPINS, 0.05),
    ]

    def test_every_point_counts_the_closing_as_the_forward_engine_from_it_does(self):
        for label, settings, spins, closing in self.CLOSING_CASES:
            with self.subTest(label):
                results = log_to_the_closing(settings)
                along = velmora_odds.p_won_along(results, **settings)
                self.check_series(along, results, settings)
                bound = along["error_bound"]
                self.assertLessEqual(bound, 1e-9)
                exact = velmora_odds.exact(**settings)
                self.assertGreater(exact["stop_reasons"]["table closed"], closing)
                self.assertAlmostEqual(along["along"][0]["p_won"], exact["outcomes"]["Won"],
                                       delta=bound + exact["error_bound"])
                before_bets = along["along"][:-1]  # the last is the outcome's 0
                if spins is None:
                    spins = [point["spin"] for point in before_bets]
                forward = velmora_odds._p_won_forward(results, spins, **settings)
                for spin, (truth, forward_bound) in zip(spins, forward):
                    self.assertEqual(before_bets[spin]["spin"], spin)
                    self.assertAlmostEqual(before_bets[spin]["p_won"], truth, delta=bound + forward_bound,
                                           msg=f"spin {spin}")

    def test_past_a_cap_no_curve_and_one_line_saying_which(self):
        settings = dict(batches=3, goal=12, max_loss=20, table_spins=60)
        results = log_to_the_closing(settings)
        cases = [(dict(state_cap=100), r"^more than 100 reachable states \(the state cap\): no exact curve$"),
                 (dict(work_cap=1000), r"^[\d.e+]+ state-spins to step back from the table's closing, more than "
                                       r"1000 \(the work cap\): no exact curve$")]
        for caps, message in cases:
            with self.subTest(caps=caps):
                with self.assertRaisesRegex(ValueError, message):
                    velmora_odds.p_won_along(results, **caps, **settings)
        self.assertEqual(velmora_odds.p_won_along(results, work_cap=10 ** 12, **settings),
                         velmora_odds.p_won_along(results, **settings))

    @unittest.skipUnless(sys.platform.startswith("linux"), "limits the address space with RLIMIT_AS")
    @unittest.skipIf(os.environ.get("VELMORA_SANITIZED"), "the sanitizer's runtime maps its own address space")
    def test_out_of_memory_no_curve_and_one_line(self):
        # 64 MiB more than the interpreter holds, for a chain of 5.2 million states.
        child = textwrap.dedent("""
            import resource, sys, velmora_odds
            with open("/proc/self/status") as f:
                size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
            try:
                velmora_odds.p_won_along([1, 2] * 300, batches=9, divisor=10.0, goal=25, table_spins=500)
            except MemoryError as error:
                print(error)
            """)
        done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout, "out of memory for the exact curve at a state cap of 5000000: no exact curve\n")

    @unittest.skipUnless(os.path.isdir("/proc/self/task"), "counts the process's threads in /proc")
    def test_ctrl_c_during_the_solve_is_answered_while_it_runs(self):
        # The handler runs inside the call, while the solve's threads are still there to be stopped: counted
        # in /proc, not timed. Without the engine looking for signals it would run once the call had returned.
        child = textwrap.dedent("""
            import os, signal, sys, velmora_odds
            def pressed(signum, frame):
                print(len(os.listdir("/proc/self/task")), flush=True)
                raise KeyboardInterrupt
            signal.signal(signal.SIGINT, pressed)
            results = [int(line) for line in sys.stdin]
            try:
                velmora_odds.p_won_along(results, batches=9, divisor=10.0, goal=25, table_spins=500, threads=1)
            except KeyboardInterrupt:
                sys.exit(130)
            """)
        settings = dict(batches=9, divisor=10.0, goal=25, table_spins=500)
        log = "".join(f"{r}\n" for r in log_to_the_closing(settings))
        proc = subprocess.Popen([sys.executable, "-c", child], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
        try:
            proc.stdin.write(log)
            proc.stdin.close()
            # Once the solve's thread has started, Ctrl-C.
            while proc.poll() is None and len(os.listdir(f"/proc/{proc.pid}/task")) < 2:
                time.sleep(0.01)
            proc.send_signal(signal.SIGINT)
            out = proc.stdout.read()
            self.assertEqual(proc.wait(timeout=300), 130)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        self.assertGreaterEqual(int(out), 2)

    def test_a_log_that_runs_out_says_so(self):
        results = log_ending(None, {}, length=20)
        along = velmora_odds.p_won_along(results)
        self.check_series(along, results, {})
        self.assertFalse(along["stopped"])
        self.assertIsNone(along["outcome"])
        self.assertEqual(along["stop_reason"], "log ran out")
        self.assertEqual(along["along"][-1]["spin"], 20)
        self.assertTrue(0.0 < along["along"][-1]["p_won"] < 1.0)

    def test_a_table_that_closes_ends_the_curve_at_zero(self):
        settings = dict(table_spins=12, goal=40)
        results = log_ending("Table Limit", settings, length=12)
        along = velmora_odds.p_won_along(results, **settings)
        self.check_series(along, results, settings)
        self.assertEqual(along["stop_reason"], "table closed")
        self.assertEqual(along["along"][-1]["p_won"], 0.0)

    def test_the_chance_from_each_state_is_the_average_of_the_next_two(self):
        # p_won(before a bet) = 18/37 p_won(after a win) + 19/37 p_won(after a loss):
        # two logs that share a prefix and part at one result.
        results = log_ending("Won", {})
        cut = 10
        win = velmora_odds.p_won_along(results[:cut] + [1] + results[cut + 1:])
        loss = velmora_odds.p_won_along(results[:cut] + [2] + results[cut + 1:])
        before = win["along"][cut]["p_won"]
        self.assertEqual(before, loss["along"][cut]["p_won"])
        mixed = WIN * win["along"][cut + 1]["p_won"] + LOSS * loss["along"][cut + 1]["p_won"]
        self.assertAlmostEqual(before, mixed, delta=1e-12)


class ChainBuild(unittest.TestCase):
    """The chain found with packed keys (a point's amounts numbered) against the
    one found by whole points: the same states in the same numbering, the same
    terminals in the same order, bit for bit (repr tells -0.0 from 0.0)."""

    CASES = [{}, dict(batches=1, divisor=0.4, goal=6, max_loss=9), dict(batches=2), dict(batches=8, goal=6),
             dict(batches=15, goal=4, max_loss=8), dict(divisor=7.0, batches=6, goal=12, max_loss=30),
             dict(base_unit=0.1, balance=10, chips=(0.1, 0.5, 1), goal=1, max_loss=2),
             dict(balance=20.37, base_unit=0.35, goal=1.5, max_loss=2.25, chips=(0.05, 1)),
             dict(max_bet=10, batches=6), dict(max_bet=2, divisor=0.5, batches=1, goal=20, max_loss=30),
             dict(table_spins=7, batches=3), dict(goal=0), dict(base_unit=0.001, chips=(0.004,)),
             dict(kind="black", batches=4, goal=15, max_loss=25)]

    def test_packed_keys_find_the_chain_that_whole_points_find(self):
        for settings in self.CASES:
            with self.subTest(settings=settings):
                packed = velmora_odds._chain(**settings)
                whole = velmora_odds._chain(whole_points=True, **settings)
                self.assertTrue(packed.pop("packed"))
                self.assertFalse(whole.pop("packed"))
                self.assertEqual(repr(packed), repr(whole))

    def test_points_the_keys_cannot_hold_are_found_by_whole_points(self):
        # A signed zero equals the other zero but prints apart; batches past
        # the counters' fields.
        for settings in (dict(balance=-0.0, max_loss=6, goal=3), dict(batches=300, goal=2, max_loss=3)):
            with self.subTest(settings=settings):
                packed = velmora_odds._chain(**settings)
                whole = velmora_odds._chain(whole_points=True, **settings)
                self.assertFalse(packed.pop("packed"))
                whole.pop("packed")
                self.assertEqual(repr(packed), repr(whole))
        signed = velmora_odds._chain(balance=-0.0, max_loss=6, goal=3)
        self.assertEqual(repr(signed["points"][signed["start"]][0]), "-0.0")

    def test_the_state_cap_stops_both_at_the_same_state(self):
        for settings in ({}, dict(base_unit=0.1, balance=10, chips=(0.1, 0.5, 1), goal=1, max_loss=2)):
            for cap in (1, 37, 5000):
                with self.subTest(settings=settings, cap=cap):
                    packed = velmora_odds._chain(state_cap=cap, **settings)
                    self.assertEqual(packed, {"reached": cap})
                    self.assertEqual(velmora_odds._chain(state_cap=cap, whole_points=True, **settings), packed)


class Fallback(unittest.TestCase):
    def test_past_the_state_cap_it_samples_and_says_so(self):
        d = velmora_odds.exact(state_cap=100, fallback_runs=20000)
        self.assertEqual(d["method"], "monte carlo")
        self.assertIn("state cap", d["reason"])
        self.assertEqual(d["runs"], 20000)
        low, high = d["intervals"]["Won"]
        self.assertLess(low, d["outcomes"]["Won"])
        self.assertLess(d["outcomes"]["Won"], high)

    def test_past_the_work_cap_it_samples_and_says_so(self):
        capped = velmora_odds.exact(work_cap=1000, fallback_runs=5000)
        self.assertEqual(capped["method"], "monte carlo")
        self.assertIn("work cap", capped["reason"])
        self.assertEqual(velmora_odds.exact(work_cap=10 ** 12)["method"], "exact")

    def test_sampling_does_not_depend_on_the_threads(self):
        one = velmora_odds.monte_carlo(runs=5000, seed=7, threads=1, goal=20)
        many = velmora_odds.monte_carlo(runs=5000, seed=7, threads=4, goal=20)
        other_seed = velmora_odds.monte_carlo(runs=5000, seed=8, threads=4, goal=20)
        for key in ("outcomes", "stop_reasons", "expected_final_balance", "expected_spins", "intervals"):
            self.assertEqual(one[key], many[key], key)
        self.assertNotEqual(one["outcomes"], other_seed["outcomes"])

    def test_samples_follow_the_same_rules(self):
        # Runs that can only end one way end that way in every sample.
        cases = [(dict(goal=0), "goal"), (dict(base_unit=0.001, chips=(0.004,)), "zero stake"),
                 (dict(max_bet=0), "table maximum"), (dict(table_spins=0), "table closed")]
        for settings, reason in cases:
            with self.subTest(settings=settings):
                d = velmora_odds.monte_carlo(runs=3000, **settings)
                self.assertEqual(d["stop_reasons"][reason], 1.0)


class Signatures(unittest.TestCase):
    SETTINGS = ("base_unit", "balance", "goal", "max_loss", "batches", "divisor", "kind", "chips", "max_bet",
                "table_spins")

    def test_signatures_show_the_keywords_and_their_defaults_are_the_ones_used(self):
        own = {"settings": (), "replay": (), "exact": ("state_cap", "tolerance", "threads", "fallback_runs", "seed",
                                                       "work_cap"),
               "monte_carlo": ("runs", "seed", "threads")}
        for name, extra in own.items():
            with self.subTest(name):
                function = getattr(velmora_odds, name)
                parameters = inspect.signature(function).parameters
                keywords = [p for p in parameters.values() if p.kind is inspect.Parameter.KEYWORD_ONLY]
                self.assertEqual(tuple(p.name for p in keywords), self.SETTINGS + extra)
                defaults = {p.name: p.default for p in keywords}
                # One declaration: what every signature shows is what DEFAULTS holds.
                self.assertEqual({k: defaults[k] for k in self.SETTINGS}, dict(velmora_odds.DEFAULTS))
                if name == "settings":
                    self.assertEqual(function(**defaults), function())
                elif name == "replay":
                    log = [1, 2, 2, 19, 0, 7, 3, 3]
                    self.assertEqual(function(log, **defaults), function(log))
                else:
                    small = dict(goal=3, max_loss=4, **({"runs": 500} if name == "monte_carlo" else {}))
                    self.assertEqual(function(**dict(defaults, **small))["outcomes"], function(**small)["outcomes"])
        with self.assertRaises(TypeError):
            velmora_odds.DEFAULTS["balance"] = 5  # the tools read it; none may change it for the others
        offline = inspect.signature(velmora_odds.exact_offline).parameters
        self.assertEqual(list(offline), ["base_unit", "initial_balance", "goal", "max_loss", "state_cap"])
        self.assertEqual(offline["state_cap"].kind, inspect.Parameter.KEYWORD_ONLY)

    def test_the_wheel_and_the_unfinished_log_as_the_engine_states_them(self):
        red = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}
        self.assertEqual((velmora_odds.POCKETS, velmora_odds.EVEN_CHANCE_POCKETS), (37, len(red)))
        self.assertEqual(velmora_odds.settings()["win_probability"], WIN)
        self.assertEqual(velmora_odds.replay([])["stop_reason"], velmora_odds.LOG_RAN_OUT)
        self.assertEqual(velmora_odds.p_won_along([])["stop_reason"], velmora_odds.LOG_RAN_OUT)
        self.assertEqual(velmora_odds.LOG_RAN_OUT, "log ran out")

    def test_wrong_arguments_are_type_errors(self):
        for call in (lambda: velmora_odds.exact(colour="red"), lambda: velmora_odds.exact(1),
                     lambda: velmora_odds.settings(100), lambda: velmora_odds.exact(threads=1.0),
                     lambda: velmora_odds.monte_carlo(runs="5")):
            with self.assertRaises(TypeError):
                call()
        with self.assertRaisesRegex(ValueError, "threads must be from 0 to 1024"):
            velmora_odds.exact(threads=-1)


class ScriptedDraws:
    """Stands in for the random module: the product's simulator draws from it.
    8 is one of the eight numbers, 0 is not; past the script it raises."""

    class Deeper(Exception):
        pass

    def __init__(self, hits):
        self.hits = list(hits)

    def randint(self, low, high):
        if not self.hits:
            raise self.Deeper()
        return 8 if self.hits.pop(0) else 0


def brute_force_offline(*args):
    """Every hit/miss path of the product's own Velmora_Simulator."""
    verdicts = {"yes": 0.0, "no": 0.0, None: 0.0}
    saved = Velmora.random
    try:
        stack = [()]
        while stack:
            path = stack.pop()
            Velmora.random = ScriptedDraws(path)
            try:
                verdict = Velmora.Velmora_Simulator(*args)
            except ScriptedDraws.Deeper:
                stack.extend([path + (True,), path + (False,)])
                continue
            p = 1.0
            for hit in path:
                p *= 8 / 37 if hit else 29 / 37
            verdicts[verdict] += p
    finally:
        Velmora.random = saved
    return verdicts


class OfflineDistribution(unittest.TestCase):
    def test_equals_brute_force(self):
        cases = [(1, 100, 10, 50), (2, 100, 30, 60), (0.5, 50, 5, 20), (1.25, 100.5, 7.5, 30.25),
                 (0.35, 20.333, 3.005, 9.999), (1, 100, 0, 50), (10, 100, 10, 50), (5, 100, 10, 40),
                 (1, 100, 10, 8)]
        for args in cases:
            with self.subTest(args=args):
                mine = velmora_odds.exact_offline(*args)
                brute = brute_force_offline(*args)
                self.assertAlmostEqual(mine["yes"], brute["yes"], delta=1e-13)
                self.assertAlmostEqual(mine["no"], brute["no"], delta=1e-13)
                self.assertAlmostEqual(mine["none"], brute[None], delta=1e-13)
                self.assertEqual(mine["error_bound"], 0.0)

    def test_the_default_figure(self):
        self.assertAlmostEqual(velmora_odds.exact_offline(0.1, 100, 10, 50)["yes"], 0.774981940825, delta=5e-13)

    def test_a_progression_that_runs_out(self):
        # A base unit of 0 never moves the balance: only 27 misses in a row end it.
        d = velmora_odds.exact_offline(0, 100, 10, 50)
        self.assertAlmostEqual(d["none"], 1.0, delta=1e-12)
        self.assertLess(d["error_bound"], 1e-15)


if __name__ == "__main__":
    unittest.main()
