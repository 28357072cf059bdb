"""A clock for runs that should not wait: sleeping moves the clock on at once.

Put one in place of the strategy's `time` module (``Velmora.time = clock``)
and hand the same one to the table, so that pauses, spins and the reported
duration all follow table time instead of the wall clock.
"""

import time as _time


class SimulatedClock:
    def __init__(self, start=None):
        self.now = _time.time() if start is None else float(start)
        self.slept = 0.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.slept += seconds
        self.now += seconds

    def advance(self, seconds):
        """Time that passes at the table without anyone sleeping (a spin)."""
        self.now += seconds
