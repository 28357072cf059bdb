"""The odds of a session (runs one after another, each from the balance the
last one left) against three independent derivations: every win/loss
sequence of every run enumerated with fractions on small settings, the
defaults composed here from the single run's own distribution, and one solve
shifted against solves from several starts."""

import itertools
import math
import unittest
from fractions import Fraction

import velmora_odds

WIN, LOSS = Fraction(18, 37), Fraction(19, 37)
ENDINGS = ("runs played", "below the allowance", "session stop-loss", "session goal")


def run_by_enumeration(start, horizon, settings):
    """{final balance: Fraction} of one run from `start`: every win/loss
    sequence of `horizon` spins through the replay, with a table that closes
    after them."""
    out, kinds = {}, {}
    for wins in itertools.product((True, False), repeat=horizon):
        run = velmora_odds.replay([1 if w else 2 for w in wins],  # 1 is red, 2 black
                                  **dict(settings, balance=start, table_spins=horizon, kind="red"))
        b = run["final_balance"]
        out[b] = out.get(b, 0) + WIN ** sum(wins) * LOSS ** (horizon - sum(wins))
        kinds[b] = type(b)
    return out, kinds


def session_by_enumeration(settings, horizon, runs, stop_loss=None, session_goal=None):
    """The session's figures in fractions: runs composed from the enumerated
    run distributions (each start enumerated once). `runs` None plays on
    until what is still in play is below 1e-20 (returned as `left`)."""
    start = settings.get("balance", 100)
    allowance = velmora_odds.settings(**settings)["max_loss"]
    cache = {}

    def ending(b):
        if session_goal is not None and b >= session_goal:
            return "session goal"
        if stop_loss is not None and b <= stop_loss:
            return "session stop-loss"
        if b < allowance:
            return "below the allowance"
        return None

    live, ended, kinds = {}, {}, {start: type(start)}
    reasons = dict.fromkeys(ENDINGS, Fraction(0))

    def arrive(b, m):
        why = ending(b)
        if why is None:
            live[b] = live.get(b, 0) + m
        else:
            reasons[why] += m
            ended[b] = ended.get(b, 0) + m

    arrive(start, Fraction(1))
    by_run, expected_runs, k = [], Fraction(0), 0
    while k < runs if runs is not None else live and sum(live.values()) > Fraction(1, 10 ** 20):
        now, live = live, {}
        for s, m in now.items():
            if s not in cache:
                cache[s] = run_by_enumeration(s, horizon, settings)
            dist, found = cache[s]
            kinds.update(found)
            expected_runs += m
            for b, q in dist.items():
                arrive(b, m * q)
        k += 1
        after = dict(ended)
        for b, m in live.items():
            after[b] = after.get(b, 0) + m
        by_run.append(sum((m for b, m in after.items() if b > start), Fraction(0)))
    left = sum(live.values(), Fraction(0))
    if runs is not None:
        reasons["runs played"] += left
        for b, m in live.items():
            ended[b] = ended.get(b, 0) + m
        left = Fraction(0)
    return dict(final=ended, kinds=kinds, ended=reasons, by_run=by_run, expected_runs=expected_runs, left=left,
                start=start)


