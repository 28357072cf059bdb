"""Shared set-up for the suites that play Velmora_Strategy against the fakes."""

import unittest

from fake_host import Live_Graph, Quintarra
import Velmora
from fake_clock import FakeTime
from support import start_display  # noqa: F401  (the suites that play live take it from here)

# The arguments of a plain run; a test overrides what it is about.
RUN_ARGS = dict(
    casino="casino",
    table="table",
    currency="EUR",
    base_unit=1,
    initial_balance=100,
    goal=10,
    max_loss=50,
    number=[3, 3.0, "red"],
    to_addr="player@example.org",
    version="v2",
    liveStats=False,
)

# Host operations of one settled bet of one chip on red, from the limit check
# to the result.
ONE_CHIP_SPIN = [
    "max_bets",
    "can_I_bet",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_red",
    "bet_time_closed",
    "can_I_bet",
    "result_check",
]

REPORT_CALLS = ["format_time", "save_balance", "save_balance", "save_data", "send_email"]


class Wheel:
    """A table whose window opens for a bet, closes, and opens again on the
    next of `results`; running out of results stops the run with
    ScriptExhausted."""

    def __init__(self, results):
        self.results = list(results)
        self.open = True
        self.shown = None

    def can_I_bet(self, casino, table):
        if not self.open:
            if not self.results:
                raise Quintarra.ScriptExhausted("results")
            self.shown = self.results.pop(0)
            self.open = True
        return True

    def bet_time_closed(self, casino, table):
        self.open = False
        return True

    def result_check(self, casino, table, flag):
        return self.shown

    def install(self):
        Quintarra.script(can_I_bet=self.can_I_bet, bet_time_closed=self.bet_time_closed,
                         result_check=self.result_check)
        return self


class LiveRunCase(unittest.TestCase):
    """Fresh fakes and a fake clock for every test; the module's globals come
    back as they were."""

    def setUp(self):
        Quintarra.reset()
        Live_Graph.reset()
        self.clock = FakeTime()
        saved = {name: getattr(Velmora, name) for name in ("time", "test", "tk", "simpledialog", "datetime",
                                                          "Live_Graph")}
        self.addCleanup(lambda: [setattr(Velmora, k, v) for k, v in saved.items()])
        self.addCleanup(Quintarra.reset)
        Velmora.time = self.clock

    def play(self, **overrides):
        return Velmora.Velmora_Strategy(**{**RUN_ARGS, **overrides})

    def wheel(self, *results):
        return Wheel(results).install()

    def calls_of(self, name):
        return [args for called, args, _ in Quintarra.calls if called == name]

    def stakes(self):
        """The amount of every bet, in order."""
        return [args[3] for args in self.calls_of("find_best_combination")]

    def record(self):
        """The 9-value run record handed to save_data."""
        (args,) = self.calls_of("save_data")
        return args[0]

    def final_balance(self):
        return self.record()[6]

    def saved_series(self):
        spins, balances = self.calls_of("save_balance")
        return spins[0], balances[0]
