"""Velmora_Simulator: one simulated run, exact to the last draw.

The module is held against the plain-Python transcription in
oracles/offline_oracle.py, running on the same shared generator: same
verdicts, same generator state afterwards, same calls to a replaced random.
"""

import operator
import random
import unittest
from decimal import Decimal
from fractions import Fraction

import fake_host  # noqa: F401  (the recording fakes answer as the host)
import Velmora
from oracles import offline_oracle as oracle


class CountingInt(int):
    """An int subclass: it must take the interpreter's path."""


# (name, base_unit, initial_balance, goal, max_loss)
PARAMETER_SETS = [
    ("ints", 1, 100, 10, 50),
    ("ints, larger stakes", 2, 500, 100, 300),
    ("ints, progression runs out", 1, 30000, 30000, 30000),
    ("floats", 0.1, 100.0, 10.0, 50.0),
    ("floats with cents", 0.3, 100.5, 10.25, 50.75),
    ("floats to round", 0.07, 33.333, 7.777, 21.005),
    ("floats meeting exact ties", 0.015625, 100.125, 10.375, 50.625),
    ("floats, progression runs out", 0.01, 1000.0, 1000.0, 1000.0),
    ("float base unit, int rest", 0.5, 100, 10, 50),
    ("int base unit, float balance", 1, 100.0, 10, 50.0),
    ("int base unit, float goal", 1, 100, 10.5, 50),
    ("goal 0", 1, 100, 0, 50),
    ("goal below 0", 0.1, 100, -5, 50),
    ("goal rounding to 0", 0.1, 100, 0.004, 50),
    ("first stake above max_loss", 7, 100, 10, 50),
    ("first stake equal to max_loss", 1, 100, 10, 8),
    ("first stake equal to max_loss, floats", 0.1, 100.0, 10.0, 0.8),
    ("negative base unit", -0.5, 100, 10, 50),
    ("goal infinite", 0.1, 100, float("inf"), 50),
    ("balance NaN", 0.1, float("nan"), 10, 50),
    ("ints at the native limit", 2 ** 30, 2 ** 40, 2 ** 40, 2 ** 40),
    ("ints at the limit beside a float", 0.5, 2 ** 30, 2 ** 30, -2 ** 30),
    ("ints beyond the native range", 2 ** 45, 2 ** 62, 2 ** 50, 2 ** 61),
    ("huge ints", 10 ** 20, 10 ** 24, 10 ** 22, 10 ** 23),
    ("huge int beside a float", 0.5, 10 ** 12, 10, 50),
    ("bool base unit", True, 100, 10, 50),
    ("Fraction", Fraction(1, 10), 100, 10, 50),
    ("Decimal", Decimal("0.1"), Decimal("100"), 10, 50),
    ("int subclass", CountingInt(1), 100, 10, 50),
]

SEEDS = [0, 1, 12345, 2 ** 40 + 7]


def outcomes(simulator, args, seed, runs):
    """Verdicts (or the exception type) of `runs` calls, and the state after."""
    random.seed(seed)
    verdicts = []
    try:
        for _ in range(runs):
            verdicts.append(simulator(*args))
    except Exception as error:  # the same error must come from both
        verdicts.append(type(error))
    return verdicts, random.getstate()


class ScriptedRandom:
    """Stands in for the random module: randint answers from a script and
    records its arguments."""

    def __init__(self, pockets):
        self.pockets = list(pockets)
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        return self.pockets.pop(0)


