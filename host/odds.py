"""The exact odds of one setting of the live Velmora strategy on the simulated table.

    python host/odds.py [--batches 5] [--divisor 3] [--kind red] [--base-unit 1]
                        [--balance 100] [--goal 10] [--max-loss 50]
                        [--chips 1,5,10,25,100] [--max-bet 2000] [--table-spins 2000]
                        [--spins LOG] [--json]

The odds engine (the velmora_odds module) propagates probability over every
state a run can reach, so the figures carry no sampling noise. A setting too
large for its state cap is estimated by a Monte Carlo of the same rules
instead, and the output then says so. --json prints one JSON object.

It leads with how the final balance lies against the start (above, at and
below it, and the final balance's quantiles, from the engine's distribution of
the final balance), then gives the report's four outcomes and why the runs
stopped. A Monte Carlo estimate gives no final balances: there "above" and
"below" are ranges where a "Table Limit" run may end on either side of the
start.

With --spins LOG (a spin log, as the demo replays) it also plays the log
through the live rules and gives P(Won) before each bet with the balance,
all from one exact solve: the first is the start's, and once the run stops
it is 1 or 0 by the outcome; a log that ends first says so.

With --runs K it also gives the odds of a session: K runs in a row, each
from the balance the last one left, at a fresh table, ending early once the
balance is below the loss allowance (or at --stop-loss or --session-goal);
"--runs until" plays on until a session stop. It leads with the sentence a
player needs, then the balance after a few of the runs, how the session
ended and its final balance; --json adds the engine's session object as
"session", and --fan PNG draws the balance after each run as a fan of its
quantiles with the chance to be ahead (see host/session_report.py).

Ctrl-C cannot stop the engine partway: the first says so and the answer
follows when the engine finishes (exit status 0); a second quits at once
without it (exit status 130).
"""

import json
import math
import os
import sys
import threading

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

import command_line  # noqa: E402
import run_options  # noqa: E402
from played_settings import played_settings  # noqa: E402
import session_report  # noqa: E402
import texts  # noqa: E402

STOP_MEANINGS = {
    "goal": "balance reached the goal",
    "loss floor": "next stake would pass the loss allowance",
    "table maximum": "next stake above the table maximum",
    "zero stake": "stake floored to nothing",
    "table closed": "table closed after its spins",
}
# The keys of the JSON object, in this order; the Monte Carlo adds its own.
JSON_KEYS = ("method", "against_start", "final_balance_quantiles", "final_balances", "outcomes", "stop_reasons",
             "expected_final_balance", "expected_spins", "error_bound", "median_spins", "p95_spins", "states",
             "seconds")
SIDES = ("above", "at", "below")
# Its heading for the stop reasons is "Why the run stopped".
TABLE_LIMIT_MEANING = texts.table_limit_meaning("why the run stopped says which")
INTERRUPT_NOTICE = ("Ctrl-C: the engine cannot stop partway; its answer follows when it finishes. "
                    "Press Ctrl-C again to quit without it.")
STOPPED_BEFORE_ANSWER = "Stopped before the engine finished."
ANSWER_AFTER_CTRL_C = "Ctrl-C was pressed while the engine computed; the answer above is complete."
MONTE_CARLO_KEYS = ("reason", "runs", "intervals")
# The shares of the final balance's quantiles, as the dry runs' summary gives them.
QUANTILES = ((0.05, "5%"), (0.25, "25%"), (0.5, "median"), (0.75, "75%"), (0.95, "95%"))
# What the cumulative sums of the final balances' probabilities add in rounding:
# each is a compensated sum of probabilities that total at most 1.
CUMULATIVE_ROUNDING = 4 * 2.0 ** -53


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


def _rules_names(which):
    """The engine's own outcome or stop-reason names, in the rules' order."""
    import velmora_odds

    return getattr(velmora_odds, which)


