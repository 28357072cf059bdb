"""The offline calculations on the simulated table's chip set.

    scripts/py host/offline_demo.py [--seed 1] [--balance 100] [--goal 10] [--max-loss 50]
                                    [--base-unit 0.1] [--chips 0.1,0.2,0.5,1,2,5]

Plays one simulated run of the eight-number progression, estimates its success
percentage over 10000 runs, and searches the table's chips for the base unit
with the best estimate, timing each. Beside each estimate it shows the exact
figure from the odds engine. These calculations model the eight-number
progression only, not the live even-chance strategy: host/odds.py and
host/advise.py give the live strategy's odds.
"""

import os
import signal

if __name__ == "__main__":
    # A Ctrl-C while the tool loads: one line and 130, no traceback. command_line.run() gives Ctrl-C back.
    signal.signal(signal.SIGINT, lambda signum, frame: (os.write(2, b"Stopped (Ctrl-C).\n"), os._exit(130)))

import math
import random
import sys
import time

import command_line
import amounts
import run_options

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_MODULE_DIR = os.path.join(os.path.dirname(HOST_DIR), "build", "modules")
SCOPE_NOTE = ("These offline calculations model the eight-number straight-up progression, not the live "
              "even-chance strategy that Velmora_Strategy plays. For the live strategy's odds use "
              "host/odds.py (one setting) and host/advise.py (the best settings for a table).")


def exact_chance(engine, base_unit, balance, goal, max_loss):
    """P("yes") of the progression, exactly, as a percentage."""
    return engine.exact_offline(base_unit, balance, goal, max_loss)["yes"] * 100


# The engine's own cap on the states of one exact solve (it finds the cap
# passed only once it has visited them all: 21 s here at a goal of 1e6).
EXACT_STATE_CAP = 20_000_000
# From here on the exact solves take seconds (6.6 s for base unit 0.1 at a goal of 1e5).
COSTLY_STATES = 2_000_000
# Every bet is 8 base units times a step and a win pays 36: the balance moves
# in multiples of 4 base units, over eight steps of the progression.
PROGRESSION_STEPS = 8


def most_exact_states(base_unit, goal, max_loss):
    """At most how many states the exact solve of one base unit visits: a
    state is a balance between the loss floor and the goal line and a step.
    Balances lie 4 base units apart when the base unit is whole cents (the
    table rounds to cents), else at least a cent apart."""
    cents = round(base_unit * 100)
    spacing = 4 * base_unit if cents and abs(base_unit * 100 - cents) < 1e-9 else 0.01
    # (+2: the goal and the allowance are rounded to cents first)
    return PROGRESSION_STEPS * (math.floor((goal + max_loss) / spacing) + 2)


def _candidate_passes(base_unit, balance, goal, max_loss):
    # The search's own test: a candidate above the goal, balance or allowance scores 0 unsimulated.
    return base_unit <= goal and base_unit <= balance and base_unit <= max_loss


def main(argv=None):
    parser = command_line.ToolParser(description="Run the three offline calculations.")
    parser.add_argument("--seed", type=run_options.seed, default=1, help="seed of the shared generator (default 1)")
    parser.add_argument("--base-unit", type=run_options.money, default=0.1, help="base unit to estimate (default 0.1)")
    parser.add_argument("--balance", type=run_options.money, default=100, help="starting balance (default 100)")
    parser.add_argument("--goal", type=run_options.money, default=10, help="profit goal (default 10)")
    parser.add_argument("--max-loss", type=run_options.money, default=50, help="loss allowance (default 50)")
    parser.add_argument("--chips", type=run_options.chip_list, default=[0.1, 0.2, 0.5, 1, 2, 5],
                        help="the table's base units (default 0.1,0.2,0.5,1,2,5)")
    parser.add_argument("--module-dir", default=DEFAULT_MODULE_DIR,
                        help="folder of the built Velmora module and odds engine")
    args = parser.parse_args(argv)
    units = [args.base_unit, *args.chips]
    run_options.refuse_inexact_amounts(
        parser, amounts.offline_problem(args.balance, args.goal, args.max_loss, units),
        {"--balance": (args.balance, 1), "--goal": (args.goal, 1), "--max-loss": (args.max_loss, 1),
         "--base-unit": (args.base_unit, 72 * amounts.OFFLINE_TOP_STEP),
         "--chips": (max(args.chips), 72 * amounts.OFFLINE_TOP_STEP)})

    run_options.modules_from(parser, args.module_dir)
    chips = args.chips
    # The exact figures are solved for the base unit and each chip the search scores.
    solved = [args.base_unit] + [chip for chip in chips
                                 if _candidate_passes(chip, args.balance, args.goal, args.max_loss)]
    costs = {unit: most_exact_states(unit, args.goal, args.max_loss) for unit in solved}
    costliest = max(costs, key=costs.get)
    if costs[costliest] > EXACT_STATE_CAP:
        option = "--goal" if args.goal >= args.max_loss else "--max-loss"
        parser.error(f"{option} {amounts.text(getattr(args, option[2:].replace('-', '_')))}: the exact figure for base unit "
                     f"{amounts.text(costliest)} would step through up to {costs[costliest]:,} states, more than the "
                     f"{EXACT_STATE_CAP:,} the odds engine takes; a smaller goal and loss allowance, or a larger "
                     f"base unit, keep within it")
    if HOST_DIR not in sys.path:
        sys.path.insert(0, HOST_DIR)
    import Quintarra
    import Velmora
    import velmora_odds

    Quintarra.configure(chips=chips, output_dir=None)
    random.seed(run_options.wheel_seed(args.seed))
    params = (args.base_unit, args.balance, args.goal, args.max_loss)
    print(f"Offline calculations (seed {args.seed}): balance {amounts.text(args.balance)}, "
          f"goal +{amounts.text(args.goal)}, loss allowance {amounts.text(args.max_loss)}")
    print(SCOPE_NOTE)
    total = sum(costs.values())
    if total >= COSTLY_STATES:
        print(f"The exact figures step through up to {total:,} states in all: they take a while (seconds for "
              f"each million).", flush=True)

    verdict = Velmora.Velmora_Simulator(*params)
    print(f"One simulated run with base unit {args.base_unit}: {verdict}")

    start = time.perf_counter()
    percentage = Velmora.Velmora_Percentage(*params, "demo")
    seconds = time.perf_counter() - start
    exact = f"; exact: {exact_chance(velmora_odds, *params):.4f}%"
    print(f"Success percentage with base unit {args.base_unit}: {percentage}% from 10000 runs "
          f"({seconds:.3f} s){exact}")

    start = time.perf_counter()
    best, best_percentage = Velmora.Velmora_Optimal_Base_Unit("Simulated Casino", "Table 1", "EUR", args.balance,
                                                              args.goal, args.max_loss, "demo")
    print(f"Best base unit among {chips}: {best} with {best_percentage}% from 10000 runs each "
          f"({time.perf_counter() - start:.3f} s)")
    exact = [exact_chance(velmora_odds, chip, args.balance, args.goal, args.max_loss)
             if _candidate_passes(chip, args.balance, args.goal, args.max_loss) else 0.0 for chip in chips]
    exact_best = exact.index(max(exact))
    print("Exact success percentages: " + ", ".join(f"{chip} {p:.4f}%" for chip, p in zip(chips, exact)))
    print(f"Exact best base unit: {chips[exact_best]} with {exact[exact_best]:.4f}%"
          + ("" if chips[exact_best] == best else f" (the 10000-run estimate picked {best})"))
    return 0


if __name__ == "__main__":
    sys.exit(command_line.run(main))
