"""A session of runs played one after another, each from the balance the last one left.

The figures are the odds engine's (velmora_odds.session): exact, with an
error bound. This module holds what the tools share about a session: its
options, the text a player reads, the fan picture, and dry sessions played
through the real module for checking.

A session ends, before a run, once the balance is at or above the session
goal, at or below the session stop-loss, or below the loss allowance (such
a run would need a balance below 0, which the tools refuse); otherwise after
the runs asked for. "--runs until" plays on until a session stop, which
needs --session-goal.
"""

import argparse
import math
import os
import sys

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

import run_options  # noqa: E402

UNTIL = "until"
ENDINGS = ("runs played", "below the allowance", "session stop-loss", "session goal")
ENDING_MEANINGS = {
    "runs played": "played every run asked for",
    "below the allowance": "balance below the loss allowance: cannot start another run",
    "session stop-loss": "balance at or below the session stop-loss",
    "session goal": "balance at or above the session goal",
}
QUANTILE_LABELS = ("5%", "25%", "median", "75%", "95%")
# The runs the table shows, up to the last one.
SHOWN_RUNS = (1, 2, 3, 5, 10, 20, 50, 100, 200, 500, 1000)


def runs_value(text):
    """A whole number of runs of at least 1, or "until" (play on until a session stop)."""
    if text.strip().lower() == UNTIL:
        return None
    return run_options.at_least_one(text)


def add_session_options(parser, runs_option="--runs", runs_help=None, until=True):
    parser.add_argument(runs_option, dest="session_runs", type=runs_value if until else run_options.at_least_one,
                        default=argparse.SUPPRESS,
                        metavar="K", help=runs_help or "also the odds of a session of K runs in a row, each from the "
                        "balance the last one left; 'until' plays on until a session stop (needs --session-goal)")
    parser.add_argument("--stop-loss", type=run_options.money, default=None,
                        help="end the session once the balance is at or below this")
    parser.add_argument("--session-goal", type=run_options.money, default=None,
                        help="end the session once the balance is at or above this")


def session_asked(args):
    return hasattr(args, "session_runs")


def check_session_options(parser, args, runs_option="--runs"):
    """Refuses, in one line before any work, session options that make no session."""
    if not session_asked(args):
        for name in ("stop_loss", "session_goal"):
            if getattr(args, name) is not None:
                parser.error(f"--{name.replace('_', '-')} {getattr(args, name)}: only with {runs_option}")
        return
    if args.session_runs is None and args.session_goal is None:
        parser.error(f"{runs_option} {UNTIL}: needs --session-goal (without one nothing ends the session above)")
    if args.stop_loss is not None and args.session_goal is not None and not args.stop_loss < args.session_goal:
        parser.error(f"--stop-loss {args.stop_loss}: must be below --session-goal {args.session_goal}")


def session_arguments(args):
    return dict(runs=args.session_runs, stop_loss=args.stop_loss, session_goal=args.session_goal)


def compute_session(engine, arguments, session, state_cap=None, run=None):
    extra = {} if state_cap is None else {"state_cap": state_cap}
    return (run or (lambda call: call()))(lambda: engine.session(**session, **extra, **arguments))


# -- as a player reads it ----------------------------------------------------------

def percent(p):
    """A share to four decimals, never rounded to a false 0 or 100 (as odds.py prints them)."""
    import engine_face

    return engine_face.percent(p)


def amount(value):
    return f"{value:g}" if isinstance(value, int) else f"{value:.2f}".rstrip("0").rstrip(".")


def _quantile(bounds):
    low, high = bounds
    return amount(low) if low == high else f"{amount(low)}/{amount(high)}"


def _lead_percent(p, bound):
    """A share to one decimal, as the lead sentence gives it; more digits where one decimal rounds to 0 or 100."""
    if p in (0, 1):
        return f"{p:.0%}"
    text = f"{p * 100:.1f}%"
    if text in ("0.0%", "100.0%") and 0 < p < 1:
        return percent(p)
    return text


