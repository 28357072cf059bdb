"""Which settings of the live Velmora strategy give the best odds at a given table.

    python host/advise.py [--balance 100] [--goal 10] [--max-loss 50]
                          [--chips 1,5,10,25,100] [--max-bet 2000] [--table-spins 2000]
                          [--batches 1:15] [--divisors 1:10:0.5] [--base-units 1,5]
                          [--top 10] [--heatmap best|all|none] [--jobs N]

Every setting of the grid (by default odd batches 1 to 15, divisors 1 to 10
in steps of 0.5 as the host page accepts them, and each of the table's chips
as base unit) gets its exact outcome distribution from the odds engine. The
settings are then ranked by the chance to reach the goal and by the expected
loss, ties broken by a stated second key, and heatmaps of both over batches
and divisor are drawn for the base units holding the best (or for each), on
one colour scale per figure. Progress shows on a terminal; Ctrl-C stops and
prints the best settings found so far; SIGTERM ends it and its workers.
"""

import os
import signal

if __name__ == "__main__":
    # A Ctrl-C while the tool loads: one line and 130, no traceback. command_line.run() gives Ctrl-C back.
    signal.signal(signal.SIGINT, lambda signum, frame: (os.write(2, b"Stopped (Ctrl-C).\n"), os._exit(130)))

import argparse
import collections
import fractions
import math
import sys
import time

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

import command_line  # noqa: E402  (first: it takes Ctrl-C while the rest loads)
import amounts  # noqa: E402
import engine_face  # noqa: E402
import run_options  # noqa: E402
import run_stats  # noqa: E402
import texts  # noqa: E402

DEFAULT_HEATMAP_DIR = os.path.join(run_options.REPO_DIR, "build", "advise")
# What the host page's divisor field accepts: 1 or more in steps of 0.5.
DEFAULT_DIVISORS = "1:10:0.5"
KIND_NOTE = ("The kind does not change the odds: red, black, even, odd, high and low each win on 18 of the "
             "37 numbers, so every figure here holds for all six kinds.")

# A sampled result carries the 95% intervals of its P(Won) and of its expected loss (None when exact).
Result = collections.namedtuple(
    "Result", "batches divisor base_unit p_won expected_final expected_loss expected_spins method error_bound states "
              "seconds main_stop p_won_interval loss_interval p_ahead_session expected_session_loss "
              "session_error_bound", defaults=(None, None, None, None, None))


# -- the grid ------------------------------------------------------------------

class _BeyondFloats(ValueError):
    pass


def _exact_number(text):
    """The number `text` as a fraction, refused when a float cannot hold it (1e400, or 1e-400 that would be 0)."""
    value = fractions.Fraction(text)
    if value and not sys.float_info.min <= abs(value) <= sys.float_info.max:
        raise _BeyondFloats(text.strip())
    return value


def _value_list(text, convert, default_step, what):
    """Values separated by commas; an item first:last[:step] is the inclusive range."""
    values = []
    for item in (part.strip() for part in text.split(",")):
        if not item:
            continue
        parts = item.split(":")
        try:
            if len(parts) == 1:
                values.append(convert(_exact_number(parts[0])))
                continue
            if len(parts) > 3:
                raise ValueError
            first, last = _exact_number(parts[0]), _exact_number(parts[1])
            step = _exact_number(parts[2]) if len(parts) == 3 else default_step
        except _BeyondFloats as beyond:
            raise argparse.ArgumentTypeError(
                f"{beyond} is beyond the numbers a float holds ({sys.float_info.min:g} to {sys.float_info.max:g}), "
                f"in {item!r}") from None
        except (ValueError, ZeroDivisionError):
            raise argparse.ArgumentTypeError(
                f"expected {what} separated by commas, or a range first:last[:step], not {item!r}") from None
        if step <= 0:
            raise argparse.ArgumentTypeError(f"the step of the range {item!r} must be above 0")
        count = int((last - first) / step) + 1 if last >= first else 0
        if count > 10_000:
            raise argparse.ArgumentTypeError(f"the range {item!r} has {count} values; at most 10000")
        values.extend(convert(first + i * step) for i in range(count))
    if not values:
        raise argparse.ArgumentTypeError(f"expected at least one of the {what}, not {text!r}")
    return list(dict.fromkeys(values))


def _batches_value(value):
    if value.denominator != 1 or value < 1 or value % 2 == 0:
        raise argparse.ArgumentTypeError(
            f"batches must be odd whole numbers of at least 1 (the run plays an even count as the next odd one), "
            f"not {float(value):g}")
    return int(value)


