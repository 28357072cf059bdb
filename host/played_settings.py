"""The settings a live run plays when the host hands them over directly.

The strategy takes `number` = [batches, divisor, kind] as given and mends
what it cannot use, silently. The demo and the dry runs print what the run
will really play, so this works the values out the same way, with the
interpreter's own int(), float() and str():

- batches: int() of the value as given (so the text "7" is 7, but "7.0" is
  not a whole number and gives the default 5); below 1 becomes 1; an even
  count is raised by 1;
- divisor: float() of the value; one that is not a number, is 0 or less, or
  is not finite gives the default 3.0;
- kind: str() of the value, stripped and lower-cased; anything but the six
  kinds gives the default "red".

Each value that does not play as given gets a notice that says why.
"""

import math
from dataclasses import dataclass

KINDS = ("red", "black", "even", "odd", "high", "low")
DEFAULT_BATCHES = 5
DEFAULT_DIVISOR = 3.0
DEFAULT_KIND = "red"


@dataclass(frozen=True)
class PlayedSettings:
    batches: int
    divisor: float
    kind: str
    notices: tuple  # one line for each given value that is not what plays

    def describe(self):
        return f"{self.kind}, batches of {self.batches}, divisor {self.divisor!r}"


def played_settings(batches, divisor, kind):
    """What a run given number=[batches, divisor, kind] plays, as PlayedSettings."""
    notices = []
    try:
        played_batches = int(batches)
    except Exception:
        played_batches = DEFAULT_BATCHES
        notices.append(f"batches {batches!r} was not usable (not a whole number), "
                       f"so the default {DEFAULT_BATCHES} took its place")
    else:
        if played_batches < 1:
            played_batches = 1
            notices.append(f"batches {batches!r} is below 1, so 1 plays")
        if played_batches % 2 == 0:
            played_batches += 1
            notices.append(f"batches {batches!r} is even, so the next odd count, {played_batches}, plays")

    try:
        played_divisor = float(divisor)
    except Exception:
        played_divisor = None
    if played_divisor is None or played_divisor <= 0 or not math.isfinite(played_divisor):
        played_divisor = DEFAULT_DIVISOR
        notices.append(f"divisor {divisor!r} was not usable (not a finite number above 0), "
                       f"so the default {DEFAULT_DIVISOR!r} took its place")

    played_kind = str(kind).strip().lower()
    if played_kind not in KINDS:
        played_kind = DEFAULT_KIND
        notices.append(f"kind {kind!r} was not usable (not one of {', '.join(KINDS)}), "
                       f"so the default {DEFAULT_KIND} took its place")
    return PlayedSettings(played_batches, played_divisor, played_kind, tuple(notices))
