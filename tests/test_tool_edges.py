"""The host tools at their edges: a value no tool can use is one line and a
non-zero exit before any work, whatever the value's size, the module folder,
the standard output or its encoding; and what a tool says about its own work
holds (memory that does not grow with the runs, what the histogram counts, a
wheel per seed, a stop by signal that keeps the spins)."""

import contextlib
import glob
import io
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
sys.path.insert(0, HOST_DIR)
sys.path.insert(0, MODULE_DIR)

import advise  # noqa: E402
import demo  # noqa: E402
import dry_runs  # noqa: E402
import odds  # noqa: E402
import engine_face  # noqa: E402
import offline_demo  # noqa: E402
import run_stats  # noqa: E402
import texts  # noqa: E402
from run_stats import LOG_RAN_OUT, RunResult  # noqa: E402

TOOLS = {"odds.py": odds, "advise.py": advise, "dry_runs.py": dry_runs, "demo.py": demo,
         "offline_demo.py": offline_demo}


def refused_in_process(script, argv):
    """(exit code, stderr lines, stdout) of the tool's main(argv), which must refuse."""
    err, out = io.StringIO(), io.StringIO()
    main = TOOLS[script].main
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out), mock.patch.object(sys, "argv", [script]):
        try:
            code = main(argv)
        except SystemExit as stop:
            code = stop.code
    return code, err.getvalue().splitlines(), out.getvalue()


def tool_command(script, *args):
    return [sys.executable, os.path.join(HOST_DIR, script), *args]