def _positive_amount(value):
    if value <= 0:
        raise argparse.ArgumentTypeError(f"values must be above 0, not {float(value):g}")
    return int(value) if value.denominator == 1 else float(value)


def batches_list(text):
    """Odd batch counts: 1,3,5 or 1:15 (steps of 2 unless given)."""
    return _value_list(text, _batches_value, fractions.Fraction(2), "odd whole numbers")


def divisor_list(text):
    return _value_list(text, lambda v: float(_positive_amount(v)), fractions.Fraction(1, 2), "numbers above 0")


def base_unit_list(text):
    return _value_list(text, _positive_amount, fractions.Fraction(1), "amounts above 0")


def played_base_units(engine, fixed, base_units):
    """The base units as the run plays them (floored to the chip, at least the
    smallest chip), each once, with a note for every one that changed."""
    played, notes = [], []
    for base_unit in base_units:
        actual = engine.settings(**dict(fixed, base_unit=base_unit))["original_base"]
        if actual != base_unit:
            notes.append(f"Base unit {amounts.text(base_unit)} plays as {amounts.text(actual)} at this table "
                         "(its chips' floor).")
        if actual not in played:
            played.append(actual)
    return played, notes


def grid(batches, divisors, base_units):
    return [(b, d, u) for u in base_units for b in batches for d in divisors]


# -- computing it ----------------------------------------------------------------

def _result(setting, answer):
    batches, divisor, base_unit = setting
    sampled = answer["method"] != "exact"
    change_low, change_high = answer["expected_change_interval"] if sampled else (None, None)
    # The expected loss is the engine's expected change, summed stop by stop: the balance less
    # the expected final balance would cancel most of its digits at a large balance.
    return Result(batches, divisor, base_unit, answer["outcomes"][run_stats.WON], answer["expected_final_balance"],
                  -answer["expected_change"], answer["expected_spins"], answer["method"], answer["error_bound"],
                  answer.get("states", 0), answer.get("seconds", 0.0),
                  max(answer["stop_reasons"], key=answer["stop_reasons"].get),
                  tuple(answer["intervals"][run_stats.WON]) if sampled else None,
                  (-change_high, -change_low) if sampled else None)


class _Evaluator:
    """Computes settings of one grid in this process."""

    def __init__(self, module_dir, fixed, state_cap, threads=None, session_runs=None):
        self.engine = engine_face.load_engine(module_dir)
        self.fixed = fixed
        self.state_cap = state_cap
        self.threads = threads
        self.session_runs = session_runs

    def __call__(self, setting):
        batches, divisor, base_unit = setting
        arguments = dict(self.fixed, batches=batches, divisor=divisor, base_unit=base_unit)
        if self.session_runs is not None:
            return self.with_session(setting, arguments)
        _, answer = engine_face.compute(self.engine, arguments, self.state_cap, self.threads)
        return _result(setting, answer)

    def with_session(self, setting, arguments):
        """The setting's session of `session_runs` runs, and its first run's figures from the same solve."""
        extra = {} if self.threads is None else {"threads": self.threads}
        try:
            session = self.engine.session(runs=self.session_runs, state_cap=self.state_cap, **extra, **arguments)
        except ValueError:
            # Past a cap (states, or distinct starts for amounts that do not shift) no session is exact:
            # the run's own figures, and no session figure.
            _, answer = engine_face.compute(self.engine, arguments, self.state_cap, self.threads)
            return _result(setting, answer)
        if session["first_run"] is None:  # the session ends before its first run
            _, answer = engine_face.compute(self.engine, arguments, self.state_cap, self.threads)
        else:
            answer = session["first_run"]
        return _result(setting, answer)._replace(
            p_ahead_session=session["against_start"]["above"], expected_session_loss=-session["expected_change"],
            session_error_bound=session["error_bound"])


_worker = None


def _start_worker(module_dir, fixed, state_cap, session_runs=None):
    global _worker
    # One engine thread per process: the processes already fill the cores.
    _worker = _Evaluator(module_dir, fixed, state_cap, threads=1, session_runs=session_runs)


def costliest_first(settings):
    """The grid in a good order for the pool: the state count grows with the
    batches and the divisor and shrinks with the base unit, so the big ones
    go first and the small ones fill the gaps at the end."""
    return sorted(settings, key=lambda s: -s[0] * s[1] / s[2])


def _evaluate(setting):
    return _worker(setting)


# Each worker process holds one setting's states at a time, one worker a
# core: half the engine's own cap keeps a grid's memory at about 0.4 GB a core.
STATE_CAP = 5_000_000


