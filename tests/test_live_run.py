"""Velmora_Strategy from start-up to its stop: host-call order and pauses, the
waiting phase, the live graph, batches, resets, the stops, and the mends of
the literal loop."""

import math
import unittest

from fake_host import Live_Graph, Quintarra
import Velmora
from live_harness import ONE_CHIP_SPIN, REPORT_CALLS, LiveRunCase

RED, BLACK = 1, 2


class MainPathTest(LiveRunCase):
    def test_two_winning_bets_to_the_goal_with_the_live_graph(self):
        Quintarra.script(find_best_combination={1: 1})
        self.wheel(RED, RED)
        self.assertIsNone(self.play(goal=2, liveStats=True))

        c, t = ("casino", "table"), {}
        self.assertEqual(Quintarra.calls, [
            ("get_base_units", ("casino", "table", "EUR"), t),
            ("is_light", c, t),
            ("max_bets", c, t),
            ("can_I_bet", c, t),
            ("find_best_combination", ("casino", "table", "EUR", 1, "v2"), t),
            ("click_at_base_unit", ("casino", "table", "EUR", 1, 100, 100, "v2"), t),
            ("click_on_red", c, t),
            ("bet_time_closed", c, t),
            ("can_I_bet", c, t),
            ("result_check", ("casino", "table", 1), t),
            ("max_bets", c, t),
            ("can_I_bet", c, t),
            ("find_best_combination", ("casino", "table", "EUR", 1, "v2"), t),
            ("click_at_base_unit", ("casino", "table", "EUR", 1, 101, 100, "v2"), t),
            ("click_on_red", c, t),
            ("bet_time_closed", c, t),
            ("can_I_bet", c, t),
            ("result_check", ("casino", "table", 1), t),
            ("format_time", (0,), t),
            ("save_balance", ([0, 1, 2],), t),
            ("save_balance", ([100, 101, 102],), t),
            ("save_data", ([self.record()[0], "casino", "Velmora", 1, 100, 10 - 8, 102, "Won", "0s"],), t),
            ("send_email", ("casino", "table", "player@example.org", "Won", "EUR", 1, 100, 102, 2, "0s",
                            "Velmora"), {"from_addr": Quintarra.calls[-1][2]["from_addr"]}),
        ])
        self.assertEqual(Live_Graph.calls, [
            ("__init__", ("Live Stats", "Velmora", "assets/Quintarra_logo.ico", 100), {}),
            ("update_graph", ("Velmora", [0], [100], 0), {}),
            ("keep_alive", (), {}),
            ("update_graph", ("Velmora", [0], [100], 1), {}),
            ("keep_alive", (), {}),
            ("update_graph", ("Velmora", [0, 1], [100, 101], 1), {}),
            ("keep_alive", (), {}),
            ("update_graph", ("Velmora", [0, 1, 2], [100, 101, 102], 0), {}),
            ("keep_alive", (), {}),
            ("run", (), {}),
        ])
        self.assertEqual(self.clock.sleeps, [0.05, 0.2, 0.05, 0.2])

    def test_the_host_gets_the_live_series_lists(self):
        seen = []

        class Recording:
            def __init__(self, *args):
                pass

            def update_graph(self, label, xs, ys, stake):
                seen.append((xs, ys))

            def keep_alive(self):
                pass

            def run(self):
                pass

        Velmora.Live_Graph = type("Host", (), {"LiveGraph": Recording})
        self.wheel(BLACK, RED, RED)
        self.play(goal=1, liveStats=True)
        spins, balances = self.saved_series()
        # The start point has lists of its own; every later update shows the run's lists.
        for xs, ys in seen[1:]:
            self.assertIs(xs, spins)
            self.assertIs(ys, balances)
        self.assertEqual((spins, balances), ([0, 1, 2, 3], [100, 99, 100, 101]))

    def test_without_live_stats_no_window_is_made(self):
        self.wheel(RED)
        self.play(goal=1, liveStats=0)
        self.assertEqual(Live_Graph.calls, [])
        self.assertEqual(Quintarra.names(), ["get_base_units", "is_light"] + ONE_CHIP_SPIN + REPORT_CALLS)

    def test_waiting_for_the_table_mutes_once_and_speaks_twice_once(self):
        Quintarra.script(is_light=Quintarra.seq(True, 1, "yes", False), max_bets=[0] * 7)
        self.play()
        self.assertEqual(Quintarra.names()[:8], [
            "get_base_units", "is_light", "mute", "speak_message", "speak_message", "is_light", "is_light",
            "is_light"])
        self.assertEqual(Quintarra.calls[2], ("mute", ("casino", "table"), {}))
        self.assertEqual(Quintarra.calls[3], ("speak_message", (), {}))
        self.assertEqual(self.clock.sleeps, [7])

    def test_a_result_without_a_bet_advances_the_spin_only(self):
        # The window is already closing when the run first looks.
        Quintarra.script(can_I_bet=Quintarra.seq(False, True, True, True, True),
                         bet_time_closed=Quintarra.seq(True, True), result_check=Quintarra.seq(BLACK, RED))
        self.play(goal=1)
        # The result read first moved the spin on: the first bet is at spin 1.
        self.assertEqual(self.saved_series(), ([1, 2], [100, 101]))
        self.assertEqual(self.stakes(), [1])

    def test_closed_window_that_has_not_reopened_reads_no_result(self):
        Quintarra.script(can_I_bet=Quintarra.seq(True, False, True, True),
                         bet_time_closed=Quintarra.seq(True, True), result_check=RED)
        self.play(goal=1)
        self.assertEqual(Quintarra.names().count("result_check"), 1)
        self.assertEqual(self.clock.sleeps, [0.05, 0.2, 0.2])
        self.assertEqual(self.final_balance(), 101)

    def test_host_errors_end_the_run_without_a_report(self):
        for operation in ("is_light", "can_I_bet", "bet_time_closed", "result_check", "click_on_red",
                          "find_best_combination", "click_at_base_unit"):
            with self.subTest(operation=operation):
                Quintarra.reset()
                self.wheel(RED)
                Quintarra.script(**{operation: LookupError(operation)})
                with self.assertRaisesRegex(LookupError, operation):
                    self.play(goal=1)
                self.assertFalse(set(REPORT_CALLS) & set(Quintarra.names()))