class Folders(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name

    def path(self, *names):
        return os.path.join(self.root, *names)


class RefusedBeforeAnyWork(Folders):
    def test_values_no_tool_can_use_are_one_line_and_exit_2(self):
        digits = self.path("digits.log")
        with open(digits, "w") as f:
            f.write("17\n" + "1" * 5000 + "\n")
        product_only = self.path("installed")
        os.mkdir(product_only)  # what `cmake --install` makes: the two product modules, no odds engine
        for name in ("Velmora", "Add_strategy_Velmora"):
            for built in glob.glob(os.path.join(MODULE_DIR, name + ".*")):
                shutil.copy(built, product_only)
        long_name = self.path("x" * 300)
        engine_missing = (f"--module-dir {product_only}: cannot import the built velmora_odds module "
                          "(No module named 'velmora_odds')")
        log_line = f"line 2: '{'1' * 40}'... (5,000 characters) is not a result from 0 to 36"
        cases = [
            ("odds.py", ["--spins", digits], log_line),
            ("dry_runs.py", ["--spins", digits, "--histogram", self.path("h.png")], log_line),
            ("demo.py", ["--spins", digits, "--output", self.path("out")], log_line),
            ("advise.py", ["--divisors", "1e400"], "argument --divisors: 1e400 is beyond the numbers a float holds"),
            ("advise.py", ["--divisors", "1e-400"], "argument --divisors: 1e-400 is beyond the numbers a float"),
            ("advise.py", ["--batches", "1:1e400"], "argument --batches: 1e400 is beyond the numbers a float holds"),
            ("advise.py", ["--base-units", "1e400"], "argument --base-units: 1e400 is beyond the numbers a float"),
            # 21 s of states before the engine's own refusal, then a traceback
            ("offline_demo.py", ["--goal", "1e12"], "--goal 1000000000000: the exact figure for base unit 0.1 would step "
                                                    f"through up to {8 * ((10 ** 12 + 50) * 10 // 4 + 2):,} states, more than the "
                                                    "20,000,000 the odds engine takes"),
            *((script, ["--module-dir", product_only], engine_missing) for script in TOOLS),
            ("demo.py", ["--module-dir", self.path("none")], f"--module-dir {self.path('none')}: cannot import "
                                                             "the built Velmora module"),
            ("demo.py", ["--output", long_name], "is 300 bytes long; a name here takes at most"),
            ("dry_runs.py", ["--histogram", long_name + ".png"], "is 304 bytes long; a name here takes at most"),
            ("advise.py", ["--heatmap-dir", long_name], "is 300 bytes long; a name here takes at most"),
        ]
        for script, argv, message in cases:
            with self.subTest(script=script, argv=argv):
                code, lines, out = refused_in_process(script, [*argv, "--module-dir", MODULE_DIR]
                                                      if "--module-dir" not in argv else argv)
                self.assertEqual((code, out), (2, ""), lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(f"{script}: error: "), lines[0])
                self.assertIn(message, lines[0])
        self.assertEqual(sorted(os.listdir(self.root)), ["digits.log", "installed"], "a refusal makes nothing")

    def test_the_offline_bound_on_states_holds(self):
        velmora_odds = engine_face.load_engine(MODULE_DIR)
        for base_unit, goal, max_loss in [(0.1, 10, 50), (0.2, 37.5, 20), (1, 300, 50), (0.15, 20, 30),
                                          (0.37, 15, 10), (5, 1000, 100)]:
            with self.subTest(base_unit=base_unit, goal=goal):
                states = velmora_odds.exact_offline(base_unit, 100, goal, max_loss)["states"]
                self.assertLessEqual(states, offline_demo.most_exact_states(base_unit, goal, max_loss))


class StandardStreams(Folders):
    def test_a_closed_standard_output_is_one_line_and_no_work(self):
        out = self.path("out")
        cases = [("odds.py", []), ("advise.py", ["--batches", "1", "--divisors", "2", "--heatmap-dir", out]),
                 ("dry_runs.py", ["--runs", "2", "--histogram", os.path.join(out, "h.png")]),
                 ("demo.py", ["--output", out, "--no-stats"]), ("offline_demo.py", [])]
        for script, argv in cases:
            with self.subTest(script=script):
                done = subprocess.run(tool_command(script, "--module-dir", MODULE_DIR, *argv),
                                      preexec_fn=lambda: os.close(1), stderr=subprocess.PIPE, text=True,
                                      timeout=120)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr, f"{script}: error: standard output is closed, so nothing this tool "
                                              "finds could be shown; nothing was done\n")
                self.assertFalse(os.path.exists(out))

    def test_the_launcher_takes_a_module_folder_as_given(self):
        # scripts/py puts build/modules on the path: it must not stand in for a folder that lacks a module
        lacking = self.path("lacking")
        os.mkdir(lacking)
        for built in glob.glob(os.path.join(MODULE_DIR, "Velmora.*")):
            shutil.copy(built, lacking)
        for argv in (["--module-dir", lacking], [f"--module-dir={lacking}"]):
            with self.subTest(argv=argv):
                done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "py"),
                                       os.path.join(HOST_DIR, "odds.py"), *argv], capture_output=True, text=True,
                                      timeout=120, env=dict(os.environ, VELMORA_PYTHON=sys.executable))
                self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
                self.assertEqual(done.stderr, f"odds.py: error: --module-dir {lacking}: cannot import the built "
                                              "velmora_odds module (No module named 'velmora_odds')\n")

    def test_a_name_the_encoding_cannot_show_is_escaped(self):
        folder = self.path("Папка")
        escaped = "\\u041f\\u0430\\u043f\\u043a\\u0430"
        cases = [
            ("ascii", tool_command("odds.py", "--module-dir", MODULE_DIR, "--kind", "красный"),
             "kind '\\u043a\\u0440\\u0430\\u0441\\u043d\\u044b\\u0439' was not usable", None),
            ("cp1252", tool_command("demo.py", "--module-dir", MODULE_DIR, "--no-stats", "--output", folder),
             f"\nRecords: {self.root}/{escaped}/run_records.csv", "run_records.csv"),
            ("ascii", tool_command("install_into_page.py", "--module-dir", MODULE_DIR, self.path("Папка", "page")),
             f"Velmora installed into {self.root}/{escaped}/page/index.html", os.path.join("page", "index.html")),
        ]
        for encoding, command, shown, made in cases:
            with self.subTest(command=command[1], encoding=encoding):
                done = subprocess.run(command, capture_output=True, text=True, encoding="utf-8", timeout=120,
                                      env=dict(os.environ, PYTHONIOENCODING=encoding))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertIn(shown, done.stdout)
                if made:
                    self.assertTrue(os.path.exists(os.path.join(folder, made)))

    def test_ctrl_c_while_a_tool_loads_is_one_line(self):
        # The tool's first own import presses Ctrl-C: it lands while the tool loads, however fast the machine.
        pressing = "import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(60)\n"
        cases = [*((script, "command_line", "Stopped (Ctrl-C).\n") for script in TOOLS),
                 ("install_into_page.py", "argparse",
                  "Velmora NOT installed: stopped before the installation began\n")]
        for script, first_import, line in cases:
            with self.subTest(script=script):
                copy = self.path(script.replace(".py", ""))
                os.mkdir(copy)
                shutil.copy(os.path.join(HOST_DIR, script), copy)
                with open(os.path.join(copy, first_import + ".py"), "w") as f:
                    f.write(pressing)
                done = subprocess.run([sys.executable, os.path.join(copy, script)], capture_output=True, text=True,
                                      timeout=120)
                self.assertEqual((done.returncode, done.stderr, done.stdout), (130, line, ""))