def lead_sentence(answer):
    """The sentence a player needs first."""
    ended, bound = answer["ended"], answer["error_bound"]
    ahead = _lead_percent(answer["against_start"]["above"], bound)
    if answer["runs"] is None:
        goal = answer["session_goal"]
        return (f"Playing on until a session stop: {_lead_percent(ended['session goal'], bound)} reach the session "
                f"goal of {amount(goal)}, {_lead_percent(ended['below the allowance'], bound)} fall below the loss "
                f"allowance first" + (f", {_lead_percent(ended['session stop-loss'], bound)} stop at the stop-loss"
                                      if answer["stop_loss"] is not None else "")
                + f"; {ahead} end ahead.")
    runs = answer["runs"]
    what = "run" if runs == 1 else f"{runs} runs"
    sentence = (f"Over {what}: {ahead} end ahead, {_lead_percent(ended['below the allowance'], bound)} cannot start "
                "another run")
    stops = [f"{_lead_percent(ended[name], bound)} {words}" for name, words in
             (("session goal", "reach the session goal"), ("session stop-loss", "stop at the stop-loss"))
             if answer["session_goal" if name == "session goal" else "stop_loss"] is not None]
    return sentence + (", " + ", ".join(stops) if stops else "") + "."


def shown_runs(by_run):
    last = len(by_run)
    return sorted({k for k in SHOWN_RUNS if k <= last} | ({last} if last else set()))


def format_session(answer, start):
    """The session's answer as a player reads it."""
    lines = [lead_sentence(answer), ""]
    runs = answer["runs"]
    stops = []
    if answer["session_goal"] is not None:
        stops.append(f"session goal {amount(answer['session_goal'])}")
    if answer["stop_loss"] is not None:
        stops.append(f"stop-loss {amount(answer['stop_loss'])}")
    lines.append(f"Session: {'runs until a session stop' if runs is None else f'up to {runs} runs'} in a row from "
                 f"{amount(start)}, each from the balance the last left, at a fresh table"
                 + (f"; {', '.join(stops)}" if stops else "")
                 + "; it ends early once the balance is below the loss allowance.")
    lines += ["", f"  {'after run':>9}  {'P(ahead)':>11}  {'P(playing)':>11}  "
              + "  ".join(f"{label:>7}" for label in QUANTILE_LABELS)]
    by_run = answer["by_run"]
    for k in shown_runs(by_run):
        step = by_run[k - 1]
        lines.append(f"  {k:>9}  {percent(step['p_ahead']):>11}  {percent(step['p_playing']):>11}  "
                     + "  ".join(f"{_quantile(step['quantiles'][label]):>7}" for label in QUANTILE_LABELS))
    lines.append("  (the balance after that many runs: a session that ended keeps its final balance; "
                 "P(playing) is the chance it goes on)")
    lines += ["", "How the session ended"]
    for name in ENDINGS:
        lines.append(f"  {name:<20} {percent(answer['ended'][name]):>11}  {ENDING_MEANINGS[name]}")
    sides = answer["against_start"]
    lines += ["", f"Final balance against the starting {amount(start)}: above {percent(sides['above'])}, "
                  f"at {percent(sides['at'])}, below {percent(sides['below'])}"]
    change = answer["expected_change"]
    lines.append(f"  Expected final balance {answer['expected_final_balance']:.4f} "
                 f"({'loss' if change <= 0 else 'gain'} of {abs(change):.4f} on average)")
    lines.append("  final balance quantiles: " + ", ".join(f"{label} {_quantile(answer['quantiles'][label])}"
                                                           for label in QUANTILE_LABELS))
    lines.append(f"Expected runs {answer['expected_runs']:.3f}, expected spins {answer['expected_spins']:.1f}")
    how = ("one run's solve shifted to every start (whole amounts)" if answer["shifted"]
           else f"{answer['starts_solved']:,} starting balances each solved once")
    lines.append(f"Method: exact, {answer['runs_composed']:,} runs composed from {how}, in {answer['seconds']:.3f} s")
    left = (f"; {answer['left_in_play']:.2g} still in play when it stopped composing is counted in it"
            if answer["runs"] is None else "")
    lines.append(f"Error bound: {answer['error_bound']:.3g} (no probability above is further than this from the "
                 f"true value: each run's bound once for every run it enters, and the composition's rounding{left})")
    return "\n".join(lines)


