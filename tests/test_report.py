"""The end-of-run report: closing graph point, outcome, duration, date, and
the records handed to the host, with their types."""

import datetime as real_datetime
import os
import unittest
from unittest import mock

from fake_host import Live_Graph, Quintarra
import Velmora
from live_harness import REPORT_CALLS, LiveRunCase

RED, BLACK = 1, 2


class FixedDay(real_datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2026, 3, 4, 23, 59, 58)


class ReportTest(LiveRunCase):
    def setUp(self):
        super().setUp()
        Velmora.datetime = FixedDay
        env = mock.patch.dict(os.environ)
        env.start()
        self.addCleanup(env.stop)
        os.environ.pop("VELMORA_FROM_ADDR", None)

    def email(self):
        (call,) = [(args, kwargs) for name, args, kwargs in Quintarra.calls if name == "send_email"]
        return call

    def test_records_in_order_with_the_hosts_own_values(self):
        # 65 seconds of waiting and 0.75 s of pauses: the host sees 65 whole seconds.
        Quintarra.script(is_light=lambda casino, table: setattr(self.clock, "now", self.clock.now + 65))
        Quintarra.script(format_time=lambda seconds: ("took", seconds))
        self.wheel(BLACK, RED, RED)
        self.play(casino=("Lumen", 3), table=["T9"], currency="GBP", base_unit=1, initial_balance=100.0,
                  goal=1.004, max_loss=50.006, to_addr={"to": "p"}, version=None)

        self.assertEqual(self.calls_of("format_time"), [(65,)])
        record = self.record()
        self.assertEqual(record, ["04/03/2026", ("Lumen", 3), "Velmora", 1, 100.0, 1.0, 101.0, "Won",
                                  ("took", 65)])
        self.assertEqual([type(v) for v in record[3:7]], [int, float, float, float])
        args, kwargs = self.email()
        self.assertEqual(args, (("Lumen", 3), ["T9"], {"to": "p"}, "Won", "GBP", 1, 100.0, 101.0, 1.0,
                                ("took", 65), "Velmora"))
        self.assertEqual(kwargs, {"from_addr": "velmora@localhost"})
        self.assertEqual(self.saved_series(), ([0, 1, 2, 3], [100.0, 99.0, 100.0, 101.0]))

    def test_unrounded_arguments_are_handed_back_as_passed(self):
        self.play(base_unit=1.2345, initial_balance=100.004, goal=-1)
        record = self.record()
        self.assertEqual(record[3:8], [1.2345, 100.004, -1, 100.0, "Won"])
        self.assertEqual(self.email()[0][5:9], (1.2345, 100.004, 100.0, -1))

    def test_outcomes(self):
        cases = [
            # overrides, results, outcome
            (dict(goal=1), [RED], "Won"),
            (dict(initial_balance=47.03, max_loss=0.05, base_unit=0.05), [BLACK], "Lost"),
            (dict(goal=1, max_loss=1), [BLACK], "Table Limit"),  # 99 - 1 would pass the floor
            (dict(max_loss=0), [], "Tied"),
            # More than two decimals never ties: the balance is rounded, the start is not.
            (dict(initial_balance=100.004, base_unit=5000), [], "Table Limit"),
            (dict(initial_balance=100.004, max_loss=0), [], "Lost"),  # 100.0 is below the floor at once
            (dict(base_unit=5000), [], "Tied"),  # above the table's maximum
        ]
        for overrides, results, outcome in cases:
            with self.subTest(**overrides):
                Quintarra.reset()
                if "base_unit" in overrides and overrides["base_unit"] < 1:
                    Quintarra.script(get_base_units=[0.05])
                self.wheel(*results)
                self.play(**overrides)
                self.assertEqual(self.record()[7], outcome)
                self.assertEqual(self.email()[0][3], outcome)

    def test_a_run_without_any_bet_reports_its_start(self):
        self.play(goal=0, initial_balance=99.999, liveStats=True)
        self.assertEqual(self.saved_series(), ([0], [100.0]))
        self.assertEqual(Live_Graph.calls[-3:], [
            ("update_graph", ("Velmora", [0], [100.0], 0), {}),
            ("keep_alive", (), {}),
            ("run", (), {}),
        ])

    def test_sender_address_comes_from_the_environment_when_set(self):
        for value, sender in (("bank@example.org", "bank@example.org"), ("", "velmora@localhost"),
                              (None, "velmora@localhost")):
            with self.subTest(value=value):
                Quintarra.reset()
                if value is None:
                    os.environ.pop("VELMORA_FROM_ADDR", None)
                else:
                    os.environ["VELMORA_FROM_ADDR"] = value
                self.play(goal=0)
                self.assertEqual(self.email()[1], {"from_addr": sender})

    def test_a_failing_host_operation_ends_the_report_where_it_fails(self):
        for failing in REPORT_CALLS:
            with self.subTest(failing=failing):
                Quintarra.reset()
                Live_Graph.reset()
                Quintarra.script(**{failing: OSError(failing)})
                with self.assertRaisesRegex(OSError, failing):
                    self.play(goal=0, liveStats=True)
                names = Quintarra.names()
                self.assertEqual(names[names.index("format_time"):],
                                 REPORT_CALLS[:REPORT_CALLS.index(failing) + 1])
                self.assertNotIn("run", [name for name, _, _ in Live_Graph.calls])

    def test_window_run_is_the_last_step(self):
        order = []
        Quintarra.script(send_email=lambda *a, **k: order.append("send_email"))

        class Window:
            def __init__(self, *args):
                pass

            def update_graph(self, *args):
                pass

            def keep_alive(self):
                pass

            def run(self):
                order.append("run")

        Velmora.Live_Graph = type("Host", (), {"LiveGraph": Window})
        self.assertIsNone(self.play(goal=0, liveStats=True))
        self.assertEqual(order, ["send_email", "run"])


if __name__ == "__main__":
    unittest.main()
