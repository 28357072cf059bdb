"""Plays one live run of the Velmora strategy on the simulated table.

    scripts/py host/demo.py [--seed 1] [--batches 5] [--divisor 3] [--kind red]
                            [--output DIR] [--real-time] ...

The settings go to the strategy in its `number` argument, so no settings file
is needed. By default the strategy's pauses run on a simulated clock (the run
takes table time, not wall time); --real-time waits for real. Records and the
balance graph go to the output folder. `python host/demo.py --help` lists
every option.

play() runs one game and returns its summary; the table and the run itself are
table_run's, as the dry runs play theirs.
"""

import os
import signal

if __name__ == "__main__":
    # A Ctrl-C while the tool loads: one line and 130, no traceback. command_line.run() gives Ctrl-C back.
    signal.signal(signal.SIGINT, lambda signum, frame: (os.write(2, b"Stopped (Ctrl-C).\n"), os._exit(130)))

import sys

import command_line
import amounts
import run_options
import texts
from played_settings import played_settings
import run_stats
from run_stats import stop_reason
import table_run

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(HOST_DIR)
DEFAULT_MODULE_DIR = os.path.join(REPO_DIR, "build", "modules")
DEFAULT_OUTPUT = os.path.join(REPO_DIR, "build", "demo")
# The files a run writes into its output folder, whatever their number (report-N.eml are new files).
RECORD_FILES = ("run_records.csv", "balance_history.csv", "balance_history.json", "balance_graph.png",
                "balance_graph.svg", "spins_played.txt")


def _importable(module_dir):
    """The simulated table first on the path (the product imports it by name),
    then the built strategy module."""
    for folder in (module_dir, HOST_DIR):
        if folder and folder not in sys.path:
            sys.path.insert(0, folder)


def play(seed=None, log=None, output_dir=DEFAULT_OUTPUT, real_time=False, live_stats=True, window="auto",
         hold=False, light_polls=1, verbose=False, say=print, module_dir=DEFAULT_MODULE_DIR, **settings):
    """One run of Velmora_Strategy on a fresh simulated table; returns a summary dict.

    `settings` are the engine's keywords (base_unit, balance, goal, max_loss, batches, divisor, kind,
    chips, max_bet, table_spins); each one not given is the engine's default (velmora_odds.DEFAULTS).
    With `log` (a list of results) the table replays it instead of spinning
    its wheel. When the log runs out before the strategy stops, the summary
    says after how many spins ("log_ran_out_after") and no record is written.
    """
    _importable(module_dir)
    import Live_Graph
    import Quintarra
    import Velmora
    import velmora_odds
    from sim_clock import SimulatedClock
    from spin_log import Replay, SpinLogExhausted

    settings = dict(velmora_odds.DEFAULTS, **settings)
    clock = None if real_time else SimulatedClock()
    table = table_run.table_for(Quintarra, settings, seed=run_options.wheel_seed(seed),
                                wheel=Replay(log) if log is not None else None, output_dir=output_dir,
                                light_polls=light_polls, clock=clock, say=say, verbose=verbose)
    # The odds engine's keywords for this run, to replay the numbers it played.
    engine_settings = dict(settings, chips=table.chips)

    def chance_along():
        # Once the run has ended: one exact solve gives P(Won) after every spin it played.
        found = velmora_odds.p_won_along(list(table.numbers), **engine_settings)
        return [(point["spin"], point["p_won"]) for point in found["along"]]

    # The lines the run really stops at: the engine's, from the goal and loss allowance as the run rounds them.
    lines = velmora_odds.settings(**engine_settings)
    Live_Graph.configure(output_dir=output_dir, window=window, hold=hold, say=say,
                         goal_line=lines["goal_line"], loss_floor=lines["loss_floor"], chance=chance_along)

    interrupted = False
    try:
        with command_line.ending_signals_interrupt():
            # The strategy finds `time` by name at every pause: the simulated clock stands in for it.
            table_run.play(Velmora, settings, clock=clock, user="demo", live_stats=live_stats)
    except SpinLogExhausted as ran_out:
        return {"log_ran_out_after": ran_out.spins_played, "ledger_balance": table.ledger_balance(),
                "numbers": list(table.numbers), "table": table}
    except KeyboardInterrupt as stop:
        # The strategy saves its records at its end only: before them keep what
        # the table saw; after them only the graph was cut short (drawn, or held on screen).
        # SIGTERM and SIGHUP come here too (command_line.EndedBySignal), and keep the same.
        interrupted = command_line.stop_name(stop)
        if not table.records:
            return {"stopped_after": len(table.numbers), "stopped_by": interrupted,
                    "ledger_balance": table.ledger_balance(),
                    "open_bets": sum(table.window_bets.values()) / 100, "numbers": list(table.numbers),
                    "records": save_stopped_run(table, output_dir, interrupted), "unwritten": list(table.unwritten),
                    "table": table}

    record = table.last_record()
    spins, balances = table.series[-2], table.series[-1]
    return {
        "outcome": record.outcome,
        "final_balance": record.final_balance,
        "stop_reason": stop_reason(table.numbers, engine_settings),
        "duration": record.duration,
        "spins": len(table.numbers),
        "bets": table.bets_asked,
        "largest_stake": table.largest_stake(),
        "ledger_balance": table.ledger_balance(),
        "refused": list(table.refused),
        "refused_amount": table.refused_amount(),
        "parting": parting(table, spins, balances),
        "numbers": list(table.numbers),
        "records": [] if output_dir is None else
        [os.path.join(output_dir, name) for name in ("run_records.csv", "balance_history.csv", "balance_history.json")
         if name not in {unwritten for unwritten, _ in table.unwritten}] + table.emails[-1:],
        "graph": Live_Graph.last_image_path,
        "unwritten": list(table.unwritten) + list(getattr(Live_Graph, "last_unwritten", [])),
        "interrupted": interrupted,
        "table": table,
    }


