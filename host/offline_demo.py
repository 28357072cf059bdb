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
import random
import sys
import time

import amounts
import command_line
import run_options

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_MODULE_DIR = os.path.join(os.path.dirname(HOST_DIR), "build", "modules")
SCOPE_NOTE = ("These offline calculations model the eight-number straight-up progression, not the live "
              "even-chance strategy that Velmora_Strategy plays. For the live strategy's odds use "
              "host/odds.py (one setting) and host/advise.py (the best settings for a table).")


def exact_chance(engine, base_unit, balance, goal, max_loss):
    """P("yes") of the progression, exactly, as a percentage."""
    return engine.exact_offline(base_unit, balance, goal, max_loss)["yes"] * 100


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
    parser.add_argument("--module-dir", default=DEFAULT_MODULE_DIR, help="folder of the built Velmora module")
    args = parser.parse_args(argv)
    units = [args.base_unit, *args.chips]
    run_options.refuse_inexact_amounts(
        parser, amounts.offline_problem(args.balance, args.goal, args.max_loss, units),
        {"--balance": (args.balance, 1), "--goal": (args.goal, 1), "--max-loss": (args.max_loss, 1),
         "--base-unit": (args.base_unit, 72 * amounts.OFFLINE_TOP_STEP),
         "--chips": (max(args.chips), 72 * amounts.OFFLINE_TOP_STEP)})

    for folder in (args.module_dir, HOST_DIR):
        if folder not in sys.path:
            sys.path.insert(0, folder)
    import Quintarra
    import Velmora

    try:
        import velmora_odds
    except ImportError:
        velmora_odds = None

    chips = args.chips
    Quintarra.configure(chips=chips, output_dir=None)
    random.seed(args.seed)
    params = (args.base_unit, args.balance, args.goal, args.max_loss)
    print(f"Offline calculations (seed {args.seed}): balance {amounts.text(args.balance)}, "
          f"goal +{amounts.text(args.goal)}, loss allowance {amounts.text(args.max_loss)}")
    print(SCOPE_NOTE)

    verdict = Velmora.Velmora_Simulator(*params)
    print(f"One simulated run with base unit {args.base_unit}: {verdict}")

    start = time.perf_counter()
    percentage = Velmora.Velmora_Percentage(*params, "demo")
    seconds = time.perf_counter() - start
    exact = "" if velmora_odds is None else f"; exact: {exact_chance(velmora_odds, *params):.4f}%"
    print(f"Success percentage with base unit {args.base_unit}: {percentage}% from 10000 runs "
          f"({seconds:.3f} s){exact}")

    start = time.perf_counter()
    best, best_percentage = Velmora.Velmora_Optimal_Base_Unit("Simulated Casino", "Table 1", "EUR", args.balance,
                                                              args.goal, args.max_loss, "demo")
    print(f"Best base unit among {chips}: {best} with {best_percentage}% from 10000 runs each "
          f"({time.perf_counter() - start:.3f} s)")
    if velmora_odds is None:
        print("Exact figures: the odds engine velmora_odds is not built in " + args.module_dir)
        return 0
    exact = [exact_chance(velmora_odds, chip, args.balance, args.goal, args.max_loss)
             if _candidate_passes(chip, args.balance, args.goal, args.max_loss) else 0.0 for chip in chips]
    exact_best = exact.index(max(exact))
    print("Exact success percentages: " + ", ".join(f"{chip} {p:.4f}%" for chip, p in zip(chips, exact)))
    print(f"Exact best base unit: {chips[exact_best]} with {exact[exact_best]:.4f}%"
          + ("" if chips[exact_best] == best else f" (the 10000-run estimate picked {best})"))
    return 0


if __name__ == "__main__":
    sys.exit(command_line.run(main))
