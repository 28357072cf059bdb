"""The advisor's default grid: total time on all cores and on one, and the costliest settings.

    python bench/bench_advise.py [--jobs N] [--single] [--balance 100 --goal 10 --max-loss 50]

Computes the advisor's default grid (odd batches 1 to 15, divisors 0.5 to 10
in steps of 0.5, each chip of the simulated table as base unit) for the
default money, as `python host/advise.py` does, and prints the wall time, the
sum of the engine's own seconds and the largest state counts. --single also
times it on one process and checks both give the same figures.
"""

import argparse
import os
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "host"))

import advise  # noqa: E402
import odds  # noqa: E402
import run_options  # noqa: E402


def timed(settings, fixed, module_dir, jobs):
    start = time.perf_counter()
    results, _ = advise.run_grid(settings, fixed, module_dir, jobs)
    return sorted(results), time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    run_options.add_money_options(parser)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--single", action="store_true", help="also time one process")
    parser.add_argument("--module-dir", default=run_options.DEFAULT_MODULE_DIR)
    args = parser.parse_args()

    money = run_options.settings_from(args)
    fixed = odds.engine_arguments(money, dict(run_options.DEFAULT_TABLE))
    settings = advise.grid(advise.batches_list("1:15"), advise.divisor_list("0.5:10:0.5"),
                           list(run_options.DEFAULT_CHIPS))
    engine = odds.load_engine(args.module_dir)
    # the engine's own time per setting, one after another in this process
    own = []
    for batches, divisor, base_unit in settings:
        answer = engine.exact(**dict(fixed, batches=batches, divisor=divisor, base_unit=base_unit))
        own.append((answer["seconds"], answer["states"], batches, divisor, base_unit, answer["method"]))

    results, wall = timed(settings, fixed, args.module_dir, args.jobs)
    print(f"Default grid: {len(settings)} settings (balance {money['balance']}, goal +{money['goal']}, "
          f"loss allowance {money['max_loss']}, chips {','.join(map(str, run_options.DEFAULT_CHIPS))})")
    print(f"  {args.jobs} processes: {wall:7.2f} s wall")
    if args.single:
        single, wall1 = timed(settings, fixed, args.module_dir, 1)
        same = "same figures" if single == results else "MISMATCH between 1 and N processes"
        print(f"  1 process:   {wall1:7.2f} s wall ({same}; speed-up {wall1 / wall:.1f}x)")
        if single != results:
            return 1
    estimated = sum(m != "exact" for *_, m in own)
    print(f"  engine's own time, summed: {sum(s for s, *_ in own):.2f} s; states summed {sum(n for _, n, *_ in own):,}"
          f"; {len(own) - estimated} exact, {estimated} monte carlo")
    print("  costliest settings (seconds, states, batches, divisor, base unit):")
    for seconds, states, batches, divisor, base_unit, method in sorted(own, reverse=True)[:5]:
        print(f"    {seconds:7.3f} s  {states:>10,}  batches {batches:>2}  divisor {divisor:>4g}  base unit {base_unit:g}"
              f"{'' if method == 'exact' else '  (monte carlo)'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
