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

import os
import signal

if __name__ == "__main__":
    # A Ctrl-C while the tool loads: one line and 130, no traceback. command_line.run() gives Ctrl-C back.
    signal.signal(signal.SIGINT, lambda signum, frame: (os.write(2, b"Stopped (Ctrl-C).\n"), os._exit(130)))

import json
import sys

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

import command_line  # noqa: E402  (first: it takes Ctrl-C while the rest loads)
import amounts  # noqa: E402
from engine_face import (ANSWER_AFTER_CTRL_C, ENGINE_STATE_CAP, STOPPED_BEFORE_ANSWER, EngineMissing,  # noqa: E402
                         StoppedBeforeAnswer, WaitingThroughCtrlC, caps_that_fit, compute, curve, curve_json,
                         engine_arguments, format_curve, format_table, json_object, load_engine, memory_needed,
                         out_of_memory_line, progress_on, state_caps)
import run_options  # noqa: E402
import session_report  # noqa: E402
import whole_files  # noqa: E402


def build_parser():
    parser = command_line.ToolParser(
        description="Exact odds of one setting of the live Velmora strategy on the simulated table.")
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    parser.add_argument("--state-cap", type=run_options.at_least_one, default=None,
                        help=f"most states to visit before falling back to a Monte Carlo (default "
                             f"{ENGINE_STATE_CAP:,}, the engine's own)")
    parser.add_argument("--spins", metavar="LOG", type=run_options.file_name,
                        help="also play this spin log through the live rules: P(Won) before each bet")
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of the table")
    session_report.add_session_options(parser)
    parser.add_argument("--fan", metavar="PNG", default=None,
                        help="with --runs: draw the balance after each run as a fan of its quantiles here")
    run_options.add_module_dir_option(parser, "the built odds engine")
    return parser


def main(argv=None):
    run_options.engine_first(argv, (run_options.ODDS_MODULE,))
    parser = build_parser()
    args = parser.parse_args(argv)
    run_options.modules_from(parser, args.module_dir, (run_options.ODDS_MODULE,))
    command_line.refuse_loss_beyond_balance(parser, args.balance, args.max_loss)
    run_options.refuse_inexact_live_amounts(parser, args, amounts.ENGINE_WHOLE, amounts.ENGINE_WHY)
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
    along = None
    try:
        engine = load_engine(args.module_dir)
        exact_cap, along_cap = state_caps(engine, args.state_cap, log is not None)
        if args.state_cap is None:
            # The engine's defaults, lowered to what the memory available holds (and said so).
            exact_cap, along_cap, note = caps_that_fit(exact_cap, along_cap)
            if note:
                print(f"Note: {note}.", file=sys.stderr, flush=True)
        command_line.refuse_beyond_memory(parser, "--state-cap", f"{args.state_cap or exact_cap:,}",
                                          memory_needed(exact_cap, along_cap),
                                          "the engine's states" + (" and the curve's" if along_cap else ""))
        waiting = WaitingThroughCtrlC(progress=progress_on(sys.stderr, max(exact_cap, along_cap or 0)))
        arguments = engine_arguments(settings, table)
        played, answer = compute(engine, arguments, exact_cap, run=waiting)
        if log is not None:
            along = curve(engine, arguments, log, along_cap, run=waiting)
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
    except MemoryError:
        print(out_of_memory_line(parser.prog, max(exact_cap, along_cap or 0)), file=sys.stderr)
        return 1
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
    not_written = False
    if session is not None and "refused" not in session and args.fan is not None:
        try:
            session_report.write_fan(args.fan, session, settings["balance"],
                                     f"Balance after each run: {session_report.lead_sentence(session)}")
            print(f"Fan picture: {os.path.abspath(args.fan)}", file=sys.stderr if args.json else sys.stdout)
        except whole_files.NotWritten as error:  # drawn, but the file could not take it
            print(whole_files.line(error), file=sys.stderr if args.json else sys.stdout)
            not_written = True
        except session_report.picture_errors() as error:
            print(f"No fan picture: {session_report.picture_why(error)}", file=sys.stderr)
    if waiting.interrupted:
        print(ANSWER_AFTER_CTRL_C, file=sys.stderr)
    return whole_files.NOT_WRITTEN_EXIT if not_written else 0


if __name__ == "__main__":
    sys.exit(command_line.run(main))
