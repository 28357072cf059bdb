"""Seeded, time-bounded case streams for the differential fuzzers.

VELMORA_FUZZ_SECONDS sets each fuzzer's time budget (default 2 seconds; a
long campaign sets minutes or hours). VELMORA_FUZZ_SEED sets the first seed
(default 0); every case draws its own seed from that stream, and a failure names
it, so one case can be replayed with `replay_case_seed`.
"""

import math
import os
import random
import time

DEFAULT_SECONDS = 2.0
# Enough cases for the first, deterministic part of every run, however slow
# the build (the sanitizer build is several times slower).
MIN_CASES = 200


def budget_seconds():
    return float(os.environ.get("VELMORA_FUZZ_SECONDS", DEFAULT_SECONDS))


def first_seed():
    return int(os.environ.get("VELMORA_FUZZ_SEED", "0"))


def case_seeds(name):
    """Yields case seeds until the budget is spent (and at least MIN_CASES).

    `name` keeps fuzzers with the same first seed on different streams.
    """
    replay = os.environ.get("VELMORA_FUZZ_CASE")
    if replay is not None:
        yield int(replay)
        return
    stream = random.Random(f"{name}:{first_seed()}")
    deadline = time.monotonic() + budget_seconds()
    count = 0
    while count < MIN_CASES or time.monotonic() < deadline:
        yield stream.getrandbits(64)
        count += 1


def outcome(call, *args):
    """('ok', result) or ('raised', exception type, message) of call(*args)."""
    try:
        return ("ok", call(*args))
    except BaseException as exc:  # KeyboardInterrupt from a hostile value too
        return ("raised", type(exc), str(exc))


def same_value(a, b):
    """Equal in value and exact type, recursively; NaN equals NaN and the sign
    of a float zero counts."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_value(a[k], b[k]) for k in a)
    try:
        return bool(a == b)
    except Exception:
        return a is b


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return same_value(a[1], b[1])
    return a[1] is b[1] and a[2] == b[2]
