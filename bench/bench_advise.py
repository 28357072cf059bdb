"""The advisor's default grid: its total time, and the settings that cost the most.

    python bench/bench_advise.py [--jobs N] [--single] [--balance 100 --goal 10 --max-loss 50] [--docs]

Computes the advisor's default grid (odd batches 1 to 15, divisors 1 to 10
in steps of 0.5, each chip of the simulated table as base unit) for the
default money, as `python host/advise.py` does, and prints the wall time, the
engine's own seconds summed over the settings, and the costliest settings.
--single also computes the grid on one process (the engine's threads
working on one setting at a time) and checks that both give the same figures.
--docs writes what it measured into docs/odds-commands.md (between its markers;
see doc_table.py).
"""

import argparse
import os
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import advise  # noqa: E402
import doc_table  # noqa: E402
import engine_face  # noqa: E402
import run_options  # noqa: E402


def timed(settings, fixed, module_dir, jobs):
    start = time.perf_counter()
    results, _ = advise.run_grid(settings, fixed, module_dir, jobs)
    return sorted(results, key=lambda r: (r.batches, r.divisor, r.base_unit)), time.perf_counter() - start


def largest_differences(one, other):
    """The largest difference of P(Won), E[final balance] and E[spins] between two runs of the grid.

    The engine's sums run in another order on another number of threads, so
    the last bits may differ."""
    return [max(abs(getattr(a, name) - getattr(b, name)) for a, b in zip(one, other))
            for name in ("p_won", "expected_final", "expected_spins")]


def main():
    run_options.engine_first(None, (run_options.ODDS_MODULE,))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    run_options.add_money_options(parser)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--single", action="store_true", help="also compute the grid on one process")
    parser.add_argument("--module-dir", default=run_options.DEFAULT_MODULE_DIR)
    parser.add_argument("--docs", action="store_true", help="write the figures into docs/odds-commands.md")
    args = parser.parse_args()

    money = run_options.settings_from(args)
    fixed = engine_face.engine_arguments(money, dict(run_options.DEFAULT_TABLE))
    settings = advise.grid(advise.batches_list("1:15"), advise.divisor_list(advise.DEFAULT_DIVISORS),
                           list(run_options.DEFAULT_CHIPS))
    results, wall = timed(settings, fixed, args.module_dir, args.jobs)
    estimated = sum(r.method != "exact" for r in results)
    print(f"Default grid: {len(settings)} settings (balance {money['balance']}, goal +{money['goal']}, "
          f"loss allowance {money['max_loss']}, chips {','.join(map(str, run_options.DEFAULT_CHIPS))}); "
          f"{len(results) - estimated} exact, {estimated} monte carlo")
    print(f"  {args.jobs} processes, one engine thread each: {wall:8.2f} s wall "
          f"(targets: under 20 s on 15 processes, under 180 s on 2)")
    print(f"  engine's own time summed over the settings: {sum(r.seconds for r in results):.2f} s; "
          f"states summed {sum(r.states for r in results):,}")
    print("  costliest settings:")
    table = [doc_table.stamp(), "",
             f"| grid | processes | wall | engine's own time, summed | exact | monte carlo |", "|---|---|---|---|---|---|",
             f"| default, {len(settings)} settings | {args.jobs} | {wall:.1f} s | {sum(r.seconds for r in results):.1f} s "
             f"| {len(results) - estimated} | {estimated} |", "", "| costliest settings | states | seconds |",
             "|---|---|---|"]
    for r in sorted(results, key=lambda r: -r.seconds)[:5]:
        print(f"    {r.seconds:8.3f} s  {r.states:>10,} states  batches {r.batches:>2}  divisor {r.divisor:>4g}  "
              f"base unit {r.base_unit:g}{'' if r.method == 'exact' else '  (monte carlo)'}")
        table.append(f"| batches {r.batches}, divisor {r.divisor:g}, base unit {r.base_unit:g} | {r.states:,} | "
                     f"{r.seconds:.1f} |")
    if args.docs:
        doc_table.write_block(os.path.join(REPO, "docs", "odds-commands.md"), "bench_advise.py", table)
    if args.single:
        single, wall1 = timed(settings, fixed, args.module_dir, 1)
        p_won, final, spins = largest_differences(single, results)
        print(f"  1 process, the engine's threads: {wall1:8.2f} s wall; largest differences from the "
              f"processes' figures: P(Won) {p_won:.1e}, E[final balance] {final:.1e}, E[spins] {spins:.1e}")
        if [r.method for r in single] != [r.method for r in results] or max(p_won, final, spins) > 1e-9:
            print("MISMATCH between the two")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