class FakePlayer:
    """Stands in for the strategy in dry runs: fixed results, Ctrl-C after `stop_after` runs."""

    def __init__(self, stop_after=None, outcome_of=None):
        self.stop_after = stop_after
        self.outcome_of = outcome_of or (lambda index: ("Won", 110) if index % 3 else ("Table Limit", 55))
        self.played = 0

    def __call__(self, module_dir, settings, log=None, runs=None):
        return self

    def play(self, base_seed, index):
        if self.stop_after is not None and self.played >= self.stop_after:
            raise KeyboardInterrupt
        self.played += 1
        outcome, balance = self.outcome_of(index)
        return RunResult(index, outcome, balance, 10 + index % 7, 5, None if outcome == LOG_RAN_OUT else "goal")


class DryRunsPromise(Folders):
    @unittest.skipIf(os.environ.get("VELMORA_SANITIZED"), "AddressSanitizer reserves terabytes of address space: "
                     "no limit on it can hold; the unsanitized run checks this")
    def test_memory_does_not_grow_with_the_runs(self):
        # A billion runs, stopped after 20,000, in an address space of 2 GB: keeping every run (or a list of
        # every run's chunk) would need tens of GB before the first run.
        code = textwrap.dedent(f"""
            import sys
            sys.path[:0] = [{HOST_DIR!r}, {MODULE_DIR!r}, {os.path.dirname(os.path.abspath(__file__))!r}]
            import dry_runs, test_tool_edges
            dry_runs._Player = test_tool_edges.FakePlayer(stop_after=20000)
            sys.exit(dry_runs.main(["--runs", "1000000000", "--jobs", "1", "--module-dir", {MODULE_DIR!r},
                                    "--histogram", {self.path("h.png")!r}]))
        """)
        limit = 2 * 1024 ** 3

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600,
                              preexec_fn=limited)
        self.assertEqual(done.returncode, 130, done.stderr[-2000:])
        self.assertIn("\nStopped: 20000 of 1000000000 runs finished.\n", done.stdout)
        self.assertIn("\n  runs: 20000\n", done.stdout)

    def test_the_quantiles_are_every_runs_or_say_they_are_a_samples(self):
        values = [(i * 7919) % 1000 / 4 for i in range(5000)]
        exact = run_stats.Distribution()
        sampled = run_stats.Distribution(most_values=100, sample_size=500)
        for value in values:
            exact.add(value)
            sampled.add(value)
        self.assertTrue(exact.exact)
        for share in (0.05, 0.25, 0.5, 0.75, 0.95):
            self.assertEqual(exact.nearest_rank(share), run_stats.nearest_rank(values, share))
        import statistics

        self.assertEqual(exact.median(), statistics.median(values))
        self.assertFalse(sampled.exact)
        self.assertEqual((sampled.size(), sampled.n, sampled.largest), (500, 5000, max(values)))
        runs = [RunResult(i, "Won", 100 + v, int(v), v) for i, v in enumerate(values)]
        tally = run_stats.Tally(start=100)
        for r in runs:
            tally.add(r)
        self.assertEqual(tally.summary(), run_stats.summarise(runs, start=100))
        self.assertEqual(tally.summary().sampled, 0)
        saved = run_stats.MOST_VALUES
        run_stats.MOST_VALUES = 100
        self.addCleanup(setattr, run_stats, "MOST_VALUES", saved)
        summary = run_stats.summarise(runs, start=100)
        self.assertEqual(summary.sampled, run_stats.SAMPLE_SIZE if len(runs) > run_stats.SAMPLE_SIZE else len(runs))
        self.assertIn(f"read from a uniform sample of {summary.sampled} runs",
                      run_stats.format_summary(summary, "Outcomes:"))

    def histogram_of(self, outcome_of, runs=6):
        import gnuplot

        drawn = []
        saved_render, saved_player = gnuplot.render_png, dry_runs._Player
        gnuplot.render_png = lambda path, commands, blocks: drawn.append((commands, blocks))
        dry_runs._Player = FakePlayer(outcome_of=outcome_of)
        self.addCleanup(setattr, gnuplot, "render_png", saved_render)
        self.addCleanup(setattr, dry_runs, "_Player", saved_player)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = dry_runs.main(["--runs", str(runs), "--jobs", "1", "--module-dir", MODULE_DIR,
                                  "--histogram", self.path("h.png")])
        return code, out.getvalue(), drawn

    def test_runs_whose_log_ran_out_have_no_final_balance(self):
        code, out, drawn = self.histogram_of(lambda i: (LOG_RAN_OUT, 130) if i < 2 else ("Won", 110))
        self.assertEqual(code, 0)
        commands, blocks = drawn[0]
        self.assertIn("set title 'Final balances of 4 dry runs that made a report (of 6)' noenhanced", commands)
        self.assertEqual(sum(count for _, count in blocks["bins"]), 4)
        self.assertEqual([count for _, count in blocks["bins"] if count], [4])  # all at 110
        code, out, drawn = self.histogram_of(lambda i: (LOG_RAN_OUT, 130))
        self.assertEqual((code, drawn), (0, []))
        self.assertIn("Final balance against the starting 100: none to show, since no run made a report (every "
                      "run's spin log ran out before the strategy stopped).\nOutcomes:\n", out)
        self.assertIn("\nNo histogram: no run made a report (every spin log ran out)\n", out)


