"""The odds engine's face for the host tools: one setting's answer, its curve along a spin log, and
the texts a player reads of them.

    engine = engine_face.load_engine(module_dir)
    played, answer = engine_face.compute(engine, engine_face.engine_arguments(settings, table))
    print(engine_face.format_table(answer, played, settings, table))

The engine says what each outcome and stop means and where the lines are (its settings()'
"outcome_bands", goal_line and loss_floor, and STOP_MEANINGS); this module only words them.
host/odds.py is the command over it; the advisor and the session report use it too.
"""

import math
import sys
import threading
import time

import command_line
import amounts
from played_settings import played_settings
import run_stats
from run_stats import QUANTILES
import texts

# The keys of the JSON object, in this order; the Monte Carlo adds its own.
JSON_KEYS = ("method", "against_start", "final_balance_quantiles", "final_balances", "outcomes", "stop_reasons",
             "expected_final_balance", "expected_change", "expected_spins", "error_bound", "median_spins",
             "p95_spins", "states", "seconds")
SIDES = ("above", "at", "below")
# Its heading for the stop reasons is "Why the run stopped".
TABLE_LIMIT_MEANING = texts.table_limit_meaning("why the run stopped says which")
INTERRUPT_NOTICE = ("Ctrl-C: the engine cannot stop partway; its answer follows when it finishes. "
                    "Press Ctrl-C again to quit without it.")
STOPPED_BEFORE_ANSWER = "Stopped before the engine finished."
ANSWER_AFTER_CTRL_C = "Ctrl-C was pressed while the engine computed; the answer above is complete."
MONTE_CARLO_KEYS = ("reason", "runs", "intervals", "expected_change_interval")
# The engine's memory, at most, for each state it may hold (docs/odds.md: 54 to 80 bytes a
# state for exact(), about 150 for p_won_along()), and the interpreter and modules around it.
EXACT_BYTES_PER_STATE = 80
DEFAULT_STATE_CAPS = {"exact": 10_000_000, "p_won_along": 5_000_000}
ALONG_BYTES_PER_STATE = 150
BASE_BYTES = 64 * 2 ** 20
# A computation that runs longer than this shows, on a terminal, that it is still at work.
PROGRESS_AFTER_SECONDS = 2.0
# What the cumulative sums of the final balances' probabilities add in rounding:
# each is a running math.fsum of probabilities that total at most 1.
CUMULATIVE_ROUNDING = 4 * 2.0 ** -53
# The engine's default state cap for exact(), as its signature gives it.
ENGINE_STATE_CAP = DEFAULT_STATE_CAPS["exact"]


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
    """The engine's own words: its outcome or stop-reason names in the rules' order, or STOP_MEANINGS."""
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

    def __init__(self, notice=lambda: print(INTERRUPT_NOTICE, file=sys.stderr, flush=True), progress=None):
        self.notice = notice
        self.interrupted = False
        self.progress = progress  # called with the seconds so far while the engine computes, and None at the end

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
        started = time.monotonic()
        try:
            while not finished.is_set():
                try:
                    finished.wait(0.1)
                    if self.progress and not finished.is_set():
                        self.progress(time.monotonic() - started)
                except KeyboardInterrupt:
                    if self.interrupted:
                        raise StoppedBeforeAnswer() from None
                    self.interrupted = True
                    self.notice()
        finally:
            if self.progress:
                self.progress(None)
        if "error" in done:
            raise done["error"]
        return done["answer"]


def _floor_percent(p, digits=2):
    return math.floor(p * 100 * 10 ** digits) / 10 ** digits


def _ceil_percent(p, digits=2):
    return math.ceil(p * 100 * 10 ** digits) / 10 ** digits


def _cumulative(final_balances):
    """[(balance, P(final balance <= it))]: each running total correctly rounded by math.fsum, carried
    with what its rounding left, so that no error piles up along the balances."""
    total = left = 0.0
    out = []
    for balance, p in final_balances:
        total, left = math.fsum((total, left, p)), math.fsum((total, left, p, -math.fsum((total, left, p))))
        out.append((balance, total))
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


