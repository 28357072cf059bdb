"""A hostile host: table operations that raise, answer with the wrong type,
with huge numbers, or with objects whose comparison or truth raises. A live run
never crashes the interpreter: it ends with the host's own exception or the
interpreter's, or plays on where a fallback is named (the chip list, the
table maximum, an unreadable result)."""

import contextlib
import io
import unittest
from decimal import Decimal
from fractions import Fraction

from fake_host import Live_Graph, Quintarra
import Velmora
from live_harness import REPORT_CALLS, LiveRunCase

RED, BLACK = 1, 2


class HostError(Exception):
    """Raised by a scripted host operation."""


class Untouchable:
    """Every comparison and truth test raises."""

    def _refuse(self, *args):
        raise HostError("no comparison")

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = __bool__ = _refuse
    __hash__ = object.__hash__


class Unconvertible:
    def __init__(self, error):
        self.error = error

    def __int__(self):
        raise self.error

    __index__ = __float__ = __int__


def limited(answer, calls):
    """An operation that answers `answer` for `calls` calls, then raises."""
    counter = [0]

    def operation(*args):
        counter[0] += 1
        if counter[0] > calls:
            raise HostError("enough")
        return answer

    return operation


class HostileHostTest(LiveRunCase):
    def outcome(self, **overrides):
        """('report', outcome text) after a report, or ('raised', exception)."""
        try:
            result = self.play(**overrides)
        except BaseException as exc:  # an interrupt the run let through, too
            return ("raised", exc)
        self.assertIsNone(result)
        return ("report", self.record()[7])

    def test_operations_that_raise_end_the_run_with_that_exception(self):
        # Each operation raises on its first call; the one-spin game reaches every one.
        for operation in ("is_light", "can_I_bet", "bet_time_closed", "find_best_combination",
                          "click_at_base_unit", "click_on_red", "format_time", "save_balance", "save_data",
                          "send_email"):
            with self.subTest(operation=operation):
                Quintarra.reset()
                self.wheel(RED)
                error = HostError(operation)
                Quintarra.script(**{operation: error})
                self.assertEqual(self.outcome(goal=1), ("raised", error))
                if operation not in REPORT_CALLS:
                    self.assertNotIn("format_time", Quintarra.names(), "a failed run began its report")

    def test_waiting_phase_operations_that_raise(self):
        for operation in ("mute", "speak_message"):
            with self.subTest(operation=operation):
                Quintarra.reset()
                error = HostError(operation)
                Quintarra.script(is_light=Quintarra.seq(True, False), **{operation: error})
                self.assertEqual(self.outcome(goal=1), ("raised", error))

    def test_live_graph_that_raises(self):
        for method in ("__init__", "update_graph", "keep_alive", "run"):
            with self.subTest(method=method):
                Quintarra.reset()
                self.wheel(RED)
                error = HostError(method)

                class Graph(Live_Graph.LiveGraph):
                    pass

                def refuse(self, *args):
                    raise error

                setattr(Graph, method, refuse)
                Velmora.Live_Graph = type("Host", (), {"LiveGraph": Graph})
                result = self.outcome(goal=1, liveStats=True)
                self.assertEqual(result[0], "raised")
                self.assertIs(result[1], error)

    def test_fallbacks_where_the_host_cannot_tell(self):
        cases = [
            # the chip list: any ordinary failure gives the 0.01 chip
            ("get_base_units raises", dict(get_base_units=HostError("chips"))),
            ("get_base_units is None", dict(get_base_units=None)),
            ("get_base_units is empty", dict(get_base_units=[])),
            # the table maximum: a limit that cannot be read does not stop the bet
            ("max_bets raises", dict(max_bets=HostError("limits"))),
            ("max_bets is a number", dict(max_bets=5)),
            ("max_bets is short", dict(max_bets=[1, 2])),
            ("max_bets compares with nothing", dict(max_bets=[0] * 6 + [Untouchable()])),
            ("max_bets is huge", dict(max_bets=[0] * 6 + [10**400])),
        ]
        for name, script in cases:
            with self.subTest(name):
                Quintarra.reset()
                self.wheel(RED, RED)
                Quintarra.script(**script)
                self.assertEqual(self.outcome(goal=1), ("report", "Won"))
                self.assertIn("click_on_red", Quintarra.names())

    def test_results_that_cannot_be_read_lose_the_bet(self):
        for result in (None, "17.0", "", "9" * 5000, 10**400, -(10**400), float("nan"), float("inf"), [17],
                       Unconvertible(ValueError("no number")), Unconvertible(HostError("no number"))):
            with self.subTest(result=repr(result)[:30]):
                Quintarra.reset()
                self.wheel(result)
                # the bet is lost and the run plays on until the wheel runs out
                result = self.outcome(goal=1)
                self.assertIsInstance(result[1], Quintarra.ScriptExhausted)
                self.assertEqual(Quintarra.names().count("result_check"), 1)
                self.assertEqual(Quintarra.names().count("find_best_combination"), 2)

    def test_an_interrupt_while_reading_the_result_goes_out(self):
        for error in (KeyboardInterrupt(), SystemExit(2)):
            with self.subTest(error=type(error).__name__):
                Quintarra.reset()
                self.wheel(Unconvertible(error))
                self.assertEqual(self.outcome(goal=1), ("raised", error))

    def test_wrong_types_end_the_run_with_the_interpreters_error(self):
        cases = [
            ("combination is None", dict(find_best_combination=None), AttributeError),
            ("combination is a list", dict(find_best_combination=[(1, 1)]), AttributeError),
            ("count is a float", dict(find_best_combination={1: 2.0}), TypeError),
            ("count is a text", dict(find_best_combination={1: "1"}), TypeError),
            ("items are not pairs", dict(find_best_combination=type("M", (), {"items": lambda s: [(1, 1, 1)]})()),
             ValueError),
            ("can_I_bet has no truth", dict(can_I_bet=Untouchable()), HostError),
            ("bet_time_closed has no truth", dict(bet_time_closed=Untouchable()), HostError),
            ("is_light has no truth", dict(is_light=Untouchable()), HostError),
            ("chip compares with nothing", dict(get_base_units=[Untouchable()]), HostError),
            ("chip is a text", dict(get_base_units=["1"]), TypeError),
            ("chip is huge", dict(get_base_units=[10**400]), OverflowError),
            ("chip is not a number", dict(get_base_units=[float("nan")]), ValueError),
        ]
        for name, script, error in cases:
            with self.subTest(name):
                Quintarra.reset()
                self.wheel(RED)
                Quintarra.script(**script)
                result = self.outcome(goal=1)
                self.assertEqual(result[0], "raised")
                self.assertIsInstance(result[1], error)

    def test_huge_chip_counts_click_until_the_host_stops(self):
        Quintarra.script(find_best_combination={1: 10**30}, click_on_red=limited(None, 3))
        self.wheel(RED)
        result = self.outcome(goal=1)
        self.assertEqual(result[0], "raised")
        self.assertEqual(str(result[1]), "enough")
        self.assertEqual(Quintarra.names().count("click_on_red"), 4)

    def test_colour_test_of_the_host_whose_answer_has_no_truth(self):
        Quintarra.is_red_number = lambda n: Untouchable()
        self.wheel(RED)
        result = self.outcome(goal=1)
        self.assertEqual(result[0], "raised")
        self.assertEqual(str(result[1]), "no comparison")


