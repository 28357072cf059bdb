"""The odds engine: time to an answer, state counts and peak memory.

    python bench/bench_odds.py [--dry-runs 2000] [--jobs N] [--quick] [--docs]

--docs also writes the table of sections 1 and 2 into docs/odds.md (between
its markers; see doc_table.py).

1. The default settings: the exact figures, the engine's time (best and median
   of several calls), its states and its phases.
2. Settings whose chip is 1% of the starting balance (balance 100, chip 1;
   balance 10.00, chip 0.10; balance 1000, chip 10): the time of each, and how
   many finish under 1 s. Then the long-lived settings a player tries (long
   batches, large divisors, short tables, binding maximums), each in a child
   process: time, states, peak memory and bytes a state (target under 1 s).
3. The same question answered to +-0.1% (95% half-width) by the engine, by its
   own native Monte Carlo and by the dry runs (the product's Velmora_Strategy on
   the simulated table, host/dry_runs.py): the runs needed come from the
   measured rate, not from running them all.
4. Long dry runs and a long native Monte Carlo: do their 95% Wilson intervals
   cover the exact values? (A benchmark, not a test: a miss 5% of the time is
   expected.)
5. Peak memory (ru_maxrss) of a child process per case, and the state cap's
   fallback to Monte Carlo.
6. P(Won) along a spin log that runs to the table's closing (p_won_along)
   against exact() on the same settings: the defaults and two long-lived
   settings whose closing matters (target: at most twice exact()).
   --along runs this section alone.
"""

