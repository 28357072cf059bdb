"""How the live strategy fares with given settings: many complete dry runs.

    scripts/py host/dry_runs.py [--runs 1000] [--seed 1] [--jobs N] [--spins FILE]
                                [--batches 5] [--divisor 3] [--kind red] [--chips 1,5,10,25,100] ...

Each run plays the product's own Velmora_Strategy, unchanged, on a fresh
simulated table, with a simulated clock (no pause takes time), no window and
no speech. Run i draws its wheel from a seed made of the base seed and i, so
the numbers depend neither on --jobs nor on the order in which runs finish.
With --spins FILE, run i replays the log from its own starting offset instead
(offsets spread evenly over the log); a run whose log runs out before the
strategy stops counts as "Log ran out".

It prints the settings the runs play (with a note for each given value that
does not play as given), the share of each outcome with a 95% Wilson interval
and, under each outcome, why its runs stopped, the median and
95th percentile of the spins played, the median and worst drawdown from the
peak, and writes a histogram of the final balances. Ctrl-C stops it and prints
the summary of the runs finished so far.
"""

import argparse
import os
import signal
import sys

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(HOST_DIR)
DEFAULT_MODULE_DIR = os.path.join(REPO_DIR, "build", "modules")
DEFAULT_HISTOGRAM = os.path.join(REPO_DIR, "build", "dry_runs", "final_balances.png")

for _folder in (HOST_DIR,):
    if _folder not in sys.path:
        sys.path.insert(0, _folder)

import command_line  # noqa: E402
import run_options  # noqa: E402
from played_settings import played_settings  # noqa: E402
from run_stats import LOG_RAN_OUT, RunResult, format_summary, max_drawdown, stop_reason, summarise  # noqa: E402
from spin_log import Replay, SpinLogExhausted, read_spin_log  # noqa: E402

# What a dry run plays with; every field has the demo's default.
DEFAULTS = dict(run_options.DEFAULT_SETTINGS, chips=None, max_bet=run_options.DEFAULT_TABLE["max_bet"],
                table_spins=run_options.DEFAULT_TABLE["table_spins"])


def run_seed(base_seed, index):
    """The wheel's seed for run `index`: the same whatever process plays it."""
    return f"velmora-dry-run:{base_seed}:{index}"