def json_session(answer):
    """The session object as --json gives it: the engine's, less the first run (the single run's answer)."""
    return {key: value for key, value in answer.items() if key != "first_run"}


# -- the fan picture ------------------------------------------------------------

def picture_errors():
    import gnuplot

    return gnuplot.PICTURE_ERRORS


def picture_why(error):
    import gnuplot

    return gnuplot.why(error)


def fan_rows(answer, start):
    """Rows (run, 5%, 25%, median, 75%, 95%, P(ahead) in %) from run 0 (the start)."""
    rows = [(0, start, start, start, start, start, 0.0)]
    for step in answer["by_run"]:
        q = step["quantiles"]
        rows.append((step["run"], *(q[label][0] for label in QUANTILE_LABELS), 100 * step["p_ahead"]))
    return rows


def write_fan(path, answer, start, title):
    """The balance after each run as a fan of its quantiles, the start line, and P(ahead) along the runs.

    Written whole or not at all (whole_files): whole_files.NotWritten where the
    file cannot be written, else one of gnuplot.PICTURE_ERRORS where it cannot
    be drawn.
    """
    import gnuplot

    rows = fan_rows(answer, start)
    last = rows[-1][0]
    commands = [
        f"set title {title!r} noenhanced",
        "set xlabel 'runs played'",
        "set ylabel 'balance'",
        "set y2label 'P(ahead of the start)'",
        "set y2range [0:100]",
        "set y2tics 10 format '%.0f%%'",
        "set ytics nomirror",
        f"set xrange [0:{max(1, last)}]",
        "set grid",
        "set key outside right top",
        "set style fill transparent solid 0.35 noborder",
        "plot $fan using 1:2:6 with filledcurves linecolor rgb '#2a6f97' title '5% to 95%', "
        "$fan using 1:3:5 with filledcurves linecolor rgb '#2a6f97' title '25% to 75%', "
        "$fan using 1:4 with lines linewidth 2 linecolor rgb '#123b55' title 'median', "
        f"{float(start)!r} with lines dashtype 2 linewidth 1.5 linecolor rgb '#444444' title 'start', "
        # no chance to be ahead is drawn at run 0: nothing has been played
        "$fan using 1:($1 > 0 ? $7 : NaN) axes x1y2 with linespoints pointtype 7 pointsize 0.5 linewidth 2 "
        "linecolor rgb '#c0392b' title 'P(ahead)'",
    ]
    import whole_files

    whole_files.make_folder_for(path)
    gnuplot.render_png(path, commands, {"fan": rows}, size=(1000, 520))


# -- dry sessions ----------------------------------------------------------------

def session_seed(session, run):
    """The index whose dry-run seed (run_seed(base seed, index)) run `run` of session `session` plays."""
    return f"session-{session}-run-{run}"


class _SessionPlayer:
    """Plays dry sessions in this process through the dry runs' player."""

    def __init__(self, module_dir, settings, runs, stop_loss, session_goal):
        import dry_runs
        import velmora_odds

        self.player = dry_runs._Player(module_dir, settings)
        self.settings = dict(settings)
        self.runs = runs
        self.stop_loss = stop_loss
        self.session_goal = session_goal
        self.allowance = velmora_odds.settings(**{k: v for k, v in settings.items() if v is not None})["max_loss"]

    def ending(self, balance):
        if self.session_goal is not None and balance >= self.session_goal:
            return "session goal"
        if self.stop_loss is not None and balance <= self.stop_loss:
            return "session stop-loss"
        if balance < self.allowance:
            return "below the allowance"
        return None

    def play(self, base_seed, index):
        """(final balance, how it ended, balances after each run, spins)."""
        balance = self.settings["balance"]
        after, spins = [], 0
        why = self.ending(balance)
        for run in range(self.runs):
            if why is not None:
                after.append(balance)
                continue
            self.player.settings = dict(self.settings, balance=balance)
            result = self.player.play(base_seed, session_seed(index, run))
            balance, spins = result.final_balance, spins + result.spins
            after.append(balance)
            why = self.ending(balance)
        return balance, why or "runs played", after, spins