def run_grid(settings, fixed, module_dir, jobs=None, state_cap=STATE_CAP, progress=None, session_runs=None):
    """Computes every setting; returns (results in no particular order, interrupted).

    `fixed` holds the engine arguments the grid does not vary. `progress(results,
    total)` is called as settings finish. Ctrl-C ends the computation early
    and the results done by then come back with interrupted True; SIGTERM
    and SIGHUP end it as SystemExit. Either way no worker outlives it.
    """
    results = []
    jobs = max(1, min(jobs or os.cpu_count() or 1, len(settings)))

    if progress:
        progress(results, len(settings))

    def done(result):
        results.append(result)
        if progress:
            progress(results, len(settings))

    try:
        if jobs == 1:
            evaluate = _Evaluator(module_dir, fixed, state_cap, session_runs=session_runs)
            for setting in settings:
                done(evaluate(setting))
        else:
            import multiprocessing

            engine_face.load_engine(module_dir)  # a missing engine is reported once, here
            with command_line.worker_pool(jobs, _start_worker, (module_dir, fixed, state_cap, session_runs)) as pool:
                finished = pool.imap_unordered(_evaluate, costliest_first(settings))
                while True:
                    try:
                        result = finished.next(timeout=0.5)
                    except multiprocessing.TimeoutError:
                        # the clock on the progress line goes on while the big ones run
                        if progress:
                            progress(results, len(settings))
                        continue
                    except StopIteration:
                        break
                    done(result)
    except KeyboardInterrupt:
        return results, True
    return results, False


# -- what it shows -----------------------------------------------------------------

# The digits the rankings print: settings that print the same figure are tied,
# whatever their last bits, and the next key decides.
P_WON_DIGITS = 10
LOSS_DIGITS = 6
TIES_NOTE = ("Ties are figures equal to the digits shown; after each ranking's second key, fewer batches, then "
             "the smaller divisor, then the smaller base unit come first.")
HOUSE_EDGE_NOTE = ("Every setting loses on average: the house keeps 1/37 of every amount staked, so a setting's "
                   "expected loss is its expected total stake divided by 37. The settings differ in how the loss "
                   "is risked, not in whether it comes.")
# The host page's divisor field: min="1" step="0.5".
PAGE_DIVISOR_MIN = 1
PAGE_DIVISOR_STEP = fractions.Fraction(1, 2)
OFF_PAGE_MARK = "*"
OFF_PAGE_NOTE = (f"{OFF_PAGE_MARK} A divisor the page's field does not take (1 or more in steps of 0.5): reachable "
                 "only through the number argument of Velmora_Strategy.")


SAMPLED_MARK = "~"
SAMPLED_NOTE = (f"{SAMPLED_MARK} A Monte Carlo estimate (past the state cap), with its 95% interval: it is ranked by "
                "the worse end of that interval (the lower P(Won), the higher expected loss), so that sampling "
                "noise never lifts it above a figure it does not surely beat.")


def ranked_p_won(r):
    """The P(Won) a result is ranked by: its exact figure, or the lower end of a sampled one's interval."""
    return r.p_won if r.p_won_interval is None else r.p_won_interval[0]


def ranked_loss(r):
    """The expected loss a result is ranked by: its exact figure, or the upper end of a sampled one's interval."""
    return r.expected_loss if r.loss_interval is None else r.loss_interval[1]


def by_p_won(results):
    return sorted(results, key=lambda r: (-round(ranked_p_won(r), P_WON_DIGITS), round(ranked_loss(r), LOSS_DIGITS),
                                          r.batches, r.divisor, r.base_unit))


def by_expected_loss(results):
    return sorted(results, key=lambda r: (round(ranked_loss(r), LOSS_DIGITS), -round(ranked_p_won(r), P_WON_DIGITS),
                                          r.batches, r.divisor, r.base_unit))


def on_page(divisor):
    """Whether the host page's divisor field accepts `divisor`."""
    value = fractions.Fraction(divisor)
    return value >= PAGE_DIVISOR_MIN and (value - PAGE_DIVISOR_MIN) % PAGE_DIVISOR_STEP == 0


def _values(values):
    return ",".join(f"{v:g}" for v in values)


def _amounts(values):
    return ",".join(amounts.text(v) for v in values)


def _grid_text(values, step_text):
    if len(values) > 3 and all(math.isclose(b - a, values[1] - values[0]) for a, b in zip(values, values[1:])):
        return f"{values[0]:g} to {values[-1]:g} {step_text.format(values[1] - values[0])}"
    return _values(values)


