"""Dry runs of the live strategy: runs per second on one process and on all cores.

    python bench/bench_dry_runs.py [--runs 1000] [--jobs N]

Plays the same seeded dry runs of the default settings once on one process and
once spread over the cores, checks that both give the same results, and prints
runs per second and the speed-up. A profile of a share of the single-process
runs tells how much of the time the strategy module itself takes, against the
simulated table's Python code.
"""

import argparse
import cProfile
import os
import pstats
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "host"))

import dry_runs  # noqa: E402


def timed(runs, jobs, module_dir):
    start = time.perf_counter()
    results, _ = dry_runs.play_runs(runs, base_seed=1, jobs=jobs, module_dir=module_dir)
    return results, time.perf_counter() - start


def module_share(runs, module_dir):
    """Fraction of the run time spent in Velmora_Strategy's own native code."""
    player = dry_runs._Player(module_dir, dict(dry_runs.DEFAULTS))
    profile = cProfile.Profile()
    profile.enable()
    for index in range(runs):
        player.play(1, index)
    profile.disable()
    stats = pstats.Stats(profile)
    total = stats.total_tt
    own = sum(tt for (_, _, name), (_, _, tt, _, _) in stats.stats.items() if name == "Velmora_Strategy"
              or name.endswith("Velmora_Strategy>"))
    return own / total if total else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build", "modules"))
    args = parser.parse_args()

    single, t1 = timed(args.runs, 1, args.module_dir)
    spread, tn = timed(args.runs, args.jobs, args.module_dir)
    if single != spread:
        print("MISMATCH: the results depend on the number of jobs")
        return 1
    spins = sum(r.spins for r in single)
    print(f"{args.runs} dry runs of the default settings, {spins} spins in all")
    print(f"  1 process:    {t1:7.2f} s  {args.runs / t1:8.1f} runs/s  {spins / t1:9.0f} spins/s")
    print(f"  {args.jobs:2} processes: {tn:7.2f} s  {args.runs / tn:8.1f} runs/s  speed-up {t1 / tn:.1f}x")
    share = module_share(min(args.runs, 200), args.module_dir)
    print(f"  time in the strategy module itself: {share:.1%} (the rest is the simulated table's Python code)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
