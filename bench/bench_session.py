"""The odds of a session: velmora_odds.session() timed beside its targets.

    python bench/bench_session.py [--repeat 5] [--module-dir build/modules]

Each case runs `repeat` times in this process; the best and the median of the
engine's own `seconds` are printed beside the target (where there is one),
with the solves it made, the runs composed and the error bound. The first
two are the targets: the defaults over 100 runs under 1 s, and playing on
until a session goal of 200 under 2 s. The others show where the time goes
when the amounts are not whole (every distinct start solved once) and for a
long-lived setting (one solve, shifted).
"""

import argparse
import os
import statistics
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (label, session() arguments, target in seconds or None)
CASES = [
    ("defaults, 100 runs", dict(runs=100), 1.0),
    ("defaults, until a session goal of 200", dict(runs=None, session_goal=200), 2.0),
    ("defaults, 20 runs, every start solved (reuse=False)", dict(runs=20, reuse=False), None),
    ("defaults in cents (balance 10.00, chips 0.1, 0.5, 1), 20 runs",
     dict(runs=20, balance=10.0, base_unit=0.1, chips=(0.1, 0.5, 1), goal=1, max_loss=5), None),
    ("long-lived: batches 9, divisor 10, table maximum 50, 100 runs",
     dict(runs=100, batches=9, divisor=10.0, max_bet=50), None),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="the two targets only, three times each")
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build", "modules"))
    args = parser.parse_args()
    sys.path.insert(0, args.module_dir)
    import velmora_odds

    cases = CASES[:2] if args.quick else CASES
    repeat = 3 if args.quick else args.repeat
    print(f"velmora_odds.session(), best and median of {repeat} (load {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} cores)")
    missed = 0
    for label, arguments, target in cases:
        times = []
        for _ in range(repeat if target is not None else 1):
            answer = velmora_odds.session(**arguments)
            times.append(answer["seconds"])
        best, median = min(times), statistics.median(times)
        verdict = "" if target is None else (f"  target {target:g} s: " + ("met" if best < target else "NOT met"))
        missed += target is not None and best >= target
        print(f"  {label}")
        print(f"    {best:.3f} s best, {median:.3f} s median{verdict}; {answer['starts_solved']} solve"
              f"{'s' if answer['starts_solved'] != 1 else ''} ({'shifted' if answer['shifted'] else 'each start'}, "
              f"up to {answer['run_states']:,} states), {answer['runs_composed']} runs composed, "
              f"error bound {answer['error_bound']:.3g}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