def ranking(title, results, top):
    lines = [title, f"  {'rank':>4}  {'batches':>7}  {'divisor':>8}  {'base unit':>9}  {'P(Won)':>12}  "
                    f"{'expected loss':>13}  {'mean spins':>10}"]
    for rank, r in enumerate(results[:top], 1):
        divisor = f"{r.divisor:g}" + ("" if on_page(r.divisor) else OFF_PAGE_MARK)
        if r.p_won_interval is None:
            p_won, loss, mark = f"{r.p_won:.{P_WON_DIGITS}f}", f"{r.expected_loss:.{LOSS_DIGITS}f}", ""
        else:
            # A sampled figure gets the digits its noise allows, and its interval.
            (p_low, p_high), (loss_low, loss_high) = r.p_won_interval, r.loss_interval
            p_won, loss = f"{SAMPLED_MARK}{r.p_won:.4f}", f"{SAMPLED_MARK}{r.expected_loss:.4f}"
            mark = (f"  sampled: 95% P(Won) {p_low:.4f} to {p_high:.4f}, expected loss {loss_low:.4f} to "
                    f"{loss_high:.4f}")
        lines.append(f"  {rank:>4}  {r.batches:>7}  {divisor:>8}  {amounts.text(r.base_unit):>9}  "
                     f"{p_won:>12}  {loss:>13}  {r.expected_spins:>10.1f}{mark}")
    return "\n".join(lines)


# -- the session -------------------------------------------------------------------

SESSION_DIGITS = 6


def by_p_ahead_session(results):
    return sorted(results, key=lambda r: (-round(r.p_ahead_session, SESSION_DIGITS),
                                          round(r.expected_session_loss, LOSS_DIGITS), r.batches, r.divisor,
                                          r.base_unit))


def by_session_loss(results):
    return sorted(results, key=lambda r: (round(r.expected_session_loss, LOSS_DIGITS),
                                          -round(r.p_ahead_session, SESSION_DIGITS), r.batches, r.divisor,
                                          r.base_unit))


def _setting_text(r):
    return f"batches {r.batches}, divisor {r.divisor:g}, base unit {r.base_unit:g}"


def session_ranking(title, results, top, runs):
    lines = [title, f"  {'rank':>4}  {'batches':>7}  {'divisor':>8}  {'base unit':>9}  "
                    f"{f'P(ahead) {runs} runs':>17}  {'session loss':>12}  {'P(Won) 1 run':>12}  "
                    f"{'loss 1 run':>10}"]
    for rank, r in enumerate(results[:top], 1):
        divisor = f"{r.divisor:g}" + ("" if on_page(r.divisor) else OFF_PAGE_MARK)
        lines.append(f"  {rank:>4}  {r.batches:>7}  {divisor:>8}  {r.base_unit:>9g}  "
                     f"{r.p_ahead_session:>17.{SESSION_DIGITS}f}  {r.expected_session_loss:>12.{LOSS_DIGITS - 2}f}  "
                     f"{r.p_won:>12.{SESSION_DIGITS}f}  {r.expected_loss:>10.{LOSS_DIGITS - 2}f}")
    return "\n".join(lines)


def session_rankings(results, runs, top):
    """The rankings by the session of `runs` runs, and the answer to whether the best setting changes."""
    exact = [r for r in results if r.p_ahead_session is not None]
    if not exact:
        return f"No setting has an exact session of {runs} runs (each passed the state cap).", []
    ahead, loss = by_p_ahead_session(exact), by_session_loss(exact)
    lines = [session_ranking(f"Best chance to be ahead after {runs} runs in a row (each from the balance the last "
                             "left; ties: the smaller expected session loss):", ahead, top, runs), "",
             session_ranking(f"Smallest expected session loss over {runs} runs (start - expected final balance; "
                             f"ties: the higher P(ahead)):", loss, top, runs), ""]
    best_run, best_loss = by_p_won(exact)[0], by_expected_loss(exact)[0]
    same_p, same_loss = ahead[0] == best_run, loss[0] == best_loss
    lines.append(f"Does the best setting change when the question is the session of {runs} runs? "
                 + ("No" if same_p and same_loss else "Yes") + ".")
    lines.append(f"  By the chance: best for one run {_setting_text(best_run)} (P(Won) {best_run.p_won:.4%}, "
                 f"after {runs} runs P(ahead) {best_run.p_ahead_session:.4%}); "
                 + ("the same for the session." if same_p else
                    f"best for the session {_setting_text(ahead[0])} (P(ahead) {ahead[0].p_ahead_session:.4%}, "
                    f"P(Won) one run {ahead[0].p_won:.4%})."))
    lines.append(f"  By the loss: best for one run {_setting_text(best_loss)} (loss {best_loss.expected_loss:.4f}, "
                 f"over {runs} runs {best_loss.expected_session_loss:.4f}); "
                 + ("the same for the session." if same_loss else
                    f"best for the session {_setting_text(loss[0])} (session loss "
                    f"{loss[0].expected_session_loss:.4f}, one run {loss[0].expected_loss:.4f})."))
    bound = max(r.session_error_bound for r in exact)
    lines.append(f"  Session figures exact to {bound:.2g} (the largest error bound of the grid's sessions).")
    return "\n".join(lines), ahead[:top] + loss[:top]