_worker = None


def _start_worker(module_dir, settings, runs, stop_loss, session_goal):
    global _worker
    _worker = _SessionPlayer(module_dir, settings, runs, stop_loss, session_goal)


def _play_chunk(task):
    base_seed, indexes = task
    return [_worker.play(base_seed, index) for index in indexes]


def play_sessions(sessions, runs, base_seed=1, jobs=None, settings=None, module_dir=run_options.DEFAULT_MODULE_DIR,
                  stop_loss=None, session_goal=None, progress=None, chunk=5):
    """Plays `sessions` dry sessions of up to `runs` runs each; returns (results by session, interrupted)."""
    import command_line
    import dry_runs

    settings = dict(run_options.engine_defaults(), **(settings or {}))
    jobs = jobs or os.cpu_count() or 1
    chunks = [(base_seed, list(range(start, min(start + chunk, sessions)))) for start in range(0, sessions, chunk)]
    done = {}
    interrupted = False
    try:
        if jobs == 1:
            player = _SessionPlayer(module_dir, settings, runs, stop_loss, session_goal)
            for _, indexes in chunks:
                for index in indexes:
                    done[index] = player.play(base_seed, index)
                if progress:
                    progress(len(done), sessions)
        else:
            with command_line.worker_pool(min(jobs, len(chunks)) or 1, _start_worker,
                                          (module_dir, settings, runs, stop_loss, session_goal)) as pool:
                for (_, indexes), finished in zip(chunks, pool.imap(_play_chunk, chunks)):
                    done.update(zip(indexes, finished))
                    if progress:
                        progress(len(done), sessions)
    except KeyboardInterrupt:
        interrupted = True
    return [done[i] for i in sorted(done)], interrupted


class SessionResult:
    """What a played session ended with, as the histogram of the dry runs reads it."""

    outcome = None  # a session always ends with a final balance

    def __init__(self, final_balance):
        self.final_balance = final_balance


def summarise_sessions(results, start, runs):
    """The dry sessions' figures with 95% Wilson intervals: {name: (share, (low, high))} and the mean."""
    import velmora_odds

    n = len(results)

    def share(count):
        return count / n, velmora_odds.wilson(count, n)

    figures = {"end ahead": share(sum(r[0] > start for r in results))}
    for name in ENDINGS:
        figures[name] = share(sum(r[1] == name for r in results))
    ahead = {k: share(sum(r[2][k - 1] > start for r in results)) for k in shown_runs(range(runs))}
    finals = [float(r[0]) for r in results]
    mean = math.fsum(finals) / n
    spread = math.sqrt(math.fsum((b - mean) ** 2 for b in finals) / (n - 1)) if n > 1 else math.inf
    half = velmora_odds.Z_95 * spread / math.sqrt(n)
    return {"sessions": n, "figures": figures, "ahead_after": ahead, "mean_final_balance": (mean, (mean - half,
                                                                                               mean + half)),
            "mean_spins": math.fsum(r[3] for r in results) / n}


def format_dry_sessions(summary):
    n = summary["sessions"]
    lines = [f"Sessions ({n}), with 95% intervals:"]
    for name, (p, (low, high)) in summary["figures"].items():
        lines.append(f"  {name:<20} {percent(p):>11}  (95% {percent(low)} to {percent(high)})")
    lines.append("P(ahead) after each run:")
    for k, (p, (low, high)) in summary["ahead_after"].items():
        lines.append(f"  after run {k:<9} {percent(p):>11}  (95% {percent(low)} to {percent(high)})")
    mean, (low, high) = summary["mean_final_balance"]
    lines.append(f"Mean final balance {mean:.2f} (95% {low:.2f} to {high:.2f}); mean spins {summary['mean_spins']:.1f}")
    return "\n".join(lines)