def engine_arguments(settings, table):
    """The engine's keyword arguments: the settings as typed, the table's chips, maximum and spins."""
    return dict(settings, chips=tuple(table["chips"]), max_bet=table["max_bet"], table_spins=table["table_spins"])


def compute(engine, arguments, state_cap=None, threads=None, run=None):
    """(settings as the run plays them, the engine's answer) for one setting.

    `threads` None lets the engine use every core for this one setting.
    `run(call)`, when given, makes the engine's call and returns its result.
    """
    played = engine.settings(**arguments)
    extra = {} if state_cap is None else {"state_cap": state_cap}
    if threads is not None:
        extra["threads"] = threads
    answer = (run or (lambda call: call()))(lambda: engine.exact(**extra, **arguments))
    return played, answer


class StoppedBeforeAnswer(Exception):
    """Ctrl-C was pressed twice: the engine's answer is not waited for."""


class WaitingThroughCtrlC:
    """Makes the engine's call on a thread of its own, so that Ctrl-C is seen at once.

    The engine holds no checks for a pending signal: a Ctrl-C pressed while it
    computes would otherwise wait for its answer and then throw it away. Here
    the first Ctrl-C is answered at once (`notice`) and the answer still comes
    back (`interrupted` then True); a second raises StoppedBeforeAnswer.
    """

    def __init__(self, notice=lambda: print(INTERRUPT_NOTICE, file=sys.stderr, flush=True)):
        self.notice = notice
        self.interrupted = False

    def __call__(self, call):
        done = {}
        finished = threading.Event()

        def work():
            try:
                done["answer"] = call()
            except BaseException as error:  # handed to the caller's thread
                done["error"] = error
            finally:
                finished.set()

        # A daemon: when the user quits without the answer, the process does not wait for it.
        # (An event, not join: a join that Ctrl-C interrupts can take the thread for ended.)
        threading.Thread(target=work, name="engine", daemon=True).start()
        while not finished.is_set():
            try:
                finished.wait(0.1)
            except KeyboardInterrupt:
                if self.interrupted:
                    raise StoppedBeforeAnswer() from None
                self.interrupted = True
                self.notice()
        if "error" in done:
            raise done["error"]
        return done["answer"]


def _floor_percent(p, digits=2):
    return math.floor(p * 100 * 10 ** digits) / 10 ** digits


def _ceil_percent(p, digits=2):
    return math.ceil(p * 100 * 10 ** digits) / 10 ** digits


def _cumulative(final_balances):
    """[(balance, P(final balance <= it))], summed with Neumaier's compensation."""
    total = correction = 0.0
    out = []
    for balance, p in final_balances:
        t = total + p
        correction += (total - t) + p if abs(total) >= abs(p) else (p - t) + total
        total = t
        out.append((balance, total + correction))
    return out


def quantiles(answer):
    """[(label, (low, high))]: the final balance that share of the runs ends at or below, or None.

    Exact answers only: each quantile is the smallest final balance whose
    cumulative probability reaches the share; where that probability lies
    within the error bound of the share, the quantile may be the next balance
    up, and (low, high) holds both.
    """
    final_balances = answer.get("final_balances")
    if answer["method"] != "exact" or not final_balances:
        return None
    slack = answer["error_bound"] + CUMULATIVE_ROUNDING
    cumulative = _cumulative(final_balances)

    def first_reaching(share):
        return next((b for b, c in cumulative if c >= share), cumulative[-1][0])

    return [(label, (first_reaching(share - slack), first_reaching(share + slack))) for share, label in QUANTILES]


