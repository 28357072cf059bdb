"""The simulated table and the demo: the stand-in host a player watches the
strategy on."""

import csv
import email
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

from support import assert_refused_in_one_line, start_display, without_dac_override

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
sys.path.append(HOST_DIR)
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


# The stand-in host's own modules: this suite never imports the recording fakes.
import Live_Graph  # noqa: E402
import Quintarra  # noqa: E402
import sim_clock  # noqa: E402


class TableTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.out = folder.name

    def test_a_seeded_wheel_repeats_itself(self):
        def draws(seed):
            table = Quintarra.SimulatedTable(seed=seed, output_dir=self.out)
            for _ in range(1000):
                table.bet_time_closed("c", "t")
                table.can_I_bet("c", "t")
            return table.numbers

        self.assertEqual(draws(5), draws(5))
        self.assertNotEqual(draws(5), draws(6))
        self.assertEqual(set(draws(5)), set(range(37)))

    def test_combinations_use_the_largest_chips_first(self):
        cases = [
            ((1, 5, 10, 25, 100), 37, {25: 1, 10: 1, 1: 2}),
            ((1, 5, 10, 25, 100), 0, {}),
            ((0.1, 0.5, 2), 1.7, {0.5: 3, 0.1: 2}),
            ((0.1, 0.5, 2), 0.3, {0.1: 3}),
        ]
        for chips, amount, expected in cases:
            with self.subTest(chips=chips, amount=amount):
                table = Quintarra.SimulatedTable(chips=chips)
                found = table.find_best_combination("c", "t", "EUR", amount, "v")
                self.assertEqual(found, expected)
                self.assertEqual(list(found), sorted(found, reverse=True))

    def test_a_window_settles_its_bets_in_the_tables_books(self):
        clock = sim_clock.SimulatedClock(start=0)
        table = Quintarra.SimulatedTable(seed=3, clock=clock, spin_seconds=40)
        self.assertTrue(table.can_I_bet("c", "t"))
        table.click_at_base_unit("c", "t", "EUR", 5, 100, 100, "v")
        table._place("red")
        table._place("red")
        table.click_at_base_unit("c", "t", "EUR", 1, 100, 100, "v")
        table._place("odd")
        self.assertTrue(table.bet_time_closed("c", "t"))
        self.assertTrue(table.bet_time_closed("c", "t"))  # still the same spin
        self.assertTrue(table.can_I_bet("c", "t"))
        (number,) = table.numbers
        self.assertEqual(table.result_check("c", "t", 1), str(number))
        won = 20 * (number in Quintarra.RED_NUMBERS) + 2 * (number % 2 == 1)
        self.assertEqual(table.ledger_balance(), round(100 - 11 + won, 2))
        self.assertEqual(table.stakes, [1100])
        self.assertEqual(clock.time(), 40)

    def test_a_chip_the_balance_cannot_cover_is_refused(self):
        said = []
        table = Quintarra.SimulatedTable(wheel=lambda: 0, verbose=True, say=said.append)
        table.click_at_base_unit("c", "t", "EUR", 5, 12, 12, "v")
        for _ in range(3):
            table._place("red")
        table.click_at_base_unit("c", "t", "EUR", 1, 12, 12, "v")
        table._place("red")
        table._place("black")
        self.assertEqual(table.window_bets, {"red": 1100, "black": 100})
        self.assertEqual(table.refused, [(1, "red", 500)])
        table.bet_time_closed("c", "t")
        self.assertEqual(table.ledger_balance(), 0)
        table.can_I_bet("c", "t")
        table.click_at_base_unit("c", "t", "EUR", 1, 0, 12, "v")
        table._place("red")  # nothing left to cover it
        self.assertEqual(table.refused, [(1, "red", 500), (2, "red", 100)])
        self.assertEqual(table.ledger_history(), [12, 0])
        self.assertIn("spin 2: chip 1 on red refused, the balance covers 0", said)

    def test_a_closed_table_has_no_maximum_left(self):
        table = Quintarra.SimulatedTable(spins=2, max_bets=(1, 2, 3, 4, 5, 6, 7))
        for _ in range(2):
            self.assertEqual(table.max_bets("c", "t")[6], 7)
            table.bet_time_closed("c", "t")
            table.can_I_bet("c", "t")
        self.assertEqual(table.max_bets("c", "t"), [0] * 7)

    def test_waiting_speech_and_time_format_print_readable_lines(self):
        said = []
        table = Quintarra.SimulatedTable(light_polls=2, say=said.append)
        self.assertEqual([table.is_light("c", "t") for _ in range(3)], [True, True, False])
        table.mute("c", "t")
        table.speak_message()
        self.assertEqual(len(said), 2)
        self.assertEqual([table.format_time(s) for s in (0, 65, 3725)], ["0:00:00", "0:01:05", "1:02:05"])

    def test_the_graph_shows_the_goal_line_and_the_loss_floor_with_room_around(self):
        import gnuplot

        drawn = []
        saved = gnuplot.render_png
        gnuplot.render_png = lambda path, commands, blocks, size: drawn.append(commands)
        self.addCleanup(setattr, gnuplot, "render_png", saved)
        Live_Graph.configure(output_dir=self.out, window="off", goal_line=110, loss_floor=60)
        graph = Live_Graph.LiveGraph("Live Stats", "Velmora", "assets/x.ico", 100)
        graph.update_graph("Velmora", [0, 1, 2], [100, 95, 108], 1)
        graph.run()
        (commands,) = drawn
        text = "\n".join(commands)
        self.assertIn("'goal 110'", text)
        self.assertIn("'loss floor 60'", text)
        (low, high), = [map(float, c[len("set yrange ["):-1].split(":")) for c in commands
                        if c.startswith("set yrange")]
        self.assertLess(low, 60)
        self.assertGreater(high, 110)

    def test_the_chance_of_the_goal_is_a_second_panel_on_the_same_spins(self):
        import xml.etree.ElementTree as ElementTree

        import gnuplot

        chance = [(0, 0.7357), (1, 0.7130), (2, 0.7590), (3, 1.0)]
        for drawn_by in ("gnuplot", "svg", "refused"):
            with self.subTest(drawn_by):
                drawn, said = [], []
                saved = gnuplot.render_png

                def render(path, commands, blocks, size):
                    if drawn_by != "gnuplot":
                        raise gnuplot.GnuplotMissing("no gnuplot here")
                    drawn.append((commands, blocks))

                def refused():
                    raise ValueError("more than 5 reachable states (the state cap): no exact curve")

                gnuplot.render_png = render
                self.addCleanup(setattr, gnuplot, "render_png", saved)
                Live_Graph.configure(output_dir=self.out, window="off", goal_line=110, loss_floor=50, say=said.append,
                                     chance=refused if drawn_by == "refused" else lambda: chance)
                graph = Live_Graph.LiveGraph("Live Stats", "Velmora", "assets/x.ico", 100)
                graph.update_graph("Velmora", [0, 1, 2, 3], [100, 99, 101, 110], 0)
                graph.run()
                if drawn_by == "gnuplot":
                    (commands, blocks), = drawn
                    self.assertEqual(blocks["chance"], [(spin, p * 100) for spin, p in chance])
                    self.assertEqual(blocks["balance"], [(0, 100), (1, 99), (2, 101), (3, 110)])
                    self.assertEqual(commands[0], "set multiplot")
                    self.assertEqual(commands[-1], "unset multiplot")
                    plots = [c for c in commands if c.startswith("plot ")]
                    self.assertEqual([p.split()[1] for p in plots], ["$balance", "$chance"])
                    # both panels on one spin axis: the same plotting width, the chance under the balance
                    margins = [c.split()[1] + " " + c.split()[-1] for c in commands if "margin at screen" in c]
                    self.assertEqual(margins.count("lmargin 0.09"), 1)
                    self.assertEqual(margins.count("rmargin 0.97"), 1)
                    self.assertIn("set yrange [0:100]", commands)
                    continue
                with open(graph.image_path) as f:
                    svg = ElementTree.fromstring(f.read())
                lines = [e for e in svg.iter("{http://www.w3.org/2000/svg}polyline") if e.get("class") == "p_won"]
                texts = [t.text for t in svg.iter("{http://www.w3.org/2000/svg}text")]
                if drawn_by == "refused":
                    self.assertEqual(lines, [])
                    self.assertNotIn("P(Won)", texts)
                    self.assertIn("[graph] no P(Won) panel (more than 5 reachable states (the state cap): no exact "
                                  "curve); the balance alone", said)
                    self.assertEqual(svg.get("height"), str(Live_Graph.HEIGHT))
                    continue
                (line,) = lines
                points = [tuple(map(float, xy.split(","))) for xy in line.get("points").split()]
                self.assertEqual(len(points), len(chance))
                # the same x as the balance's spins; the height in proportion to P(Won), under the balance
                balance_line = [e for e in svg.iter("{http://www.w3.org/2000/svg}polyline") if e.get("stroke") == "navy"]
                balance_x = [float(xy.split(",")[0]) for xy in balance_line[0].get("points").split()]
                self.assertEqual([x for x, _ in points], balance_x)
                top, bottom = Live_Graph.HEIGHT + 10, Live_Graph.HEIGHT + Live_Graph.CHANCE_HEIGHT - Live_Graph.BOTTOM
                for (_, y), (_, p) in zip(points, chance):
                    self.assertAlmostEqual((bottom - y) / (bottom - top), p, delta=0.002)
                self.assertIn("P(Won)", texts)
                self.assertIn("100%", texts)

    def test_the_live_window_has_axes_and_labelled_lines(self):

        display = start_display(self, typing=False)
        code = textwrap.dedent(f"""
            import json, sys
            sys.path.insert(0, {HOST_DIR!r})
            import Live_Graph
            Live_Graph.configure(output_dir={self.out!r}, window="on", goal_line=110, loss_floor=50)
            graph = Live_Graph.LiveGraph("Live Stats", "Velmora", "x.ico", 100)
            graph.update_graph("Velmora", [0, 1, 2, 3], [100, 99, 101, 103], 2)
            canvas = graph.window.canvas
            print(json.dumps([canvas.itemcget(i, "text") for i in canvas.find_all() if canvas.type(i) == "text"]))
            graph.window.close()
            """)
        env = dict(os.environ, DISPLAY=display)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        texts = json.loads(done.stdout)
        for wanted in ("spin", "balance", "goal 110", "loss floor 50", "start 100", "0", "3", "60", "100"):
            with self.subTest(wanted=wanted):
                self.assertIn(wanted, texts)

    def test_graph_without_gnuplot_is_an_svg_and_never_fails(self):
        saved_path = os.environ.get("PATH", "")
        os.environ["PATH"] = self.out  # no gnuplot to be found
        self.addCleanup(os.environ.__setitem__, "PATH", saved_path)
        said = []
        Live_Graph.configure(output_dir=self.out, window="on", say=said.append, goal_line=110, loss_floor=50)
        saved_display = os.environ.pop("DISPLAY", None)
        self.addCleanup(lambda: saved_display is None or os.environ.__setitem__("DISPLAY", saved_display))
        graph = Live_Graph.LiveGraph("Live Stats", "Velmora", "assets/x.ico", 100)
        graph.update_graph("Velmora", [0, 1, 2], [100, 99, 101], 1)
        graph.keep_alive()
        graph.run()
        self.assertEqual(graph.image_path, os.path.join(self.out, "balance_graph.svg"))
        with open(graph.image_path) as f:
            svg = f.read()
        self.assertIn("<polyline", svg)
        self.assertIn(">goal 110</text>", svg)
        self.assertIn(">loss floor 50</text>", svg)
        self.assertTrue(any("no live window" in line for line in said))
        # a graph to read: well-formed, both axes named, with numbers at their ticks
        import xml.etree.ElementTree as ElementTree

        texts = [t.text for t in ElementTree.fromstring(svg).iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("spin", texts)
        self.assertIn("balance", texts)
        self.assertTrue({"0", "1", "2"} <= set(texts), texts)  # the spins
        balances = [float(t) for t in texts if t.replace(".", "").isdigit() and 50 <= float(t) <= 110]
        self.assertGreaterEqual(len(balances), 3, texts)  # on the left axis

    def test_records_the_folder_does_not_take_cost_only_themselves(self):
        blocked = os.path.join(self.out, "a_file")
        open(blocked, "w").close()
        table = Quintarra.configure(output_dir=os.path.join(blocked, "records"), say=lambda line: None)
        table.save_balance([0, 1])
        table.save_balance([100, 101])
        table.save_data(["d", "c", "s", 1, 100, 10, 101, "Won", "0:00:30"])
        table.send_email("c", "t", "p@example.org", "Won", "EUR", 1, 100, 101, 10, "0:00:30", "Velmora")
        self.assertEqual(sorted({name for name, _ in table.unwritten}),
                         ["balance_history.csv", "balance_history.json", "report-1.eml", "run_records.csv"])
        self.assertEqual((table.records, table.emails), ([["d", "c", "s", 1, 100, 10, 101, "Won", "0:00:30"]], []))


class DemoTest(unittest.TestCase):
    def run_demo(self, *args, env_extra=None, display=None):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH")}
        env.update(env_extra or {})
        if display:
            env["DISPLAY"] = display
        done = subprocess.run([sys.executable, os.path.join(HOST_DIR, "demo.py"), "--output", folder.name,
                               "--module-dir", MODULE_DIR, *args],
                              capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return folder.name, done.stdout

    def test_plays_one_run_and_writes_its_records_and_graph(self):
        out, printed = self.run_demo("--seed", "1")
        lines = printed.splitlines()
        self.assertLess(len(lines), 12)
        self.assertIn("Outcome: Won", printed)
        self.assertIn("(agrees)", printed)
        self.assertIn(f"Graph: {os.path.join(out, 'balance_graph.png')}", printed)

        with open(os.path.join(out, "run_records.csv"), newline="") as f:
            (header, record) = list(csv.reader(f))
        self.assertEqual(header[:3], ["date", "casino", "strategy"])
        self.assertEqual(record[1:3], ["Simulated Casino", "Velmora"])
        self.assertEqual(record[6:8], ["110", "Won"])

        with open(os.path.join(out, "balance_history.csv"), newline="") as f:
            rows = list(csv.reader(f))
        with open(os.path.join(out, "balance_history.json")) as f:
            spins, balances = json.load(f)["series"]
        self.assertEqual(rows[0], ["spin", "balance"])
        self.assertEqual(rows[1:], [[str(s), str(b)] for s, b in zip(spins, balances)])
        self.assertEqual((spins[0], balances[0], balances[-1]), (0, 100, 110))

        with open(os.path.join(out, "report-1.eml"), "rb") as f:
            message = email.message_from_binary_file(f)
        self.assertEqual(message["From"], "velmora@localhost")
        self.assertEqual(message["To"], "player@example.org")
        self.assertIn("Won", message["Subject"])

        with open(os.path.join(out, "balance_graph.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)

    def test_the_graph_shows_the_chance_of_the_goal_after_each_spin_of_the_run(self):
        # Without gnuplot the graph is an SVG, whose P(Won) panel can be read back: one point per spin
        # of the balance, the first the start's exact chance, the last the outcome's.
        import xml.etree.ElementTree as ElementTree

        sys.path.insert(0, MODULE_DIR)
        import velmora_odds

        no_gnuplot = tempfile.TemporaryDirectory()
        self.addCleanup(no_gnuplot.cleanup)
        out, printed = self.run_demo("--seed", "1", env_extra={"PATH": no_gnuplot.name})
        self.assertIn("Outcome: Won", printed)
        self.assertIn(f"Graph: {os.path.join(out, 'balance_graph.svg')}", printed)
        with open(os.path.join(out, "balance_history.json")) as f:
            spins, _ = json.load(f)["series"]
        with open(os.path.join(out, "balance_graph.svg")) as f:
            svg = ElementTree.fromstring(f.read())
        (line,) = [e for e in svg.iter("{http://www.w3.org/2000/svg}polyline") if e.get("class") == "p_won"]
        heights = [float(xy.split(",")[1]) for xy in line.get("points").split()]
        self.assertEqual(len(heights), len(spins))
        top, bottom = Live_Graph.HEIGHT + 10, Live_Graph.HEIGHT + Live_Graph.CHANCE_HEIGHT - Live_Graph.BOTTOM
        start = velmora_odds.exact()["outcomes"]["Won"]
        self.assertAlmostEqual((bottom - heights[0]) / (bottom - top), start, delta=0.002)
        self.assertEqual(heights[-1], top)  # Won: 100%

    def test_bad_values_are_refused_in_one_line_before_the_run(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        a_file = os.path.join(folder.name, "a_file")
        open(a_file, "w").close()
        locked = os.path.join(folder.name, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        records_folder = os.path.join(folder.name, "records")
        os.makedirs(os.path.join(records_folder, "run_records.csv"))
        locked_records = os.path.join(folder.name, "locked_records")
        os.mkdir(locked_records)
        with open(os.path.join(locked_records, "run_records.csv"), "w") as f:
            f.write("date\n")
        os.chmod(os.path.join(locked_records, "run_records.csv"), 0o444)
        cases = [
            (["--chips", "0"], "--chips", "every chip must be a finite amount above 0, not 0"),
            (["--chips", "-1,5"], "--chips", "every chip must be a finite amount above 0, not -1"),
            (["--base-unit", "nan"], "--base-unit", "expected a finite amount above 0"),
            (["--balance", "inf"], "--balance", "expected a finite amount above 0"),
            (["--balance", "-100"], "--balance", "expected a finite amount above 0"),
            (["--goal", "0"], "--goal", "expected a finite amount above 0"),
            (["--max-loss", "nan"], "--max-loss", "expected a finite amount above 0"),
            (["--max-bet", "0"], "--max-bet", "expected a whole number of at least 1"),
            (["--table-spins", "0"], "--table-spins", "expected a whole number of at least 1"),
            (["--seed", "one"], "--seed", "expected a whole number as the seed, such as 1 or 42"),
            (["--spins", ""], "--spins", "expected a file name"),
            (["--output", a_file], "--output", f"{a_file} is a file, not a folder"),
            (["--output", os.path.join(a_file, "out")], "--output", f"{a_file} is a file, not a folder"),
            (["--output", locked], "--output", f"{locked} is not writable"),
            (["--output", os.path.join(locked, "out")], "--output", f"{locked} is not writable"),
            (["--output", records_folder], "--output", "run_records.csv is a folder, not a file"),
            (["--output", locked_records], "--output",
             f"{os.path.join(locked_records, 'run_records.csv')} is not writable"),
            (["--spins", os.path.join(folder.name, "none.txt")], "--spins",
             "cannot replay the spin log: No such file or directory"),
            (["--spins", a_file], "--spins", f"cannot replay the spin log: {a_file}: the log holds no results"),
        ]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH")}
        for argv, option, why in cases:
            with self.subTest(argv=argv):
                # the last word on permissions is the bits', root's override aside
                done = subprocess.run([*without_dac_override(), sys.executable, os.path.join(HOST_DIR, "demo.py"),
                                       "--module-dir", MODULE_DIR, "--no-stats", *argv],
                                      capture_output=True, text=True, env=env, timeout=120)
                assert_refused_in_one_line(self, done, "demo.py", option, why)

    def test_a_loss_allowance_beyond_the_balance_plays_with_a_warning(self):
        _, printed = self.run_demo("--no-stats", "--seed", "10", "--max-loss", "150")
        lines = printed.splitlines()
        warning = ("Warning: a loss allowance of 150 would need a balance below 0; the balance is 100. It plays as "
                   "given, to show what the strategy does with it; the table refuses the chips the balance cannot "
                   "cover.")
        self.assertIn(warning, lines)
        self.assertLess(lines.index(warning), min(i for i, line in enumerate(lines) if line.startswith("Outcome:")))
        _, printed = self.run_demo("--no-stats", "--max-loss", "100")
        self.assertNotIn("Warning", printed)

    def test_the_table_closing_reads_as_a_reason(self):
        _, printed = self.run_demo("--no-stats", "--table-spins", "20")
        self.assertRegex(printed, r"\nOutcome: \w[\w ]* \(the table closed\), final balance ")

    def test_records_the_folder_refuses_during_the_run_cost_one_line_not_the_outcome(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        code = textwrap.dedent(f"""
            import sys
            sys.path[:0] = [{HOST_DIR!r}, {MODULE_DIR!r}]
            import Quintarra, demo

            def refused(self, name):
                raise PermissionError(13, "Permission denied")

            Quintarra.SimulatedTable._path = refused  # the folder turns read-only once the run is on
            sys.exit(demo.main(["--output", {folder.name!r}, "--no-stats", "--module-dir", {MODULE_DIR!r}]))
        """)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("Outcome: Won (stopped at the goal), final balance 110", done.stdout)
        first = os.path.join(folder.name, "balance_history.json")
        self.assertIn(f"\nNot written: {first}: Permission denied (also balance_history.csv, run_records.csv, "
                      "report-1.eml)\nRecords: none\n", done.stdout)
        self.assertEqual(os.listdir(folder.name), [])

    def test_ctrl_c_keeps_the_spins_played_and_says_where_the_run_stopped(self):
        # SIGTERM and SIGHUP keep them too
        for signum, name, code in [(signal.SIGINT, "Ctrl-C", 130), (signal.SIGTERM, "SIGTERM", 143),
                                   (signal.SIGHUP, "SIGHUP", 129)]:
            with self.subTest(signal=name):
                self.check_stop_keeps_the_spins(signum, name, code)

    def check_stop_keeps_the_spins(self, signum, name, code):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        proc = subprocess.Popen([sys.executable, os.path.join(HOST_DIR, "demo.py"), "--output", folder.name,
                                 "--module-dir", MODULE_DIR, "--no-stats", "--real-time", "--verbose"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        seen = []
        while not seen or not seen[-1].startswith("spin 2:"):
            seen.append(proc.stdout.readline())
            self.assertTrue(seen[-1], "the demo ended before its second spin")
        proc.send_signal(signum)
        out, err = proc.communicate(timeout=60)
        out = "".join(seen) + out
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(proc.returncode, code, out + err)
        self.assertNotIn("Traceback", err)
        stopped = re.search(rf"\nStopped by {name} after (\d+) spins, before the strategy's end: balance ([\d.]+) "
                            r"on the table's books", out)
        self.assertIsNotNone(stopped, out)
        spins = int(stopped[1])
        self.assertGreaterEqual(spins, 2)
        files = [os.path.join(folder.name, name) for name in
                 ("balance_history.csv", "balance_history.json", "spins_played.txt")]
        self.assertIn("\nRecords of the spins played: " + ", ".join(files) + "\n", out)
        with open(files[0], newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["spin", "balance"])
        self.assertEqual(rows[1], ["0", "100"])
        self.assertEqual(rows[-1], [str(spins), stopped[2]])
        # the spins played replay as a spin log: the same numbers, in order
        with open(files[2]) as f:
            logged = [line for line in f.read().splitlines() if not line.startswith("#")]
        shown = [line.split()[2] for line in out.splitlines() if line.startswith("spin ") and ":" in line]
        self.assertEqual(logged, shown[:spins])
        self.assertEqual(len(logged), spins)

    def test_ctrl_c_after_the_strategys_end_keeps_its_outcome(self):
        # Ctrl-C while the graph is drawn or held on screen: the records are there, the outcome is final
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        code = textwrap.dedent(f"""
            import sys
            sys.path[:0] = [{HOST_DIR!r}, {MODULE_DIR!r}]
            import Live_Graph, command_line, demo

            def interrupted(self):
                raise KeyboardInterrupt

            Live_Graph.LiveGraph.run = interrupted
            sys.exit(command_line.run(demo.main, ["--output", {folder.name!r}, "--window", "off",
                                                  "--module-dir", {MODULE_DIR!r}]))
        """)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 130, done.stdout + done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertIn("\nOutcome: Won (stopped at the goal), final balance 110", done.stdout)
        self.assertIn(f"\nRecords: {os.path.join(folder.name, 'run_records.csv')}, ", done.stdout)
        self.assertTrue(done.stdout.endswith("\nStopped by Ctrl-C after the strategy's end (the outcome above is "
                                             "final); the records written are listed above.\n"), done.stdout)

    def test_a_closed_pipe_ends_the_demo_quietly(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        proc = subprocess.Popen([sys.executable, os.path.join(HOST_DIR, "demo.py"), "--output", folder.name,
                                 "--module-dir", MODULE_DIR, "--no-stats", "--verbose"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(proc.stdout.readline().startswith("Velmora on the simulated table"))
        proc.stdout.close()
        err = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual((proc.wait(timeout=60), err), (141, ""))

    def test_options_reach_the_strategy(self):
        out, printed = self.run_demo("--seed", "2", "--kind", "ODD", "--batches", "3", "--divisor", "2",
                                     "--no-stats", env_extra={"VELMORA_FROM_ADDR": "table@example.org"})
        self.assertIn("Settings: odd, batches of 3, divisor 2.0\n", printed)
        self.assertNotIn("Note:", printed)
        self.assertIn("Graph: none", printed)
        self.assertFalse(os.path.exists(os.path.join(out, "balance_graph.png")))
        with open(os.path.join(out, "report-1.eml"), "rb") as f:
            self.assertEqual(email.message_from_binary_file(f)["From"], "table@example.org")

    def test_prints_the_settings_the_run_plays(self):
        cases = [
            (("--kind", "green"), "red, batches of 5, divisor 3.0",
             "kind 'green' was not usable (not one of red, black, even, odd, high, low), "
             "so the default red took its place"),
            (("--batches", "4"), "red, batches of 5, divisor 3.0", "batches '4' is even, so the next odd count, 5, plays"),
            (("--batches", "7.0"), "red, batches of 5, divisor 3.0",
             "batches '7.0' was not usable (not a whole number), so the default 5 took its place"),
            (("--batches", "0"), "red, batches of 1, divisor 3.0", "batches '0' is below 1, so 1 plays"),
            (("--divisor", "0"), "red, batches of 5, divisor 3.0",
             "divisor '0' was not usable (not a finite number above 0), so the default 3.0 took its place"),
        ]
        for args, settings, notice in cases:
            with self.subTest(args=args):
                _, printed = self.run_demo("--no-stats", *args)
                self.assertIn(f"\nSettings: {settings}\n  Note: {notice}.\n", printed)

    def test_shows_where_the_strategy_and_the_table_part_ways(self):
        # Balance 3, a stake of 1, then 1, 2 and 4 on a wheel that always
        # gives 0: the table covers one chip of the 2 and none of the 4.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        log = os.path.join(folder.name, "zeros.txt")
        with open(log, "w") as f:
            f.write("0\n" * 10)
        _, printed = self.run_demo("--no-stats", "--spins", log, "--balance", "3", "--goal", "5", "--max-loss", "10",
                                   "--batches", "1", "--divisor", "1", "--chips", "1")
        self.assertIn("Outcome: Table Limit (stopped at the loss floor), final balance -5 after 4 spins and 4 bets",
                      printed)
        self.assertIn("Table ledger: 0 (DIFFERS from the strategy's -5)\n", printed)
        self.assertIn("The table refused 5 chips (5 in all) that the balance could not cover, first at spin 3;", printed)
        self.assertIn("The strategy's balance and the table's part ways after spin 3: strategy -1, table 0.", printed)

    def test_the_launcher_finds_the_interpreter_and_the_host(self):
        # No interpreter on PATH: the launcher finds it as the other scripts do.
        env = {"PATH": "/usr/bin:/bin", "VELMORA_PYTHON": sys.executable, "HOME": os.environ.get("HOME", "/")}
        if not os.path.isdir(os.path.join(SOURCE_DIR, "build", "modules")):
            self.skipTest("the launcher would build the modules first")
        done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "py"), "-c",
                               "import sys, Quintarra; print(sys.executable); print(Quintarra.__file__)"],
                              capture_output=True, text=True, env=env, cwd=SOURCE_DIR, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [sys.executable, os.path.join(HOST_DIR, "Quintarra.py")])

    def test_a_live_window_when_a_display_is_there(self):
        display = start_display(self, typing=False)
        out, printed = self.run_demo("--seed", "1", "--window", "on", display=display)
        self.assertNotIn("no live window", printed)
        with open(os.path.join(out, "balance_graph.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)


if __name__ == "__main__":
    unittest.main()