class SaidAsItIs(Folders):
    def test_a_negative_seed_draws_its_own_wheel(self):
        def numbers(seed):
            return demo.play(seed=seed, output_dir=None, live_stats=False, light_polls=0, say=lambda line: None,
                             module_dir=MODULE_DIR)["numbers"]

        self.assertNotEqual(numbers(-5), numbers(5))
        self.assertEqual(numbers(-5), numbers(-5))

    def test_a_goal_the_cents_round_to_nothing_is_noted(self):
        note = "  Note: goal 0.001 plays as 0, rounded to the table's cents, so every run stops as Won at once, " \
               "before its first bet.\n"
        for script, argv in [("odds.py", []), ("dry_runs.py", ["--runs", "2", "--jobs", "1", "--histogram",
                                                               self.path("h.png")]),
                             ("demo.py", ["--output", self.path("out"), "--no-stats"])]:
            with self.subTest(script=script):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    TOOLS[script].main(["--goal", "0.001", "--module-dir", MODULE_DIR, *argv])
                self.assertIn(note, out.getvalue())
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            advise.main(["--goal", "0.001", "--batches", "1", "--divisors", "2", "--heatmap", "none", "--jobs", "1",
                         "--module-dir", MODULE_DIR])
        self.assertIn("\n" + note.lstrip(), out.getvalue())

    def test_one_is_singular(self):
        self.assertEqual([texts.count(n, "spin") for n in (0, 1, 2)], ["0 spins", "1 spin", "2 spins"])
        from spin_log import SpinLogExhausted

        self.assertEqual(str(SpinLogExhausted(1)), "the spin log ran out after 1 spin")
        along = {"stopped": False, "along": [{"spin": 1, "p_won": 0.5, "balance": 100}]}
        self.assertTrue(engine_face.curve_end(along).startswith("The log ran out after 1 spin, before"))
        self.assertIn("spin log of 1 result;", dry_runs.replay_caveat(1, 1, 1, 0))
        self.assertIn("closes after 1 spin\n", "\n".join(engine_face.describe_settings(
            engine_face.load_engine(MODULE_DIR).settings(), dict(odds.run_options.DEFAULT_SETTINGS),
            dict(odds.run_options.DEFAULT_TABLE, table_spins=1))) + "\n")

    def test_the_state_caps_help_gives_the_engines_number(self):
        velmora_odds = engine_face.load_engine(MODULE_DIR)
        default = int(velmora_odds.exact.__text_signature__.split("state_cap=")[1].split(",")[0])
        self.assertIn(f"default {default:,}", " ".join(odds.build_parser().format_help().split()))


