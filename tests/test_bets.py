"""The even-chance bet functions, as a live run uses them: chip sizing, the
table limit, chip placement, reading and judging results."""

import unittest

from fake_host import Quintarra
from live_harness import LiveRunCase


class ChipFloorTest(LiveRunCase):
    def first_stake(self, chips, base_unit):
        Quintarra.script(get_base_units=chips)
        self.wheel()
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(base_unit=base_unit)
        return self.stakes()[0]

    def test_floors_to_whole_chips_with_interpreter_rounding(self):
        cases = [
            # chips, base unit, first stake
            ([0.1], 0.3, 0.3),  # exact multiples keep their last chip
            ([0.1], 0.7, 0.7),
            ([0.1], 0.2999999, 0.2),
            ([1, 5], 7.9, 7),  # int chips give int stakes
            ([0], 1.234, 1.23),  # no usable chip: only rounded
            ([0.05], 0.02, 0.05),  # never below the smallest chip
            ([0.25], 1.3, 1.25),
        ]
        for chips, base_unit, expected in cases:
            with self.subTest(chips=chips, base_unit=base_unit):
                Quintarra.reset()
                stake = self.first_stake(chips, base_unit)
                self.assertEqual(stake, expected)
                self.assertIs(type(stake), type(expected))

    def test_smallest_chip_falls_back_to_a_cent_when_the_host_cannot_tell(self):
        for answer in (ValueError("no chips"), [], None):
            with self.subTest(answer=answer):
                Quintarra.reset()
                self.assertEqual(self.first_stake(answer, 0.005), 0.01)

    def test_an_interrupt_while_asking_for_chips_ends_the_run(self):
        Quintarra.script(get_base_units=KeyboardInterrupt())
        with self.assertRaises(KeyboardInterrupt):
            self.play()
        self.assertEqual(Quintarra.names(), ["get_base_units"])


class TableLimitTest(LiveRunCase):
    def test_stake_above_the_even_chance_maximum_stops_before_betting(self):
        cases = [
            # max_bets answer, base unit, a bet is placed
            ([0, 0, 0, 0, 0, 0, 10], 10, True),
            ([0, 0, 0, 0, 0, 0, 10], 11, False),
            ([0, 0, 0, 0, 0, 0, 9.99], 10, False),
            ([0, 0, 0, 0, 0, 0, 10.0], 10, True),
            ([10, 10, 10, 10, 10, 10], 11, True),  # fewer than seven entries: no limit known
            (RuntimeError("table gone"), 11, True),
            (None, 11, True),
            ([0, 0, 0, 0, 0, 0, "ten"], 11, True),  # not comparable: no limit known
        ]
        for limits, base_unit, bets in cases:
            with self.subTest(limits=limits, base_unit=base_unit):
                Quintarra.reset()
                Quintarra.script(max_bets=limits)
                self.wheel(1)
                self.play(base_unit=base_unit, goal=base_unit)
                self.assertEqual(len(self.stakes()), 1 if bets else 0)
                if not bets:
                    self.assertEqual(Quintarra.names(), ["get_base_units", "is_light", "max_bets"] + [
                        "format_time", "save_balance", "save_balance", "save_data", "send_email"])
                    self.assertEqual(self.record()[7], "Tied")

    def test_limit_is_asked_for_this_casino_and_table(self):
        Quintarra.script(max_bets=[0] * 7)
        self.play(casino="Lumen", table="T9")
        self.assertEqual(self.calls_of("max_bets"), [("Lumen", "T9")])

    def test_interrupts_from_the_limit_query_are_not_swallowed(self):
        for error in (KeyboardInterrupt(), SystemExit(3)):
            with self.subTest(error=type(error).__name__):
                Quintarra.reset()
                Quintarra.script(max_bets=error)
                with self.assertRaises(type(error)):
                    self.play()
                self.assertNotIn("save_data", Quintarra.names())


