"""docs/host-interface.md against what the modules really call.

The document's operation tables (header Operation | Arguments | Keywords |
Called by | ...) give, per host operation, the number of positional arguments,
the keyword names and the callables that call it. The recording fakes' logs of a
live run, of the offline calculations and of an installation must call exactly
the operations the document gives for that caller, each with the documented
argument count and keywords."""

import contextlib
import io
import json
import os
import re
import shutil
import tempfile
import unittest
from collections import namedtuple
from unittest import mock

from fake_host import Live_Graph, Quintarra
import Velmora
from installer_support import SOURCE_DIR, module_file
from live_harness import LiveRunCase
from support import FAKES_DIR, run_python

DOC_PATH = os.path.join(SOURCE_DIR, "docs", "host-interface.md")
HEADER = ["Operation", "Arguments", "Keywords", "Called by"]
INSTALLER = "Add_strategy_Velmora"

RED, BLACK = 1, 2
REDS = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}
# A winning number for each of the other kinds, for one short run each.
OTHER_KINDS = {"black": BLACK, "even": 4, "odd": 5, "high": 20, "low": 3}

Documented = namedtuple("Documented", "arguments keywords callers")
Shape = namedtuple("Shape", "operation arguments keywords")


def code_spans(cell):
    return re.findall(r"`([^`]*)`", cell)


def parse_operations(text):
    """{operation: Documented} from every table whose header begins with HEADER.
    An Arguments or Keywords cell is "none" or a list of code spans, one per
    value."""
    documented = {}
    in_table = False
    for line in text.splitlines():
        if not line.startswith("|"):
            in_table = False
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if cells[:len(HEADER)] == HEADER:
            in_table, width = True, len(cells)
            continue
        if not in_table or set(line) <= set("|-: "):
            continue
        if len(cells) != width:
            raise ValueError(f"a row of {len(cells)} cells in a table of {width}: {line!r}")
        operations, arguments, keywords, callers = cells[:len(HEADER)]

        def values(cell):
            if cell == "none":
                return []
            spans = code_spans(cell)
            if not spans:
                raise ValueError(f"neither 'none' nor code spans: {cell!r}")
            return spans

        entry = Documented(len(values(arguments)), frozenset(values(keywords)), frozenset(code_spans(callers)))
        for operation in code_spans(operations):
            if operation in documented:
                raise ValueError(f"{operation} is documented twice")
            documented[operation] = entry
    return documented


def documented_name(module, called):
    """The document's name for a logged call."""
    if module == "Live_Graph":
        return "Live_Graph.LiveGraph" if called == "__init__" else f"LiveGraph.{called}"
    return f"Quintarra.{called}"


def shapes(quintarra_calls, graph_calls):
    return {Shape(documented_name(module, name), len(args), frozenset(kwargs))
            for module, calls in (("Quintarra", quintarra_calls), ("Live_Graph", graph_calls))
            for name, args, kwargs in calls}


def problems(documented, observed):
    """What the document gets wrong about `observed` ({caller: set of Shape})."""
    found = []
    for caller, seen in sorted(observed.items()):
        for shape in sorted(seen):
            entry = documented.get(shape.operation)
            if entry is None:
                found.append(f"{caller} calls {shape.operation}, which is not documented")
                continue
            if caller not in entry.callers:
                found.append(f"{caller} calls {shape.operation}, not documented as its caller")
            if shape.arguments != entry.arguments:
                found.append(f"{shape.operation}: {shape.arguments} positional arguments, documented "
                             f"{entry.arguments}")
            if shape.keywords != entry.keywords:
                found.append(f"{shape.operation}: keywords {sorted(shape.keywords)}, documented "
                             f"{sorted(entry.keywords)}")
        called = {shape.operation for shape in seen}
        for operation, entry in sorted(documented.items()):
            if caller in entry.callers and operation not in called:
                found.append(f"{operation} is documented as called by {caller}, which did not call it")
    return found