class OnePendingBetTest(LiveRunCase):
    def test_a_host_that_answers_at_once_gets_one_bet_per_result(self):
        # Betting stays open for three looks before the window closes.
        Quintarra.script(can_I_bet=True, bet_time_closed=Quintarra.seq(False, False, True, False, True),
                         result_check=Quintarra.seq(BLACK, BLACK))
        self.play(goal=1, max_loss=2)
        self.assertEqual(self.stakes(), [1, 1])
        self.assertEqual(Quintarra.names()[2:], [
            "max_bets", "can_I_bet", "find_best_combination", "click_at_base_unit", "click_on_red",
            "bet_time_closed", "bet_time_closed", "bet_time_closed", "can_I_bet", "result_check",
            "max_bets", "can_I_bet", "find_best_combination", "click_at_base_unit", "click_on_red",
            "bet_time_closed", "bet_time_closed", "can_I_bet", "result_check"] + REPORT_CALLS)
        self.assertEqual(self.saved_series(), ([0, 1, 2], [100, 99, 98]))
        self.assertEqual(self.record()[6:8], [98, "Table Limit"])


class ProgressionTest(LiveRunCase):
    def test_losing_batches_raise_the_base_by_the_divisor(self):
        self.wheel(*[BLACK] * 9)
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(number=[3, 3, "red"])
        self.assertEqual(self.stakes(), [1, 1, 1, 1, 1, 1, 2, 2, 2, 4])
        balances = [args[4] for args in self.calls_of("click_at_base_unit")]
        self.assertEqual(balances, [100, 99, 98, 97, 96, 95, 94, 92, 90, 88])
        self.assertTrue(all(type(b) is int for b in balances))

    def test_a_new_peak_resets_to_the_starting_base(self):
        self.wheel(*[BLACK] * 6, RED, RED, RED)
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(number=[3, 3, "red"])
        self.assertEqual(self.stakes(), [1] * 6 + [2, 2, 2, 1])
        self.assertEqual(self.calls_of("click_at_base_unit")[-1][4], 100)

    def test_even_wins_and_losses_start_the_batch_over(self):
        # The first batch of three losses leaves the base at 1 (3 / 3); then a
        # loss and a win start the batch over, so only the next three losses
        # end it.
        self.wheel(*[BLACK] * 4, RED, *[BLACK] * 3)
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(number=[3, 3, "red"])
        self.assertEqual(self.stakes(), [1] * 8 + [2])

    def test_batch_stake_and_divisor_with_float_chips(self):
        Quintarra.script(get_base_units=[0.1, 1])
        self.wheel(*[BLACK] * 3)
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(base_unit=0.1, number=[3, 0.1, "red"])
        # 3 * 0.1 lost, divided by 0.1: 3.0000000000000004, floored to 3.0.
        self.assertEqual(self.stakes(), [0.1, 0.1, 0.1, 3.0])

    def test_a_tiny_divisor_is_clamped_not_divided_by(self):
        # The settings step keeps a positive divisor, however small.
        stakes = {}
        for divisor in (1e-12, 1e-9):
            Quintarra.reset()
            Quintarra.script(max_bets=[10**13] * 7, find_best_combination={1: 1})
            self.wheel(*[BLACK] * 3)
            with self.assertRaises(Quintarra.ScriptExhausted):
                self.play(number=[3, divisor, "red"], max_loss=10**13)
            stakes[divisor] = self.stakes()
        self.assertEqual(stakes[1e-12], stakes[1e-9])
        self.assertAlmostEqual(stakes[1e-12][3], 3e9, delta=1)


