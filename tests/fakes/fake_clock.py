"""A stand-in for the `time` module: sleeps advance a clock instead of waiting."""


class FakeTime:
    def __init__(self, start=1_000_000.0, on_sleep=None):
        self.now = start
        self.sleeps = []
        self._on_sleep = on_sleep

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds
        if self._on_sleep is not None:
            self._on_sleep(seconds)
