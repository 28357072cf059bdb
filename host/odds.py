"""The exact odds of one setting of the live Velmora strategy on the simulated table.

    python host/odds.py [--batches 5] [--divisor 3] [--kind red] [--base-unit 1]
                        [--balance 100] [--goal 10] [--max-loss 50]
                        [--chips 1,5,10,25,100] [--max-bet 2000] [--table-spins 2000] [--json]

The odds engine (the velmora_odds module) propagates probability over every
state a run can reach, so the figures carry no sampling noise. A setting too
large for its state cap is estimated by a Monte Carlo of the same rules
instead, and the output then says so. --json prints one JSON object.
"""

import json
import os
import sys

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

import command_line  # noqa: E402
import run_options  # noqa: E402

OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")
STOP_REASONS = ("goal", "loss floor", "table maximum", "zero stake", "table closed")
STOP_MEANINGS = {
    "goal": "balance reached the goal",
    "loss floor": "next stake would pass the loss allowance",
    "table maximum": "next stake above the table maximum",
    "zero stake": "stake floored to nothing",
    "table closed": "table closed after its spins",
}
# The keys of the JSON object, in this order; the Monte Carlo adds its own.
JSON_KEYS = ("method", "outcomes", "stop_reasons", "expected_final_balance", "expected_spins", "error_bound",
             "median_spins", "p95_spins", "states", "seconds")
MONTE_CARLO_KEYS = ("reason", "runs", "intervals")


class EngineMissing(RuntimeError):
    pass


def load_engine(module_dir):
    """The odds engine module, from `module_dir` first."""
    if module_dir and module_dir not in sys.path:
        sys.path.insert(0, module_dir)
    try:
        import velmora_odds
    except ImportError as err:
        raise EngineMissing(f"the odds engine velmora_odds is not built in {module_dir} ({err}); "
                            "build it with: bash scripts/test.sh") from None
    return velmora_odds


def engine_arguments(settings, table):
    """The engine's keyword arguments: the settings as typed, the table's chips, maximum and spins."""
    return dict(settings, chips=tuple(table["chips"]), max_bet=table["max_bet"], table_spins=table["table_spins"])


def compute(engine, arguments, state_cap=None, threads=None):
    """(settings as the run plays them, the engine's answer) for one setting.

    `threads` None lets the engine use every core for this one setting.
    """
    played = engine.settings(**arguments)
    extra = {} if state_cap is None else {"state_cap": state_cap}
    if threads is not None:
        extra["threads"] = threads
    return played, engine.exact(**extra, **arguments)


def json_object(answer, played):
    keys = JSON_KEYS + (MONTE_CARLO_KEYS if answer["method"] != "exact" else ())
    result = {key: answer[key] for key in keys if key in answer}
    if "intervals" in result:
        result["intervals"] = {name: list(bounds) for name, bounds in result["intervals"].items()}
    result["settings"] = dict(played)
    return result


def percent(p):
    """A probability as a percentage to four decimals, never rounded to a false 0 or 100."""
    if p == 0:
        return "0%"
    if p == 1:
        return "100%"
    text = f"{p * 100:.4f}"
    if float(text) == 0:
        return f"{p * 100:.1e}%"
    if float(text) == 100:
        return ">99.9999%"
    return text + "%"


def amount(value):
    return f"{value:g}" if isinstance(value, int) else f"{value:.2f}".rstrip("0").rstrip(".")


def describe_settings(played, settings, table):
    chips = ",".join(f"{c:g}" for c in table["chips"])
    return [
        f"Settings played: {played['kind']}, batches of {played['batches']}, divisor {played['divisor']:g}, "
        f"base unit {played['original_base']:g} (smallest chip {played['min_chip']:g})",
        f"Money: balance {amount(settings['balance'])}, goal +{amount(settings['goal'])}"
        + (f" (stops at {amount(played['goal_line'])} or more)" if "goal_line" in played else "")
        + f", loss allowance {amount(settings['max_loss'])}"
        + (f" (stops before a stake that could leave less than {amount(played['loss_floor'])})" if "loss_floor" in played else ""),
        f"Table: chips {chips}, even-chance maximum {table['max_bet']}, closes after {table['table_spins']} spins",
    ]


def format_table(answer, played, settings, table):
    """The answer as a player reads it."""
    monte_carlo = answer["method"] != "exact"
    intervals = answer.get("intervals", {})

    def row(name, p, width, meaning=""):
        line = f"  {name:<{width}} {percent(p):>11}"
        if name in intervals:
            low, high = intervals[name]
            line += f"  {f'(95% {percent(low)} to {percent(high)})':<30}"
        return (line + (f"  {meaning}" if meaning else "")).rstrip()

    lines = ["Odds of the live Velmora strategy on the simulated table"] + describe_settings(played, settings, table)
    lines += ["", "Outcome"]
    lines += [row(name, answer["outcomes"][name], 13) for name in OUTCOMES]
    lines += ["", "Why the run stopped"]
    lines += [row(name, answer["stop_reasons"][name], 13, STOP_MEANINGS[name]) for name in STOP_REASONS]
    expected_loss = settings["balance"] - answer["expected_final_balance"]
    lines += [
        "",
        f"Expected final balance {answer['expected_final_balance']:.4f} "
        f"({'loss' if expected_loss >= 0 else 'gain'} of {abs(expected_loss):.4f} on average)",
        f"Expected spins {answer['expected_spins']:.2f} (median {answer['median_spins']}, "
        f"95th percentile {answer['p95_spins']})",
    ]
    if monte_carlo:
        lines.append(f"Method: monte carlo of {answer['runs']:,} runs, the ranges 95% Wilson intervals "
                     f"({answer.get('reason', 'past the state cap')})")
    else:
        lines.append(f"Method: exact, over {answer['states']:,} reachable states in {answer['seconds']:.3f} s")
    lines.append(f"Error bound: {answer['error_bound']:.3g} "
                 + ("(the largest half-width of those intervals)" if monte_carlo
                    else "(no probability above is further than this from the true value)"))
    return "\n".join(lines)


def build_parser():
    parser = command_line.ToolParser(
        description="Exact odds of one setting of the live Velmora strategy on the simulated table.")
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    parser.add_argument("--state-cap", type=run_options.at_least_one, default=None,
                        help="most states to visit before falling back to a Monte Carlo (engine's default)")
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of the table")
    run_options.add_module_dir_option(parser, "the built odds engine")
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    settings, table = run_options.settings_from(args), run_options.table_from(args)
    try:
        engine = load_engine(args.module_dir)
        played, answer = compute(engine, engine_arguments(settings, table), args.state_cap)
    except EngineMissing as err:
        print(f"{parser.prog}: {err}", file=sys.stderr)
        return 2
    except (ValueError, TypeError, OverflowError) as err:
        parser.exit(2, f"{parser.prog}: error: {err}\n")
    except KeyboardInterrupt:
        print("Stopped before the engine finished.", file=sys.stderr)
        return 130
    if args.json:
        print(json.dumps(json_object(answer, played), indent=2))
    else:
        print(format_table(answer, played, settings, table))
    return 0


if __name__ == "__main__":
    sys.exit(main())