def edges(best, batches, divisors, base_units, min_chip):
    """Where `best` lies on the edge of the grid with playable settings beyond it, in words."""
    found = []

    def check(name, value, values, floor=None, below=""):
        if len(values) < 2:
            return
        if value == max(values):
            found.append(f"{name} {value:g} is the largest tried")
        elif value == min(values) and (floor is None or value > floor):
            found.append(f"{name} {value:g} is the smallest tried{below}")

    check("batches", best.batches, batches, floor=1)
    check("divisor", best.divisor, divisors,
          below=", and smaller ones only through the number argument" if best.divisor <= PAGE_DIVISOR_MIN else "")
    check("base unit", best.base_unit, base_units, floor=min_chip)
    return found


def edge_note(best, batches, divisors, base_units, min_chip):
    found = edges(best, batches, divisors, base_units, min_chip)
    if not found:
        return None
    return f"  Rank 1 lies on the edge of the grid ({'; '.join(found)}): the optimum may lie outside it."


class Figure(collections.namedtuple("Figure", "name label value best_is_high digits unit")):
    """One figure a heatmap shows: how to read it off a result, and which end is best."""

    def best_of(self, results):
        order = by_p_won if self.best_is_high else by_expected_loss
        return order(results)[0]


FIGURES = (
    Figure("p_won", "P(Won) in %", lambda r: r.p_won * 100, True, 2, "%"),
    Figure("expected_loss", "expected loss", lambda r: r.expected_loss, False, 3, ""),
)


def colour_scale(figure, results):
    """The (low, high) of the colour bar: one for every map of `figure` in a run, so that colours compare."""
    values = [figure.value(r) for r in results]
    low, high = min(values), max(values)
    if high - low <= 1e-9 * max(1.0, abs(high)):
        return low - 0.5, high + 0.5
    return low, high