def against_start(answer, played, balance):
    """How the final balance lies against the starting balance: {side: (low, high)} probabilities, or None.

    An exact answer's distribution of the final balance gives each side
    itself (low == high), within the error bound. A sampled answer has none:
    then the report's outcomes fix it for every outcome but "Table Limit", which
    holds the runs that end from the loss floor up to the goal line, other than
    at the start itself, on either side of it. Their share above the start is
    bounded by the expected final balance: every run that reaches the goal
    ends at the goal line or more, a Table Limit run at the loss floor or more
    (above the start when it is above), a tied one at the start. A Lost run's
    balance has no floor, so where one is possible the range is the plain one.
    It needs a goal line above the start and a loss floor at or below it;
    otherwise None. An exact answer's ranges are widened by what its error
    bound allows, so that they hold.
    """
    final_balances = answer.get("final_balances")
    if answer["method"] == "exact" and final_balances is not None:
        shares = {side: math.fsum(p for b, p in final_balances if test(b))
                  for side, test in (("above", lambda b: b > balance), ("at", lambda b: b == balance),
                                     ("below", lambda b: b < balance))}
        return {side: (shares[side], shares[side]) for side in SIDES}
    outcomes = answer["outcomes"]
    won, lost, tied, limit = (outcomes[name] for name in _rules_names("OUTCOMES"))
    goal_line, floor = played.get("goal_line"), played.get("loss_floor")
    if goal_line is None or floor is None or not goal_line > balance or not floor <= balance:
        return None
    most_above = limit  # of the Table Limit runs
    widen = 0.0
    if floor == balance:
        least_above = limit  # none can end below the start: they end at the floor or more, not at the start
    else:
        least_above = 0.0
        if lost == 0:
            slack = answer["expected_final_balance"] - won * goal_line - tied * balance - limit * floor
            most_above = min(limit, max(0.0, slack / (balance - floor)))
            # each figure within the error bound, weighed by the amounts above
            widen = (abs(goal_line) + abs(balance) + abs(floor) + 1) / (balance - floor)
    if answer["method"] == "exact":
        widen = (widen + 2) * answer["error_bound"] + 1e-12
    else:
        widen = 0.0  # a sampled answer's figures are estimates, and are shown as such

    def side(low, high):
        return (low, high) if low == high else (max(0.0, low - widen), min(1.0, high + widen))

    return {"above": side(won + least_above, won + most_above), "at": (tied, tied),
            "below": side(lost + limit - most_above, lost + limit - least_above)}