class Scenarios(LiveRunCase):
    """Plays every scenario once and keeps the observed call shapes by caller."""

    observed = None

    def setUp(self):
        super().setUp()
        if Scenarios.observed is None:
            Scenarios.observed = {}
            self.live_run()
            self.offline_calculations()
            self.installation()

    def keep(self, caller):
        Scenarios.observed.setdefault(caller, set()).update(shapes(Quintarra.calls, Live_Graph.calls))
        Quintarra.reset()
        Live_Graph.reset()

    def live_run(self):
        # The table is not ready at first; a loss ends a batch of one and raises
        # the stake's base, two wins reach the goal; window, report and the
        # host's own colour test included.
        Quintarra.offer(is_red_number=lambda n: n in REDS)
        Quintarra.script(is_light=Quintarra.seq(True, False))
        self.wheel(BLACK, RED, RED)
        self.play(goal=1, number=[1, 3.0, "red"], liveStats=True)
        self.assertEqual(self.record()[7], "Won")
        self.assertIn("mute", Quintarra.names())
        self.assertEqual([n for n in Quintarra.names() if n == "is_red_number"], ["is_red_number"] * 3)
        self.keep("Velmora_Strategy")
        # One winning bet on each of the other kinds, for their click operations.
        for kind, number in OTHER_KINDS.items():
            if kind == "black":
                Quintarra.offer(is_black_number=lambda n: n not in REDS and n != 0)
            self.wheel(number)
            self.play(goal=1, number=[1, 3.0, kind])
            self.assertEqual(self.record()[7], "Won")
            self.keep("Velmora_Strategy")

    def offline_calculations(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "form_data.txt")
            with open(path, "w") as file:
                file.write('{"ec": "odd"}')
            data = Velmora.read_data_from_file(path)
        self.keep("read_data_from_file")
        Velmora.process_pellum_data(data)
        self.keep("process_pellum_data")
        with contextlib.redirect_stdout(io.StringIO()):
            Velmora.Velmora_Optimal_Base_Unit("casino", "table", "EUR", 100, 1, 50, "player")
            self.keep("Velmora_Optimal_Base_Unit")
            Velmora.Velmora_Percentage(1, 100, 1, 50, "player")
            self.keep("Velmora_Percentage")
            Velmora.Velmora_Simulator(1, 100, 1, 50)
            self.keep("Velmora_Simulator")

    def installation(self):
        """Imports the installer in a fresh interpreter beside a copy of the
        stand-in page, with the recording fakes importable; notes what it
        loaded and called, and which files changed."""
        with tempfile.TemporaryDirectory() as folder:
            for name in ("index.html", "scripts.js"):
                shutil.copy(os.path.join(SOURCE_DIR, "host", "page", name), folder)
            shutil.copy(module_file(), folder)
            before = snapshot(folder)
            child = run_python(f"""
                import json, sys
                import {INSTALLER}
                loaded = [name for name in ("Quintarra", "Live_Graph") if name in sys.modules]
                calls = {{name: sys.modules[name].calls for name in loaded}}
                print(json.dumps({{"loaded": loaded, "calls": calls}}))
                """, path=(folder, FAKES_DIR), cwd=folder)
            self.assertEqual(child.returncode, 0, child.stderr)
            after = snapshot(folder)
        report = json.loads(child.stdout.splitlines()[-1])
        # What the installer touched: the page and the script, nothing else.
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual(sorted(name for name in before if before[name] != after[name]), ["index.html", "scripts.js"])
        self.assertIn('<option value="Velmora">Velmora</option>', after["index.html"])
        Scenarios.observed[INSTALLER] = shapes(report["calls"].get("Quintarra", []),
                                               report["calls"].get("Live_Graph", []))
        Scenarios.loaded_by_installer = report["loaded"]


def snapshot(folder):
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            result[name] = file.read().decode("utf-8", "replace")
    return result


class HostInterfaceDocTest(Scenarios):
    def setUp(self):
        super().setUp()
        with open(DOC_PATH, encoding="utf-8") as file:
            self.doc = file.read()
        self.documented = parse_operations(self.doc)

    def test_the_document_gives_every_call_of_every_scenario(self):
        self.assertEqual(problems(self.documented, Scenarios.observed), [])

    def test_callers_named_in_the_document_exist(self):
        callers = set().union(*(entry.callers for entry in self.documented.values()))
        self.assertLessEqual(callers, set(Scenarios.observed))

    def test_the_installer_loads_no_host_module(self):
        self.assertEqual(Scenarios.loaded_by_installer, [])
        self.assertEqual(Scenarios.observed[INSTALLER], set())

    def test_a_wrong_document_is_caught(self):
        send_email = "| `Quintarra.send_email` | `casino`, `table`, "
        cases = {
            "an operation dropped": lambda doc: "\n".join(
                line for line in doc.splitlines() if not line.startswith("| `Quintarra.mute`")),
            "an argument too many": lambda doc: doc.replace(
                "| `Quintarra.mute` | `casino`, `table` |", "| `Quintarra.mute` | `casino`, `table`, `x` |"),
            "an argument too few": lambda doc: doc.replace(send_email, "| `Quintarra.send_email` | `casino`, "),
            "a keyword dropped": lambda doc: doc.replace("| `from_addr` |", "| none |"),
            "a caller dropped": lambda doc: doc.replace(
                "`Velmora_Strategy`, `Velmora_Optimal_Base_Unit`", "`Velmora_Strategy`"),
            "an operation never called": lambda doc: doc.replace(
                "| `Quintarra.is_light` |", "| `Quintarra.is_light`, `Quintarra.is_dark` |"),
        }
        for name, mutate in cases.items():
            with self.subTest(name):
                wrong = mutate(self.doc)
                self.assertNotEqual(wrong, self.doc)
                self.assertNotEqual(problems(parse_operations(wrong), Scenarios.observed), [])

    def test_the_documented_sender_is_the_one_used(self):
        with mock.patch.dict(os.environ):
            os.environ.pop("VELMORA_FROM_ADDR", None)
            self.wheel(RED)
            self.play(goal=1)
        (kwargs,) = [kwargs for name, _, kwargs in Quintarra.calls if name == "send_email"]
        self.assertIn(f"`{kwargs['from_addr']}`", self.doc)
        self.assertIn("`VELMORA_FROM_ADDR`", self.doc)


if __name__ == "__main__":
    unittest.main()