class Traced:
    """A host's number type that logs every operation made on it, with its
    operands, so that two runs can be compared operation for operation."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def _apply(self, name, other, function):
        other = other.value if isinstance(other, Traced) else other
        self.log.append((name, self.value, other))
        return function(self.value, other)

    def _number(self, name, function):
        return lambda self, other: Traced(self._apply(name, other, function), self.log)

    def _test(name, function):
        return lambda self, other: self._apply(name, other, function)

    __add__ = _number(None, "+", operator.add)
    __radd__ = _number(None, "r+", lambda x, y: y + x)
    __sub__ = _number(None, "-", operator.sub)
    __rsub__ = _number(None, "r-", lambda x, y: y - x)
    __mul__ = _number(None, "*", operator.mul)
    __rmul__ = _number(None, "r*", lambda x, y: y * x)
    __ge__ = _test(">=", operator.ge)
    __lt__ = _test("<", operator.lt)
    __le__ = _test("<=", operator.le)
    __gt__ = _test(">", operator.gt)

    def __round__(self, digits):
        self.log.append(("round", self.value, digits))
        return Traced(round(self.value, digits), self.log)


class SimulatorMatchesTranscription(unittest.TestCase):
    def test_verdicts_and_generator_state(self):
        for name, *args in PARAMETER_SETS:
            for seed in SEEDS:
                with self.subTest(name, seed=seed):
                    expected = outcomes(oracle.Velmora_Simulator, args, seed, 15)
                    self.assertEqual(outcomes(Velmora.Velmora_Simulator, args, seed, 15), expected)

    def test_random_parameters(self):
        rng = random.Random(99)
        for case in range(150):
            base_unit = rng.choice([1, 2, 5, round(rng.uniform(0.01, 3), rng.choice([1, 2, 3]))])
            initial_balance = rng.choice([100, 250, round(rng.uniform(10, 500), 2)])
            goal = rng.choice([0, 10, 50, round(rng.uniform(-5, 100), 3)])
            max_loss = rng.choice([8, 50, 100, round(rng.uniform(0, 300), 3)])
            args = (base_unit, initial_balance, goal, max_loss)
            with self.subTest(case=case, args=args):
                expected = outcomes(oracle.Velmora_Simulator, args, case, 20)
                self.assertEqual(outcomes(Velmora.Velmora_Simulator, args, case, 20), expected)

    def test_verdicts_are_the_texts_and_none(self):
        seen = set()
        for args in [(1, 100, 10, 50), (1, 30000, 30000, 30000)]:
            verdicts, _ = outcomes(Velmora.Velmora_Simulator, args, 3, 60)
            seen.update(verdicts)
        self.assertEqual(seen, {"yes", "no", None})

    def test_keyword_arguments(self):
        random.seed(4)
        by_keyword = Velmora.Velmora_Simulator(max_loss=50, goal=10, initial_balance=100, base_unit=1)
        random.seed(4)
        self.assertEqual(by_keyword, oracle.Velmora_Simulator(1, 100, 10, 50))


class SimulatorRuns(unittest.TestCase):
    """Known runs, with the draws scripted through a replaced module global."""

    def setUp(self):
        self.saved_random = Velmora.random

    def tearDown(self):
        Velmora.random = self.saved_random

    def play(self, pockets, args):
        scripted = ScriptedRandom(pockets)
        Velmora.random = scripted
        return Velmora.Velmora_Simulator(*args), scripted.calls

    def test_scripted_runs(self):
        cases = [
            # (name, pockets, args, verdict, draws)
            ("hit on the first spin", [8], (1, 100, 10, 50), "yes", 1),
            ("five losses reach the floor", [0] * 5, (1, 100, 10, 50), "no", 5),
            ("a hit at step 4 pays double", [0, 0, 0, 0, 34], (1, 100, 10, 50), "yes", 5),
            ("after a hit the stake starts again", [0, 0, 0, 0, 11] + [0] * 6, (1, 100, 30, 50), "no", 11),
            ("goal 0 draws nothing", [], (1, 100, 0, 50), "yes", 0),
            ("first stake above max_loss draws nothing", [], (7, 100, 10, 50), "no", 0),
            ("stake equal to max_loss plays one spin", [0], (1, 100, 10, 8), "no", 1),
            ("27 losses end in None", [0] * 27, (1, 30000, 30000, 30000), None, 27),
        ]
        for name, pockets, args, verdict, draws in cases:
            with self.subTest(name):
                got, calls = self.play(pockets, args)
                self.assertEqual(got, verdict)
                self.assertEqual(calls, [(0, 36)] * draws)


    def test_a_host_number_type_sees_the_transcriptions_operations(self):
        cases = [
            # (name, pockets, args)
            ("a hit, then losses to the floor", [8] + [0] * 6, (Fraction(1, 10), 100, Fraction(7, 2), 5)),
            ("the goal reached on a hit", [0, 0, 34], (Fraction(1, 4), Fraction(201, 2), 3, 50)),
            ("the progression runs out", [0] * 27, (Fraction(1, 100), 1000, 1000, 1000)),
            ("no spin at all", [], (1, 100, 0, 50)),
        ]
        saved = oracle.random
        try:
            for name, pockets, args in cases:
                with self.subTest(name):
                    runs = []
                    for simulator, module in [(oracle.Velmora_Simulator, oracle), (Velmora.Velmora_Simulator, Velmora)]:
                        log = []
                        module.random = ScriptedRandom(pockets)
                        verdict = simulator(*(Traced(x, log) for x in args))
                        runs.append((verdict, log, module.random.pockets))
                    self.assertEqual(runs[1], runs[0])
                    self.assertIn(("round", args[1], 2), runs[0][1])
        finally:
            oracle.random = saved

    def test_random_is_looked_up_at_every_draw(self):
        second = ScriptedRandom([8])
        first = ScriptedRandom([0, 0])

        def swap_after_two(a, b):
            first.calls.append((a, b))
            pocket = first.pockets.pop(0)
            if not first.pockets:
                Velmora.random = second
            return pocket

        first.randint = swap_after_two
        Velmora.random = first
        # 100 - 8 - 8 - 8 + 36 = 112 >= 110 on the third draw, from `second`.
        self.assertEqual(Velmora.Velmora_Simulator(1, 100, 10, 50), "yes")
        self.assertEqual((len(first.calls), len(second.calls)), (2, 1))

    def test_errors_go_out(self):
        Velmora.random = ScriptedRandom([])
        with self.assertRaises(IndexError):
            Velmora.Velmora_Simulator(1, 100, 10, 50)
        with self.assertRaises(TypeError):
            Velmora.Velmora_Simulator("1", 100, 10, 50)
        with self.assertRaises(TypeError):
            Velmora.Velmora_Simulator(1, 100, 10, "50")


class PatchedGenerator(unittest.TestCase):
    """A patched generator must be called exactly as the transcription calls it."""

    def test_patches(self):
        original_randint = random.randint
        original_getrandbits = random.Random.__dict__.get("getrandbits")
        base_getrandbits = random.Random.__mro__[1].getrandbits
        calls = []

        def counting_randint(a, b):
            calls.append((a, b))
            return original_randint(a, b)

        def counting_getrandbits(self, k):
            calls.append(k)
            return base_getrandbits(self, k)

        def patch_randint():
            random.randint = counting_randint

        def unpatch_randint():
            random.randint = original_randint

        def patch_class():
            random.Random.getrandbits = counting_getrandbits

        def unpatch_class():
            if original_getrandbits is None:
                del random.Random.getrandbits
            else:
                random.Random.getrandbits = original_getrandbits

        def patch_builtin_type():
            random.Random.__mro__[1].getrandbits = counting_getrandbits

        def unpatch_builtin_type():
            random.Random.__mro__[1].getrandbits = base_getrandbits

        original_randrange = random.Random.randrange
        original_randbelow = random.Random._randbelow

        def counting_randrange(self, *args):
            calls.append(("randrange",) + args)
            return original_randrange(self, *args)

        def counting_randbelow(self, n):
            calls.append(("below", n))
            return original_randbelow(self, n)

        def patch_randrange():
            random.Random.randrange = counting_randrange

        def unpatch_randrange():
            random.Random.randrange = original_randrange

        def patch_randbelow():
            random.Random._randbelow = counting_randbelow

        def unpatch_randbelow():
            random.Random._randbelow = original_randbelow

        def patch_instance():
            random._inst.getrandbits = lambda k: counting_getrandbits(random._inst, k)

        def unpatch_instance():
            del random._inst.getrandbits

        def patch_round():
            Velmora.round = lambda x, n: (calls.append("round"), round(x, n))[1]
            oracle.round = Velmora.round

        def unpatch_round():
            del Velmora.round
            del oracle.round

        patches = [
            ("random.randint", patch_randint, unpatch_randint),
            ("random.Random.getrandbits", patch_class, unpatch_class),
            ("the built-in type's getrandbits", patch_builtin_type, unpatch_builtin_type),
            ("a module global round", patch_round, unpatch_round),
            ("random.Random.randrange", patch_randrange, unpatch_randrange),
            ("random.Random._randbelow", patch_randbelow, unpatch_randbelow),
            ("the shared generator's own getrandbits", patch_instance, unpatch_instance),
        ]
        for name, patch, unpatch in patches:
            for args in [(1, 100, 10, 50), (0.1, 100, 10, 50)]:
                with self.subTest(name, args=args):
                    patch()
                    try:
                        calls.clear()
                        expected = outcomes(oracle.Velmora_Simulator, args, 8, 10)
                        expected_calls = list(calls)
                        calls.clear()
                        got = outcomes(Velmora.Velmora_Simulator, args, 8, 10)
                        got_calls = list(calls)
                    finally:
                        unpatch()
                    self.assertEqual(got, expected)
                    self.assertTrue(expected_calls)
                    self.assertEqual(got_calls, expected_calls)


if __name__ == "__main__":
    unittest.main()