def json_object(answer, played, balance=None):
    keys = JSON_KEYS + (MONTE_CARLO_KEYS if answer["method"] != "exact" else ())
    sides = against_start(answer, played, balance) if balance is not None else None
    found = dict(answer, against_start={side: list(bounds) for side, bounds in sides.items()} if sides else None)
    found["final_balance_quantiles"] = {label: list(bounds) for label, bounds in quantiles(answer) or ()} or None
    result = {key: found[key] for key in keys if key in found}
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
    notices = played_settings(settings["batches"], settings["divisor"], settings["kind"]).notices
    return [
        f"Settings played: {played['kind']}, batches of {played['batches']}, divisor {played['divisor']:g}, "
        f"base unit {played['original_base']:g} (smallest chip {played['min_chip']:g})",
        *(f"  Note: {notice}." for notice in notices),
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

    balance = settings["balance"]
    lines = ["Odds of the live Velmora strategy on the simulated table"] + describe_settings(played, settings, table)
    lines += ["", f"Final balance against the starting {amount(balance)}"
                  + (" (from the sampled runs)" if monte_carlo else "") + ":"]
    sides = against_start(answer, played, balance)
    if sides is None:
        lines.append("  not known from the outcomes at these settings (see the outcomes below)")
    else:
        for side in SIDES:
            lines.append(f"  {side + ':':<13} {side_text(*sides[side])}")
        if any(low != high for low, high in sides.values()):
            lines.append(f"  A Table Limit run ends from {amount(played['loss_floor'])} up to below "
                         f"{amount(played['goal_line'])}, on either side of the start; sampled runs give no final "
                         "balances here, so above and below are ranges (from the outcomes and the average final "
                         "balance).")
    expected_loss = balance - answer["expected_final_balance"]
    lines.append(f"  Expected final balance {answer['expected_final_balance']:.4f} "
                 f"({'loss' if expected_loss >= 0 else 'gain'} of {abs(expected_loss):.4f} on average)")
    found = quantiles(answer)
    if found:
        lines.append("  final balance quantiles: " + ", ".join(f"{label} {quantile_text(*bounds)}"
                                                               for label, bounds in found)
                     + " (that share of the runs ends at or below it)")
    lines += ["", "Outcome (the report's)"]
    lines += [row(name, answer["outcomes"][name], 13, outcome_band(name, played, balance))
              for name in _rules_names("OUTCOMES")]
    lines.append(f"  {TABLE_LIMIT_MEANING}")
    lines += ["", "Why the run stopped"]
    lines += [row(name, answer["stop_reasons"][name], 13, STOP_MEANINGS[name]) for name in _rules_names("STOP_REASONS")]
    lines += [
        "",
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


def side_text(low, high):
    """A share as printed: exact when it is known, else the range that holds it, rounded outward."""
    if low == high:
        return f"{percent(low):>11}"
    return f"{f'{_floor_percent(low):.2f}%':>11} to {_ceil_percent(high):.2f}%"


def quantile_text(low, high):
    return amount(low) if low == high else f"{amount(low)} or {amount(high)}"


def outcome_band(name, played, balance):
    """Where the final balance of an outcome lies, as the report classifies it."""
    goal_line, floor = played.get("goal_line"), played.get("loss_floor")
    if goal_line is None or floor is None:
        return ""
    return {"Won": f"final balance {amount(goal_line)} or more",
            "Lost": f"final balance below {amount(floor)}",
            "Tied": f"final balance exactly {amount(balance)}",
            "Table Limit": f"final balance from {amount(floor)} to below {amount(goal_line)}, other than "
                           f"{amount(balance)}"}[name]


def curve(engine, arguments, log, state_cap=None, run=None):
    """The engine's P(Won) along the spin log `log` (one solve), or {"refused": why} where it cannot be
    computed: past its state cap or its work cap, or out of memory."""
    extra = {} if state_cap is None else {"state_cap": state_cap}
    try:
        return (run or (lambda call: call()))(lambda: engine.p_won_along(log, **extra, **arguments))
    except ValueError as err:
        if "no exact curve" not in str(err):
            raise
        return {"refused": str(err)}
    except MemoryError:
        cap = "the engine's default" if state_cap is None else f"{state_cap:,}"
        return {"refused": f"out of memory for the exact curve at a state cap of {cap}: no exact curve"}


def curve_end(along):
    """One line on how the replayed log ended."""
    last = along["along"][-1]
    if not along["stopped"]:
        return (f"The log ran out after {last['spin']} spins, before the run stopped: P(Won) from there is "
                f"{percent(last['p_won'])}.")
    return (f"The run stopped after {last['spin']} spins: {along['outcome']} ({along['stop_reason']}), final "
            f"balance {amount(last['balance'])}.")


def format_curve(along, name):
    """P(Won) before each bet of the replayed log, as a player reads it."""
    if "refused" in along:
        return f"P(Won) along {name}: not computed ({along['refused']})"
    lines = [f"P(Won) along {name}, before each bet (one exact solve over {along['states']:,} states)",
             f"  {'spin':>5}  {'balance':>9}  {'P(Won)':>11}"]
    lines += [f"  {p['spin']:>5}  {amount(p['balance']):>9}  {percent(p['p_won']):>11}" for p in along["along"]]
    lines.append(curve_end(along))
    lines.append(f"Error bound: {along['error_bound']:.3g} (no P(Won) above is further than this from the true "
                 "value; once the run stopped it is exact)")
    return "\n".join(lines)


def curve_json(along, name):
    """The keys --spins adds to the JSON object."""
    if "refused" in along:
        return {"along": None, "spin_log": {"file": name, "refused": along["refused"]}}
    return {"along": along["along"],
            "spin_log": {"file": name, "stopped": along["stopped"], "outcome": along["outcome"],
                         "stop_reason": along["stop_reason"], "error_bound": along["error_bound"],
                         "states": along["states"]}}


def build_parser():
    parser = command_line.ToolParser(
        description="Exact odds of one setting of the live Velmora strategy on the simulated table.")
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    parser.add_argument("--state-cap", type=run_options.at_least_one, default=None,
                        help="most states to visit before falling back to a Monte Carlo (engine's default)")
    parser.add_argument("--spins", metavar="LOG", type=run_options.file_name,
                        help="also play this spin log through the live rules: P(Won) before each bet")
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of the table")
    session_report.add_session_options(parser)
    parser.add_argument("--fan", metavar="PNG", default=None,
                        help="with --runs: draw the balance after each run as a fan of its quantiles here")
    run_options.add_module_dir_option(parser, "the built odds engine")
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    command_line.refuse_loss_beyond_balance(parser, args.balance, args.max_loss)
    session_report.check_session_options(parser, args)
    if args.fan is not None:
        if not session_report.session_asked(args):
            parser.error(f"--fan {args.fan}: only with --runs")
        command_line.check_output_place(parser, "--fan", args.fan, file=True)
    session = None
    log = None
    if args.spins is not None:
        log = run_options.spin_log_from(parser, args.spins)
    settings, table = run_options.settings_from(args), run_options.table_from(args)
    waiting = WaitingThroughCtrlC()
    along = None
    try:
        engine = load_engine(args.module_dir)
        arguments = engine_arguments(settings, table)
        played, answer = compute(engine, arguments, args.state_cap, run=waiting)
        if log is not None:
            along = curve(engine, arguments, log, args.state_cap, run=waiting)
        if session_report.session_asked(args):
            try:
                session = session_report.compute_session(engine, arguments, session_report.session_arguments(args),
                                                         args.state_cap, run=waiting)
            except ValueError as err:  # past a cap: the single run's answer still stands
                session = {"refused": str(err)}
    except EngineMissing as err:
        print(f"{parser.prog}: {err}", file=sys.stderr)
        return 2
    except (ValueError, TypeError, OverflowError) as err:
        parser.exit(2, f"{parser.prog}: error: {err}\n")
    except (KeyboardInterrupt, StoppedBeforeAnswer):
        print(STOPPED_BEFORE_ANSWER, file=sys.stderr, flush=True)
        sys.stdout.flush()
        # The engine's thread may still be computing: leave without waiting for it.
        os._exit(130)
    if args.json:
        found = json_object(answer, played, settings["balance"])
        if along is not None:
            found.update(curve_json(along, args.spins))
        if session is not None:
            found["session"] = session if "refused" in session else session_report.json_session(session)
        print(json.dumps(found, indent=2))
    else:
        if session is not None and "refused" not in session:  # the session first: it is what a player lives with
            print(session_report.lead_sentence(session) + "\n")
        print(format_table(answer, played, settings, table))
        if along is not None:
            print("\n" + format_curve(along, args.spins))
        if session is not None:
            print("\n" + (f"No session: {session['refused']}" if "refused" in session
                          else session_report.format_session(session, settings["balance"])))
    if session is not None and "refused" not in session and args.fan is not None:
        try:
            session_report.write_fan(args.fan, session, settings["balance"],
                                     f"Balance after each run: {session_report.lead_sentence(session)}")
            print(f"Fan picture: {os.path.abspath(args.fan)}", file=sys.stderr if args.json else sys.stdout)
        except session_report.picture_errors() as error:
            print(f"No fan picture: {session_report.picture_why(error)}", file=sys.stderr)
    if waiting.interrupted:
        print(ANSWER_AFTER_CTRL_C, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(command_line.run(main))