def write_heatmap(path, figure, results, batches, divisors, base_unit, money, scale):
    """One figure over batches (rows) and divisors (columns) for one base unit, drawn by gnuplot.

    The cells are placed by position, so a grid of uneven steps still gets even cells. `scale` is the
    colour bar's (low, high), shared by the maps of one run. The best cells are framed, unless every
    cell shows the same value, which the title then says.
    """
    from gnuplot import render_png

    mine = [r for r in results if r.base_unit == base_unit]
    cells = {(r.batches, r.divisor): figure.value(r) for r in mine}
    rows = [(x, y, cells[b, d]) for y, b in enumerate(batches) for x, d in enumerate(divisors) if (b, d) in cells]
    low, high = scale
    middle = (low + high) / 2
    best = figure.best_of(mine)
    shown = f"%.{figure.digits}f"

    def same(r):
        return f"{figure.value(r):.{figure.digits}f}" == f"{figure.value(best):.{figure.digits}f}"

    tied = [r for r in mine if same(r)]
    money_text = (f"balance {amounts.text(money['balance'])}, goal +{amounts.text(money['goal'])}, "
                  f"loss allowance {amounts.text(money['max_loss'])}")
    if len(tied) == len(mine):
        about = (f"every cell the same: {figure.value(best):.{figure.digits}f}{figure.unit}"
                 + ("" if figure.name == "expected_loss" else f" (expected loss {best.expected_loss:.3f})"))
        framed = []
    else:
        about = f"best: {figure.value(best):.{figure.digits}f}{figure.unit} at batches {best.batches}, divisor {best.divisor:g}"
        about += (f" (expected loss {best.expected_loss:.3f})" if figure.name != "expected_loss"
                  else f" (P(Won) {best.p_won * 100:.2f}%)")
        if len(tied) > 1:
            about += f", {len(tied)} cells framed show the same"
        framed = tied
    width = max(640, 300 + 52 * len(divisors))
    height = max(360, 150 + 46 * len(batches))
    frames = [f"set object {i} rectangle from {divisors.index(r.divisor) - 0.5!r},{batches.index(r.batches) - 0.5!r} "
              f"to {divisors.index(r.divisor) + 0.5!r},{batches.index(r.batches) + 0.5!r} "
              "front fillstyle empty border linecolor rgb '#d62728' linewidth 3"
              for i, r in enumerate(framed, 1)]
    # Light labels on the dark end of the palette, dark ones on the light end.
    dark_low = figure.best_is_high
    render_png(path, [
        f"set title \"{figure.label[0].upper() + figure.label[1:]} for base unit {amounts.text(base_unit)} ({money_text})\\n{about}\" noenhanced",
        "set xlabel 'divisor'",
        "set ylabel 'batches'",
        f"set cblabel '{figure.label}' noenhanced",
        f"set xrange [-0.5:{len(divisors) - 0.5!r}]",
        f"set yrange [-0.5:{len(batches) - 0.5!r}]",
        "set xtics (" + ", ".join(f"'{d:g}' {x}" for x, d in enumerate(divisors)) + ")",
        "set ytics (" + ", ".join(f"'{b}' {y}" for y, b in enumerate(batches)) + ")",
        "set tics out nomirror",
        f"set cbrange [{low!r}:{high!r}]",
        # Best is always the bright end: high P(Won), low expected loss.
        "set palette defined (0 '#440154', 1 '#3b528b', 2 '#21918c', 3 '#5ec962', 4 '#fde725')"
        + ("" if figure.best_is_high else " negative"),
        "unset key",
        *frames,
        f"plot $cells using 1:2:3 with image, "
        f"$cells using 1:2:(sprintf('{shown}', $3)):($3 {'>' if dark_low else '<'} {middle!r} ? 0 : 16777215) "
        "with labels font 'sans,8' textcolor rgb variable",
    ], {"cells": rows}, size=(width, height))


def heatmap_base_units(choice, playing, base_units):
    """The base units whose maps are drawn: every one that plays, or those holding the best of each figure."""
    if choice == "all":
        return [u for u in base_units if any(r.base_unit == u for r in playing)]
    best = {figure.best_of(playing).base_unit for figure in FIGURES}
    return [u for u in base_units if u in best]


def draw_heatmaps(folder, choice, playing, batches, divisors, base_units, money, say=print, not_written=None):
    """Draws the maps and says where each went; returns how many. A map that cannot be drawn costs one line
    and ends the drawing. A map drawn that its file cannot take (a full disk, say) gives a `Not written:`
    line, and its error goes into the list `not_written`; the earlier map in that place stays whole."""
    import gnuplot
    import whole_files

    units = heatmap_base_units(choice, playing, base_units)
    # One scale per figure over the maps drawn: the same colour is the same value on each.
    scales = {figure.name: colour_scale(figure, [r for r in playing if r.base_unit in units]) for figure in FIGURES}
    drawn = 0
    try:
        whole_files.make_folder(folder)
        for base_unit in units:
            for figure in FIGURES:
                path = os.path.join(folder, f"{figure.name}_base_unit_{amounts.text(base_unit)}.png")
                write_heatmap(path, figure, playing, batches, divisors, base_unit, money, scales[figure.name])
                drawn += 1
                say(f"Heatmap of {figure.label.replace(' in %', '')} for base unit {amounts.text(base_unit)}: {path}")
    except whole_files.NotWritten as error:
        say(whole_files.line(error))
        if not_written is not None:
            not_written.append(error)
    except gnuplot.PICTURE_ERRORS as error:
        say(f"{'No more heatmaps' if drawn else 'No heatmaps'}: {gnuplot.why(error)}")
    return drawn


def _progress_on(stream):
    if not stream.isatty():
        return None
    started = time.monotonic()

    def show(results, total):
        line = f"\r  {len(results)}/{total} settings, {time.monotonic() - started:.1f} s"
        if results:
            best = by_p_won(results)[0]
            line += (f"; best P(Won) so far {best.p_won * 100:.4f}% (expected loss {best.expected_loss:.4f}; "
                     f"batches {best.batches}, divisor {best.divisor:g}, base unit {amounts.text(best.base_unit)})")
        stream.write(line + "\x1b[K")
        if len(results) == total:
            stream.write("\n")
        stream.flush()

    return show


