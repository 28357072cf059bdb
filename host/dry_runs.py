"""How the live strategy fares with given settings: many complete dry runs.

    scripts/py host/dry_runs.py [--runs 1000] [--seed 1] [--jobs N] [--spins FILE]
                                [--batches 5] [--divisor 3] [--kind red] [--chips 1,5,10,25,100] ...

Each run plays the product's own Velmora_Strategy, unchanged, on a fresh
simulated table, with a simulated clock (no pause takes time), no window and
no speech. Run i draws its wheel from a seed made of the base seed and i, so
the numbers depend neither on --jobs nor on the order in which runs finish.
With --spins FILE, run i replays the log from its own starting offset instead
(offsets spread evenly over the log); a run whose log runs out before the
strategy stops counts as "log ran out".

It prints the settings the runs play (with a note for each given value that
does not play as given); how many runs end above, at and below the starting
balance, their average and quantiles; the share of each of the report's
outcomes and, under each, why its runs stopped; the median and 95th
percentile of the spins played and the median and worst drawdown from the
peak; the chips the table refused; and writes a histogram of the final
balances (a histogram that cannot be drawn costs one line, not the results).
Seeded runs are independent samples, so their shares come with a 95% Wilson
interval. Replays of one log are not: they are stretches of one sequence,
often overlapping, so they get no interval, and the output says why. Ctrl-C
stops it and prints the summary of the runs finished so far.
"""

import os
import signal

if __name__ == "__main__":
    # A Ctrl-C while the tool loads: one line and 130, no traceback. command_line.run() gives Ctrl-C back.
    signal.signal(signal.SIGINT, lambda signum, frame: (os.write(2, b"Stopped (Ctrl-C).\n"), os._exit(130)))

import dataclasses
import math
import sys

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(HOST_DIR)
DEFAULT_MODULE_DIR = os.path.join(REPO_DIR, "build", "modules")
DEFAULT_HISTOGRAM = os.path.join(REPO_DIR, "build", "dry_runs", "final_balances.png")

for _folder in (HOST_DIR,):
    if _folder not in sys.path:
        sys.path.insert(0, _folder)

import command_line  # noqa: E402  (first: it takes Ctrl-C while the rest loads)
import amounts  # noqa: E402
import run_options  # noqa: E402
from played_settings import played_settings  # noqa: E402
import run_stats  # noqa: E402
from run_stats import Distribution, RunResult, Tally, format_summary, max_drawdown, stop_reason  # noqa: E402
from spin_log import Replay, SpinLogExhausted  # noqa: E402
import texts  # noqa: E402
from texts import TABLE_LIMIT_MEANING  # noqa: E402
import session_report  # noqa: E402
import table_run  # noqa: E402
import whole_files  # noqa: E402



def __getattr__(name):
    # DEFAULTS: what a dry run plays with, the engine's defaults (velmora_odds.DEFAULTS).
    if name == "DEFAULTS":
        return dict(run_options.engine_defaults())
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def run_seed(base_seed, index):
    """The wheel's seed for run `index`: the same whatever process plays it."""
    return f"velmora-dry-run:{base_seed}:{index}"


def replay_offset(log_length, runs, index):
    """The starting offset of replay `index` of `runs`, spread evenly over a log."""
    return index * log_length // runs


def replay_offsets(log_length, runs):
    """Starting offsets for `runs` replays of a log, spread evenly over it."""
    return [replay_offset(log_length, runs, index) for index in range(runs)]


class SharedStretches:
    """Counts the replays that read a result another replay reads too, as
    their (index, spins) come, in any order, without keeping every run: the
    offsets grow with the index, so one sweep in index order finds every
    overlap, and only the runs that came ahead of a gap wait."""

    def __init__(self, log_length, runs):
        self.log_length, self.runs = log_length, runs
        self.waiting = {}  # index -> spins, ahead of the next index swept
        self.next = 0
        self.reach = -1  # the furthest end swept so far
        self.reacher_shares = False  # whether the run that reaches it is counted
        self.shared = 0

    def add(self, index, spins):
        self.waiting[index] = spins
        while self.next in self.waiting:
            self._sweep(self.next, self.waiting.pop(self.next))
            self.next += 1

    def _sweep(self, index, spins):
        if spins <= 0:
            return
        start = replay_offset(self.log_length, self.runs, index)
        shares = start < self.reach
        if shares:
            self.shared += 1 + (not self.reacher_shares)
            self.reacher_shares = True
        if start + spins > self.reach:
            self.reach, self.reacher_shares = start + spins, shares

    def count(self):
        """The runs that share a result, over those added (gaps left by runs not finished skipped)."""
        for index in sorted(self.waiting):
            self._sweep(index, self.waiting.pop(index))
        return self.shared