class Docs(Folders):
    def read(self, *names):
        with open(os.path.join(SOURCE_DIR, *names), encoding="utf-8") as f:
            return f.read()

    def test_the_docs_say_what_is_not_how_it_came_to_be(self):
        text = self.read("docs", "odds.md")
        for words in ("the issue", "this work", " now ", "The record", "re-measured", "was measured"):
            with self.subTest(words=words):
                self.assertNotIn(words, " ".join(text.split()))

    def test_the_readme_shows_the_record_paths_as_the_demo_prints_them(self):
        lines = [line for line in self.read("README.md").splitlines() if line.startswith(("Records: ", "Graph: "))]
        self.assertTrue(lines)
        for line in lines:
            for path in line.split(": ", 1)[1].split(", "):
                self.assertTrue(os.path.isabs(path), line)

    def test_the_benchmark_tables_are_the_benchmarks_own(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
        self.addCleanup(sys.path.remove, os.path.join(SOURCE_DIR, "bench"))
        import doc_table

        for doc, bench in (("odds.md", "bench_odds.py"), ("odds-commands.md", "bench_advise.py")):
            with self.subTest(doc=doc):
                begin, end = doc_table.markers(bench)
                text = self.read("docs", doc)
                self.assertEqual((text.count(begin), text.count(end)), (1, 1))
                self.assertIn("| ", text.split(begin, 1)[1].split(end, 1)[0], "the block holds no table yet")
        doc = self.path("doc.md")
        begin, end = doc_table.markers("bench_x.py")
        with open(doc, "w", encoding="utf-8") as f:
            f.write(f"# Doc\n\n{begin}\nold table\n{end}\n\nafter\n")
        with contextlib.redirect_stdout(io.StringIO()):
            doc_table.write_block(doc, "bench_x.py", ["| new | table |"])
        with open(doc, encoding="utf-8") as f:
            self.assertEqual(f.read(), f"# Doc\n\n{begin}\n| new | table |\n{end}\n\nafter\n")
        self.assertEqual(os.listdir(self.root), ["doc.md"])


@unittest.skipUnless(hasattr(signal, "SIGHUP"), "needs SIGTERM and SIGHUP")
class DemoStops(Folders):
    def test_a_stop_after_the_strategys_end_explains_the_graph_and_removes_the_old_one(self):
        # Ctrl-C while the graph is drawn: no graph of this run, and the previous run's would sit beside this history
        for name in demo.GRAPH_FILES:
            with open(self.path(name), "w") as f:
                f.write("the previous run's\n")
        code = textwrap.dedent(f"""
            import sys
            sys.path[:0] = [{HOST_DIR!r}, {MODULE_DIR!r}]
            import Live_Graph, command_line, demo

            def interrupted(self):
                raise KeyboardInterrupt

            Live_Graph.LiveGraph.run = interrupted
            sys.exit(command_line.run(demo.main, ["--output", {self.root!r}, "--window", "off",
                                                  "--module-dir", {MODULE_DIR!r}]))
        """)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 130, done.stdout + done.stderr)
        self.assertNotIn("see the [graph] line above", done.stdout)
        self.assertIn("\nGraph: none (stopped by Ctrl-C before it was drawn; the previous run's graph was "
                      "removed)\n", done.stdout)
        self.assertEqual([name for name in demo.GRAPH_FILES if os.path.exists(self.path(name))], [])


if __name__ == "__main__":
    unittest.main()
