"""The settings step as the first step of Velmora_Strategy: number 0 reads the
host's settings file under APPDATA, empties it, waits while it is empty, and
fails the run on the file's errors."""

import json
import os
import tempfile
import unittest
from unittest import mock

from fake_host import Quintarra
from fake_clock import FakeTime
import Velmora
from live_harness import LiveRunCase

BLACK = 2


class SettingsFileTest(LiveRunCase):
    def setUp(self):
        super().setUp()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.appdata = folder.name
        env = mock.patch.dict(os.environ, {"APPDATA": self.appdata})
        env.start()
        self.addCleanup(env.stop)
        self.folder = os.path.join(self.appdata, "Tarnwick_Roulette")
        self.path = os.path.join(self.folder, "form_data.txt")

    def write(self, text):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.path, "w") as f:
            f.write(text)

    def content(self):
        with open(self.path) as f:
            return f.read()

    def play_three_losses(self, losing_number):
        """Three losing bets, then the fourth stake shows batches and divisor."""
        self.wheel(losing_number, losing_number, losing_number)
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(number=0)

    def test_page_values_are_used_and_the_file_is_emptied(self):
        self.write(json.dumps({"pellum_batches": "3", "pellum_divisor": "1", "pellum_ec": " Even ",
                               "other": "kept out"}))
        self.play_three_losses(1)
        # A batch of 3 losses of 1, divided by 1: the next base unit is 3.
        self.assertEqual(self.stakes(), [1, 1, 1, 3])
        self.assertEqual([n for n in Quintarra.names() if n.startswith("click_on")], ["click_on_even"] * 6)  # 1+1+1+3 chips of 1
        self.assertEqual(self.content(), "")

    def test_the_folder_is_made_when_missing(self):
        with self.assertRaises(FileNotFoundError):
            self.play(number=0)
        self.assertTrue(os.path.isdir(self.folder))
        self.assertFalse(os.path.exists(self.path))  # a missing file is not created
        self.assertEqual(Quintarra.calls, [])

    def test_an_empty_file_is_waited_for(self):
        for first in ("", "null"):
            with self.subTest(first=first):
                Quintarra.reset()
                self.write(first)
                looks = []

                def host_writes_on_second_look(seconds):
                    looks.append(seconds)
                    if len(looks) == 2:
                        self.write(json.dumps({"batches": 3, "divisor": 1, "ec": "black"}))

                Velmora.time = FakeTime(on_sleep=host_writes_on_second_look)
                self.play_three_losses(1)  # red: a loss on black
                # two pauses of 50 ms through the module's time.sleep before the document came
                self.assertEqual(looks[:2], [0.05, 0.05])
                self.assertEqual(self.stakes(), [1, 1, 1, 3])
                self.assertEqual(self.content(), "")

    def test_file_errors_end_the_run_before_the_table_is_asked_anything(self):
        cases = [
            ("{not json", json.JSONDecodeError, "{not json"),  # the file keeps its content
            ("\n", json.JSONDecodeError, "\n"),
            ("7", TypeError, ""),  # a number is no document to look keys up in
        ]
        for text, error, left in cases:
            with self.subTest(text=text):
                Quintarra.reset()
                self.write(text)
                with self.assertRaises(error):
                    self.play(number=0)
                self.assertEqual(Quintarra.calls, [])
                self.assertEqual(self.content(), left)

    def test_appdata_unset_is_a_type_error(self):
        del os.environ["APPDATA"]
        with self.assertRaises(TypeError):
            self.play(number=0)
        self.assertEqual(Quintarra.calls, [])
        self.assertEqual(os.listdir(self.appdata), [])

    def test_settings_in_number_leave_the_file_alone(self):
        self.write('{"ec": "black"}')
        self.wheel(BLACK, BLACK, BLACK)  # even: a loss on odd
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(number=[2, "1", "ODD"])
        self.assertEqual(self.stakes(), [1, 1, 1, 3])
        self.assertIn("click_on_odd", Quintarra.names())
        self.assertEqual(self.content(), '{"ec": "black"}')


class DirectSettingsTest(LiveRunCase):
    """Settings passed in `number`: the run's own conversions, seen at the table.

    Zero loses for every kind, so a run of losses shows the batch length (the
    stake rises after it) and the divisor (the size of the rise)."""

    def observed(self, number, losses):
        # the bet after the last result is placed, then the wheel runs out
        self.wheel(*[0] * losses)
        with self.assertRaises(Quintarra.ScriptExhausted):
            self.play(number=number, max_loss=1000)
        areas = {n for n in Quintarra.names() if n.startswith("click_on")}
        return self.stakes(), areas

    def test_conversions(self):
        cases = [
            (["7", 1, "odd"], [1] * 7 + [7], "click_on_odd"),
            (["7.0", 1, "odd"], [1] * 5 + [5], "click_on_odd"),  # int("7.0") fails: 5
            (["\u0663", 1, "even"], [1, 1, 1, 3], "click_on_even"),  # int() reads any decimal digit
            ([True, 1, "red"], [1, 1, 2], "click_on_red"),  # int(True) is 1
            ([4, 1, " BLAC\u212a "], [1] * 5 + [5], "click_on_black"),  # even: raised to 5; strip, lower
            ([1, "inf", "low"], [1] * 6 + [2], "click_on_first_half"),  # not finite: 3.0
            ([1, float("nan"), "high"], [1] * 6 + [2], "click_on_second_half"),
            ([1, "-2", "red"], [1] * 6 + [2], "click_on_red"),  # <= 0: 3.0
            ([7], [1] * 7 + [2], "click_on_red"),  # 7 / 3.0 floors to 2
            ("0", [1] * 6 + [2], "click_on_red"),  # a text is no 0: batches 1, divisor 3.0, red
        ]
        for number, stakes, area in cases:
            with self.subTest(number=number):
                Quintarra.reset()
                self.assertEqual(self.observed(number, len(stakes) - 1), (stakes, {area}))

    def test_number_that_cannot_be_measured_ends_the_run(self):
        for number in (None, 5):
            with self.subTest(number=number):
                Quintarra.reset()
                with self.assertRaises(TypeError):
                    self.play(number=number)
                self.assertEqual(Quintarra.calls, [])


if __name__ == "__main__":
    unittest.main()