def shared_stretches(offsets, results):
    """How many of the replays `results` read a result that another of them reads too."""
    stretches = sorted((offsets[r.index], offsets[r.index] + r.spins) for r in results if r.spins > 0)
    sharing = [False] * len(stretches)
    reach, reacher = -1, None  # the furthest end so far, and whose
    for i, (start, end) in enumerate(stretches):
        if start < reach:
            sharing[i] = sharing[reacher] = True
        if end > reach:
            reach, reacher = end, i
    return sum(sharing)


def replay_caveat(log_length, runs, finished, shared):
    """Why replays of one log get no 95% interval, in one line: `finished`
    runs of `runs`, of which `shared` read a result another one reads."""
    if finished == 1:
        return (f"No 95% interval: one run replays a spin log of {texts.count(log_length, 'result')}; "
                "its outcome describes this log, not the wheel.")
    where = f"one spin log of {texts.count(log_length, 'result')} (starts about {log_length / runs:.3g} results apart)"
    if shared:
        return (f"No 95% intervals: the {finished} runs replay stretches of {where}, and {shared} of them "
                "share results with another run, so they are not independent samples. "
                "The shares describe this log, not the wheel.")
    return (f"No 95% intervals: the {finished} runs replay separate stretches of {where}, so they are only "
            "as independent as the log's results are. The shares describe this log, not the wheel.")


class RunFailed(Exception):
    """A dry run that the strategy ended with an exception: it would reach the host."""

    def __init__(self, index, error):
        super().__init__(index, error)
        self.index = index
        self.error = error
        self.results = []  # the runs finished before it, once play_runs has them


def load_modules(module_dir):
    """The simulated table, the strategy module from `module_dir` and the simulated clock."""
    for folder in (module_dir, HOST_DIR):
        if folder and folder not in sys.path:
            sys.path.insert(0, folder)
    import Quintarra
    import Velmora
    from sim_clock import SimulatedClock

    return Quintarra, Velmora, SimulatedClock


class _Player:
    """Plays dry runs in this process: imports the module once, a table per run."""

    def __init__(self, module_dir, settings, log=None, runs=None):
        self.quintarra, self.velmora, self.clock_type = load_modules(module_dir)
        self.settings = settings
        self.log = log
        self.runs = runs

    def play(self, base_seed, index):
        """One dry run's result, with the chips its table refused."""
        result = self._play(base_seed, index)
        table = self.quintarra.current()
        return dataclasses.replace(result, refused_chips=len(table.refused), refused_amount=table.refused_amount())

    def _play(self, base_seed, index):
        s = self.settings
        clock = self.clock_type(start=0.0)
        wheel = None
        if self.log is not None:
            wheel = Replay(self.log, replay_offset(len(self.log), self.runs, index))
        table = table_run.table_for(self.quintarra, s, seed=run_seed(base_seed, index), wheel=wheel, output_dir=None,
                                    clock=clock, say=lambda line: None)
        try:
            table_run.play(self.velmora, s, clock=clock, user="dry-run")
        except SpinLogExhausted as ran_out:
            history = table.ledger_history()
            return RunResult(index, run_stats.LOG_RAN_OUT, history[-1], ran_out.spins_played, max_drawdown(history))
        except Exception as error:
            raise RunFailed(index, f"{type(error).__name__}: {error}") from None
        record = table.last_record()
        spins, balances = table.series[-2], table.series[-1]
        reason = stop_reason(table.numbers, dict(s, chips=table.chips))
        return RunResult(index, record.outcome, record.final_balance, spins[-1], max_drawdown(balances), reason)


# One player per worker process, made by the pool's initializer.
_worker = None