class PlacementTest(LiveRunCase):
    def test_chips_in_the_hosts_order_each_click_followed_by_a_pause(self):
        Quintarra.script(find_best_combination={5: 2, 1: 1})
        self.wheel()
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(base_unit=11, number=[3, 3, "black"])
        self.assertEqual(Quintarra.calls[3:11], [
            ("can_I_bet", ("casino", "table"), {}),
            ("find_best_combination", ("casino", "table", "EUR", 11, "v2"), {}),
            ("click_at_base_unit", ("casino", "table", "EUR", 5, 100, 100, "v2"), {}),
            ("click_on_black", ("casino", "table"), {}),
            ("click_on_black", ("casino", "table"), {}),
            ("click_at_base_unit", ("casino", "table", "EUR", 1, 100, 100, "v2"), {}),
            ("click_on_black", ("casino", "table"), {}),
            ("bet_time_closed", ("casino", "table"), {}),
        ])
        self.assertEqual(self.clock.sleeps, [0.05, 0.05, 0.05, 0.2])

    def test_each_kind_clicks_its_own_area(self):
        areas = {"red": "click_on_red", "black": "click_on_black", "even": "click_on_even",
                 "odd": "click_on_odd", "high": "click_on_second_half", "low": "click_on_first_half"}
        for kind, area in areas.items():
            with self.subTest(kind=kind):
                Quintarra.reset()
                self.wheel()
                with self.assertRaises(Quintarra.ScriptExhausted):
                    self.play(number=[1, 3, kind])
                self.assertEqual([n for n in Quintarra.names() if n.startswith("click_on")], [area])

    def test_counts_follow_the_interpreters_range(self):
        cases = [
            ({1: 0}, 0),  # selects the chip, clicks nothing
            ({1: True}, 1),
            ({1: 3}, 3),
        ]
        for combination, clicks in cases:
            with self.subTest(combination=combination):
                Quintarra.reset()
                self.clock.sleeps.clear()
                Quintarra.script(find_best_combination=combination)
                self.wheel()
                with self.assertRaises(Quintarra.ScriptExhausted):
                    self.play()
                self.assertEqual(Quintarra.names().count("click_at_base_unit"), 1)
                self.assertEqual(Quintarra.names().count("click_on_red"), clicks)
                self.assertEqual(self.clock.sleeps, [0.05] * clicks + [0.2])

    def test_a_count_that_is_not_whole_ends_the_run(self):
        Quintarra.script(find_best_combination={1: 2.0})
        self.wheel(1)
        with self.assertRaises(TypeError):
            self.play()
        self.assertNotIn("click_on_red", Quintarra.names())
        self.assertNotIn("save_data", Quintarra.names())

    def test_the_host_sees_the_balance_before_the_stake_comes_off(self):
        self.wheel(2, 2)  # two losses on red
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(initial_balance=50.5, max_loss=40)
        balances_seen = [args[4] for args in self.calls_of("click_at_base_unit")]
        self.assertEqual(balances_seen, [50.5, 49.5, 48.5])
        self.assertEqual([args[5] for args in self.calls_of("click_at_base_unit")], [50.5] * 3)


class _Number:
    """A result whose int() raises the given error."""

    def __init__(self, error):
        self.error = error

    def __int__(self):
        raise self.error


class ResultTest(LiveRunCase):
    def judged(self, result, kind="red", red_test=None):
        """Final balance after one bet of 1 from 100 with goal 1 and
        max_loss 1: 101 for a win, 99 for a loss."""
        Quintarra.reset()
        if red_test is not None:
            Quintarra.is_red_number = red_test
        self.wheel(result)
        self.play(goal=1, max_loss=1, number=[1, 3, kind])
        return self.final_balance()

    def test_results_are_read_as_the_interpreters_int_reads_them(self):
        asked = []

        def red_test(n):
            asked.append(n)
            return True

        cases = [("17", 17), (" 17 ", 17), (17.9, 17), (17, 17), (True, 1),
                 ("17.0", None), (None, None), ("", None), (_Number(ValueError()), None),
                 (_Number(RuntimeError()), None)]
        for raw, number in cases:
            with self.subTest(raw=raw):
                asked.clear()
                balance = self.judged(raw, red_test=red_test)
                # An unreadable result is -1, which never wins and is not shown to the host.
                self.assertEqual(asked, [] if number is None else [number])
                self.assertEqual(balance, 99 if number is None else 101)

    def test_interrupts_while_reading_a_result_go_out_of_the_run(self):
        with self.assertRaises(KeyboardInterrupt):
            self.judged(_Number(KeyboardInterrupt()))
        self.assertNotIn("save_data", Quintarra.names())

    def test_winning_numbers_of_each_kind(self):
        cases = [
            (0, ["red", "black", "even", "odd", "high", "low"], False),
            (-1, ["odd", "even", "red", "black", "high", "low"], False),
            (37, ["high", "odd", "red", "black"], False),
            (38, ["even"], False),
            (1, ["red", "odd", "low"], True),
            (1, ["black", "even", "high"], False),
            (2, ["black", "even", "low"], True),
            (18, ["low", "red", "even"], True),
            (19, ["high", "red", "odd"], True),
            (36, ["high", "red", "even"], True),
            (10, ["black"], True),
            (11, ["black"], True),
            (11, ["red"], False),
            (29, ["black"], True),
        ]
        for number, kinds, wins in cases:
            for kind in kinds:
                with self.subTest(number=number, kind=kind):
                    self.assertEqual(self.judged(number, kind), 101 if wins else 99)

    def test_host_colour_tests_decide_when_offered(self):
        asked = []

        def host_says(verdict):
            def colour_test(n):
                asked.append(n)
                return verdict
            return colour_test

        for kind, attr in (("red", "is_red_number"), ("black", "is_black_number")):
            for verdict, balance in ((1, 101), ("", 99)):
                with self.subTest(kind=kind, verdict=verdict):
                    asked.clear()
                    Quintarra.reset()
                    setattr(Quintarra, attr, host_says(verdict))
                    self.wheel(2 if kind == "red" else 1)  # our own lists would say the opposite
                    self.play(goal=1, max_loss=1, number=[1, 3, kind])
                    self.assertEqual(self.final_balance(), balance)
                    self.assertEqual(asked, [2 if kind == "red" else 1])

    def test_host_is_not_asked_about_numbers_off_the_wheel(self):
        asked = []
        for number in (0, -1, 37):
            with self.subTest(number=number):
                asked.clear()
                self.assertEqual(self.judged(number, red_test=lambda n: asked.append(n) or True), 99)
                self.assertEqual(asked, [])


if __name__ == "__main__":
    unittest.main()