import argparse
import json
import math
import os
import random
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE_DIR = os.path.join(REPO, "build", "modules")
sys.path.insert(0, os.path.join(REPO, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, MODULE_DIR)

import doc_table  # noqa: E402
import velmora_odds  # noqa: E402
from run_stats import Z_95 as Z, wilson_interval  # noqa: E402  (the rules' interval, as the dry runs use it)

HALF_WIDTH = 0.001


def timed(call, repeat):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return result, min(times), statistics.median(times)


def runs_for_half_width(p, half_width=HALF_WIDTH):
    """Runs a 95% interval needs to be +-half_width wide around p (normal approximation)."""
    return math.ceil(Z * Z * p * (1 - p) / half_width ** 2)


def child_peak_memory(settings, extra=""):
    """Peak memory of a fresh interpreter that imports the engine and computes one case.

    ru_maxrss survives exec on Linux (a child started by a big parent starts
    with the parent's peak), so the child reads its own VmHWM where there is
    one and ru_maxrss elsewhere."""
    code = (f"import sys, json, resource; sys.path.insert(0, {MODULE_DIR!r}); import velmora_odds\n"
            f"def peak():\n"
            f"    try:\n"
            f"        with open('/proc/self/status') as f:\n"
            f"            return next(int(l.split()[1]) for l in f if l.startswith('VmHWM:'))\n"
            f"    except OSError:\n"
            f"        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            f"base = peak()\n"
            f"r = velmora_odds.exact(**{settings!r}{extra})\n"
            f"print(json.dumps([peak(), base, r['method'], r.get('states'), r['seconds']]))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    peak, base, method, states, seconds = json.loads(out)
    return peak / 1024, base / 1024, method, states, seconds


def log_to_the_closing(settings, seed=5):
    """A seeded spin log whose run goes on until the table closes (or, failing that, the last one tried)."""
    for attempt in range(500):
        draw = random.Random(seed * 1000 + attempt)
        results = [draw.randrange(37) for _ in range(settings.get("table_spins", 2000) + 100)]
        if velmora_odds.replay(results, **settings)["stop_reason"] == "table closed":
            break
    return results


def along_section():
    section("6. P(Won) along a spin log against exact() (target: at most twice exact()'s time)")
    cases = [("defaults", dict()),
             ("9, 10, 1, 100, 25, 50, 500 spins", dict(batches=9, divisor=10.0, goal=25, max_loss=50, table_spins=500)),
             ("7, 5, 1, 100, 25, 100, maximum 20, 500 spins",
              dict(batches=7, divisor=5.0, goal=25, max_loss=100, max_bet=20, table_spins=500))]
    for label, settings in cases:
        log = log_to_the_closing(settings)
        exact, exact_best, _ = timed(lambda: velmora_odds.exact(**settings), 3)
        along, along_best, along_median = timed(lambda: velmora_odds.p_won_along(log, **settings), 3)
        back = along["stepped_back_from"]
        print(f"  {label:46} {len(along['along'])} points ({along['stop_reason']}), "
              f"{'stepped back from spin ' + str(back) if back is not None else 'no step back'} "
              f"({along['state_spins']} state-spins; exact() stepped {exact['state_spins']})")
        print(f"  {'':46} p_won_along best {along_best:.3f} s, median {along_median:.3f} s; exact() best "
              f"{exact_best:.3f} s; ratio {along_best / exact_best:.2f} (target at most 2); bound "
              f"{along['error_bound']:.2g} (target at most 1e-9); first point - headline "
              f"{along['along'][0]['p_won'] - exact['outcomes']['Won']:.1e}")


def section(title):
    print()
    print(title)
    print("-" * len(title))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dry-runs", type=int, default=2000, help="dry runs for the rate and the coverage check")
    parser.add_argument("--mc-runs", type=int, default=2_000_000, help="native Monte Carlo runs for the coverage")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--quick", action="store_true", help="fewer settings and runs")
    parser.add_argument("--along", action="store_true", help="only the curve along a spin log (section 6)")
    parser.add_argument("--docs", action="store_true", help="write the table of sections 1 and 2 into docs/odds.md")
    args = parser.parse_args()
    if args.quick:
        args.dry_runs, args.mc_runs = 300, 200_000
    print(f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f} at the start")
    if args.along:
        along_section()
        return 0

    section("1. Default settings")
    d, best, median = timed(velmora_odds.exact, 7)
    print(f"method {d['method']}; P(Won) = {d['outcomes']['Won']:.12f}, P(Table Limit) = "
          f"{d['outcomes']['Table Limit']:.12f}, P(Lost) = {d['outcomes']['Lost']:.3g}, "
          f"P(Tied) = {d['outcomes']['Tied']:.3g}")
    print("stop reasons: " + ", ".join(f"{k} {v:.12f}" for k, v in d["stop_reasons"].items()))
    print(f"E[final balance] = {d['expected_final_balance']:.6f}, E[spins] = {d['expected_spins']:.4f}, "
          f"median {d['median_spins']}, 95th percentile {d['p95_spins']}, error bound {d['error_bound']:.2g}")
    print(f"states {d['states']} ({d['betting_states']} that bet), {d['levels']} peak levels, "
          f"spin by spin to spin {d['spins_propagated']} ({d['state_spins']} state-spins), then levels")
    print(f"time: best {best * 1000:.1f} ms, median {median * 1000:.1f} ms (target 50 ms); phases of the last: "
          + ", ".join(f"{k} {v * 1000:.1f} ms" for k, v in d["phase_seconds"].items()))
    single, best1, median1 = timed(lambda: velmora_odds.exact(threads=1), 5)
    print(f"one thread: best {best1 * 1000:.1f} ms, median {median1 * 1000:.1f} ms")
    table = ["| setting (batches, divisor, base unit, balance, goal, allowance, other) | method | states | seconds "
             "| peak memory | bytes a state |", "|---|---|---|---|---|---|",
             f"| defaults (5, 3, 1, 100, 10, 50) | {d['method']} | {d['states']:,} | {best:.3f} best, "
             f"{median:.3f} median (one thread {best1:.3f}) | | |"]
    offline, obest, _ = timed(lambda: velmora_odds.exact_offline(0.1, 100, 10, 50), 5)
    print(f"offline (0.1, 100, 10, 50): P(yes) = {offline['yes']:.12f}, {offline['states']} states, "
          f"{obest * 1000:.2f} ms")

    section("2. Chip at 1% of the starting balance (target under 1 s each)")
    scaled = [dict(), dict(balance=10.0, base_unit=0.1, chips=(0.1, 0.5, 1), goal=1.0, max_loss=5.0),
              dict(balance=1000, base_unit=10, chips=(10, 50, 100), goal=100, max_loss=500, max_bet=20000)]
    grid = [dict(goal=g, max_loss=m, batches=b, divisor=dv)
            for g, m in ((10, 50), (25, 50), (10, 25), (50, 100))
            for b, dv in ((1, 3.0), (5, 0.5), (5, 3.0), (9, 10.0), (15, 3.0))]
    if args.quick:
        grid = grid[:5]
    cases = [(f"scale {i}", s) for i, s in enumerate(scaled)] + [("grid", s) for s in grid]
    under = 0
    rows = []
    for label, settings in cases:
        start = time.perf_counter()
        r = velmora_odds.exact(**settings)
        seconds = time.perf_counter() - start
        under += seconds < 1.0
        rows.append(seconds)
        print(f"  {label:8} {json.dumps(settings):70} {r['method']:11} states {r['states']:>8} "
              f"P(Won) {r['outcomes']['Won']:.6f} bound {r['error_bound']:.1e} {seconds:7.3f} s")
    print(f"{under} of {len(cases)} under 1 s; median {statistics.median(rows):.3f} s, worst {max(rows):.3f} s")
    long_lived = [
        ("9, 10, 1, 100, 25, 50, 500 spins", dict(batches=9, divisor=10.0, goal=25, max_loss=50, table_spins=500)),
        ("9, 10, 1, 100, 10, 50, maximum 50", dict(batches=9, divisor=10.0, goal=10, max_loss=50, max_bet=50)),
        ("11, 5, 10, 100, 50, 100", dict(batches=11, divisor=5.0, base_unit=10, goal=50, max_loss=100)),
        ("7, 5, 1, 100, 25, 100, maximum 20, 500 spins",
         dict(batches=7, divisor=5.0, goal=25, max_loss=100, max_bet=20, table_spins=500)),
        ("7, 10, 0.1, 10, 1, 2, chips 0.1,0.5,1, maximum 2",
         dict(batches=7, divisor=10.0, base_unit=0.1, balance=10, goal=1, max_loss=2, chips=(0.1, 0.5, 1), max_bet=2)),
        ("11, 10, 1, 100, 25, 50", dict(batches=11, divisor=10.0, goal=25, max_loss=50)),
        ("11, 5, 1, 200, 50, 50, 100 spins", dict(batches=11, divisor=5.0, balance=200, goal=50, max_loss=50,
                                                  table_spins=100)),
    ]
    if args.quick:
        long_lived = long_lived[:1]
    print("long-lived (batches, divisor, base unit, balance, goal, allowance, other):")
    for label, settings in long_lived:
        peak, base, method, states, seconds = child_peak_memory(settings)
        per_state = (peak - base) * 1024 * 1024 / states if states else 0
        print(f"  {label:48} {method:11} states {states:>8} {seconds:7.2f} s  peak {peak:6.0f} MiB "
              f"({per_state:.0f} bytes a state above the interpreter)")
        table.append(f"| {label} | {method} | {states:,} | {seconds:.2f} | {peak:.0f} MiB | {per_state:.0f} |")
    if args.docs:
        doc_table.write_block(os.path.join(REPO, "docs", "odds.md"), "bench_odds.py", [
            doc_table.stamp() + (" (`--quick`)" if args.quick else "") + f" Section 2's chip grid: {under} of "
            f"{len(cases)} settings under 1 s (median {statistics.median(rows):.3f} s, worst {max(rows):.3f} s).",
            "", *table])

    section("3. Time to an answer within +-0.1% (95%), P(Won) of the default settings")
    p = d["outcomes"]["Won"]
    need = runs_for_half_width(p)
    import dry_runs

    player = dry_runs._Player(MODULE_DIR, dict(dry_runs.DEFAULTS))
    start = time.perf_counter()
    for index in range(args.dry_runs):
        player.play(1, index)
    per_run = (time.perf_counter() - start) / args.dry_runs
    one_process = need * per_run
    all_cores = one_process / max(1, args.jobs)
    mc = velmora_odds.monte_carlo(runs=200_000)
    mc_rate = 200_000 / mc["seconds"]
    print(f"runs needed for +-{HALF_WIDTH:.1%}: {need} (p = {p:.4f})")
    print(f"dry runs: {1 / per_run:.0f} runs/s on one process -> {one_process:.0f} s, "
          f"about {all_cores:.0f} s on {args.jobs} processes at best")
    print(f"native Monte Carlo: {mc_rate:.0f} runs/s on all cores -> {need / mc_rate:.2f} s")
    print(f"exact engine: {best:.3f} s for every digit (error bound {d['error_bound']:.1g}); "
          f"{one_process / best:.0f}x faster than one dry-run process, {all_cores / best:.0f}x than {args.jobs}")

    section("4. Do long sampled runs' 95% Wilson intervals cover the exact values?")
    results, _ = dry_runs.play_runs(args.dry_runs, base_seed=2, jobs=args.jobs, module_dir=MODULE_DIR)
    won = sum(r.outcome == "Won" for r in results)
    low, high = wilson_interval(won, len(results))
    print(f"{len(results)} dry runs: Won {won / len(results):.4f}, interval ({low:.4f}, {high:.4f}) "
          f"{'covers' if low <= p <= high else 'MISSES'} {p:.6f}")
    big = velmora_odds.monte_carlo(runs=args.mc_runs, seed=3)
    for key, names in (("outcomes", ("Won", "Table Limit")), ("stop_reasons", ("goal", "loss floor"))):
        for name in names:
            lo, hi = big["intervals"][name]
            exact = d[key][name]
            print(f"native Monte Carlo, {args.mc_runs} runs, {name}: {big[key][name]:.5f} ({lo:.5f}, {hi:.5f}) "
                  f"{'covers' if lo <= exact <= hi else 'MISSES'} {exact:.6f}")

    section("5. Peak memory and the state cap")
    for label, settings, extra in (("default settings", dict(), ""),
                                   ("goal 50, loss 50, batches 15", dict(goal=50, max_loss=50, batches=15), ""),
                                   ("same, state cap 1,000,000", dict(goal=50, max_loss=50, batches=15),
                                    ", state_cap=1_000_000")):
        peak, base, method, states, seconds = child_peak_memory(settings, extra)
        print(f"  {label:30} {method:11} states {states:>8}  peak {peak:7.1f} MiB (interpreter alone "
              f"{base:.1f} MiB), {seconds:.2f} s")
    along_section()
    return 0



if __name__ == "__main__":
    sys.exit(main())