class StopTest(LiveRunCase):
    def test_stops_before_any_bet(self):
        cases = [
            # overrides, outcome
            (dict(goal=0), "Won"),
            (dict(goal=-5), "Won"),
            (dict(initial_balance=10.5, max_loss=0.5), "Tied"),  # 10.5 - 1 < 10
            (dict(max_loss=0), "Tied"),
            (dict(base_unit=3000), "Table Limit"),  # above the even-chance maximum of 2000
        ]
        for overrides, outcome in cases:
            with self.subTest(**overrides):
                Quintarra.reset()
                self.play(**overrides)
                self.assertNotIn("can_I_bet", Quintarra.names())
                self.assertEqual(self.record()[7], outcome if outcome != "Table Limit" else "Tied")
                spins, balances = self.saved_series()
                self.assertEqual((spins, balances), ([0], [self.record()[6]]))

    def test_stops_while_playing(self):
        cases = [
            # overrides, results, outcome, final balance
            (dict(goal=2), [RED, RED], "Won", 102),
            (dict(goal=1, max_loss=2), [BLACK, BLACK], "Table Limit", 98),
            (dict(goal=1, max_loss=1), [BLACK, RED], "Table Limit", 99),
            (dict(initial_balance=47.03, max_loss=0.05, base_unit=0.05), [BLACK], "Lost", 46.98),
        ]
        for overrides, results, outcome, balance in cases:
            with self.subTest(**overrides):
                Quintarra.reset()
                if "base_unit" in overrides:
                    Quintarra.script(get_base_units=[0.05])
                self.wheel(*results)
                self.play(**overrides)
                self.assertEqual(self.record()[7], outcome)
                self.assertEqual(self.final_balance(), balance)

    def test_table_limit_after_the_base_grew(self):
        Quintarra.script(max_bets=[0, 0, 0, 0, 0, 0, 1])
        self.wheel(*[BLACK] * 3)
        self.play(number=[3, 1, "red"])
        self.assertEqual(self.stakes(), [1, 1, 1])
        self.assertEqual(self.record()[6:8], [97, "Table Limit"])

    def test_a_stake_that_floors_to_nothing_ends_the_run_with_a_report(self):
        cases = [
            ([0.001], 0.001),  # one chip of 0.001 rounds to 0.0
            ([0.004, 1], 0.004),
            ([-1], -5),  # negative chips and base
            ([0], 0),
            ([0], -2),
        ]
        for chips, base_unit in cases:
            with self.subTest(chips=chips, base_unit=base_unit):
                Quintarra.reset()
                Quintarra.script(get_base_units=chips)
                self.play(base_unit=base_unit)
                self.assertEqual(Quintarra.names(), ["get_base_units", "is_light"] + REPORT_CALLS)
                self.assertEqual(self.record()[6:8], [100, "Tied"])

    def test_not_a_number_stops_before_any_bet(self):
        nan = math.nan
        cases = [
            (dict(initial_balance=nan), "Table Limit"),  # nan never equals itself
            (dict(goal=nan), "Tied"),
            (dict(max_loss=nan), "Tied"),
            (dict(goal=nan, max_loss=nan), "Tied"),
        ]
        for overrides, outcome in cases:
            with self.subTest(**overrides):
                Quintarra.reset()
                self.wheel(RED)
                self.play(**overrides)
                self.assertEqual(Quintarra.names(), ["get_base_units", "is_light"] + REPORT_CALLS)
                self.assertEqual(self.record()[7], outcome)

    def test_a_nan_base_unit_fails_the_run(self):
        self.wheel(RED)
        with self.assertRaises(ValueError):
            self.play(base_unit=math.nan)
        self.assertNotIn("save_data", Quintarra.names())