def replay_offsets(log_length, runs):
    """Starting offsets for `runs` replays of a log, spread evenly over it."""
    return [index * log_length // runs for index in range(runs)]


class _Player:
    """Plays dry runs in this process: imports the module once, a table per run."""

    def __init__(self, module_dir, settings, log=None, offsets=None):
        for folder in (module_dir, HOST_DIR):
            if folder and folder not in sys.path:
                sys.path.insert(0, folder)
        import Quintarra
        import Velmora
        from sim_clock import SimulatedClock

        self.quintarra = Quintarra
        self.velmora = Velmora
        self.clock_type = SimulatedClock
        self.settings = settings
        self.log = log
        self.offsets = offsets

    def play(self, base_seed, index):
        s = self.settings
        clock = self.clock_type(start=0.0)
        wheel = None
        if self.log is not None:
            wheel = Replay(self.log, self.offsets[index])
        table = self.quintarra.configure(
            seed=run_seed(base_seed, index), wheel=wheel, spins=s["table_spins"],
            chips=s["chips"] or self.quintarra.DEFAULT_CHIPS, max_bets=self.quintarra.limits_for(s["max_bet"]), output_dir=None,
            clock=clock, say=lambda line: None)
        saved_time = self.velmora.time
        self.velmora.time = clock
        try:
            self.velmora.Velmora_Strategy(
                "Simulated Casino", "Table 1", "EUR", s["base_unit"], s["balance"], s["goal"], s["max_loss"],
                [s["batches"], s["divisor"], s["kind"]], "player@example.org", "dry-run", False)
        except SpinLogExhausted as ran_out:
            history = table.ledger_history()
            return RunResult(index, LOG_RAN_OUT, history[-1], ran_out.spins_played, max_drawdown(history))
        finally:
            self.velmora.time = saved_time
        record = table.records[-1]
        spins, balances = table.series[-2], table.series[-1]
        reason = stop_reason(record[6], s["balance"], s["goal"], s["max_loss"], s["base_unit"], table.chips[0],
                             table.bets_asked, table.limit_asked_last, table.closed)
        return RunResult(index, record[7], record[6], spins[-1], max_drawdown(balances), reason)


# One player per worker process, made by the pool's initializer.
_worker = None


def _start_worker(module_dir, settings, log, offsets):
    global _worker
    # Ctrl-C is the parent's to handle: it stops the pool and reports.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _worker = _Player(module_dir, settings, log, offsets)


def _play_chunk(task):
    base_seed, indexes = task
    return [_worker.play(base_seed, index) for index in indexes]


def play_runs(runs, base_seed=1, jobs=None, settings=None, log=None, module_dir=DEFAULT_MODULE_DIR,
              progress=None, chunk=10):
    """Plays `runs` dry runs; returns (results sorted by run index, interrupted).

    `progress(done, total)` is called as runs finish. Ctrl-C ends the runs
    early; the results finished by then come back with interrupted True.
    """
    settings = dict(DEFAULTS, **(settings or {}))
    offsets = replay_offsets(len(log), runs) if log is not None else None
    jobs = jobs or os.cpu_count() or 1
    results = []
    interrupted = False
    chunks = [(base_seed, list(range(start, min(start + chunk, runs)))) for start in range(0, runs, chunk)]
    try:
        if jobs == 1:
            player = _Player(module_dir, settings, log, offsets)
            for _, indexes in chunks:
                for index in indexes:
                    results.append(player.play(base_seed, index))
                if progress:
                    progress(len(results), runs)
        else:
            import multiprocessing

            pool = multiprocessing.Pool(min(jobs, len(chunks)) or 1, _start_worker,
                                        (module_dir, settings, log, offsets))
            try:
                for finished in pool.imap_unordered(_play_chunk, chunks):
                    results.extend(finished)
                    if progress:
                        progress(len(results), runs)
                pool.close()
            except KeyboardInterrupt:
                pool.terminate()
                raise
            finally:
                pool.join()
    except KeyboardInterrupt:
        interrupted = True
    results.sort(key=lambda r: r.index)
    return results, interrupted


def write_histogram(results, path, title):
    """A histogram of the final balances, drawn by gnuplot."""
    from gnuplot import render_png

    balances = [float(r.final_balance) for r in results]
    low, high = min(balances), max(balances)
    bins = 30 if high > low else 1
    width = (high - low) / bins or 1.0
    counts = [0] * bins
    for balance in balances:
        counts[min(int((balance - low) / width), bins - 1)] += 1
    rows = [(low + (i + 0.5) * width, count) for i, count in enumerate(counts)]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    render_png(path, [
        f"set title {title!r} noenhanced",
        "set xlabel 'final balance'",
        "set ylabel 'runs'",
        "set style fill solid 0.8 border -1",
        f"set boxwidth {width!r}",
        f"set xrange [{low - width!r}:{low + (bins + 1) * width!r}]",
        "set grid ytics",
        # Counts are whole: ticks 1 apart at least, and no fractions printed.
        f"set yrange [0:{max(counts) + max(1, max(counts) // 10)}]",
        "set ytics 1" if max(counts) <= 10 else "set ytics",
        "set format y '%.0f'",
        "plot $bins using 1:2 with boxes linecolor rgb '#2a6f97' notitle",
    ], {"bins": rows})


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
    run_options.add_module_dir_option(parser, "the built Velmora module")
    args = parser.parse_args(argv)
    histogram = os.path.abspath(args.histogram)
    if os.path.isdir(histogram):
        parser.error(f"--histogram {args.histogram}: a folder, not a file name")
    run_options.refuse_file_as_folder(parser, "--histogram", args.histogram, os.path.dirname(histogram))
    command_line.warn_loss_beyond_balance(args.balance, args.max_loss)

    log = None
    if args.spins:
        from spin_log import SpinLogError

        try:
            log = read_spin_log(args.spins)
        except (OSError, SpinLogError) as err:
            print(f"Cannot replay the spin log: {err}", file=sys.stderr)
            return 2
    settings = dict(run_options.settings_from(args), chips=args.chips, max_bet=args.max_bet,
                    table_spins=args.table_spins)
    source = f"replays of {args.spins}" if log is not None else f"seed {args.seed}"
    played = played_settings(args.batches, args.divisor, args.kind)
    print(f"{_runs(args.runs)} of Velmora ({source}): {played.describe()}, base unit {args.base_unit}, "
          f"balance {args.balance}, goal +{args.goal}, loss allowance {args.max_loss}")
    for notice in played.notices:
        print(f"  Note: {notice}.")
    results, interrupted = play_runs(args.runs, args.seed, args.jobs, settings, log, args.module_dir,
                                     progress=_progress_on(sys.stderr))
    if interrupted:
        print(f"\nStopped: {len(results)} of {args.runs} runs finished.")
    if not results:
        print("No run finished.")
        return 130 if interrupted else 1
    print(format_summary(summarise(results), "Outcomes:"))
    write_histogram(results, histogram, f"Final balances of {_runs(len(results))}")
    print(f"Histogram: {histogram}")
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