def workers_that_fit(jobs, state_cap, given):
    """(worker processes, the line saying they are fewer or None): as many of `jobs` as the memory
    available holds at the cap each, unless the user gave their number (then a cap that does not fit
    is refused), and at least one."""
    each = engine_face.memory_needed(state_cap)
    fitting = jobs
    if not given:
        while fitting > 1 and (command_line.available_memory(fitting) or each) < each:
            fitting -= 1
    if fitting == jobs:
        return jobs, None
    return fitting, (f"Workers: {fitting} of {jobs}, what the memory available holds at up to "
                     f"{command_line.memory_text(each)} each (--state-cap {state_cap:,}); --jobs sets them.")


def build_parser():
    parser = command_line.ToolParser(
        description="Rank settings of the live Velmora strategy by their exact odds on the simulated table.")
    run_options.add_money_options(parser)
    run_options.add_table_options(parser)
    parser.add_argument("--batches", type=batches_list, default=batches_list("1:15"),
                        help="odd batch counts to try, e.g. 1,3,5 or 1:15 in steps of 2 (default 1:15)")
    parser.add_argument("--divisors", type=divisor_list, default=divisor_list(DEFAULT_DIVISORS),
                        help=f"divisors to try, e.g. 2,3 or {DEFAULT_DIVISORS} (the default, what the page accepts)")
    parser.add_argument("--base-units", type=base_unit_list, default=None,
                        help="base units to try, e.g. 1,5 (default: the table's chips)")
    parser.add_argument("--top", type=run_options.at_least_one, default=10, help="settings per ranking (default 10)")
    parser.add_argument("--heatmap", choices=("best", "all", "none"), default="best",
                        help="heatmaps of P(Won) and of the expected loss for the base units holding the best "
                             "of each, for each base unit, or none (default best)")
    parser.add_argument("--heatmap-dir", default=DEFAULT_HEATMAP_DIR, help=f"folder of the heatmaps "
                                                                          f"(default {DEFAULT_HEATMAP_DIR})")
    parser.add_argument("--jobs", type=run_options.at_least_one, default=None,
                        help="worker processes (default: the cores)")
    parser.add_argument("--session", metavar="K", type=run_options.at_least_one, default=None,
                        help="also rank by the session of K runs in a row: the chance to be ahead after them and "
                             "the expected session loss, beside the per-run figures")
    parser.add_argument("--state-cap", type=run_options.at_least_one, default=STATE_CAP,
                        help=f"most states per setting before a Monte Carlo is used instead (default {STATE_CAP:,}; "
                             f"each worker holds one setting's states)")
    run_options.add_module_dir_option(parser, "the built odds engine")
    return parser


