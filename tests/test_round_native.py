"""The native two-decimal rounding kernel against the interpreter's round.

Compared bit for bit (the sign of zero and NaN included) on exact ties,
near-ties, the kernel's binade edges, random bit patterns and money-like
values. The benchmark's sweep runs the same comparison on millions.
"""

import random
import struct
import unittest

import velmora_round_probe as probe
from oracles.round_cases import SPECIALS, cases


def packed(values):
    return struct.pack(f"<{len(values)}d", *values)


class RoundNativeMatchesInterpreter(unittest.TestCase):
    def test_generated_values(self):
        values = cases(random.Random(20261222), 60000)
        got = probe.round2_packed(packed(values))
        expected = packed([round(x, 2) for x in values])
        if got != expected:
            rounded = struct.unpack(f"<{len(values)}d", got)
            wrong = [(x, r, round(x, 2)) for x, r in zip(values, rounded)
                     if struct.pack("<d", r) != struct.pack("<d", round(x, 2))]
            self.fail(f"{len(wrong)} values differ, first: {wrong[:5]}")

    def test_known_values(self):
        table = [
            (0.125, 0.12), (0.375, 0.38), (-0.125, -0.12), (2.675, 2.67), (1.005, 1.0), (0.015, 0.01),
            (1e15 + 0.125, 1e15 + 0.12), (123.456, 123.46), (-0.001, -0.0), (7, 7.0),
        ]
        for x, expected in table:
            with self.subTest(x=x):
                self.assertEqual(probe.round2(x), expected)
                self.assertEqual(probe.round2(x), round(x, 2))

    def test_specials_keep_their_bits(self):
        for x in SPECIALS:
            with self.subTest(x=x):
                self.assertEqual(struct.pack("<d", probe.round2(x)), struct.pack("<d", round(x, 2)))


if __name__ == "__main__":
    unittest.main()
