"""The simulated table and the demo: the stand-in host a player watches the
strategy on."""

import csv
import email
import json
import os
import subprocess
import sys
import tempfile
import unittest

from live_harness import start_display

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
sys.path.append(HOST_DIR)  # after the fakes: only the host's helpers come from there
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def host_modules():
    """The host folder's own Quintarra and Live_Graph, not the recording fakes."""
    import importlib.util

    modules = {}
    for name in ("Quintarra", "Live_Graph", "sim_clock"):
        spec = importlib.util.spec_from_file_location(f"host_{name}", os.path.join(HOST_DIR, f"{name}.py"))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        modules[name] = module
    return modules


HOST = host_modules()
Quintarra, Live_Graph, sim_clock = HOST["Quintarra"], HOST["Live_Graph"], HOST["sim_clock"]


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

    def test_graph_without_gnuplot_is_an_svg_and_never_fails(self):
        saved_path = os.environ.get("PATH", "")
        os.environ["PATH"] = self.out  # no gnuplot to be found
        self.addCleanup(os.environ.__setitem__, "PATH", saved_path)
        said = []
        Live_Graph.configure(output_dir=self.out, window="on", say=said.append)
        saved_display = os.environ.pop("DISPLAY", None)
        self.addCleanup(lambda: saved_display is None or os.environ.__setitem__("DISPLAY", saved_display))
        graph = Live_Graph.LiveGraph("Live Stats", "Velmora", "assets/x.ico", 100)
        graph.update_graph("Velmora", [0, 1, 2], [100, 99, 101], 1)
        graph.keep_alive()
        graph.run()
        self.assertEqual(graph.image_path, os.path.join(self.out, "balance_graph.svg"))
        with open(graph.image_path) as f:
            self.assertIn("<polyline", f.read())
        self.assertTrue(any("no live window" in line for line in said))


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

    def test_options_reach_the_strategy(self):
        out, printed = self.run_demo("--seed", "2", "--kind", "ODD", "--batches", "3", "--divisor", "2",
                                     "--no-stats", env_extra={"VELMORA_FROM_ADDR": "table@example.org"})
        self.assertIn("Settings: ODD, batches of 3, divisor 2", printed)
        self.assertIn("Graph: none", printed)
        self.assertFalse(os.path.exists(os.path.join(out, "balance_graph.png")))
        with open(os.path.join(out, "report-1.eml"), "rb") as f:
            self.assertEqual(email.message_from_binary_file(f)["From"], "table@example.org")

    def test_a_live_window_when_a_display_is_there(self):
        display = start_display(self, typing=False)
        out, printed = self.run_demo("--seed", "1", "--window", "on", display=display)
        self.assertNotIn("no live window", printed)
        with open(os.path.join(out, "balance_graph.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)


if __name__ == "__main__":
    unittest.main()