class Enumeration(unittest.TestCase):
    # (label, horizon, runs, settings, session stops)
    CASES = [
        ("defaults, four runs", 6, 4, {}, {}),
        ("small allowance: most sessions end below it", 6, 5,
         dict(balance=10, goal=3, max_loss=4, batches=3, divisor=0.5), {}),
        ("cent amounts, each start solved", 6, 3,
         dict(balance=20.37, base_unit=0.35, goal=1.5, max_loss=2.25, chips=(0.05, 1)), {}),
        ("the unrounded loss floor", 5, 3, dict(balance=64.1, max_loss=14.1, base_unit=4.7, chips=(0.1,), goal=30),
         {}),
        ("a session stop-loss and goal", 6, 8, dict(balance=10, goal=3, max_loss=6, batches=3, divisor=0.5),
         dict(stop_loss=7, session_goal=16)),
        ("every session over before the last run", 4, 6, dict(balance=10, goal=3, max_loss=6, batches=3,
                                                              divisor=0.5), dict(stop_loss=9, session_goal=11)),
        ("a float balance of whole amounts", 6, 3, dict(balance=40.0, goal=5, max_loss=12, chips=(1.0, 5.0)), {}),
        ("until a session stop", 6, None, dict(balance=10, goal=3, max_loss=6, batches=3, divisor=0.5),
         dict(session_goal=15)),
        ("until a session stop, cent amounts", 5, None,
         dict(balance=10.5, base_unit=0.5, chips=(0.5, 1), goal=1.25, max_loss=4.5), dict(session_goal=13)),
    ]

    def test_equals_every_sequence_of_runs(self):
        for label, horizon, runs, settings, stops in self.CASES:
            with self.subTest(label):
                brute = session_by_enumeration(settings, horizon, runs, **stops)
                for reuse in (True, False):
                    mine = velmora_odds.session(runs=runs, table_spins=horizon, reuse=reuse, **settings, **stops)
                    bound = mine["error_bound"]
                    self.assertEqual(mine["method"], "exact")
                    self.assertLess(bound, 1e-9 if runs is None else 1e-12, label)
                    found = mine["final_balances"]
                    self.assertEqual([b for b, _ in found], sorted(brute["final"]), label)
                    for b, p in found:
                        self.assertIs(type(b), brute["kinds"][b], f"{label}: {b!r}")
                        self.assertAlmostEqual(p, float(brute["final"][b]), delta=bound, msg=f"{label}: {b!r}")
                    for name in ENDINGS:
                        self.assertAlmostEqual(mine["ended"][name], float(brute["ended"][name]), delta=bound,
                                               msg=f"{label}: {name}")
                    if runs is None:  # played on until what is left is within the bound (here, 1e-20)
                        self.assertLessEqual(len(mine["by_run"]), len(brute["by_run"]), label)
                        self.assertLessEqual(mine["left_in_play"], 1e-15)
                    else:
                        self.assertEqual(len(mine["by_run"]), runs, label)
                    for step, p in zip(mine["by_run"], brute["by_run"]):
                        self.assertAlmostEqual(step["p_ahead"], float(p), delta=bound, msg=f"{label}: {step['run']}")
                    self.assertAlmostEqual(mine["expected_runs"], float(brute["expected_runs"]), delta=1e-9)
                    total = sum(brute["final"].values(), Fraction(0))
                    change = sum((m * (Fraction(b) - Fraction(brute["start"])) for b, m in brute["final"].items()),
                                 Fraction(0)) / total
                    self.assertAlmostEqual(mine["expected_change"], float(change), delta=1e-9, msg=label)
                    for side, test in (("above", lambda b: b > brute["start"]), ("at", lambda b: b == brute["start"]),
                                       ("below", lambda b: b < brute["start"])):
                        share = sum((m for b, m in brute["final"].items() if test(b)), Fraction(0))
                        self.assertAlmostEqual(mine["against_start"][side], float(share), delta=bound)
                    whole = all(float(x).is_integer() for x in (
                        settings.get("balance", 100), settings.get("base_unit", 1), settings.get("goal", 10),
                        settings.get("max_loss", 50), velmora_odds.settings(**settings)["min_chip"]))
                    self.assertEqual(mine["shifted"], reuse and whole, label)


def compose(run, start, allowance, runs, session_goal=None):
    """The session composed from one run's final balances (shifted to each
    start): {balance: probability} ended, the endings, and P(ahead) by run."""
    deltas = [(b - start, p) for b, p in run["final_balances"]]
    live, ended = {start: 1.0}, {}
    reasons = dict.fromkeys(ENDINGS, 0.0)
    ahead = []
    k = 0
    while k < runs if runs is not None else live and math.fsum(live.values()) > 1e-15:
        now, live = live, {}
        for s, m in now.items():
            for d, q in deltas:
                b = s + d
                why = ("session goal" if session_goal is not None and b >= session_goal else
                       "below the allowance" if b < allowance else None)
                if why is None:
                    live[b] = live.get(b, 0.0) + m * q
                else:
                    reasons[why] += m * q
                    ended[b] = ended.get(b, 0.0) + m * q
        k += 1
        ahead.append(math.fsum([m for b, m in ended.items() if b > start] + [m for b, m in live.items() if b > start]))
    for b, m in live.items():
        if runs is not None:
            reasons["runs played"] += m
            ended[b] = ended.get(b, 0.0) + m
    return ended, reasons, ahead


