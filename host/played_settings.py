"""The settings a live run plays when the host hands them over directly.

The strategy takes `number` = [batches, divisor, kind] as given and mends
what it cannot use, silently. The demo and the dry runs print what the run
will really play: the odds engine's settings() runs the strategy's own
settings step on the same values and says which rule changed which value;
this module only words a notice for each value that does not play as given.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class PlayedSettings:
    batches: int
    divisor: float
    kind: str
    notices: tuple  # one line for each given value that is not what plays

    def describe(self):
        return f"{self.kind}, batches of {self.batches}, divisor {self.divisor!r}"


def money_notices(goal, max_loss):
    """A line for the goal or the loss allowance when the table's cents change
    it: a goal of 0.001 plays as 0, and every run is then Won before its first bet."""
    import velmora_odds

    played = velmora_odds.settings(goal=goal, max_loss=max_loss)
    notices = []
    for name, given, then in (("goal", goal, "every run stops as Won at once, before its first bet"),
                              ("loss allowance", max_loss, "every run stops at once, before its first bet")):
        plays = played["goal" if name == "goal" else "max_loss"]
        if plays != given:
            notices.append(f"{name} {given!r} plays as {plays:g}, rounded to the table's cents"
                           + (f", so {then}" if plays == 0 else ""))
    return tuple(notices)


def played_settings(batches, divisor, kind, goal=None, max_loss=None):
    """What a run given number=[batches, divisor, kind] plays, as PlayedSettings.
    With the goal and the loss allowance, their notices come too (money_notices)."""
    import velmora_odds

    played = velmora_odds.settings(batches=batches, divisor=divisor, kind=kind)
    mended = played["mended"]
    notices = []
    why = mended.get("batches")
    if why == "not a whole number":
        notices.append(f"batches {batches!r} was not usable (not a whole number), "
                       f"so the default {played['batches']} took its place")
    elif why == "below 1":
        notices.append(f"batches {batches!r} is below 1, so {played['batches']} plays")
    elif why == "even":
        notices.append(f"batches {batches!r} is even, so the next odd count, {played['batches']}, plays")
    if "divisor" in mended:
        notices.append(f"divisor {divisor!r} was not usable (not a finite number above 0), "
                       f"so the default {played['divisor']!r} took its place")
    if "kind" in mended:
        notices.append(f"kind {kind!r} was not usable (not one of {', '.join(played['kinds'])}), "
                       f"so the default {played['kind']} took its place")
    if goal is not None:
        notices += money_notices(goal, max_loss)
    return PlayedSettings(played["batches"], played["divisor"], played["kind"], tuple(notices))