def lowest_of(played, outcome):
    """The least final balance of `outcome` (at or above it), as the engine's bands say; None without one."""
    return played.get("outcome_bands", {}).get(outcome, {}).get("at_least")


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
    # The least final balance of a Won run and of a Table Limit run, as the engine's bands give them.
    goal_line, floor = lowest_of(played, run_stats.WON), lowest_of(played, run_stats.TABLE_LIMIT)
    if goal_line is None or floor is None or not goal_line > balance or not floor <= balance:
        return None
    most_above = limit  # of the Table Limit runs
    widen = 0.0
    if floor == balance:
        least_above = limit  # none can end below the start: they end at the floor or more, not at the start
    else:
        least_above = 0.0
        if lost == 0:
            # In changes from the start: large expected balances would cancel each other's digits.
            slack = answer["expected_change"] - won * (goal_line - balance) - limit * (floor - balance)
            most_above = min(limit, max(0.0, slack / (balance - floor)))
            # each figure within the error bound, weighed by the amounts above
            widen = (abs(goal_line - balance) + abs(floor - balance) + 1) / (balance - floor)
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


amount = amounts.text


def expected_change_text(answer, digits=4):
    """'loss of 4.1252 on average' (or a gain), with the sampled interval where there is one."""
    change = answer["expected_change"]
    line = f"{'loss' if change <= 0 else 'gain'} of {abs(change):.{digits}f} on average"
    if "expected_change_interval" in answer:
        low, high = answer["expected_change_interval"]
        worst, best = (-low, -high) if change <= 0 else (high, low)
        line += f", 95% interval {min(worst, best):.{digits}f} to {max(worst, best):.{digits}f}"
    return line