class DefaultsComposed(unittest.TestCase):
    def test_the_session_is_the_single_run_composed(self):
        run = velmora_odds.exact()
        for runs, goal in ((1, None), (5, None), (20, None), (None, 200)):
            with self.subTest(runs=runs, session_goal=goal):
                mine = velmora_odds.session(runs=runs, session_goal=goal)
                ended, reasons, ahead = compose(run, 100, 50, runs, goal)
                bound = mine["error_bound"]
                composed = len(ahead)
                # each run's bound once for every run it enters, and not much more
                self.assertGreaterEqual(bound, composed * run["error_bound"])
                self.assertLess(bound, (composed + 1) * run["error_bound"] + 1e-12)
                self.assertEqual([b for b, _ in mine["final_balances"]], sorted(ended))
                for b, p in mine["final_balances"]:
                    self.assertAlmostEqual(p, ended[b], delta=bound, msg=b)
                for name in ENDINGS:
                    self.assertAlmostEqual(mine["ended"][name], reasons[name], delta=bound, msg=name)
                self.assertEqual([s["run"] for s in mine["by_run"]], list(range(1, composed + 1)))
                for step, p in zip(mine["by_run"], ahead):
                    self.assertAlmostEqual(step["p_ahead"], p, delta=bound)
                total = math.fsum(ended.values())
                self.assertAlmostEqual(mine["expected_change"], math.fsum(m * (b - 100) for b, m in ended.items())
                                       / total, delta=1e-9)
                self.assertAlmostEqual(mine["expected_final_balance"] - 100, mine["expected_change"], delta=1e-9)
                self.assertEqual(mine["first_run"]["outcomes"], run["outcomes"])
        # the quick table's first and last rows, to the digits it gives
        twenty = velmora_odds.session(runs=20)
        self.assertEqual(round(twenty["against_start"]["above"] * 100, 1), 16.4)
        self.assertEqual(round(twenty["ended"]["below the allowance"] * 100, 1), 76.3)
        self.assertEqual(round(velmora_odds.session(runs=1)["expected_final_balance"], 2), 95.87)

    def test_quantiles_and_spins_follow_the_distribution(self):
        mine = velmora_odds.session(runs=10)
        run = velmora_odds.exact()
        cumulative = list(itertools.accumulate(p for _, p in mine["final_balances"]))
        for label, share in (("5%", 0.05), ("25%", 0.25), ("median", 0.5), ("75%", 0.75), ("95%", 0.95)):
            low, high = mine["quantiles"][label]
            first = next(b for (b, _), c in zip(mine["final_balances"], cumulative) if c >= share)
            self.assertLessEqual(low, first)
            self.assertGreaterEqual(high, first)
        # every run played has the single run's expected spins
        self.assertAlmostEqual(mine["expected_spins"], mine["expected_runs"] * run["expected_spins"], delta=1e-9)
        playing = 1.0
        runs = 0.0
        for step in mine["by_run"]:
            runs += playing
            playing = step["p_playing"]
        self.assertAlmostEqual(mine["expected_runs"], runs, delta=1e-12)