class HostileCandidatesTest(unittest.TestCase):
    """The optimal base unit search over what a hostile host offers: nothing
    is caught, so each failure is the host's or the interpreter's own, after
    the start message."""

    def setUp(self):
        Quintarra.reset()
        self.addCleanup(Quintarra.reset)

    def search(self, candidates):
        Quintarra.script(get_base_units=candidates)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                result = ("ok", Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "player"))
            except Exception as exc:
                result = ("raised", exc)
        self.assertEqual(printed.getvalue(), "Please wait while calculating the optimal base unit ...\n")
        return result

    def test_failures(self):
        error = HostError("no chips")
        cases = [
            ("raises", error, HostError),
            ("None", None, TypeError),
            ("empty", [], ValueError),
            ("compares with nothing", [Untouchable()], HostError),
            ("a text", ["1"], TypeError),
            ("an iterator, not indexable", iter([1]), TypeError),
        ]
        for name, candidates, expected in cases:
            with self.subTest(name):
                result = self.search(candidates)
                self.assertEqual(result[0], "raised")
                self.assertIsInstance(result[1], expected)
        self.assertIs(self.search(error)[1], error)

    def test_extreme_candidates_are_handed_back(self):
        huge, nan = 10**400, float("nan")
        for candidates, chosen in (([huge], huge), ([nan], nan), ([huge, nan], huge)):
            with self.subTest(candidates=repr(candidates)[:30]):
                result = self.search(candidates)
                self.assertEqual(result[0], "ok")
                self.assertIs(result[1][0], chosen)
                self.assertEqual(result[1][1], 0.0)


class OperandOrderTest(LiveRunCase):
    def test_left_side_of_the_loss_test_fails_first(self):
        # balance - stake is Decimal - float, the loss floor Decimal - Fraction:
        # both fail, and the interpreter reports the left one.
        Quintarra.script(get_base_units=[0.5])
        with self.assertRaises(TypeError) as caught:
            self.play(initial_balance=Decimal("100"), max_loss=Fraction(101, 2))
        self.assertEqual(str(caught.exception), "unsupported operand type(s) for -: 'decimal.Decimal' and 'float'")


if __name__ == "__main__":
    unittest.main()