def describe_settings(played, settings, table):
    chips = ",".join(amount(c) for c in table["chips"])
    notices = played_settings(settings["batches"], settings["divisor"], settings["kind"], settings["goal"],
                              settings["max_loss"]).notices
    return [
        f"Settings played: {played['kind']}, batches of {played['batches']}, divisor {played['divisor']:g}, "
        f"base unit {amount(played['original_base'])} (smallest chip {amount(played['min_chip'])})",
        *(f"  Note: {notice}." for notice in notices),
        f"Money: balance {amount(settings['balance'])}, goal +{amount(settings['goal'])}"
        + (f" (stops at {amount(played['goal_line'])} or more)" if "goal_line" in played else "")
        + f", loss allowance {amount(settings['max_loss'])}"
        + (f" (stops before a stake that could leave less than {amount(played['loss_floor'])})" if "loss_floor" in played else ""),
        f"Table: chips {chips}, even-chance maximum {table['max_bet']}, "
        f"closes after {texts.count(table['table_spins'], 'spin')}",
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
            limit = played["outcome_bands"][run_stats.TABLE_LIMIT]
            lines.append(f"  A Table Limit run ends from {amount(limit['at_least'])} up to below "
                         f"{amount(limit['below'])}, on either side of the start; sampled runs give no final "
                         "balances here, so above and below are ranges (from the outcomes and the average final "
                         "balance).")
    lines.append(f"  Expected final balance {amounts.sum_text(balance, answer['expected_change'], 4)} "
                 f"({expected_change_text(answer)})")
    found = quantiles(answer)
    if found:
        lines.append("  final balance quantiles: " + ", ".join(f"{label} {quantile_text(*bounds)}"
                                                               for label, bounds in found)
                     + " (that share of the runs ends at or below it)")
    lines += ["", "Outcome (the report's)"]
    lines += [row(name, answer["outcomes"][name], 13, outcome_band(name, played))
              for name in _rules_names("OUTCOMES")]
    lines.append(f"  {TABLE_LIMIT_MEANING}")
    lines += ["", "Why the run stopped"]
    lines += [row(name, answer["stop_reasons"][name], 13, _rules_names("STOP_MEANINGS")[name])
              for name in _rules_names("STOP_REASONS")]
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


def band_text(band):
    """Where an outcome's final balances lie (one of the engine's settings()["outcome_bands"]), in words."""
    low, high = band.get("at_least"), band.get("below")
    where = (f"from {amount(low)} to below {amount(high)}" if low is not None and high is not None
             else f"{amount(low)} or more" if low is not None
             else f"below {amount(high)}" if high is not None
             else f"exactly {amount(band['exactly'])}" if "exactly" in band else "")
    return f"final balance {where}" + (f", other than {amount(band['other_than'])}" if "other_than" in band else "")


def outcome_band(name, played):
    """Where the final balance of an outcome lies, as the report classifies it (the engine's bands)."""
    band = played.get("outcome_bands", {}).get(name)
    return "" if band is None else band_text(band)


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
        return (f"The log ran out after {texts.count(last['spin'], 'spin')}, before the run stopped: P(Won) from "
                f"there is {percent(last['p_won'])}.")
    return (f"The run stopped after {texts.count(last['spin'], 'spin')}: {along['outcome']} ({along['stop_reason']}), final "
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


def state_caps(engine, state_cap, along):
    """(the exact solve's state cap, the curve's or None) as the engine will use them."""
    import inspect

    def default(function):
        try:
            found = inspect.signature(function).parameters["state_cap"].default
        except (KeyError, TypeError, ValueError):  # an engine that does not say: its documented default
            found = inspect.Parameter.empty
        return DEFAULT_STATE_CAPS[function.__name__] if found is inspect.Parameter.empty else found

    exact_cap = default(engine.exact) if state_cap is None else state_cap
    along_cap = (default(engine.p_won_along) if state_cap is None else state_cap) if along else None
    return exact_cap, along_cap


def memory_needed(exact_cap, along_cap=None):
    """The most the engine may take for these state caps (one solve at a time)."""
    return BASE_BYTES + max(exact_cap * EXACT_BYTES_PER_STATE, (along_cap or 0) * ALONG_BYTES_PER_STATE)


def caps_that_fit(exact_cap, along_cap=None, available=None):
    """(exact cap, curve cap, note): the caps lowered to what the memory available holds, with the
    sentence saying so (None when they fit as they are, or when the memory cannot be told)."""
    available = command_line.available_memory() if available is None else available
    if available is None or memory_needed(exact_cap, along_cap) <= available:
        return exact_cap, along_cap, None
    room = max(0, available - BASE_BYTES)
    fitted_exact = max(1, min(exact_cap, room // EXACT_BYTES_PER_STATE))
    fitted_along = None if along_cap is None else max(1, min(along_cap, room // ALONG_BYTES_PER_STATE))
    caps = f"{fitted_exact:,}" + ("" if along_cap is None else f" ({fitted_along:,} for the curve)")
    default_needs = command_line.memory_text(memory_needed(exact_cap, along_cap))
    return fitted_exact, fitted_along, (
        f"state cap {caps}, what the {command_line.memory_text(available)} of memory available holds; the "
        f"engine's default of {exact_cap:,} may take up to {default_needs}. A setting with more states is "
        "sampled instead, as the output then says")


def out_of_memory_line(prog, cap, workers=1):
    """The one line for an engine that ran out of memory."""
    available = command_line.available_memory()
    held = f"{workers} workers of {cap:,} states" if workers > 1 else f"{cap:,} states"
    return (f"{prog}: error: out of memory with --state-cap {cap} ({held}, up to about "
            f"{command_line.memory_text(workers * memory_needed(cap))}"
            + (f"; {command_line.memory_text(available)} available now" if available is not None else "")
            + "): give a smaller --state-cap")


def progress_on(stream, cap):
    """A line on a terminal saying that the engine is still at work, once it takes a while; None elsewhere."""
    if not stream.isatty():
        return None
    shown = []  # the whole seconds shown so far

    def show(seconds):
        if seconds is None:
            if shown:
                stream.write("\r\x1b[K")
                stream.flush()
                shown.clear()
            return
        if seconds >= PROGRESS_AFTER_SECONDS and int(seconds) not in shown:
            shown.append(int(seconds))
            stream.write(f"\r  The engine is computing: {int(seconds)} s (state cap {cap:,}; up to about "
                         f"{command_line.memory_text(memory_needed(cap))} of memory)\x1b[K")
            stream.flush()

    return show
