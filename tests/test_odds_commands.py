"""The player's odds commands: odds.py for one setting, advise.py for a grid, and the offline demo's figures."""

import itertools
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from fractions import Fraction

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import advise  # noqa: E402
import odds  # noqa: E402
import engine_face  # noqa: E402
import velmora_odds  # noqa: E402
from support import assert_refused_in_one_line, interrupt_on_terminal, process_gone  # noqa: E402

DEFAULT_TABLE = dict(odds.run_options.DEFAULT_TABLE)  # the engine's, as the tools take them

# (command-line options, the same setting as engine arguments)
ODDS_CASES = [
    ([], {}),
    # an even batch count plays as the next odd one; a divisor below 1; cent chips and a binding maximum
    (["--batches", "4", "--divisor", "0.5", "--base-unit", "0.5", "--chips", "0.5,1,5", "--max-bet", "20",
      "--balance", "60.5", "--goal", "7.25", "--max-loss", "30"],
     {"batches": "4", "divisor": "0.5", "base_unit": 0.5, "chips": (0.5, 1, 5), "max_bet": 20, "balance": 60.5,
      "goal": 7.25, "max_loss": 30}),
    (["--kind", " Black ", "--table-spins", "40", "--batches", "3"],
     {"kind": " Black ", "table_spins": 40, "batches": "3"}),
]


def run_command(script, *args, timeout=300):
    return subprocess.run([sys.executable, os.path.join(HOST_DIR, script), "--module-dir", MODULE_DIR, *args],
                          capture_output=True, text=True, timeout=timeout)


def engine_answer(arguments, **engine_options):
    full = dict(odds.run_options.DEFAULT_SETTINGS, **DEFAULT_TABLE)
    full.update(arguments)
    return velmora_odds.settings(**full), velmora_odds.exact(**full, **engine_options)


def final_balances_by_enumeration(arguments):
    """[(probability, final balance)] of every way a run can go, for a table that closes after a few spins.

    Every sequence of red (1) and black (2) results one spin longer than the table's budget is replayed
    through the live rules; each distinct stretch a run actually reads is one way, weighted by its
    18/37 and 19/37 factors, as exact fractions. Independent of the exact solve."""
    full = dict(odds.run_options.DEFAULT_SETTINGS, **DEFAULT_TABLE)
    full.update(arguments)
    ways = {}
    for results in itertools.product((1, 2), repeat=full["table_spins"] + 1):
        replayed = velmora_odds.replay(list(results), **full)
        read = results[:replayed["spins_played"]]
        assert replayed["stop_reason"] != "log ran out", replayed
        wins = read.count(1)
        ways[read] = (Fraction(18, 37) ** wins * Fraction(19, 37) ** (len(read) - wins), replayed["final_balance"])
    return list(ways.values())


def won_from_each_prefix(arguments):
    """{results read so far: P(Won) from there}, by the same enumeration (exact fractions)."""
    full = dict(odds.run_options.DEFAULT_SETTINGS, **DEFAULT_TABLE)
    full.update(arguments)
    mass, won = {}, {}
    for results in itertools.product((1, 2), repeat=full["table_spins"] + 1):
        replayed = velmora_odds.replay(list(results), **full)
        read = results[:replayed["spins_played"]]
        if read in mass:
            continue
        for cut in range(len(read) + 1):
            prefix, rest = read[:cut], read[cut:]
            p = Fraction(18, 37) ** rest.count(1) * Fraction(19, 37) ** rest.count(2)
            mass[prefix] = mass.get(prefix, 0) + p
            won[prefix] = won.get(prefix, 0) + (p if replayed["outcome"] == "Won" else 0)
    return {prefix: won[prefix] / mass[prefix] for prefix in mass}


def exact_quantile(ways, share):
    """The smallest final balance that at least `share` of the runs end at or below."""
    seen = 0
    for balance in sorted({b for _, b in ways}):
        seen += sum(p for p, b in ways if b == balance)
        if seen >= Fraction(share):
            return balance


# A stand-in for the engine whose exact() waits, after the real answer is known, until the file ENGINE_RELEASE is there,
# and says on stderr when it starts, so that a test can press Ctrl-C while it computes.
SLOW_ENGINE = textwrap.dedent("""
    import importlib.machinery, importlib.util, os, sys, time
    _me = sys.modules[__name__]
    _spec = importlib.machinery.PathFinder.find_spec("velmora_odds", [os.environ["REAL_ENGINE_DIR"]])
    _real = importlib.util.module_from_spec(_spec)
    _spec.loader.exec_module(_real)
    sys.modules[__name__] = _me  # loading the extension took its name over
    settings, OUTCOMES, STOP_REASONS, STOP_MEANINGS = _real.settings, _real.OUTCOMES, _real.STOP_REASONS, _real.STOP_MEANINGS
    DEFAULTS = _real.DEFAULTS

    def exact(**arguments):
        answer = _real.exact(**arguments)
        sys.stderr.write("engine computing\\n")
        sys.stderr.flush()
        # Without the interpreter's lock, as the engine: until the test lets it finish.
        while not os.path.exists(os.environ["ENGINE_RELEASE"]):
            time.sleep(0.02)
        return answer
""")


