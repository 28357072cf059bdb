"""Summary numbers over many dry runs of the live strategy."""

import math
import statistics
from dataclasses import dataclass

OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")
# What a replayed run ends with when its log has no result left.
LOG_RAN_OUT = "Log ran out"
Z_95 = 1.959963984540054  # two-sided 95% normal quantile


@dataclass(frozen=True)
class RunResult:
    index: int
    outcome: str
    final_balance: float
    spins: int  # results read during the run
    max_drawdown: float  # largest fall of the balance below its running peak


def max_drawdown(balances):
    """The largest fall from a running peak, 0 for a balance that never fell."""
    peak = -math.inf
    worst = 0
    for balance in balances:
        peak = max(peak, balance)
        worst = max(worst, round(peak - balance, 2))
    return worst


def wilson_interval(successes, n, z=Z_95):
    """The Wilson score interval for a proportion, as (low, high)."""
    if n == 0:
        return (0.0, 1.0)
    p = successes / n
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator
    return (max(0.0, centre - half), min(1.0, centre + half))


def nearest_rank(values, fraction):
    """The nearest-rank percentile: the smallest value with at least `fraction` of all at or below it."""
    ordered = sorted(values)
    rank = max(1, math.ceil(fraction * len(ordered)))
    return ordered[rank - 1]


@dataclass(frozen=True)
class Summary:
    runs: int
    counts: dict  # outcome -> number of runs
    intervals: dict  # outcome -> (low, high) share
    median_spins: float
    p95_spins: int
    median_drawdown: float
    worst_drawdown: float


def summarise(results):
    results = list(results)
    n = len(results)
    if n == 0:
        raise ValueError("no finished runs to summarise")
    outcomes = list(OUTCOMES)
    if any(r.outcome == LOG_RAN_OUT for r in results):
        outcomes.append(LOG_RAN_OUT)
    counts = {o: sum(1 for r in results if r.outcome == o) for o in outcomes}
    spins = [r.spins for r in results]
    drawdowns = [r.max_drawdown for r in results]
    return Summary(
        runs=n,
        counts=counts,
        intervals={o: wilson_interval(k, n) for o, k in counts.items()},
        median_spins=statistics.median(spins),
        p95_spins=nearest_rank(spins, 0.95),
        median_drawdown=statistics.median(drawdowns),
        worst_drawdown=max(drawdowns),
    )


def format_summary(summary, title):
    lines = [title, f"  runs: {summary.runs}"]
    for outcome, count in summary.counts.items():
        low, high = summary.intervals[outcome]
        share = count / summary.runs
        lines.append(f"  {outcome + ':':13} {count:6}  {share:7.2%}  (95% CI {low:.2%} to {high:.2%})")
    lines.append(f"  spins played: median {summary.median_spins:g}, 95th percentile {summary.p95_spins}")
    lines.append(f"  drawdown from peak: median {summary.median_drawdown:g}, worst {summary.worst_drawdown:g}")
    return "\n".join(lines)