STOPPED_RUN_FILES = ("balance_history.csv", "balance_history.json", "spins_played.txt")
GRAPH_FILES = ("balance_graph.png", "balance_graph.svg")


def remove_stale_graph(output_dir):
    """A run stopped before its graph was drawn leaves its own history in the
    folder: the previous run's graph beside it would show another run. Returns
    the paths removed."""
    removed = []
    for name in GRAPH_FILES if output_dir is not None else ():
        path = os.path.join(output_dir, name)
        try:
            os.remove(path)
            removed.append(path)
        except OSError:
            pass
    return removed


def save_stopped_run(table, output_dir, stopped_by="Ctrl-C"):
    """The spins of a run stopped before its end, as the table's books have
    them: the balance history (the strategy's own format) and the numbers
    played as a spin log that --spins replays. Returns the paths written."""
    if output_dir is None:
        return []
    if table.start_balance is None:
        spins, balances = [], []
    else:
        balances = [int(b) if float(b).is_integer() else b for b in table.ledger_history()]
        spins = list(range(table.first_bet_spin, table.first_bet_spin + len(balances)))
    table.save_balance(spins)
    table.save_balance(balances)
    log = f"# the {len(table.numbers)} spins of a demo run stopped by {stopped_by}\n"
    table.write_record("spins_played.txt", "w", lambda f: f.write(log + "".join(f"{n}\n" for n in table.numbers)))
    unwritten = {name for name, _ in table.unwritten}
    return [os.path.join(output_dir, name) for name in STOPPED_RUN_FILES if name not in unwritten]


def parting(table, spins, balances):
    """The first point of the strategy's balance history where the table's
    books disagree: (spin, the strategy's balance, the table's), or None."""
    for spin, balance in zip(spins, balances):
        ledger = table.ledger_at(spin)
        if ledger is not None and round(balance, 2) != ledger:
            return spin, balance, ledger
    return None


def _stop_phrase(reason):
    if not reason:
        return "stop reason not known"
    return "the table closed" if reason == run_stats.TABLE_CLOSED else f"stopped at the {reason}"


def _print_unwritten(unwritten, folder):
    """One line for the records the output folder did not take: the first in full, with its
    reason, then the names of the others. Each of them is the previous whole file or none."""
    names = list(dict.fromkeys(name for name, _ in unwritten))
    if names:
        more = f" (also {', '.join(names[1:])})" if len(names) > 1 else ""
        print(f"Not written: {os.path.join(folder, names[0])}: {unwritten[0][1]}{more}")


def _amount(value):
    return "no bets" if value is None else amounts.text(value)