def main(argv=None):
    run_options.engine_first(argv, (run_options.ODDS_MODULE,))
    parser = build_parser()
    args = parser.parse_args(argv)
    run_options.modules_from(parser, args.module_dir, (run_options.ODDS_MODULE,))
    command_line.refuse_loss_beyond_balance(parser, args.balance, args.max_loss)
    run_options.refuse_inexact_live_amounts(parser, args, amounts.ENGINE_WHOLE, amounts.ENGINE_WHY)
    table = run_options.table_from(args)
    money = run_options.settings_from(args)
    fixed = engine_face.engine_arguments(money, table)
    try:
        engine = engine_face.load_engine(args.module_dir)
        base_units, notes = played_base_units(engine, fixed, args.base_units or sorted(set(table["chips"])))
    except engine_face.EngineMissing as err:
        print(f"{parser.prog}: {err}", file=sys.stderr)
        return 2
    except (ValueError, TypeError, OverflowError) as err:
        parser.exit(2, f"{parser.prog}: error: {err}\n")
    if args.heatmap != "none":
        command_line.check_output_place(parser, "--heatmap-dir", args.heatmap_dir)
    min_chip = engine.settings(**fixed)["min_chip"]
    settings = grid(args.batches, args.divisors, base_units)
    jobs = max(1, min(args.jobs or os.cpu_count() or 1, len(settings)))
    # Each worker may hold one setting's states up to the cap at once. Workers the user did not ask
    # for are fewer where the memory available holds fewer (and the output says so).
    jobs, fewer = workers_that_fit(jobs, args.state_cap, given=args.jobs is not None)
    command_line.refuse_beyond_memory(parser, "--state-cap", f"{args.state_cap:,}", engine_face.memory_needed(args.state_cap),
                                      f"{jobs} worker{'s' if jobs != 1 else ''} holding up to that many states",
                                      processes=jobs)

    print(f"Advisor for the live Velmora strategy: balance {amounts.text(money['balance'])}, "
          f"goal +{amounts.text(money['goal'])}, loss allowance {amounts.text(money['max_loss'])}")
    print(f"Table: chips {_amounts(table['chips'])}, even-chance maximum {table['max_bet']}, "
          f"closes after {texts.count(table['table_spins'], 'spin')}")
    print(f"Grid: batches {_grid_text(args.batches, 'in steps of {:g}')}, divisors "
          f"{_grid_text(args.divisors, 'in steps of {:g}')}, base units {_amounts(base_units)}: "
          f"{len(settings)} setting{'s' if len(settings) != 1 else ''}")
    for note in notes:
        print(note)
    from played_settings import money_notices

    for notice in money_notices(money["goal"], money["max_loss"]):
        print(f"Note: {notice}.")
    if fewer:
        print(fewer)
    print(KIND_NOTE, flush=True)

    started = time.perf_counter()
    progress = _progress_on(sys.stderr)
    try:
        results, interrupted = run_grid(settings, fixed, args.module_dir, jobs, args.state_cap, progress,
                                        session_runs=args.session)
    except engine_face.EngineMissing as err:
        print(f"{parser.prog}: {err}", file=sys.stderr)
        return 2
    except (ValueError, TypeError, OverflowError) as err:
        parser.exit(2, f"{parser.prog}: error: {err}\n")
    except MemoryError:
        if progress:
            sys.stderr.write("\n")
        print(engine_face.out_of_memory_line(parser.prog, args.state_cap, jobs), file=sys.stderr)
        return 1
    seconds = time.perf_counter() - started

    if progress and interrupted:
        sys.stderr.write("\n")
    print()
    if interrupted:
        if not results:
            print(f"Stopped before any of the {texts.count(len(settings), 'setting')} was computed.")
            return 130
        print(f"Stopped: {len(results)} of {texts.count(len(settings), 'setting')} computed; the best of those so far.")
    # A setting that stops before its first bet loses nothing and wins nothing: no advice.
    playing = [r for r in results if r.expected_spins > 0]
    idle = sorted({r.base_unit for r in results} - {r.base_unit for r in playing})
    for base_unit in idle:
        why = sorted({run_stats.STOP_MEANINGS[r.main_stop] for r in results if r.base_unit == base_unit})
        print(f"Left out base unit {amounts.text(base_unit)}: the run stops before its first bet ({'; '.join(why)}).")
    skipped = len(results) - len(playing) - sum(r.base_unit in idle for r in results)
    if skipped:
        print(f"Left out: {skipped} more settings that stop before any bet.")
    if idle or skipped:
        print()
    if not playing:
        print("No setting of the grid places a bet.")
        return 130 if interrupted else 1
    print(HOUSE_EDGE_NOTE)
    print()
    shown = []
    for title, order in [("Best chance to reach the goal (P(Won), highest first; ties: the smaller expected loss):",
                          by_p_won),
                         ("Smallest expected loss (balance - expected final balance; ties: the higher P(Won)):",
                          by_expected_loss)]:
        ranked = order(playing)
        shown += ranked[:args.top]
        print(ranking(title, ranked, args.top))
        note = edge_note(ranked[0], args.batches, args.divisors, base_units, min_chip)
        if note:
            print(note)
        print()
    if args.session is not None:
        session_lines, session_shown = session_rankings(playing, args.session, args.top)
        print(session_lines)
        print()
        shown += session_shown
    print(TIES_NOTE)
    if any(not on_page(r.divisor) for r in shown):
        print(OFF_PAGE_NOTE)
    if any(r.p_won_interval is not None for r in shown):
        print(SAMPLED_NOTE)
    print()
    estimated = sum(r.method != "exact" for r in results)
    methods = ("exact for every setting" if not estimated else
               f"exact for {len(results) - estimated}, monte carlo for {estimated} past the state cap")
    print(f"Computed {len(results)} setting{'s' if len(results) != 1 else ''} in {seconds:.2f} s on {jobs} process{'es' if jobs > 1 else ''} "
          f"({methods}; largest {max(r.states for r in results):,} states)")
    if interrupted:
        return 130

    if args.heatmap != "none":
        not_written = []
        draw_heatmaps(os.path.abspath(args.heatmap_dir), args.heatmap, playing, args.batches, args.divisors,
                      base_units, money, not_written=not_written)
        if not_written:
            import whole_files

            return whole_files.NOT_WRITTEN_EXIT
    return 0


if __name__ == "__main__":
    sys.exit(command_line.run(main))