def _start_worker(module_dir, settings, log, runs):
    global _worker
    _worker = _Player(module_dir, settings, log, runs)


def _play_chunk(task):
    base_seed, indexes = task
    return [_worker.play(base_seed, index) for index in indexes]


def _chunks(runs, base_seed, chunk):
    # Made as the pool takes them: a list of a billion runs' chunks would not fit.
    for start in range(0, runs, chunk):
        yield base_seed, range(start, min(start + chunk, runs))


def stream_runs(runs, take, base_seed=1, jobs=None, settings=None, log=None, module_dir=DEFAULT_MODULE_DIR,
                progress=None, chunk=10):
    """Plays `runs` dry runs and hands each result to `take(result)` as it
    finishes (in no set order), keeping none; returns whether Ctrl-C ended
    them early. `progress(done, total)` is called as runs finish. A run that
    the strategy ends with an exception stops them all: RunFailed. SIGTERM
    ends the workers and this process with SystemExit(143). The modules are
    imported here first, so that one that is not there is an ImportError,
    not a pool of workers that die as they start."""
    settings = dict(run_options.engine_defaults(), **(settings or {}))
    jobs = jobs or os.cpu_count() or 1
    done = 0
    player = _Player(module_dir, settings, log, runs)
    try:
        if jobs == 1:
            for _, indexes in _chunks(runs, base_seed, chunk):
                for index in indexes:
                    take(player.play(base_seed, index))
                    done += 1
                if progress:
                    progress(done, runs)
        else:
            workers = min(jobs, -(-runs // chunk)) or 1
            with command_line.worker_pool(workers, _start_worker, (module_dir, settings, log, runs)) as pool:
                for finished in pool.imap_unordered(_play_chunk, _chunks(runs, base_seed, chunk)):
                    for result in finished:
                        take(result)
                    done += len(finished)
                    if progress:
                        progress(done, runs)
    except KeyboardInterrupt:
        return True
    return False


def play_runs(runs, base_seed=1, jobs=None, settings=None, log=None, module_dir=DEFAULT_MODULE_DIR,
              progress=None, chunk=10):
    """Plays `runs` dry runs; returns (results sorted by run index, interrupted).

    As stream_runs(), keeping every result: for a few runs. A RunFailed
    carries the results finished by then.
    """
    results = []
    try:
        interrupted = stream_runs(runs, results.append, base_seed, jobs, settings, log, module_dir, progress, chunk)
    except RunFailed as failed:
        failed.results = sorted(results, key=lambda r: r.index)
        raise
    results.sort(key=lambda r: r.index)
    return results, interrupted


class HistogramNotDrawn(Exception):
    pass


def final_balance_counts(results):
    """(final balance, runs) of the runs that made a report: a run whose spin log ran out has no final balance."""
    if isinstance(results, Distribution):
        return results.items()
    found = {}
    for r in results:
        if r.outcome != run_stats.LOG_RAN_OUT:
            found[r.final_balance] = found.get(r.final_balance, 0) + 1
    return sorted(found.items())


def write_histogram(results, path, title):
    """A histogram of the final balances (of finished runs, or a Tally's
    Distribution of them), drawn by gnuplot; HistogramNotDrawn says why not, and
    whole_files.NotWritten that the picture was made but the file could not take it."""
    import gnuplot

    weighted = [(float(b), n) for b, n in final_balance_counts(results) if math.isfinite(b)]
    if not weighted:
        raise HistogramNotDrawn("no run made a report (every spin log ran out)" if not final_balance_counts(results)
                                else "no final balance is a finite number")
    balances = [b for b, _ in weighted]
    low, high = min(balances), max(balances)
    bins = 30 if high > low else 1
    # In halves, so that the span of balances near the ends of the float range stays finite.
    half_span = high / 2 - low / 2
    half_width = half_span / bins or 0.5

    def at(position):  # the balance `position` bin widths above the lowest
        return max(-sys.float_info.max, min(sys.float_info.max, 2 * (low / 2 + position * half_width)))

    counts = [0] * bins
    for balance, runs in weighted:
        share = (balance / 2 - low / 2) / half_span if half_span else 0.0
        counts[min(int(share * bins), bins - 1)] += runs
    rows = [(at(i + 0.5), count) for i, count in enumerate(counts)]
    try:
        whole_files.make_folder_for(path)
        gnuplot.render_png(path, [
            f"set title {title!r} noenhanced",
            "set xlabel 'final balance'",
            "set ylabel 'runs'",
            "set style fill solid 0.8 border -1",
            f"set boxwidth {2 * half_width!r}",
            f"set xrange [{at(-1)!r}:{at(bins + 1)!r}]",
            "set grid ytics",
            # Counts are whole: ticks 1 apart at least, and no fractions printed.
            f"set yrange [0:{max(counts) + max(1, max(counts) // 10)}]",
            "set ytics 1" if max(counts) <= 10 else "set ytics",
            "set format y '%.0f'",
            "plot $bins using 1:2 with boxes linecolor rgb '#2a6f97' notitle",
        ], {"bins": rows})
    except whole_files.NotWritten:
        raise
    except gnuplot.PICTURE_ERRORS as error:
        raise HistogramNotDrawn(gnuplot.why(error)) from None


def _progress_on(stream):
    if not stream.isatty():
        return None

    def show(done, total):
        stream.write(f"\r  {done}/{total} runs")
        stream.flush()
        if done == total:
            stream.write("\n")

    return show


def _runs(count):
    return f"{count} dry run" if count == 1 else f"{count} dry runs"


def main(argv=None):
    run_options.engine_first(argv)
    parser = command_line.ToolParser(description="Success rate of the live Velmora strategy over many dry runs.")
    parser.add_argument("--runs", type=run_options.at_least_one, default=1000, help="number of dry runs (default 1000)")
    parser.add_argument("--seed", type=run_options.seed, default=1,
                        help="base seed; run i uses its own seed from it (default 1)")
    parser.add_argument("--jobs", type=run_options.at_least_one, default=None,
                        help="worker processes (default: the cores)")
    parser.add_argument("--spins", metavar="FILE", type=run_options.file_name,
                        help="replay this spin log instead of the random wheel")
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    parser.add_argument("--histogram", default=DEFAULT_HISTOGRAM, help=f"PNG to write (default {DEFAULT_HISTOGRAM})")
    session_report.add_session_options(
        parser, "--runs-per-session", "play sessions of up to K runs in a row instead, each run from the balance "
        "the last left (then --runs counts sessions)", until=False)
    run_options.add_module_dir_option(parser, "the built Velmora module and odds engine")
    args = parser.parse_args(argv)
    session_report.check_session_options(parser, args, "--runs-per-session")
    command_line.check_output_place(parser, "--histogram", args.histogram, file=True)
    run_options.refuse_inexact_live_amounts(parser, args, amounts.TABLE_WHOLE, amounts.TABLE_WHY)
    histogram = os.path.abspath(args.histogram)

    log = None
    if args.spins is not None:
        log = run_options.spin_log_from(parser, args.spins)
    run_options.modules_from(parser, args.module_dir)
    settings = dict(run_options.settings_from(args), chips=args.chips, max_bet=args.max_bet,
                    table_spins=args.table_spins)
    source = f"replays of {args.spins}" if log is not None else f"seed {args.seed}"
    played = played_settings(args.batches, args.divisor, args.kind, args.goal, args.max_loss)
    what = f"{args.runs} dry sessions" if session_report.session_asked(args) else _runs(args.runs)
    print(f"{what} of Velmora ({source}): {played.describe()}, base unit {amounts.text(args.base_unit)}, "
          f"balance {amounts.text(args.balance)}, goal +{amounts.text(args.goal)}, "
          f"loss allowance {amounts.text(args.max_loss)}")
    for notice in played.notices:
        print(f"  Note: {notice}.")
    command_line.warn_loss_beyond_balance(args.balance, args.max_loss)
    if session_report.session_asked(args):
        return dry_sessions(args, settings, histogram)
    # Running counts, not every run: memory does not grow with --runs.
    tally = Tally(start=args.balance, independent=log is None)
    sharing = SharedStretches(len(log), args.runs) if log is not None else None

    def take(result):
        tally.add(result)
        if sharing is not None:
            sharing.add(result.index, result.spins)

    failed = None
    try:
        interrupted = stream_runs(args.runs, take, args.seed, args.jobs, settings, log, args.module_dir,
                                  progress=_progress_on(sys.stderr))
    except RunFailed as failure:
        failed, interrupted = failure, False
    finished = tally.runs
    if interrupted:
        print(f"\nStopped: {finished} of {texts.count(args.runs, 'run')} finished.")
    if failed is not None:
        print(f"\nStopped: run {failed.index} ended with an error from the strategy ({failed.error}); "
              f"{finished} of {texts.count(args.runs, 'run')} had finished.")
    if not finished:
        print("No run finished.")
        return 130 if interrupted else 1
    print(summary_text(tally, args.balance, log, args.runs, sharing))
    reported = tally.finals.n
    title = f"Final balances of {_runs(reported)}" + ("" if reported == finished else
                                                      f" that made a report (of {finished})")
    if not tally.finals.exact:
        title += f", a sample of {tally.finals.size()}"
    not_written = False
    try:
        write_histogram(tally.finals, histogram, title)
        print(f"Histogram: {histogram}")
    except HistogramNotDrawn as why:
        print(f"No histogram: {why}")
    except whole_files.NotWritten as error:
        print(whole_files.line(error))
        not_written = True
    return 130 if interrupted else 1 if failed is not None else whole_files.NOT_WRITTEN_EXIT if not_written else 0


def dry_sessions(args, settings, histogram):
    """--runs-per-session: seeded sessions through the real module, their shares with 95% intervals."""
    if args.spins is not None:
        print("Sessions play the random wheel: --spins is not used for them.")  # a log is one stretch of one wheel
    print(f"Sessions of up to {args.session_runs} runs in a row, each from the balance the last left"
          + (f", session goal {args.session_goal}" if args.session_goal is not None else "")
          + (f", stop-loss {args.stop_loss}" if args.stop_loss is not None else "")
          + "; a session ends early once the balance is below the loss allowance.")
    results, interrupted = session_report.play_sessions(
        args.runs, args.session_runs, args.seed, args.jobs, settings, args.module_dir, args.stop_loss,
        args.session_goal, progress=_progress_on(sys.stderr))
    if interrupted:
        print(f"\nStopped: {len(results)} of {args.runs} sessions finished.")
    if not results:
        print("No session finished.")
        return 130 if interrupted else 1
    print(session_report.format_dry_sessions(session_report.summarise_sessions(results, args.balance,
                                                                               args.session_runs)))
    try:
        write_histogram([session_report.SessionResult(r[0]) for r in results], histogram,
                        f"Final balances of {len(results)} dry sessions")
        print(f"Histogram: {histogram}")
    except HistogramNotDrawn as why:
        print(f"No histogram: {why}")
    except whole_files.NotWritten as error:
        print(whole_files.line(error))
        return 130 if interrupted else whole_files.NOT_WRITTEN_EXIT
    return 130 if interrupted else 0


def summary_text(results, balance, log, runs, sharing=None):
    """The summary of the finished runs (a list, or a Tally of them) as
    printed: replays of one log without 95% intervals (`sharing`, a
    SharedStretches, counts their overlaps; from the list when not given)."""
    if isinstance(results, Tally):
        tally = results
    else:
        tally = Tally(start=balance, independent=log is None)
        sharing = SharedStretches(len(log), runs) if log is not None else None
        for r in results:
            tally.add(r)
            if sharing is not None:
                sharing.add(r.index, r.spins)
    summary = tally.summary()
    lines = [replay_caveat(len(log), runs, tally.runs, sharing.count())] if log is not None else []
    lines.append(format_summary(summary, "Outcomes:", TABLE_LIMIT_MEANING))
    if summary.refused_runs:
        lines.append(f"The table refused chips that the balance could not cover in {summary.refused_runs} of "
                     f"{_runs(summary.runs)} ({texts.count(summary.refused_chips, 'chip')}, "
                     f"{amounts.text(summary.refused_amount)} in all); "
                     "the strategy is not told and plays on, so the balances above are its own books, "
                     "not the table's.")
    return "\n".join(lines)


if __name__ == "__main__":
    sys.exit(command_line.run(main))
