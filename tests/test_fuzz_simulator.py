"""Differential fuzzing of Velmora_Simulator against its transcription
(tests/oracles/offline_oracle.py).

Generated int, float and mixed parameters, with extremes (huge ints, negative
amounts, a zero base unit, inf and nan, bools, subclasses, Fraction and
Decimal), run through the module and the transcription from the same state of
the shared generator, or with the same replacement for the module's `random`.
The verdict or the exception (type and message) and the generator state
afterwards must agree. Budget and seeds: see fuzz_support.
"""

import random
import unittest
from decimal import Decimal
from fractions import Fraction

import fake_host  # noqa: F401  (the recording fakes answer as the host)
import Velmora
from fuzz_support import case_seeds, outcome, same_outcome
from oracles import offline_oracle


class Whole(int):
    pass


class Real(float):
    pass


def amount(rng, scale):
    """One parameter, mostly near `scale`, sometimes extreme or of an odd type."""
    kind = rng.randrange(20)
    if kind < 6:
        return rng.randint(0, int(scale * 3) + 1)
    if kind < 12:
        return round(rng.uniform(0, scale * 3), rng.choice((0, 1, 2, 3, 5)))
    if kind == 12:
        return rng.choice((0, 0.0, -0.0, -1, -0.5, -scale))
    if kind == 13:
        return rng.choice((float("inf"), float("-inf"), float("nan")))
    if kind == 14:
        return rng.choice((2**53 + 1, 2**62, 2**63, 2**64 + 3, 10**30, 10**400, -(2**63)))
    if kind == 15:
        return rng.choice((True, False))
    if kind == 16:
        return rng.choice((Whole(rng.randint(1, 50)), Real(rng.uniform(0, scale))))
    if kind == 17:
        return rng.choice((Fraction(rng.randint(1, 30), rng.randint(1, 10)), Decimal("0.1"), Decimal(7)))
    if kind == 18:  # exact two-decimal ties and near-ties
        cents = rng.randint(0, int(scale * 300))
        return (cents + rng.choice((0.5, 0.5000001, 0.4999999))) / 100
    return rng.choice((1e-9, 5e-324, 1e300, 0.005, 0.015, 0.125, 2.675))


def parameters(rng):
    base_unit = amount(rng, rng.choice((0.1, 1, 5)))
    initial_balance = amount(rng, 100)
    goal = amount(rng, 20)
    max_loss = amount(rng, 60)
    return base_unit, initial_balance, goal, max_loss


class ScriptedRandom:
    """A replacement `random`: randint draws from its own generator, and every
    call is logged."""

    def __init__(self, seed):
        self.generator = random.Random(seed)
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        return self.generator.randint(a, b)


class SimulatorFuzzTest(unittest.TestCase):
    def setUp(self):
        saved = Velmora.random, offline_oracle.random, random.getstate()
        self.addCleanup(lambda: (setattr(Velmora, "random", saved[0]), setattr(offline_oracle, "random", saved[1]),
                                 random.setstate(saved[2])))

    def run_side(self, simulator, owner, args, seed, replaced):
        """(outcome, state afterwards) of one call from the state `seed` gives."""
        if replaced:
            stand_in = ScriptedRandom(seed)
            setattr(owner, "random", stand_in)
            result = outcome(simulator, *args)
            setattr(owner, "random", random)
            return result, stand_in.generator.getstate(), stand_in.calls
        random.seed(seed)
        result = outcome(simulator, *args)
        return result, random.getstate(), None

    def test_generated_parameters(self):
        for seed in case_seeds("simulator"):
            rng = random.Random(seed)
            args = parameters(rng)
            replaced = rng.random() < 0.1
            expected = self.run_side(offline_oracle.Velmora_Simulator, offline_oracle, args, seed, replaced)
            actual = self.run_side(Velmora.Velmora_Simulator, Velmora, args, seed, replaced)
            context = f"case seed {seed}: Velmora_Simulator{args!r}, random replaced: {replaced}"
            self.assertTrue(same_outcome(actual[0], expected[0]),
                            f"{context}\n module: {actual[0]!r}\n oracle: {expected[0]!r}")
            self.assertEqual(actual[1], expected[1], f"{context}: generator states differ")
            self.assertEqual(actual[2], expected[2], f"{context}: calls of randint differ")


    def test_left_side_of_a_comparison_fails_first(self):
        # Found by this fuzzer: balance - stake and the loss floor both fail.
        args = (Fraction(11, 5), Decimal("0.1"), 59, 77.93053)
        expected = outcome(offline_oracle.Velmora_Simulator, *args)
        self.assertEqual(expected[2], "unsupported operand type(s) for -: 'decimal.Decimal' and 'Fraction'")
        self.assertEqual(outcome(Velmora.Velmora_Simulator, *args), expected)

if __name__ == "__main__":
    unittest.main()
