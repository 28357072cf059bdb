"""Replays of the odds engine against the product's own live run on the
simulated table: same outcome, same final balance (type and value), same
balance series, for the same spin logs and settings."""

import os
import random
import sys
import unittest

import velmora_odds

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
SEED = int(os.environ.get("VELMORA_ODDS_SEED", "11"))
CASES = int(os.environ.get("VELMORA_ODDS_CASES", "2000"))


sys.path.insert(0, HOST_DIR)  # the stand-in host's own table, clock and spin-log reader
import Quintarra  # noqa: E402
import sim_clock  # noqa: E402
import spin_log  # noqa: E402
import table_run  # noqa: E402
import Velmora  # noqa: E402

DEFAULTS = dict(velmora_odds.DEFAULTS)


def product_run(results, **settings):
    """The product's Velmora_Strategy on the simulated table, replaying `results`."""
    s = dict(DEFAULTS, **settings)
    clock = sim_clock.SimulatedClock(start=0.0)
    table = table_run.table_for(Quintarra, s, wheel=spin_log.Replay(list(results)), output_dir=None, clock=clock,
                                say=lambda *args: None)
    try:
        table_run.play(Velmora, s, clock=clock, quintarra=Quintarra)
    except spin_log.SpinLogExhausted:
        return {"outcome": None, "spins_played": len(table.numbers)}
    record = table.last_record()
    return {"outcome": record.outcome, "final_balance": record.final_balance, "spins": table.series[0],
            "balances": table.series[1], "spins_played": len(table.numbers)}


def same_numbers(a, b):
    """Equal values of the same types, element by element."""
    return len(a) == len(b) and all(type(x) is type(y) and x == y for x, y in zip(a, b))


def random_case(rng):
    """Settings and a spin log covering whole and cent amounts, all kinds, odd
    and even and unusual batches, small and large divisors, binding table
    maximums and short table budgets."""
    def amount(low, high):
        if rng.random() < 0.5:
            return rng.randint(low, high)
        return round(rng.uniform(low, high), rng.choice((1, 2, 2, 3)))

    chips = rng.choice([(1, 5, 10, 25, 100), (0.1, 0.5, 1, 5), (0.01, 0.05, 0.25, 1), (0.05, 1), (2, 5, 25),
                        (0.25, 1, 5), (0.5,), (0.2, 1)])
    s = {
        "base_unit": rng.choice([amount(0, 5), amount(0, 30), 0.01, 1]),
        "balance": amount(5, 400),
        "goal": rng.choice([amount(0, 60), 10, 0]),
        "max_loss": rng.choice([amount(0, 200), 50]),
        "batches": rng.choice([rng.randint(-1, 12), rng.randint(1, 11), str(rng.randint(1, 9)), "7.0",
                               rng.uniform(0, 9)]),
        "divisor": rng.choice([rng.uniform(0.01, 1), rng.uniform(1, 10), rng.uniform(10, 1e6), 0, -2.5,
                               str(rng.randint(1, 6)), "x", 1e-12]),
        "kind": rng.choice(["red", "black", "even", "odd", "high", "low", " Black ", "ODD", "blue"]),
        "chips": chips,
        "max_bet": rng.choice([2000, rng.randint(1, 40), amount(1, 20)]),
        "table_spins": rng.choice([2000, rng.randint(0, 80)]),
    }
    length = rng.choice([rng.randint(0, 30), rng.randint(0, 400), 2500])
    results = [rng.randint(0, 36) for _ in range(length)]
    return s, results


