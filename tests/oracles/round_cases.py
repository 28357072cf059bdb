"""Doubles that stress two-decimal rounding: exact ties, near-ties, the
binade edges of the native kernel, and random bit patterns.

`cases(rng, count)` gives about `count` finite and special doubles; the tests
use a few ten thousand, the sweep many millions. Not product code.
"""

import math
import struct


def _ties(rng, count):
    # x = k/8 with k odd is exactly halfway between two cent values.
    for _ in range(count):
        k = rng.randrange(1, 1 << rng.randrange(4, 54)) | 1
        yield math.ldexp(k, -3) * rng.choice((1, -1))


def _near(rng, count):
    # The doubles next to ties and next to the decimal midpoints d + 0.005.
    for _ in range(count):
        if rng.random() < 0.5:
            base = math.ldexp(rng.randrange(1, 1 << rng.randrange(4, 54)) | 1, -3)
        else:
            base = rng.randrange(0, 10 ** rng.randrange(1, 16)) / 100 + 0.005
        x = base
        for _ in range(rng.randrange(1, 4)):
            x = math.nextafter(x, math.inf if rng.random() < 0.5 else -math.inf)
        yield x * rng.choice((1, -1))


def _edges(rng, count):
    # Around the powers of two where the kernel changes method.
    for _ in range(count):
        e = rng.choice((-1022, -8, -1, 0, 45, 46, 47, 50, 51, 52, 53))
        yield math.ldexp((1 << 52) + rng.randrange(-300, 300), e - 52) * rng.choice((1, -1))


def _bits(rng, count):
    for _ in range(count):
        (x,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
        if math.isfinite(x):
            yield x


def _money(rng, count):
    # Balances as the simulator makes them: cents plus an unrounded payout.
    for _ in range(count):
        cents = rng.randrange(-10 ** 9, 10 ** 9) / 100
        yield cents + rng.choice((0.0, 36 * rng.choice((0.01, 0.1, 0.3, 0.7, 1.1))) * rng.choice((1, 2, 13, 485)))


SPECIALS = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, 0.005, 0.015, 0.025, 2.675,
            1.0e15 + 0.125, 2.0 ** 50 - 0.25, 2.0 ** 46 + 0.005, 1.7976931348623157e308]


def cases(rng, count):
    out = list(SPECIALS)
    share = max(1, count // 5)
    for source in (_ties, _near, _edges, _bits, _money):
        out.extend(source(rng, share))
    return out