def main(argv=None):
    run_options.engine_first(argv)
    parser = command_line.ToolParser(description="Play one live Velmora run on the simulated table.")
    parser.add_argument("--seed", type=run_options.seed, default=1, help="seed of the wheel (default 1)")
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    parser.add_argument("--spins", metavar="FILE", type=run_options.file_name,
                        help="replay this spin log instead of the random wheel")
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help=f"output folder (default {DEFAULT_OUTPUT})")
    parser.add_argument("--real-time", action="store_true", help="wait the strategy's pauses for real")
    parser.add_argument("--no-stats", action="store_true", help="no live statistics window or graph")
    parser.add_argument("--window", choices=("auto", "on", "off"), default="auto",
                        help="live Tk window: auto (when a display is there), on or off")
    parser.add_argument("--hold", action="store_true", help="keep the window open at the end until closed")
    parser.add_argument("--verbose", action="store_true", help="print every spin")
    run_options.add_module_dir_option(parser, "the built Velmora module and odds engine")
    args = parser.parse_args(argv)
    run_options.modules_from(parser, args.module_dir)
    command_line.check_output_place(parser, "--output", args.output)
    run_options.refuse_inexact_live_amounts(parser, args, amounts.TABLE_WHOLE, amounts.TABLE_WHY)
    output = os.path.abspath(args.output)
    # The records are rewritten in place: each one there must take its new content.
    for name in RECORD_FILES:
        path = os.path.join(output, name)
        if os.path.isdir(path):
            parser.error(f"--output {args.output}: {path} is a folder, not a file")
        if os.path.exists(path) and not os.access(path, os.W_OK):
            parser.error(f"--output {args.output}: {path} is not writable")

    log = None
    if args.spins is not None:
        log = run_options.spin_log_from(parser, args.spins, because="cannot replay the spin log")
    source = f"replaying {args.spins}" if log is not None else f"seed {args.seed}"
    print(f"Velmora on the simulated table ({source}): balance {amounts.text(args.balance)}, "
          f"goal +{amounts.text(args.goal)}, loss allowance {amounts.text(args.max_loss)}, "
          f"base unit {amounts.text(args.base_unit)}")
    _importable(args.module_dir)  # the odds engine tells what plays
    played = played_settings(args.batches, args.divisor, args.kind, args.goal, args.max_loss)
    print(f"Settings: {played.describe()}")
    for notice in played.notices:
        print(f"  Note: {notice}.")
    command_line.warn_loss_beyond_balance(args.balance, args.max_loss)
    live_stats = not args.no_stats
    summary = play(seed=args.seed, batches=args.batches, divisor=args.divisor, kind=args.kind,
                   base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
                   chips=args.chips, max_bet=args.max_bet, table_spins=args.table_spins, log=log, output_dir=output,
                   real_time=args.real_time, live_stats=live_stats, window=args.window, hold=args.hold,
                   verbose=args.verbose, module_dir=args.module_dir)
    if "log_ran_out_after" in summary:
        print(f"The spin log ran out after {texts.count(summary['log_ran_out_after'], 'spin')}, before the strategy "
              f"stopped; balance at that point: {_amount(summary['ledger_balance'])}. No records written.")
        return 0
    if "stopped_after" in summary:
        open_bets = f"; the {amounts.text(summary['open_bets'])} staked in the open betting window was not played" \
            if summary["open_bets"] else ""
        removed = remove_stale_graph(output)
        print(f"Stopped by {summary['stopped_by']} after {texts.count(summary['stopped_after'], 'spin')}, before the "
              f"strategy's end: balance {_amount(summary['ledger_balance'])} on the table's books{open_bets}. No "
              f"outcome, report or graph" + (" (the previous run's graph was removed)" if removed else "") + ".")
        _print_unwritten(summary["unwritten"], output)
        print("Records of the spins played: " + (", ".join(summary["records"]) or "none"))
        return command_line.exit_code_of(summary["stopped_by"])
    print(f"Outcome: {summary['outcome']} ({_stop_phrase(summary['stop_reason'])}), final balance "
          f"{amounts.text(summary['final_balance'])} after {texts.count(summary['spins'], 'spin')} and "
          f"{texts.count(summary['bets'], 'bet')} (largest stake {amounts.text(summary['largest_stake'])}), "
          f"{summary['duration']} at the table")
    ledger = summary["ledger_balance"]
    agrees = ledger is None or ledger == summary["final_balance"]
    refused = summary["refused"]
    if agrees:
        print(f"Table ledger: {_amount(ledger)} (agrees)")
    else:
        print(f"Table ledger: {_amount(ledger)} (DIFFERS from the strategy's {amounts.text(summary['final_balance'])})")
    if refused:
        print(f"The table refused {texts.count(len(refused), 'chip')} ({amounts.text(summary['refused_amount'])} in all) that the "
              f"balance could not cover, first at spin {refused[0][0]}; the strategy is not told and plays on.")
    if summary["parting"] is not None:
        spin, balance, table_balance = summary["parting"]
        print(f"The strategy's balance and the table's part ways after spin {spin}: "
              f"strategy {amounts.text(balance)}, table {amounts.text(table_balance)}.")
    _print_unwritten(summary["unwritten"], output)
    print("Records: " + (", ".join(summary["records"]) or "none"))
    if summary["interrupted"] and not summary["graph"]:
        removed = remove_stale_graph(output)
        no_graph = (f"none (stopped by {summary['interrupted']} before it was drawn"
                    + ("; the previous run's graph was removed" if removed else "") + ")")
    elif live_stats:
        no_graph = "none (see the [graph] line above)"
    else:
        no_graph = "none (run with the live statistics to get one)"
    print(f"Graph: {summary['graph'] or no_graph}")
    if summary["interrupted"]:
        print(f"Stopped by {summary['interrupted']} after the strategy's end (the outcome above is final); the "
              "records written are listed above.")
        return command_line.exit_code_of(summary["interrupted"])
    if summary["unwritten"]:
        import whole_files

        return whole_files.NOT_WRITTEN_EXIT
    # A difference the refusals explain is the table telling the truth; any other is a fault.
    return 0 if agrees or refused else 1


if __name__ == "__main__":
    sys.exit(command_line.run(main))