class ReplayMatchesTheProduct(unittest.TestCase):
    def check(self, results, settings, label):
        mine = velmora_odds.replay(results, **settings)
        theirs = product_run(results, **settings)
        where = f"{label}: settings={settings!r} results={results!r}"
        self.assertEqual(mine["outcome"], theirs["outcome"], where)
        self.assertEqual(mine["spins_played"], theirs["spins_played"], where)
        if theirs["outcome"] is None:
            self.assertEqual(mine["stop_reason"], velmora_odds.LOG_RAN_OUT, where)
            return
        self.assertIs(type(mine["final_balance"]), type(theirs["final_balance"]), where)
        self.assertEqual(mine["final_balance"], theirs["final_balance"], where)
        self.assertEqual(mine["spins"], theirs["spins"], where)
        self.assertTrue(same_numbers(mine["balances"], theirs["balances"]),
                        f"{where}\nmine={mine['balances']}\ntheirs={theirs['balances']}")

    def test_random_logs_and_settings(self):
        rng = random.Random(SEED)
        reasons = set()
        for index in range(CASES):
            settings, results = random_case(rng)
            self.check(results, settings, f"case {index} of seed {SEED}")
            reasons.add(velmora_odds.replay(results, **settings)["stop_reason"])
        # The generator reaches every way a run ends.
        goal, loss_floor, table_maximum, _, table_closed = velmora_odds.STOP_REASONS
        self.assertEqual(reasons, {goal, loss_floor, table_maximum, table_closed, velmora_odds.LOG_RAN_OUT})

    def test_chosen_cases(self):
        wins = [1] * 40  # 1 is red, odd and low
        losses = [0] * 40
        mixed = [2, 1, 2, 2, 1, 0, 1, 1, 2, 2, 2, 2, 2, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 1] * 10
        cases = [
            ("defaults, losing", losses, {}),
            ("defaults, winning", wins, {}),
            ("defaults, mixed", mixed, {}),
            # 64.1 - 14.1 is 49.99999999999999, below the floor of 50: no bet.
            ("unrounded floor test", losses, dict(balance=64.1, max_loss=14.1, base_unit=14.1, chips=(0.1,))),
            ("a stake that floors to nothing", losses, dict(base_unit=0.001, chips=(0.004,))),
            ("a table maximum that binds", mixed, dict(max_bet=3, divisor=0.5)),
            ("the table closes", mixed, dict(table_spins=7)),
            ("a closed table at once", mixed, dict(table_spins=0)),
            ("goal 0", mixed, dict(goal=0)),
            ("the balance rounds below the floor", losses, dict(balance=47.03, max_loss=0.05, chips=(0.05,),
                                                               base_unit=0.05)),
            ("cent amounts", mixed, dict(balance=100.37, goal=5.5, max_loss=20.25, base_unit=0.35,
                                         chips=(0.05, 1))),
            ("the divisor below 1e-9", mixed, dict(divisor=1e-15, batches=1)),
            ("a huge divisor", mixed, dict(divisor=1e300)),
            ("batches 11", mixed, dict(batches=11, divisor=0.7)),
            ("the log runs out", mixed[:5], {}),
            ("an empty log", [], {}),
        ]
        for label, results, settings in cases:
            with self.subTest(label):
                self.check(results, settings, label)

    def test_at_the_closing_a_stake_above_the_maximum_stops_for_the_closing(self):
        # Two losses after four wins raise the stake to 4, above the maximum of 3, for the seventh bet. A table
        # that closes after 6 spins answers maximums of 0 to that limit check: the live run stops there either
        # way, and the reason is the closing; one spin more and it is the maximum.
        results = [1, 1, 1, 1, 2, 2, 2]
        for table_spins, reason in [(6, "table closed"), (7, "table maximum")]:
            with self.subTest(table_spins=table_spins):
                settings = dict(max_bet=3, divisor=0.5, batches=1, table_spins=table_spins)
                self.check(results, settings, reason)
                mine = velmora_odds.replay(results, **settings)
                self.assertEqual((mine["spins_played"], mine["stop_reason"]), (6, reason))
                along = velmora_odds.p_won_along(results, **settings)
                self.assertEqual(along["stop_reason"], reason)

    def test_the_settings_step(self):
        cases = [
            (dict(batches="7", divisor="2.5", kind=" ODD "), (7, 2.5, "odd")),
            (dict(batches="7.0", divisor="x", kind="blue"), (5, 3.0, "red")),
            (dict(batches=4, divisor=0, kind="Black"), (5, 3.0, "black")),
            (dict(batches=-3, divisor=float("inf"), kind="high"), (1, 3.0, "high")),
            (dict(batches=2.9, divisor=float("nan"), kind=True), (3, 3.0, "red")),
        ]
        for given, (batches, divisor, kind) in cases:
            with self.subTest(given=given):
                got = velmora_odds.settings(**given)
                self.assertEqual((got["batches"], got["divisor"], got["kind"]), (batches, divisor, kind))
                self.assertIs(type(got["batches"]), int)
                self.assertIs(type(got["divisor"]), float)

    def test_refusals(self):
        cases = [
            (TypeError, dict(balance=True)),
            (TypeError, dict(balance="100")),
            (TypeError, dict(goal=None)),
            (ValueError, dict(balance=float("nan"))),
            (ValueError, dict(max_loss=float("inf"))),
            (ValueError, dict(balance=2 ** 60)),
            (ValueError, dict(chips=())),
            (TypeError, dict(table_spins=20.0)),
            (TypeError, dict(colour="red")),
        ]
        for error, settings in cases:
            with self.subTest(settings=settings):
                with self.assertRaises(error):
                    velmora_odds.replay([1, 2, 3], **settings)
        with self.assertRaises(TypeError):
            velmora_odds.replay([1, "2"])


if __name__ == "__main__":
    unittest.main()
