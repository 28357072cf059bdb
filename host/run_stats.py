"""Summary numbers over many dry runs of the live strategy, and why each run stopped."""

import math
import statistics

import amounts
from dataclasses import dataclass

# What a replayed run ends with when its log has no result left.
LOG_RAN_OUT = "Log ran out"

# The outcome and stop-reason names, the 95% quantile and the Wilson interval
# are the rules' own, in the odds engine; it is imported at first use, once
# the tool has put the built modules on the path.
_FROM_ENGINE = ("OUTCOMES", "STOP_REASONS", "Z_95")


def _engine():
    import velmora_odds

    return velmora_odds


def __getattr__(name):
    if name in _FROM_ENGINE:
        return getattr(_engine(), name)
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


QUANTILES = ((0.05, "5%"), (0.25, "25%"), (0.5, "median"), (0.75, "75%"), (0.95, "95%"))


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
    sides: dict = None  # "above", "at", "below" -> number of runs
    side_intervals: dict = None  # the same -> (low, high) share, when intervals are given
    mean_final: float = None
    mean_change: float = None  # the final balance less the start, averaged run by run (no cancelling)
    quantiles: tuple = ()  # (label, final balance) at the shares of QUANTILES
    refused_runs: int = 0  # runs in which the table refused chips
    refused_chips: int = 0
    refused_amount: float = 0


def _mean(values):
    # Each term divided first, so that a sum of large balances cannot overflow.
    return math.fsum(v / len(values) for v in values)


def summarise(results, start=None, independent=True):
    """The summary of finished runs. With `start` (the starting balance) it
    also tells how the final balances lie against it; `independent` False
    leaves out the 95% intervals, which only independent samples have."""
    results = list(results)
    n = len(results)
    if n == 0:
        raise ValueError("no finished runs to summarise")
    outcomes = list(_engine().OUTCOMES)
    if any(r.outcome == LOG_RAN_OUT for r in results):
        outcomes.append(LOG_RAN_OUT)
    counts = {o: sum(1 for r in results if r.outcome == o) for o in outcomes}
    reasons = {o: {} for o in outcomes}
    for r in results:
        if r.stop_reason is not None:
            reasons[r.outcome][r.stop_reason] = reasons[r.outcome].get(r.stop_reason, 0) + 1
    reasons = {o: {reason: found[reason] for reason in _engine().STOP_REASONS if reason in found}
               for o, found in reasons.items()}
    spins = [r.spins for r in results]
    drawdowns = [r.max_drawdown for r in results]
    extra = {}
    reported = [r.final_balance for r in results if r.outcome != LOG_RAN_OUT]
    if start is not None and reported:
        sides = {"above": sum(1 for b in reported if b > start), "at": sum(1 for b in reported if b == start),
                 "below": sum(1 for b in reported if b < start)}
        extra = dict(start=start, sides=sides, mean_final=_mean(reported),
                     mean_change=_mean([b - start for b in reported]),
                     quantiles=tuple((label, nearest_rank(reported, share)) for share, label in QUANTILES),
                     side_intervals={side: wilson_interval(k, len(reported)) for side, k in sides.items()}
                     if independent else None)
    refused = [r for r in results if r.refused_chips]
    return Summary(
        runs=n,
        counts=counts,
        reasons=reasons,
        intervals={o: wilson_interval(k, n) for o, k in counts.items()} if independent else {},
        median_spins=statistics.median(spins),
        p95_spins=nearest_rank(spins, 0.95),
        median_drawdown=statistics.median(drawdowns),
        worst_drawdown=max(drawdowns),
        refused_runs=len(refused),
        refused_chips=sum(r.refused_chips for r in refused),
        refused_amount=round(math.fsum(r.refused_amount for r in refused), 2),
        **extra,
    )


def _share(count, total, interval):
    line = f"{count:6}  {count / total:7.2%}"
    if interval is not None:
        line += f"  (95% CI {interval[0]:.2%} to {interval[1]:.2%})"
    return line


def format_summary(summary, title, table_limit_meaning=None):
    lines = []
    if summary.sides is not None:
        reported = sum(summary.sides.values())
        lines.append(f"Final balance against the starting {amounts.text(summary.start)}"
                     + (f" ({reported} runs that made a report)" if reported != summary.runs else "") + ":")
        for side, count in summary.sides.items():
            interval = summary.side_intervals[side] if summary.side_intervals else None
            lines.append(f"  {side + ':':13} {_share(count, reported, interval)}")
        change = summary.mean_change
        lines.append(f"  average final balance {amounts.sum_text(summary.start, change)} "
                     f"({'a loss' if change <= 0 else 'a gain'} of {abs(change):.2f} on average)")
        lines.append("  final balance quantiles: " + ", ".join(f"{label} {amounts.text(value)}" for label, value in summary.quantiles)
                     + " (that share of the runs ends at or below it)")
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