class OneSolveShifted(unittest.TestCase):
    # A run from each start against the run from the first start shifted: the
    # same probabilities bit for bit where the amounts are whole numbers.
    WHOLE = [
        ("defaults", {}, (50, 73, 100, 1000)),
        ("float goal and allowance of whole values", dict(goal=10.0, max_loss=50.0), (50, 77, 100)),
        ("float balances", {}, (100.0, 61.0, 250.0)),
        ("float chips", dict(chips=(1.0, 5.0)), (100, 64.0, 90)),
        ("a binding maximum", dict(max_bet=8, divisor=0.7), (100, 55, 400)),
        ("a short table", dict(table_spins=60, goal=25), (100, 51, 180)),
        ("base unit 5", dict(base_unit=5, goal=30, max_loss=60), (100, 60, 141)),
    ]

    def shifted(self, d, start):
        return [(b - start, p) for b, p in d["final_balances"]]

    def test_a_run_from_any_whole_start_is_one_run_shifted(self):
        for label, settings, starts in self.WHOLE:
            with self.subTest(label):
                first = velmora_odds.exact(balance=starts[0], **settings)
                for start in starts[1:]:
                    other = velmora_odds.exact(balance=start, **settings)
                    self.assertEqual(self.shifted(other, start), self.shifted(first, starts[0]), start)
                    self.assertEqual(other["error_bound"], first["error_bound"])
                    self.assertEqual(other["expected_spins"], first["expected_spins"])
                    self.assertEqual({type(b) for b, _ in other["final_balances"]},
                                     {float if isinstance(start, float) or isinstance(settings.get("chips", (1,))[0],
                                                                                      float) else int})
                self.assertTrue(velmora_odds.session(runs=2, balance=starts[0], **settings)["shifted"])

    def test_cent_amounts_do_not_shift_and_are_solved_from_each_start(self):
        # 64.1 - 14.1 falls below 50.0 by a rounding: the same run from 64.2 does not
        settings = dict(max_loss=14.1, base_unit=4.7, chips=(0.1,), goal=30, table_spins=12)
        runs = [velmora_odds.exact(balance=b, **settings) for b in (64.1, 64.2, 70.3)]
        shifts = [[(round(b - s, 2), p) for b, p in d["final_balances"]] for d, s in zip(runs, (64.1, 64.2, 70.3))]
        self.assertTrue(shifts[0] != shifts[1] or shifts[1] != shifts[2])
        self.assertFalse(velmora_odds.session(runs=2, balance=64.1, **settings)["shifted"])

    def test_reuse_and_each_start_agree(self):
        settings = dict(goal=5, max_loss=10, balance=30)
        one = velmora_odds.session(runs=6, **settings)
        each = velmora_odds.session(runs=6, reuse=False, **settings)
        self.assertTrue(one["shifted"])
        self.assertFalse(each["shifted"])
        self.assertGreater(each["starts_solved"], 1)
        self.assertEqual(one["starts_solved"], 1)
        mine, theirs = dict(map(tuple, one["final_balances"])), dict(map(tuple, each["final_balances"]))
        for b in set(mine) | set(theirs):
            self.assertAlmostEqual(mine.get(b, 0.0), theirs.get(b, 0.0), delta=one["error_bound"] + each["error_bound"])


class Refusals(unittest.TestCase):
    def test_settings_the_session_cannot_answer_are_refused_in_one_line(self):
        cases = [
            (dict(runs=None), ValueError, "session goal"),
            (dict(runs=0), ValueError, "runs"),
            (dict(runs=True), TypeError, "runs"),
            (dict(runs=3, session_goal="200"), TypeError, "session_goal"),
            (dict(runs=3, stop_loss=float("nan")), ValueError, "stop_loss"),
            (dict(runs=3, reuse=1), TypeError, "reuse"),
            (dict(runs=3, state_cap=10), ValueError, "state cap"),
            (dict(runs=None, session_goal=120, table_spins=0, balance=100), ValueError, "cannot end"),
            (dict(runs=3, balance=20.37, base_unit=0.35, goal=1.5, max_loss=2.25, chips=(0.05, 1), start_cap=3),
             ValueError, "distinct starting balances"),
        ]
        for kwargs, error, words in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(error) as caught:
                    velmora_odds.session(**kwargs)
                self.assertIn(words, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))

    def test_a_start_at_a_session_stop_plays_no_run(self):
        for kwargs, ending in ((dict(balance=40), "below the allowance"), (dict(session_goal=100), "session goal"),
                               (dict(stop_loss=100), "session stop-loss")):
            with self.subTest(kwargs=kwargs):
                d = velmora_odds.session(runs=5, **kwargs)
                self.assertEqual(d["ended"][ending], 1.0)
                self.assertEqual(d["final_balances"], [[kwargs.get("balance", 100), 1.0]])
                self.assertEqual((d["expected_runs"], d["first_run"], d["expected_change"]), (0.0, None, 0.0))


if __name__ == "__main__":
    unittest.main()