class OddsCommandTest(unittest.TestCase):
    def test_json_holds_the_engines_figures_for_the_same_settings(self):
        for argv, arguments in ODDS_CASES:
            with self.subTest(argv=argv):
                done = run_command("odds.py", "--json", *argv)
                self.assertEqual(done.returncode, 0, done.stderr)
                printed = json.loads(done.stdout)
                played, answer = engine_answer(arguments)
                self.assertEqual(printed["method"], "exact")
                self.assertEqual(set(printed["outcomes"]), {"Won", "Lost", "Tied", "Table Limit"})
                self.assertEqual(set(printed["stop_reasons"]),
                                 {"goal", "loss floor", "table maximum", "zero stake", "table closed"})
                for key in ("outcomes", "stop_reasons", "expected_final_balance", "expected_spins", "error_bound",
                            "median_spins", "p95_spins", "states"):
                    self.assertEqual(printed[key], answer[key], key)
                self.assertEqual(printed["settings"], played)
                self.assertAlmostEqual(sum(printed["outcomes"].values()), 1, delta=printed["error_bound"] + 1e-12)

    def test_table_shows_the_settings_played_and_the_exact_default_figures(self):
        done = run_command("odds.py", "--batches", "4")
        self.assertEqual(done.returncode, 0, done.stderr)
        text = done.stdout
        self.assertIn("Settings played: red, batches of 5, divisor 3, base unit 1 (smallest chip 1)", text)
        # the default setting's exact figures, found independently of the engine
        self.assertRegex(text, r"\n  Won +73\.5729%  final balance 110 or more\n")
        self.assertRegex(text, r"\n  Lost +0%  final balance below 50\n")
        self.assertRegex(text, r"\n  Table Limit +26\.4271%  final balance from 50 to below 110, other than 100\n")
        self.assertIn(f"\n  {engine_face.TABLE_LIMIT_MEANING}\n", text)
        self.assertIn("Expected final balance 95.8748 (loss of 4.1252 on average)", text)
        self.assertRegex(text, r"Expected spins 85\.13 \(median \d+, 95th percentile \d+\)")
        self.assertRegex(text, r"Method: exact, over [\d,]+ reachable states")
        for reason in ("goal", "loss floor", "table maximum", "zero stake", "table closed"):
            self.assertRegex(text, rf"\n  {reason} +[\d.e+-]+%")

    def test_a_setting_replaced_by_a_default_gets_the_demos_note(self):
        from played_settings import played_settings

        for argv, notices in [(["--kind", "green"], 1), (["--batches", "4", "--divisor", "nan"], 2), ([], 0)]:
            with self.subTest(argv=argv):
                done = run_command("odds.py", "--table-spins", "40", *argv)
                self.assertEqual(done.returncode, 0, done.stderr)
                options = dict(zip(argv[::2], argv[1::2]))
                played = played_settings(options.get("--batches", 5), options.get("--divisor", 3.0),
                                         options.get("--kind", "red"))
                self.assertEqual(len(played.notices), notices)
                notes = [line for line in done.stdout.splitlines() if "Note:" in line]
                self.assertEqual(notes, [f"  Note: {notice}." for notice in played.notices])
                if notes:  # right under the settings they mend
                    self.assertIn("(smallest chip 1)\n" + "\n".join(notes) + "\nMoney:", done.stdout)

    def test_past_the_state_cap_the_monte_carlo_says_so(self):
        done = run_command("odds.py", "--json", "--state-cap", "100")
        self.assertEqual(done.returncode, 0, done.stderr)
        printed = json.loads(done.stdout)
        _, answer = engine_answer({}, state_cap=100)
        self.assertEqual(printed["method"], "monte carlo")
        for key in ("outcomes", "stop_reasons", "expected_final_balance", "error_bound", "runs", "reason"):
            self.assertEqual(printed[key], answer[key], key)
        self.assertEqual(printed["intervals"], {name: list(bounds) for name, bounds in answer["intervals"].items()})
        text = run_command("odds.py", "--state-cap", "100").stdout
        self.assertIn(f"Method: monte carlo of {answer['runs']:,} runs, the ranges 95% Wilson intervals", text)
        low, high = answer["intervals"]["Won"]
        self.assertRegex(text, rf"\n  Won +{re.escape(engine_face.percent(answer['outcomes']['Won']))}  "
                               rf"\(95% {re.escape(engine_face.percent(low))} to {re.escape(engine_face.percent(high))}\) +"
                               r"final balance 110 or more\n")

    def test_final_balance_against_the_start_is_the_true_share_within_the_bound(self):
        # tables that close after a few spins, so that every way a run can go is enumerated; Table Limit
        # runs end on both sides of the start here (the table closes above and below it)
        for arguments in [{"base_unit": 5, "batches": 1, "divisor": 1, "table_spins": 6},
                          {"base_unit": 1, "batches": 3, "divisor": 1, "table_spins": 8},
                          {"base_unit": 5, "batches": 3, "divisor": 2, "table_spins": 10, "max_bet": 20},
                          {"balance": 60.5, "goal": 7.25, "base_unit": 0.5, "chips": (0.5, 1, 5), "table_spins": 8}]:
            with self.subTest(arguments):
                ways = final_balances_by_enumeration(arguments)
                self.assertEqual(sum(p for p, _ in ways), 1)
                start = arguments.get("balance", 100)
                true = {"above": sum(p for p, f in ways if f > start), "at": sum(p for p, f in ways if f == start),
                        "below": sum(p for p, f in ways if f < start)}
                self.assertTrue(0 < true["above"] < 1 and 0 < true["below"] < 1)
                played, answer = engine_answer(arguments)
                bound = Fraction(answer["error_bound"])
                # the distribution itself: every final balance, each within the bound
                by_balance = {}
                for p, f in ways:
                    by_balance[f] = by_balance.get(f, 0) + p
                self.assertEqual([b for b, _ in answer["final_balances"]], sorted(by_balance))
                for b, p in answer["final_balances"]:
                    self.assertLessEqual(abs(Fraction(p) - by_balance[b]), bound, b)
                sides = engine_face.against_start(answer, played, start)
                for side in ("above", "at", "below"):
                    low, high = sides[side]
                    self.assertEqual(low, high, side)
                    self.assertLessEqual(abs(Fraction(low) - true[side]), bound, side)
                found = dict(engine_face.quantiles(answer))
                for share, label in engine_face.QUANTILES:
                    low, high = found[label]
                    self.assertTrue(low <= exact_quantile(ways, share) <= high, label)
                argv = [f"--{name.replace('_', '-')}={value if not isinstance(value, tuple) else ','.join(map(str, value))}"
                        for name, value in arguments.items()]
                printed = json.loads(run_command("odds.py", "--json", *argv).stdout)
                self.assertEqual(printed["against_start"], {side: list(bounds) for side, bounds in sides.items()})
                self.assertEqual(printed["final_balances"], answer["final_balances"])
                self.assertEqual(printed["final_balance_quantiles"], {label: list(b) for label, b in found.items()})
                text = run_command("odds.py", *argv).stdout
                for side in ("above", "at", "below"):
                    self.assertIn(f"\n  {side + ':':<13} {engine_face.side_text(*sides[side])}\n", text)
                self.assertIn("  final balance quantiles: " + ", ".join(
                    f"{label} {engine_face.quantile_text(*found[label])}" for _, label in engine_face.QUANTILES), text)

    def test_the_defaults_say_how_the_final_balance_lies_against_the_start(self):
        text = run_command("odds.py").stdout
        lead = text.split("Final balance against the starting 100:\n", 1)[1].split("\n\n", 1)[0]
        # every Table Limit run of the defaults ends below the start: above is P(Won), below P(Table Limit)
        self.assertRegex(lead, r"^  above: +73\.5729%\n  at: +0%\n  below: +26\.4271%\n")
        self.assertIn("Expected final balance 95.8748 (loss of 4.1252 on average)", lead)
        self.assertIn("\n  final balance quantiles: 5% 52, 25% 62, median 110, 75% 110, 95% 111 (that share of the "
                      "runs ends at or below it)", lead)
        self.assertLess(text.index("Final balance against the starting"), text.index("Outcome"))

    def test_a_sampled_answer_gives_ranges_against_the_start(self):
        text = run_command("odds.py", "--state-cap", "100").stdout
        lead = text.split("Final balance against the starting 100 (from the sampled runs):\n", 1)[1]
        self.assertRegex(lead, r"^  above: +[\d.]+% to [\d.]+%\n  at: +0%\n  below: +[\d.]+% to [\d.]+%\n")
        self.assertNotIn("final balance quantiles", text)
        printed = json.loads(run_command("odds.py", "--json", "--state-cap", "100").stdout)
        self.assertNotIn("final_balances", printed)
        self.assertIsNone(printed["final_balance_quantiles"])

    def test_ctrl_c_while_the_engine_computes_keeps_its_answer(self):
        with tempfile.TemporaryDirectory() as fake:
            with open(os.path.join(fake, "velmora_odds.py"), "w") as module:
                module.write(SLOW_ENGINE)
            release = os.path.join(fake, "release")
            env = dict(os.environ, REAL_ENGINE_DIR=MODULE_DIR, ENGINE_RELEASE=release)
            for presses, code in [(1, 0), (2, 130)]:
                with self.subTest(presses=presses):
                    if os.path.exists(release):
                        os.unlink(release)
                    proc = subprocess.Popen([sys.executable, os.path.join(HOST_DIR, "odds.py"), "--module-dir", fake],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
                    try:
                        self.assertEqual(proc.stderr.readline(), "engine computing\n")
                        proc.send_signal(signal.SIGINT)
                        # said at once, while the engine is still at work
                        self.assertEqual(proc.stderr.readline(), engine_face.INTERRUPT_NOTICE + "\n")
                        self.assertIsNone(proc.poll())
                        if presses == 2:
                            proc.send_signal(signal.SIGINT)  # the engine is never let finish: no wait for it
                        else:
                            open(release, "w").close()
                        out, err = proc.communicate(timeout=60)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.communicate()
                    self.assertEqual(proc.returncode, code)
                    self.assertNotIn("Traceback", err)
                    if presses == 1:
                        self.assertIn("\n  Won              73.5729%", out)
                        self.assertEqual(err, engine_face.ANSWER_AFTER_CTRL_C + "\n")
                    else:
                        self.assertEqual(out, "")
                        self.assertEqual(err, engine_face.STOPPED_BEFORE_ANSWER + "\n")

    def test_percentages_are_never_rounded_to_a_false_zero_or_hundred(self):
        for p, shown in [(0, "0%"), (1, "100%"), (0.735728997460, "73.5729%"), (3e-9, "3.0e-07%"),
                         (1 - 1e-9, ">99.9999%")]:
            with self.subTest(p=p):
                self.assertEqual(engine_face.percent(p), shown)


def write_log(folder, results, name="spins.txt"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("# a spin log\n" + "".join(f"{r}\n" for r in results))
    return path


class ChanceAlongALogTest(unittest.TestCase):
    # (label, results, settings, the outcome or None when the log runs out, why the run stopped)
    LOGS = [
        ("won", [1] * 30, {}, "Won", "goal"),
        ("loss floor", [2] * 300, {}, "Table Limit", "loss floor"),
        # a table that closes soon: the chance falls as its closing nears
        ("won before the table closes", [1, 1, 2] * 10, {"table_spins": 12, "goal": 5}, "Won", "goal"),
        ("table closed at the start", [1, 2] * 10, {"table_spins": 12, "goal": 5}, "Tied", "table closed"),
        ("table closed below the start", [2, 2, 1] * 10, {"table_spins": 12, "goal": 5}, "Table Limit",
         "table closed"),
        ("log ran out", [1, 2, 2, 0, 36], {}, None, "log ran out"),
        ("cent amounts, log ran out", [2, 1, 2],
         {"balance": 60.5, "goal": 7.25, "base_unit": 0.5, "chips": (0.5, 1, 5)}, None, "log ran out"),
    ]

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    @staticmethod
    def options(arguments):
        return [f"--{name.replace('_', '-')}={','.join(map(str, value)) if isinstance(value, tuple) else value}"
                for name, value in arguments.items()]

    def test_the_curve_starts_at_the_exact_chance_and_ends_at_the_outcome(self):
        for label, results, arguments, outcome, reason in self.LOGS:
            with self.subTest(label):
                log = write_log(self.folder, results)
                done = run_command("odds.py", "--json", "--spins", log, *self.options(arguments))
                self.assertEqual(done.returncode, 0, done.stderr)
                printed = json.loads(done.stdout)
                along, end = printed["along"], printed["spin_log"]
                self.assertEqual((end["outcome"], end["stop_reason"], end["stopped"]), (outcome, reason, bool(outcome)))
                # the balances are the replay's own, in type and value
                full = dict(odds.run_options.DEFAULT_SETTINGS, **DEFAULT_TABLE)
                full.update(arguments)
                run = velmora_odds.replay(results, **full)
                self.assertEqual([p["spin"] for p in along], run["spins"])
                self.assertEqual([(type(p["balance"]), p["balance"]) for p in along],
                                 [(type(b), b) for b in run["balances"]])
                self.assertEqual(set(along[0]), {"spin", "balance", "p_won"})
                # first: the start's chance as exact() gives it; last: the outcome, once the run stopped
                self.assertAlmostEqual(along[0]["p_won"], printed["outcomes"]["Won"],
                                       delta=end["error_bound"] + printed["error_bound"])
                if outcome is not None:
                    self.assertEqual(along[-1]["p_won"], 1.0 if outcome == "Won" else 0.0)
                else:
                    self.assertEqual(along[-1]["spin"], len(results))
                    self.assertTrue(0 < along[-1]["p_won"] < 1)
                self.assertLess(end["error_bound"], 1e-10)

                text = run_command("odds.py", "--spins", log, *self.options(arguments)).stdout
                curve = text.split(f"\nP(Won) along {log}, before each bet", 1)[1].splitlines()
                rows = [line.split() for line in curve[2:2 + len(along)]]
                self.assertEqual(rows, [[str(p["spin"]), engine_face.amount(p["balance"]), engine_face.percent(p["p_won"])]
                                        for p in along])
                last = along[-1]
                if outcome is None:
                    self.assertEqual(curve[2 + len(along)],
                                     f"The log ran out after {len(results)} spins, before the run stopped: P(Won) "
                                     f"from there is {engine_face.percent(last['p_won'])}.")
                else:
                    self.assertEqual(curve[2 + len(along)],
                                     f"The run stopped after {last['spin']} spins: {outcome} ({reason}), final "
                                     f"balance {engine_face.amount(last['balance'])}.")

    def test_every_point_is_the_chance_from_there_on_a_short_table(self):
        arguments = {"base_unit": 5, "batches": 3, "divisor": 2, "table_spins": 10, "max_bet": 20}
        truth = won_from_each_prefix(arguments)
        self.assertTrue(0 < truth[()] < 1)
        for results in ([1, 2] * 6, [2, 2, 1] * 4, [1, 1, 2], [2, 1]):
            with self.subTest(results=results):
                log = write_log(self.folder, results)
                printed = json.loads(run_command("odds.py", "--json", "--spins", log,
                                                 *self.options(arguments)).stdout)
                bound = Fraction(printed["spin_log"]["error_bound"])
                for point in printed["along"]:
                    prefix = tuple(results[:point["spin"]])
                    self.assertLessEqual(abs(Fraction(point["p_won"]) - truth[prefix]), bound, point)

    def test_past_the_state_cap_the_curve_says_so_in_one_line_and_the_rest_stands(self):
        log = write_log(self.folder, [1, 2, 1])
        done = run_command("odds.py", "--state-cap", "100", "--spins", log)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Method: monte carlo", done.stdout)
        self.assertTrue(done.stdout.endswith(
            f"\nP(Won) along {log}: not computed (more than 100 reachable states (the state cap): no exact curve)\n"),
            done.stdout)
        printed = json.loads(run_command("odds.py", "--json", "--state-cap", "100", "--spins", log).stdout)
        self.assertIsNone(printed["along"])
        self.assertIn("state cap", printed["spin_log"]["refused"])

    def test_where_the_work_or_the_memory_does_not_suffice_the_curve_is_one_line(self):
        class OutOfMemory:
            def p_won_along(self, log, **arguments):
                raise MemoryError("std::bad_alloc")

        arguments = engine_face.engine_arguments(odds.run_options.DEFAULT_SETTINGS, dict(DEFAULT_TABLE, table_spins=60))
        cases = [(velmora_odds, dict(arguments, work_cap=1000), None,
                  r"^P\(Won\) along LOG: not computed \([\d.e+]+ state-spins to step back from the table's "
                  r"closing, more than 1000 \(the work cap\): no exact curve\)$"),
                 (OutOfMemory(), arguments, 5000,
                  r"^P\(Won\) along LOG: not computed \(out of memory for the exact curve at a state cap of "
                  r"5,000: no exact curve\)$")]
        for engine, given, cap, line in cases:
            with self.subTest(engine=engine):
                along = engine_face.curve(engine, given, [2] * 70, state_cap=cap)
                self.assertRegex(engine_face.format_curve(along, "LOG"), line)
                self.assertIsNone(engine_face.curve_json(along, "LOG")["along"])


# (options, what the one line says after "PROG: error: "), per tool; each refused before any work. The shared
# rules have their own table (test_command_line): here one case of each, to show the command applies them.
ODDS_BAD_INPUTS = [
    (["--balance", "abc"], "argument --balance: expected a number such as 100 or 0.5, not 'abc'"),
    (["--max-bet", "2.5"], "argument --max-bet: expected a whole number such as 2000, not '2.5'"),
    (["--chips", "1,,x"], "argument --chips: expected chip values separated by commas"),
    (["--table-spins", ""], "argument --table-spins: expected a whole number"),
    (["--max-loss", "150"], "--max-loss 150: a loss allowance of 150 would need a balance below 0; the balance is 100"),
    (["--balance", "-100"], "argument --balance: expected a finite amount above 0"),
    (["--base-unit", "nan"], "argument --base-unit: expected a finite amount above 0"),
    (["--chips", "-1,5"], "argument --chips: every chip must be a finite amount above 0, not -1"),
    (["--table-spins", "0"], "argument --table-spins: expected a whole number of at least 1, not '0'"),
    (["--state-cap", "0"], "argument --state-cap: expected a whole number of at least 1, not '0'"),
    (["--spins", ""], "argument --spins: expected a file name, not ''"),
    (["--spins", os.path.join(SOURCE_DIR, "no such log")], f"--spins {os.path.join(SOURCE_DIR, 'no such log')}: "
                                                           "No such file or directory"),
    (["--spins", __file__], "is not a result from 0 to 36"),
    # beyond what the engine can follow exactly: its refusal, in the same one line
    (["--balance", "2000000000000000"], "balance is too large to follow exactly"),
]
ADVISE_BAD_INPUTS = [
    (["--goal", "ten"], "argument --goal: expected a number"),
    (["--batches", "1,4"], "argument --batches: batches must be odd whole numbers of at least 1"),
    (["--batches", "2.5"], "argument --batches: batches must be odd whole numbers"),
    (["--batches", ""], "argument --batches: expected at least one of the odd whole numbers"),
    (["--divisors", "0,1"], "argument --divisors: values must be above 0, not 0"),
    (["--divisors", "1:x"], "argument --divisors: expected numbers above 0 separated by commas, "
                            "or a range first:last[:step], not '1:x'"),
    (["--divisors", "1:5:0"], "argument --divisors: the step of the range '1:5:0' must be above 0"),
    (["--base-units", ","], "argument --base-units: expected at least one of the amounts above 0"),
    (["--top", "0"], "argument --top: expected a whole number of at least 1, not '0'"),
    (["--jobs", "two"], "argument --jobs: expected a whole number"),
    (["--balance", "40"], "--max-loss 50: a loss allowance of 50 would need a balance below 0; the balance is 40"),
    (["--chips", "-1,5"], "argument --chips: every chip must be a finite amount above 0, not -1"),
    (["--max-loss", "inf"], "argument --max-loss: expected a finite amount above 0"),
    (["--heatmap-dir", __file__], f"--heatmap-dir {__file__}: {__file__} is a file, not a folder"),
    (["--heatmap-dir", os.path.join(__file__, "maps")], f"{__file__} is a file, not a folder"),
    (["--base-units", "2000000000000000"], "base_unit is too large to follow exactly"),
]


class BadOptionTest(unittest.TestCase):
    def test_a_bad_value_is_one_line_and_exit_2_before_any_work(self):
        # the default grid, were the value taken, would compute for minutes: a refusal comes first
        for script, table in [("odds.py", ODDS_BAD_INPUTS), ("advise.py", ADVISE_BAD_INPUTS)]:
            for argv, message in table:
                with self.subTest(script=script, argv=argv):
                    done = run_command(script, *argv, timeout=60)
                    self.assertEqual(done.returncode, 2, done.stdout)
                    self.assertEqual(done.stdout, "")
                    self.assertNotIn("Traceback", done.stderr)
                    self.assertNotIn("invalid", done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertTrue(done.stderr.startswith(f"{script}: error: "), done.stderr)
                    self.assertIn(message, done.stderr)

    def test_grid_ranges_are_exact_steps(self):
        self.assertEqual(advise.batches_list("1:15"), [1, 3, 5, 7, 9, 11, 13, 15])
        self.assertEqual(advise.divisor_list("0.1:0.5:0.1, 0.3, 2"), [0.1, 0.2, 0.3, 0.4, 0.5, 2.0])
        self.assertEqual(advise.base_unit_list("0.5,1,1.0"), [0.5, 1])


def ranking_rows(text, title):
    """The (batches, divisor, base unit, P(Won) text, expected loss text) rows under a ranking's title."""
    block = text.split(title, 1)[1].split("\n\n", 1)[0]
    return [tuple(line.split()[1:6]) for line in block.splitlines()[2:] if line.split()[0].isdigit()]


class AdviseTest(unittest.TestCase):
    # base unit 0.5 plays as the smallest chip, 1, so the grid holds 1, 5 and 30; a first stake of 30 is beyond
    # the loss allowance, so the rankings and heatmaps hold 1 and 5 only
    GRID = ["--batches", "1,3", "--divisors", "1,2.5", "--base-units", "0.5,1,5,30", "--balance", "50", "--goal", "5",
            "--max-loss", "25"]

    def test_tiny_grid_is_ranked_by_the_engines_exact_values(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run_command("advise.py", *self.GRID, "--top", "8", "--heatmap", "all", "--heatmap-dir", folder,
                               "--jobs", "2")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(folder)), ["expected_loss_base_unit_1.png", "expected_loss_base_unit_5.png",
                                                          "p_won_base_unit_1.png", "p_won_base_unit_5.png"])
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as picture:
                    self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn(advise.KIND_NOTE, done.stdout)
        self.assertIn("base units 1,5,30: 12 settings", done.stdout)
        self.assertIn("Base unit 0.5 plays as 1 at this table", done.stdout)
        self.assertIn("Left out base unit 30: the run stops before its first bet (next stake would pass the loss "
                      "allowance).", done.stdout)
        values = {}
        for batches in (1, 3):
            for divisor in (1.0, 2.5):
                for base_unit in (1, 5):
                    _, answer = engine_answer({"batches": batches, "divisor": divisor, "base_unit": base_unit,
                                               "balance": 50, "goal": 5, "max_loss": 25})
                    values[batches, divisor, base_unit] = (answer["outcomes"]["Won"],
                                                           50 - answer["expected_final_balance"])
        # figures that print the same are tied: the second key, then batches, divisor and base unit decide
        shown = {k: (round(p_won, 10), round(loss, 6)) for k, (p_won, loss) in values.items()}
        for title, order in [("Best chance to reach the goal", lambda k: (-shown[k][0], shown[k][1])),
                             ("Smallest expected loss", lambda k: (shown[k][1], -shown[k][0]))]:
            with self.subTest(title):
                rows = ranking_rows(done.stdout, title)
                printed = [(int(b), float(d), int(u)) for b, d, u, _, _ in rows]
                self.assertEqual(printed, sorted(values, key=lambda k: order(k) + k))
                for (b, d, u, p_won, loss), key in zip(rows, printed):
                    self.assertEqual(p_won, f"{values[key][0]:.10f}")
                    self.assertEqual(loss, f"{values[key][1]:.6f}")

    def test_rankings_say_their_keys_the_house_edge_the_grid_edge_and_the_page(self):
        # best P(Won) at base unit 5, the largest tried; smallest expected loss at divisor 0.5, the smallest
        # tried and one the page's field does not take
        done = run_command("advise.py", "--batches", "1,3", "--divisors", "0.5,1,2.5", "--base-units", "1,5",
                           "--balance", "50", "--goal", "5", "--max-loss", "25", "--heatmap", "none", "--jobs", "1")
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout
        self.assertEqual(out.count(advise.HOUSE_EDGE_NOTE), 1)
        self.assertLess(out.index(advise.HOUSE_EDGE_NOTE), out.index("Best chance to reach the goal"))
        self.assertIn("Best chance to reach the goal (P(Won), highest first; ties: the smaller expected loss):", out)
        self.assertIn("Smallest expected loss (balance - expected final balance; ties: the higher P(Won)):", out)
        self.assertEqual(out.count(advise.TIES_NOTE), 1)
        won = out.split("Best chance", 1)[1].split("\n\n", 1)[0]
        loss = out.split("Smallest expected loss", 1)[1].split("\n\n", 1)[0]
        self.assertIn("\n  Rank 1 lies on the edge of the grid (base unit 5 is the largest tried): the optimum may "
                      "lie outside it.", won)
        self.assertIn("\n  Rank 1 lies on the edge of the grid (divisor 0.5 is the smallest tried, and smaller ones "
                      "only through the number argument; base unit 5 is the largest tried): the optimum may lie "
                      "outside it.", loss)
        for block in (won, loss):
            for b, d, u, _, _ in ranking_rows(block, block.split("\n", 1)[0]):
                self.assertEqual(d.endswith("*"), d == "0.5*", d)
        self.assertEqual(out.count(advise.OFF_PAGE_NOTE), 1)
        # every figure beside its expected loss, each above 0
        for block in (won, loss):
            for _, _, _, _, expected_loss in ranking_rows(block, block.split("\n", 1)[0]):
                self.assertGreater(float(expected_loss), 0)

    def test_the_default_grid_is_what_the_page_accepts(self):
        divisors = advise.build_parser().parse_args([]).divisors
        self.assertEqual(divisors, [1 + i / 2 for i in range(19)])
        for divisor, accepted in [(0.5, False), (1, True), (1.25, False), (1.5, True), (10, True), (0.999, False),
                                  (37.5, True)]:
            with self.subTest(divisor=divisor):
                self.assertEqual(advise.on_page(divisor), accepted)

    def test_a_best_setting_inside_the_grid_has_no_edge_note(self):
        best = advise.Result(3, 2.0, 5, 0.5, 0, 1.0, 2.0, "exact", 0, 1, 0.0, "goal")
        self.assertIsNone(advise.edge_note(best, [1, 3, 5], [1.0, 2.0, 3.0], [1, 5, 10], 1))
        # batches 1 and the smallest chip are not edges: nothing smaller plays otherwise
        self.assertIsNone(advise.edge_note(best._replace(batches=1, base_unit=1), [1, 3, 5], [1.0, 2.0, 3.0],
                                           [1, 5, 10], 1))
        # an axis of one value is the user's choice, not an edge
        self.assertIsNone(advise.edge_note(best, [3], [2.0], [5], 1))

    def test_a_heatmap_folder_that_is_a_file_is_refused_before_any_work(self):
        with tempfile.NamedTemporaryFile() as file:
            # the default grid: minutes of work, were it not refused first
            done = run_command("advise.py", "--heatmap-dir", file.name, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn(f"--heatmap-dir {file.name}: {file.name} is a file, not a folder", done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        # no work began: its first line would be the advisor's heading
        self.assertEqual(done.stdout, "")

    def test_a_heatmap_that_cannot_be_made_costs_one_line(self):
        gnuplot_dir = os.path.dirname(shutil.which("gnuplot") or "/")
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "taken"))
            os.mkdir(os.path.join(folder, "taken", "p_won_base_unit_10.png"))  # a folder where the picture goes
            no_gnuplot = {k: v for k, v in os.environ.items() if k != "PATH"}
            no_gnuplot["PATH"] = os.pathsep.join(
                p for p in os.environ.get("PATH", "").split(os.pathsep) if p and os.path.realpath(p) != gnuplot_dir
                and not os.path.exists(os.path.join(p, "gnuplot")))
            # A picture not made ends the maps as a note; a picture made that its file does not take is a
            # file asked for and not written, which the exit status says.
            for what, env, where, line, status in [
                ("gnuplot missing", no_gnuplot, os.path.join(folder, "maps"),
                 "No heatmaps: gnuplot is not installed (Debian package gnuplot-nox)", 0),
                ("a folder in the picture's place", None, os.path.join(folder, "taken"),
                 f"Not written: {os.path.join(folder, 'taken', 'p_won_base_unit_10.png')}: Is a directory", 1),
            ]:
                with self.subTest(what):
                    done = subprocess.run(
                        [sys.executable, os.path.join(HOST_DIR, "advise.py"), "--module-dir", MODULE_DIR, "--batches",
                         "1", "--divisors", "1", "--base-units", "10", "--jobs", "1", "--heatmap-dir", where],
                        capture_output=True, text=True, timeout=120, env=env)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertNotIn("Traceback", done.stderr)
                    self.assertIn("Computed 1 setting in", done.stdout)
                    self.assertEqual(len(ranking_rows(done.stdout, "Best chance to reach the goal")), 1)
                    self.assertEqual(done.stdout.rstrip("\n").rsplit("\n", 1)[1], line)
                    self.assertNotIn("Heatmap of", done.stdout)
                    self.assertEqual([n for n in os.listdir(where) if n.endswith(".tmp")], [])  # no temp file left

    def test_ctrl_c_prints_the_best_settings_found_so_far(self):
        with tempfile.TemporaryDirectory() as folder:
            proc, out, seen = interrupt_on_terminal(
                # many quick settings: some finish at once, the rest take a while yet
                [sys.executable, os.path.join(HOST_DIR, "advise.py"), "--module-dir", MODULE_DIR, "--jobs", "2",
                 "--chips", "0.5,1,2,5", "--batches", "1", "--divisors", "0.25:10:0.25", "--heatmap-dir", folder],
                # interrupt once the terminal shows a few settings done
                lambda seen: re.search(rb"\r  [1-9]\d*/\d+ settings", seen))
            self.assertEqual(os.listdir(folder), [])
        self.assertIn(b"best P(Won) so far", seen)
        self.assertEqual(proc.returncode, 130)
        match = re.search(r"Stopped: (\d+) of (\d+) settings computed", out)
        self.assertIsNotNone(match, out)
        self.assertLess(int(match[1]), int(match[2]))
        rows = ranking_rows(out, "Best chance to reach the goal")
        self.assertEqual(len(rows), min(10, int(match[1])))
        self.assertEqual([r[3] for r in rows], sorted((r[3] for r in rows), reverse=True))


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as listed:
        return [int(child) for child in listed.read().split()]


class EndingTest(unittest.TestCase):
    def test_a_closed_pipe_ends_the_commands_quietly(self):
        for script, argv in [("odds.py", []), ("odds.py", ["--json"]),
                             ("advise.py", ["--batches", "1", "--divisors", "1,2", "--base-units", "5", "--jobs", "2",
                                            "--heatmap", "none"])]:
            with self.subTest(script=script, argv=argv):
                proc = subprocess.Popen([sys.executable, os.path.join(HOST_DIR, script), "--module-dir", MODULE_DIR,
                                         *argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                proc.stdout.close()  # as head does once it has its lines: before anything is written here
                err = proc.stderr.read()
                proc.stderr.close()
                self.assertEqual((proc.wait(timeout=60), err), (141, ""))

    @unittest.skipUnless(os.path.exists("/proc/self/task"), "needs /proc to find the workers")
    def test_the_advisors_workers_end_with_it_whatever_ends_it(self):
        # four settings that take tens of seconds each, on two workers
        command = [sys.executable, os.path.join(HOST_DIR, "advise.py"), "--module-dir", MODULE_DIR, "--jobs", "2",
                   "--batches", "13,15", "--divisors", "9,10", "--base-units", "1", "--heatmap", "none"]
        for signum, code in [(signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGHUP, 128 + signal.SIGHUP),
                             (signal.SIGINT, 130)]:
            with self.subTest(signal=signum.name), tempfile.TemporaryFile("w+") as err:
                # stderr to a file: a worker that outlived the advisor would hold a pipe open
                proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True)
                workers = []
                try:
                    deadline = time.monotonic() + 60
                    while len(children(proc.pid)) < 2 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    workers = children(proc.pid)
                    self.assertEqual(len(workers), 2)
                    time.sleep(0.5)  # into their settings
                    proc.send_signal(signum)
                    out, _ = proc.communicate(timeout=30)
                    self.assertEqual(proc.returncode, code)
                    deadline = time.monotonic() + 10
                    while not all(process_gone(pid) for pid in workers) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual([pid for pid in workers if not process_gone(pid)], [], "workers outlived it")
                    err.seek(0)
                    self.assertNotIn("Traceback", err.read())
                    if signum == signal.SIGINT:
                        self.assertIn("Stopped before any of the 4 settings was computed.", out)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                    for pid in workers:
                        if not process_gone(pid):
                            os.kill(pid, signal.SIGKILL)


class HeatmapTest(unittest.TestCase):
    """The maps of one run, from the commands handed to gnuplot."""

    def setUp(self):
        import gnuplot

        self.drawn = {}
        saved = gnuplot.render_png
        gnuplot.render_png = lambda path, commands, blocks, size: self.drawn.__setitem__(os.path.basename(path),
                                                                                        commands)
        self.addCleanup(setattr, gnuplot, "render_png", saved)

    def test_maps_share_one_colour_scale_label_it_and_say_when_every_cell_is_equal(self):
        batches, divisors = [1, 3], [1.0, 2.0]
        fixed = engine_face.engine_arguments(dict(odds.run_options.DEFAULT_SETTINGS), DEFAULT_TABLE)
        for name in ("batches", "divisor", "kind", "base_unit"):
            fixed.pop(name)
        # base unit 25: a single win reaches the goal of +10 and a loss leaves no second stake, whatever
        # the batches and the divisor
        results, _ = advise.run_grid(advise.grid(batches, divisors, [10, 25]), fixed, MODULE_DIR, jobs=1)
        said = []
        with tempfile.TemporaryDirectory() as folder:
            drawn = advise.draw_heatmaps(folder, "all", results, batches, divisors, [10, 25],
                                         {"balance": 100, "goal": 10, "max_loss": 50}, say=said.append)
        self.assertEqual(drawn, 4)
        self.assertEqual(sorted(self.drawn), ["expected_loss_base_unit_10.png", "expected_loss_base_unit_25.png",
                                              "p_won_base_unit_10.png", "p_won_base_unit_25.png"])
        for figure, label in [("p_won", "P(Won) in %"), ("expected_loss", "expected loss")]:
            with self.subTest(figure):
                maps = [self.drawn[f"{figure}_base_unit_{u}.png"] for u in (10, 25)]
                ranges = [[c for c in commands if c.startswith("set cbrange")] for commands in maps]
                self.assertEqual(ranges[0], ranges[1])
                low, high = map(float, re.fullmatch(r"set cbrange \[(.*):(.*)\]", ranges[0][0]).groups())
                values = [getattr(r, "p_won") * 100 if figure == "p_won" else r.expected_loss for r in results]
                self.assertEqual((low, high), (min(values), max(values)))
                for commands in maps:
                    self.assertIn(f"set cblabel '{label}' noenhanced", commands)
                ten, twenty_five = ("\n".join(commands) for commands in maps)
                self.assertIn("set object 1 rectangle", ten)
                self.assertIn("best: ", ten)
                self.assertNotIn("set object", twenty_five)
                self.assertIn("every cell the same: ", twenty_five)
        self.assertEqual(said[0], f"Heatmap of P(Won) for base unit 10: {os.path.join(folder, 'p_won_base_unit_10.png')}")


class OfflineDemoTest(unittest.TestCase):
    def test_offline_demo_says_what_it_models_and_shows_the_exact_figure(self):
        done = run_command("offline_demo.py")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("model the eight-number straight-up progression, not the live even-chance strategy",
                      done.stdout)
        self.assertIn("host/advise.py", done.stdout)
        # the exact figure of (0.1, 100, 10, 50), found independently of the engine, beside the estimate
        self.assertRegex(done.stdout, r"base unit 0\.1: [\d.]+% from 10000 runs \([\d.]+ s\); exact: 77\.4982%")
        self.assertRegex(done.stdout, r"Exact best base unit: [\d.]+ with [\d.]+%")

    def test_offline_demo_refuses_bad_values_in_one_line_before_any_result(self):
        cases = [
            (["--base-unit", "nan"], "--base-unit", "expected a finite amount above 0"),
            (["--base-unit", "inf"], "--base-unit", "expected a finite amount above 0"),
            (["--balance", "-100"], "--balance", "expected a finite amount above 0"),
            (["--goal", "0"], "--goal", "expected a finite amount above 0"),
            (["--max-loss", "-inf"], "--max-loss", "expected a finite amount above 0"),
            (["--chips", "0"], "--chips", "every chip must be a finite amount above 0, not 0"),
            (["--chips", "-1,5"], "--chips", "every chip must be a finite amount above 0, not -1"),
            (["--seed", "x"], "--seed", "expected a whole number as the seed"),
        ]
        for argv, option, why in cases:
            with self.subTest(argv=argv):
                assert_refused_in_one_line(self, run_command("offline_demo.py", *argv), "offline_demo.py", option,
                                           why)

    def test_offline_demo_ends_quietly_on_ctrl_c_and_on_a_closed_pipe(self):
        # a long estimate: Ctrl-C lands inside it
        command = [sys.executable, os.path.join(HOST_DIR, "offline_demo.py"), "--module-dir", MODULE_DIR,
                   "--balance", "100000", "--goal", "100000", "--max-loss", "100000"]
        for signum, code in [(signal.SIGINT, 130), (None, 141)]:
            with self.subTest(signal=signum):
                proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertTrue(proc.stdout.readline().startswith("Offline calculations"))
                if signum is None:
                    proc.stdout.close()  # the reader goes away, as `head -1` does
                else:
                    time.sleep(0.5)
                    proc.send_signal(signum)
                    proc.stdout.read()
                    proc.stdout.close()
                err = proc.stderr.read()
                proc.stderr.close()
                self.assertEqual(proc.wait(timeout=120), code, err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(err, "Stopped (Ctrl-C).\n" if signum else "")


if __name__ == "__main__":
    unittest.main()
