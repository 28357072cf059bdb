"""Summary numbers over many dry runs of the live strategy, and why each run stopped."""

import fractions
import math
import random

import amounts
from dataclasses import dataclass

# The outcome and stop-reason names, what each stop means, what a replayed run
# ends with when its log has no result left (LOG_RAN_OUT), the 95% quantile
# and the Wilson interval are the rules' own, in the odds engine; it is
# imported at first use, once the tool has put the built modules on the path.
_FROM_ENGINE = ("OUTCOMES", "STOP_REASONS", "STOP_MEANINGS", "LOG_RAN_OUT", "Z_95")
# Each name by itself, for the code that tells them apart: the engine's names in its order.
_OUTCOME_NAMES = ("WON", "LOST", "TIED", "TABLE_LIMIT")
_REASON_NAMES = ("GOAL", "LOSS_FLOOR", "TABLE_MAXIMUM", "ZERO_STAKE", "TABLE_CLOSED")


def _engine():
    import velmora_odds

    return velmora_odds


def __getattr__(name):
    if name in _FROM_ENGINE:
        return getattr(_engine(), name)
    if name in _OUTCOME_NAMES:
        return _engine().OUTCOMES[_OUTCOME_NAMES.index(name)]
    if name in _REASON_NAMES:
        return _engine().STOP_REASONS[_REASON_NAMES.index(name)]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


@dataclass(frozen=True)
class RunResult:
    index: int
    outcome: str
    final_balance: float
    spins: int  # results read during the run
    max_drawdown: float  # largest fall of the balance below its running peak
    stop_reason: str = None  # one of STOP_REASONS; None when the run made no report
    refused_chips: int = 0  # chips the table refused because its books could not cover them
    refused_amount: float = 0  # their sum


def stop_reason(numbers, settings):
    """Why a run on the simulated table stopped: the odds engine's replay of
    the live rules on the results the run read, with the run's settings (the
    engine's keywords: batches, divisor, kind, base_unit, balance, goal,
    max_loss, chips, max_bet, table_spins). None when the engine cannot
    follow those settings exactly (an amount that is not a finite int or
    float within 2**50)."""
    import velmora_odds

    try:
        replayed = velmora_odds.replay(list(numbers), **settings)
    except (TypeError, ValueError):
        return None
    return replayed["stop_reason"] if replayed["outcome"] is not None else None


def max_drawdown(balances):
    """The largest fall from a running peak, 0 for a balance that never fell."""
    peak = -math.inf
    worst = 0
    for balance in balances:
        peak = max(peak, balance)
        worst = max(worst, round(peak - balance, 2))
    return worst


def wilson_interval(successes, n):
    """The Wilson score interval for a proportion, as (low, high)."""
    return _engine().wilson(successes, n)


def nearest_rank(values, fraction):
    """The nearest-rank percentile: the smallest value with at least `fraction` of all at or below it."""
    ordered = sorted(values)
    rank = max(1, math.ceil(fraction * len(ordered)))
    return ordered[rank - 1]


# The shares of the final balance's quantiles, in every tool that gives them.
QUANTILES = ((0.05, "5%"), (0.25, "25%"), (0.5, "median"), (0.75, "75%"), (0.95, "95%"))
# A figure over the runs is kept as exact counts per value while it takes at
# most MOST_VALUES values (final balances in cents, spins, drawdowns: few in
# practice), else as a uniform sample of SAMPLE_SIZE runs; memory does not
# grow with the number of runs either way.
MOST_VALUES = 100_000
SAMPLE_SIZE = 100_000


