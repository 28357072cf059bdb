"""Velmora_Percentage and Velmora_Optimal_Base_Unit.

The percentage is held against the plain-Python transcription on the same
shared generator (result and generator state), and against replaced
simulators and generators, which must be called exactly as the transcription
calls them. The search is checked with a recording Velmora_Percentage and
the recording table.
"""

import contextlib
import io
import random
import unittest

from fake_host import Quintarra
import Velmora
from oracles import offline_oracle as oracle

PERCENTAGE_START = "Please wait while calculating the probability ...\n"
OPTIMAL_START = "Please wait while calculating the optimal base unit ...\n"


def percentage_outcome(percentage, args, seed):
    """Result (or exception type), generator state and printed text."""
    random.seed(seed)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            result = percentage(*args)
        except Exception as error:
            result = type(error)
    return result, random.getstate(), out.getvalue()


class Replaced:
    """Puts a replacement into the module and the oracle for one test."""

    def __init__(self, name, value):
        self.name, self.value = name, value

    def __enter__(self):
        self.saved = getattr(Velmora, self.name), getattr(oracle, self.name)
        setattr(Velmora, self.name, self.value)
        setattr(oracle, self.name, self.value)

    def __exit__(self, *exc):
        setattr(Velmora, self.name, self.saved[0])
        setattr(oracle, self.name, self.saved[1])


class PercentageMatchesTranscription(unittest.TestCase):
    def test_results_and_generator_state(self):
        cases = [
            ("ints", (1, 100, 10, 50, None)),
            ("ints, silent", (2, 200, 20, 100, "ann", True)),
            ("floats", (1.5, 100.0, 10.0, 50.0, None, True)),
            ("floats with cents", (0.75, 80.25, 12.5, 40.75, "bob", True)),
            ("mixed", (2.5, 100, 10, 50, None, False)),
            ("goal 0", (1, 100, 0, 50, None, True)),
            ("first stake above max_loss", (7, 100, 10, 50, None, True)),
            ("stake equal to max_loss", (1, 100, 10, 8, None, True)),
            ("str argument", ("1", 100, 10, 50, None)),
        ]
        for name, args in cases:
            for seed in (3, 2024):
                with self.subTest(name, seed=seed):
                    expected = percentage_outcome(oracle.Velmora_Percentage, args, seed)
                    got = percentage_outcome(Velmora.Velmora_Percentage, args, seed)
                    self.assertEqual(got, expected)

    def test_edge_values(self):
        cases = [((1, 100, 0, 50, None, True), 100.0), ((7, 100, 10, 50, None, True), 0.0)]
        for args, expected in cases:
            with self.subTest(args=args):
                result = Velmora.Velmora_Percentage(*args)
                self.assertIs(type(result), float)
                self.assertEqual(result, expected)

    def test_patched_generator_is_called_as_the_transcription_calls_it(self):
        draws = []
        original = random.randint

        def counting_randint(a, b):
            draws.append((a, b))
            return original(a, b)

        args = (3, 100, 10, 50, None, True)
        random.randint = counting_randint
        try:
            expected = percentage_outcome(oracle.Velmora_Percentage, args, 11)
            expected_draws = len(draws)
            draws.clear()
            got = percentage_outcome(Velmora.Velmora_Percentage, args, 11)
        finally:
            random.randint = original
        self.assertEqual(got, expected)
        self.assertGreater(expected_draws, 10000)
        self.assertEqual(len(draws), expected_draws)


class PercentageCallsTheSimulator(unittest.TestCase):
    def test_replaced_simulator_is_called_10000_times(self):
        calls = []

        def every_fourth(*args, **kwargs):
            calls.append((args, kwargs))
            return "yes" if len(calls) % 4 == 0 else ("no" if len(calls) % 2 else None)

        with Replaced("Velmora_Simulator", every_fourth):
            result = Velmora.Velmora_Percentage(0.5, 100, 10, 50, None, True)
        self.assertEqual(result, 25.0)
        self.assertEqual(len(calls), 10000)
        self.assertEqual(set(map(repr, calls)), {repr(((0.5, 100, 10, 50), {}))})

    def test_outcome_is_the_equality_test(self):
        class AlwaysEqual:
            def __eq__(self, other):
                return True

        with Replaced("Velmora_Simulator", lambda *args: AlwaysEqual()):
            self.assertEqual(Velmora.Velmora_Percentage(1, 100, 10, 50, None, True), 100.0)

    def test_simulator_is_looked_up_for_every_run(self):
        runs = []

        def first(*args):
            runs.append("first")
            Velmora.Velmora_Simulator = second
            return "yes"

        def second(*args):
            runs.append("second")
            return "no"

        with Replaced("Velmora_Simulator", first):
            result = Velmora.Velmora_Percentage(1, 100, 10, 50, None, True)
        self.assertEqual(result, 0.01)
        self.assertEqual(runs[:2], ["first", "second"])
        self.assertEqual(len(runs), 10000)

    def test_an_error_ends_the_call_after_the_message(self):
        def fails_third(*args):
            fails_third.count += 1
            if fails_third.count == 3:
                raise KeyError("third")
            return "yes"

        fails_third.count = 0
        out = io.StringIO()
        with Replaced("Velmora_Simulator", fails_third), contextlib.redirect_stdout(out):
            with self.assertRaises(KeyError):
                Velmora.Velmora_Percentage(1, 100, 10, 50, None)
        self.assertEqual(out.getvalue(), PERCENTAGE_START)
        self.assertEqual(fails_third.count, 3)