class ManualResultTest(LiveRunCase):
    def setUp(self):
        super().setUp()
        from fake_tk import FakeDialogs, FakeTk
        self.events = []
        self.tk = FakeTk(self.events)
        Velmora.tk = self.tk
        self.dialogs = lambda *answers: setattr(Velmora, "simpledialog", FakeDialogs(self.events, answers))

    def test_typed_results_with_a_root_destroyed_after_each_entry(self):
        self.dialogs(" 2 ", "1", "19")
        Velmora.test = "0"  # a text is tested for truth: "0" is true
        self.wheel(BLACK, BLACK, BLACK)  # the table's own results are not read
        self.play(goal=1)
        entry = [("Tk",), ("withdraw",), ("askstring", ("Input", "Enter the result:"), {}), ("destroy",)]
        self.assertEqual(self.events, entry * 3)
        self.assertNotIn("result_check", Quintarra.names())
        self.assertEqual(self.saved_series(), ([0, 1, 2, 3], [100, 99, 100, 101]))

    def test_the_flag_is_looked_up_at_every_result(self):
        self.dialogs("1")
        self.wheel(BLACK, RED)

        def first_from_the_table(casino, table, flag):
            Velmora.test = 1
            return RED

        Quintarra.script(result_check=first_from_the_table)
        self.play(goal=2)
        self.assertEqual(Quintarra.names().count("result_check"), 1)
        self.assertEqual([e[0] for e in self.events], ["Tk", "withdraw", "askstring", "destroy"])
        self.assertEqual(self.final_balance(), 102)

    def test_a_cancelled_or_unreadable_entry_ends_the_run_after_destroying_the_root(self):
        for answer, error in ((None, TypeError), ("seventeen", ValueError), ("17.0", ValueError),
                              (KeyboardInterrupt(), KeyboardInterrupt)):
            with self.subTest(answer=answer):
                Quintarra.reset()
                self.events.clear()
                self.dialogs(answer)
                Velmora.test = True
                self.wheel(RED)
                with self.assertRaises(error):
                    self.play()
                self.assertEqual(self.events[-1], ("destroy",))
                self.assertTrue(self.tk.roots[-1].destroyed)
                self.assertNotIn("save_data", Quintarra.names())


if __name__ == "__main__":
    unittest.main()