class Distribution:
    """The values one figure took over the runs: exact counts per value, or,
    past `most_values` distinct values, a uniform sample (reservoir) of
    `sample_size` of them, from which the quantiles are then read."""

    def __init__(self, most_values=None, sample_size=None):
        self.most_values = MOST_VALUES if most_values is None else most_values
        self.sample_size = SAMPLE_SIZE if sample_size is None else sample_size
        self.n = 0
        self.counts = {}
        self.sample = None  # a list, once the values are too many to count
        self.largest = None
        self._draw = random.Random(0)  # the same runs give the same sample

    @property
    def exact(self):
        return self.sample is None

    def add(self, value):
        self.n += 1
        self.largest = value if self.largest is None else max(self.largest, value)
        if self.sample is None:
            self.counts[value] = self.counts.get(value, 0) + 1
            if len(self.counts) > self.most_values:
                values = list(self.counts)
                self.sample = self._draw.sample(values, min(self.sample_size, self.n),
                                                counts=[self.counts[v] for v in values])
                self.counts = {}
        elif len(self.sample) < self.sample_size:
            self.sample.append(value)
        else:
            slot = self._draw.randrange(self.n)
            if slot < self.sample_size:
                self.sample[slot] = value

    def items(self):
        """(value, count) pairs, ascending: the counts, or the sample's."""
        if self.sample is None:
            return sorted(self.counts.items())
        found = {}
        for value in self.sample:
            found[value] = found.get(value, 0) + 1
        return sorted(found.items())

    def at_rank(self, rank):
        """The value at `rank` (1 for the smallest) of the values counted, or of the sample."""
        total = 0
        for value, count in self.items():
            total += count
            if total >= rank:
                return value
        raise ValueError("no such rank")

    def size(self):
        return self.n if self.sample is None else len(self.sample)

    def nearest_rank(self, fraction):
        """As nearest_rank() over every value (or over the sample)."""
        return self.at_rank(max(1, math.ceil(fraction * self.size())))

    def median(self):
        """As statistics.median(): the middle value, or the mean of the middle two."""
        n = self.size()
        if n % 2:
            return self.at_rank((n + 1) // 2)
        low, high = self.at_rank(n // 2), self.at_rank(n // 2 + 1)
        return (low + high) / 2


@dataclass(frozen=True)
class Summary:
    runs: int
    counts: dict  # outcome -> number of runs
    reasons: dict  # outcome -> {stop reason -> number of runs}, the reasons that occurred
    intervals: dict  # outcome -> (low, high) share; empty when the runs are not independent samples
    median_spins: float
    p95_spins: int
    median_drawdown: float
    worst_drawdown: float
    # Against the starting balance, over the runs that made a report; None when it was not given.
    start: float = None
    sides: dict = None  # "above", "at", "below" -> number of runs; None also when no run made a report
    side_intervals: dict = None  # the same -> (low, high) share, when intervals are given
    mean_final: float = None
    mean_change: float = None  # the final balance less the start, averaged run by run (no cancelling)
    quantiles: tuple = ()  # (label, final balance) at the shares of QUANTILES
    refused_runs: int = 0  # runs in which the table refused chips
    refused_chips: int = 0
    refused_amount: float = 0
    # How many runs the quantiles (final balance, spins, drawdown) are read from when they
    # are a sample's, not every run's; 0 when every run's.
    sampled: int = 0


class Tally:
    """Running counts over finished runs, one add() each, in any order: what
    summary() needs and no more, so that memory does not grow with the runs.
    With `start` (the starting balance) it also tells how the final balances
    lie against it; `independent` False leaves out the 95% intervals, which
    only independent samples have."""

    def __init__(self, start=None, independent=True):
        self.start = start
        self.independent = independent
        self.runs = 0
        self.counts = {}
        self.reasons = {}
        self.spins = Distribution()
        self.drawdowns = Distribution()
        self.finals = Distribution()  # of the runs that made a report
        self.final_sum = fractions.Fraction(0)  # exact: a mean of huge balances neither overflows nor drifts
        self.beyond_sum = 0.0  # an infinite or nan balance, which no fraction holds
        self.sides = {"above": 0, "at": 0, "below": 0}
        self.refused_runs = self.refused_chips = 0
        self.refused_amounts = []

    def add(self, r):
        self.runs += 1
        self.counts[r.outcome] = self.counts.get(r.outcome, 0) + 1
        if r.stop_reason is not None:
            found = self.reasons.setdefault(r.outcome, {})
            found[r.stop_reason] = found.get(r.stop_reason, 0) + 1
        self.spins.add(r.spins)
        self.drawdowns.add(r.max_drawdown)
        if r.outcome != _engine().LOG_RAN_OUT:
            self.finals.add(r.final_balance)
            if math.isfinite(r.final_balance):
                self.final_sum += fractions.Fraction(r.final_balance)
            else:
                self.beyond_sum += r.final_balance
            if self.start is not None:
                side = "above" if r.final_balance > self.start else "at" if r.final_balance == self.start else "below"
                self.sides[side] += 1
        if r.refused_chips:
            self.refused_runs += 1
            self.refused_chips += r.refused_chips
            self.refused_amounts.append(r.refused_amount)
            if len(self.refused_amounts) > 1000:  # summed now, exactly as fsum sums them all at the end
                self.refused_amounts = [math.fsum(self.refused_amounts)]

    def summary(self):
        n = self.runs
        if n == 0:
            raise ValueError("no finished runs to summarise")
        outcomes = list(_engine().OUTCOMES)
        if self.counts.get(_engine().LOG_RAN_OUT):
            outcomes.append(_engine().LOG_RAN_OUT)
        counts = {o: self.counts.get(o, 0) for o in outcomes}
        reasons = {o: {reason: self.reasons[o][reason] for reason in _engine().STOP_REASONS
                       if reason in self.reasons.get(o, {})} for o in outcomes}
        extra = {}
        reported = self.finals.n
        if self.start is not None:
            extra["start"] = self.start
        if self.start is not None and reported:
            # The change from the start by exact fractions: no cancelling at huge balances.
            extra.update(sides=dict(self.sides), mean_final=self.beyond_sum or float(self.final_sum / reported),
                         mean_change=self.beyond_sum or float(self.final_sum / reported - fractions.Fraction(self.start)),
                         quantiles=tuple((label, self.finals.nearest_rank(share)) for share, label in QUANTILES),
                         side_intervals={side: wilson_interval(k, reported) for side, k in self.sides.items()}
                         if self.independent else None)
        sampled = [d.size() for d in (self.spins, self.drawdowns, self.finals) if not d.exact]
        return Summary(
            runs=n,
            counts=counts,
            reasons=reasons,
            intervals={o: wilson_interval(k, n) for o, k in counts.items()} if self.independent else {},
            median_spins=self.spins.median(),
            p95_spins=self.spins.nearest_rank(0.95),
            median_drawdown=self.drawdowns.median(),
            worst_drawdown=self.drawdowns.largest,
            refused_runs=self.refused_runs,
            refused_chips=self.refused_chips,
            refused_amount=round(math.fsum(self.refused_amounts), 2),
            sampled=min(sampled, default=0),
            **extra,
        )


def summarise(results, start=None, independent=True):
    """The summary of finished runs (see Tally)."""
    tally = Tally(start, independent)
    for r in results:
        tally.add(r)
    return tally.summary()


def _share(count, total, interval):
    line = f"{count:6}  {count / total:7.2%}"
    if interval is not None:
        line += f"  (95% CI {interval[0]:.2%} to {interval[1]:.2%})"
    return line


def format_summary(summary, title, table_limit_meaning=None):
    lines = []
    if summary.start is not None and summary.sides is None:
        lines.append(f"Final balance against the starting {amounts.text(summary.start)}: none to show, since no run made a "
                     "report (every run's spin log ran out before the strategy stopped).")
    if summary.sides is not None:
        reported = sum(summary.sides.values())
        lines.append(f"Final balance against the starting {amounts.text(summary.start)}"
                     + (f" ({reported} run{'' if reported == 1 else 's'} that made a report)" if reported != summary.runs else "") + ":")
        for side, count in summary.sides.items():
            interval = summary.side_intervals[side] if summary.side_intervals else None
            lines.append(f"  {side + ':':13} {_share(count, reported, interval)}")
        change = summary.mean_change
        lines.append(f"  average final balance {amounts.sum_text(summary.start, change)} "
                     f"({'a loss' if change <= 0 else 'a gain'} of {abs(change):.2f} on average)")
        lines.append("  final balance quantiles: " + ", ".join(f"{label} {amounts.text(value)}" for label, value in summary.quantiles)
                     + " (that share of the runs ends at or below it)")
    if summary.sampled:
        lines.append(f"  (The quantiles, medians and percentiles here are read from a uniform sample of "
                     f"{summary.sampled} runs: the runs took too many distinct values to count each.)")
    lines += [title, f"  runs: {summary.runs}"]
    for outcome, count in summary.counts.items():
        lines.append(f"  {outcome + ':':13} {_share(count, summary.runs, summary.intervals.get(outcome))}")
        for reason, n in summary.reasons.get(outcome, {}).items():
            lines.append(f"    {reason:13}{n:5}")
    if table_limit_meaning:
        lines.append(f"  {table_limit_meaning}")
    lines.append(f"  spins played: median {summary.median_spins:g}, 95th percentile {summary.p95_spins}")
    lines.append(f"  drawdown from peak: median {amounts.text(summary.median_drawdown)}, "
                 f"worst {amounts.text(summary.worst_drawdown)}")
    return "\n".join(lines)