class PercentageMessage(unittest.TestCase):
    def test_message_only_when_not_already_checked(self):
        cases = [((), 1), ((False,), 1), ((0,), 1), (([],), 1), ((True,), 0), ((1,), 0), (("x",), 0)]
        for extra, lines in cases:
            with self.subTest(already_checked=extra):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    Velmora.Velmora_Percentage(1, 100, 0, 50, None, *extra)
                self.assertEqual(out.getvalue(), PERCENTAGE_START * lines)

    def test_message_before_the_type_error(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            with self.assertRaises(TypeError):
                Velmora.Velmora_Percentage(1, "100", 10, 50, None)
        self.assertEqual(out.getvalue(), PERCENTAGE_START)


class OrderedUnit:
    """A candidate that records what it is compared with."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __le__(self, other):
        self.log.append(other)
        return self.value <= other


class OptimalBaseUnit(unittest.TestCase):
    def setUp(self):
        Quintarra.reset()

    def tearDown(self):
        Quintarra.reset()

    def search(self, base_units, estimates=None, args=(100, 10, 50)):
        """Runs the search with a recording Velmora_Percentage."""
        Quintarra.script(get_base_units=base_units)
        calls = []

        def recording(*call_args, **kwargs):
            calls.append((call_args, kwargs))
            return estimates[len(calls) - 1]

        out = io.StringIO()
        with Replaced("Velmora_Percentage", recording), contextlib.redirect_stdout(out):
            result = Velmora.Velmora_Optimal_Base_Unit("casino", "table", "EUR", *args, "ann")
        return result, calls, out.getvalue()

    def test_choice_and_tie_break(self):
        result, calls, out = self.search([0.1, 0.2, 0.5], [40.0, 55.5, 55.5])
        self.assertEqual(result, (0.2, 55.5))
        self.assertEqual(out, OPTIMAL_START)
        self.assertEqual(Quintarra.calls, [("get_base_units", ("casino", "table", "EUR"), {})])
        self.assertEqual(calls, [((unit, 100, 10, 50, "ann", True), {}) for unit in (0.1, 0.2, 0.5)])

    def test_candidates_that_fail_the_test(self):
        cases = [
            # (name, base_units, estimates, result, estimated units)
            ("above goal, later ones still examined", [20, 1, 2], [30.0, 70.0], (2, 70.0), [1, 2]),
            ("above initial balance", [1, 200], [0.0], (1, 0.0), [1]),
            ("all above max_loss", [60, 70, 80], [], (60, 0.0), []),
            ("all estimates 0.0", [1, 2], [0.0, 0.0], (1, 0.0), [1, 2]),
            ("one reaches 100.0, the rest still estimated", [1, 2, 3], [100.0, 50.0, 100.0], (1, 100.0), [1, 2, 3]),
        ]
        for name, base_units, estimates, expected, estimated in cases:
            with self.subTest(name):
                Quintarra.reset()
                result, calls, _ = self.search(base_units, estimates)
                self.assertEqual(result, expected)
                self.assertEqual([call[0][0] for call in calls], estimated)

    def test_comparisons_in_order_stopping_at_the_first_false(self):
        # initial_balance 100, max_loss 50: goal first, then balance, then loss.
        cases = [(5, 10, [10, 100, 50]), (20, 10, [10]), (150, 200, [200, 100]), (60, 80, [80, 100, 50])]
        for value, goal, compared in cases:
            with self.subTest(value=value, goal=goal):
                log = []
                Quintarra.reset()
                self.search([OrderedUnit(value, log)], [1.0], args=(100, goal, 50))
                self.assertEqual(log, compared)

    def test_the_very_object_comes_back(self):
        cases = [[2 ** 70 + 1, 3.25], [3.25, 2 ** 70 + 1], [7, 7.0]]
        for units in cases:
            with self.subTest(units=units):
                Quintarra.reset()
                result, _, _ = self.search(units, [1.0, 2.0], args=(2 ** 80, 2 ** 80, 2 ** 80))
                self.assertIs(result[0], units[1])
                self.assertEqual(result[1], 2.0)

    def test_empty_candidates(self):
        out = io.StringIO()
        Quintarra.script(get_base_units=[])
        with contextlib.redirect_stdout(out), self.assertRaises(ValueError):
            Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, None)
        self.assertEqual(out.getvalue(), OPTIMAL_START)

    def test_errors_go_out(self):
        cases = [("a str candidate", ["1"], TypeError), ("the host fails", KeyError("host"), KeyError)]
        for name, answer, error in cases:
            with self.subTest(name):
                Quintarra.reset()
                Quintarra.script(get_base_units=answer)
                with contextlib.redirect_stdout(io.StringIO()), self.assertRaises(error):
                    Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, None)

    def test_matches_transcription_with_real_estimates(self):
        Quintarra.script(get_base_units=[1, 2, 0.5, 500])
        outs = []
        results = []
        for search in (oracle.Velmora_Optimal_Base_Unit, Velmora.Velmora_Optimal_Base_Unit):
            random.seed(77)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                results.append((search("c", "t", "EUR", 100, 10, 50, "ann"), random.getstate()))
            outs.append(out.getvalue())
        self.assertEqual(results[1], results[0])
        self.assertEqual(outs, [OPTIMAL_START, OPTIMAL_START])


if __name__ == "__main__":
    unittest.main()
