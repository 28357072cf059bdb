"""The strategy module as the host sees it after `import Velmora`."""

import datetime
import math
import os
import random
import tkinter
import tkinter.simpledialog
import textwrap
import unittest

from fake_host import Live_Graph, Quintarra
import Velmora
from support import run_python

CALLABLES = [
    "read_data_from_file",
    "process_pellum_data",
    "Velmora_Strategy",
    "Velmora_Simulator",
    "Velmora_Percentage",
    "Velmora_Optimal_Base_Unit",
]

PELLUM_DOC = "\n".join([
    "",
    "    Parse HTML form data for Pellum.",
    "",
    "    Accepted/tolerant keys:",
    "      - batches  | pellum_batches         : odd integer >= 1 (default 5)",
    "      - divisor  | pellum_divisor         : float > 0 (default 3)",
    '      - ec       | pellum_ec              : one of {"red","black","even","odd","high","low"} (default "red")',
    "",
    "    Returns normalized tuple: (batches:int, divisor:float, ec_kind:str)",
    "    ",
])


class GlobalsTest(unittest.TestCase):
    def test_globals_are_bound_in_order(self):
        own = [name for name in vars(Velmora) if not name.startswith("__")]
        self.assertEqual(
            own,
            ["Quintarra", "time", "random", "os", "json", "tk", "datetime", "Live_Graph",
             "simpledialog", "math", "test"] + CALLABLES,
        )

    def test_globals_are_the_modules_named(self):
        import json
        import time

        for name, expected in [
            ("Quintarra", Quintarra), ("time", time), ("random", random), ("os", os),
            ("json", json), ("tk", tkinter), ("datetime", datetime.datetime),
            ("Live_Graph", Live_Graph), ("simpledialog", tkinter.simpledialog), ("math", math),
        ]:
            with self.subTest(name=name):
                self.assertIs(getattr(Velmora, name), expected)

    def test_manual_result_flag_starts_as_int_zero(self):
        self.assertIs(type(Velmora.test), int)
        self.assertEqual(Velmora.test, 0)

    def test_definition_has_no_doc(self):
        self.assertIsNone(Velmora.__doc__)


class CallablesTest(unittest.TestCase):
    def test_names_modules_and_docs(self):
        for name in CALLABLES:
            with self.subTest(name=name):
                fn = getattr(Velmora, name)
                self.assertTrue(callable(fn))
                self.assertEqual(fn.__name__, name)
                self.assertEqual(fn.__module__, "Velmora")
                self.assertEqual(fn.__doc__, PELLUM_DOC if name == "process_pellum_data" else None)

    def test_pellum_doc_has_ten_lines(self):
        self.assertEqual(len(Velmora.process_pellum_data.__doc__.split("\n")), 10)

    def test_wrong_arguments_are_refused_before_any_work(self):
        Quintarra.reset()
        cases = [
            ("read_data_from_file", (), {"file_path": "x"}),
            ("read_data_from_file", (), {}),
            ("read_data_from_file", ("a", "b"), {}),
            ("process_pellum_data", (), {"data": {}}),
            ("process_pellum_data", ({}, {}), {}),
            ("Velmora_Strategy", ("c",) * 10, {}),
            ("Velmora_Strategy", ("c",) * 12, {}),
            ("Velmora_Strategy", ("c",) * 11, {"extra": 1}),
            ("Velmora_Simulator", (1, 100, 10), {}),
            ("Velmora_Simulator", (1, 100, 10, 50), {"goal": 10}),
            ("Velmora_Percentage", (1, 100, 10, 50), {}),
            ("Velmora_Percentage", (1, 100, 10, 50, "u", False, 7), {}),
            ("Velmora_Optimal_Base_Unit", ("c", "t", "EUR", 100, 10, 50), {}),
            ("Velmora_Optimal_Base_Unit", ("c", "t", "EUR", 100, 10, 50, "u"), {"casino": "c"}),
        ]
        for name, args, kwargs in cases:
            with self.subTest(name=name, args=args, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    getattr(Velmora, name)(*args, **kwargs)
        self.assertEqual(Quintarra.calls, [])

    def test_keywords_are_accepted_where_allowed(self):
        # goal 0 is reached before any draw
        self.assertEqual(Velmora.Velmora_Simulator(base_unit=1, initial_balance=100, goal=0, max_loss=50), "yes")
        self.assertEqual(Velmora.process_pellum_data({}), (5, 3.0, "red"))


class PercentageDefaultTest(unittest.TestCase):
    def test_five_arguments_behave_as_already_checked_false(self):
        import contextlib
        import io

        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = Velmora.Velmora_Percentage(1, 100, 0, 50, None)
        self.assertEqual(result, 100.0)
        self.assertEqual(out.getvalue(), "Please wait while calculating the probability ...\n")


class LoadSequenceTest(unittest.TestCase):
    """Behaviours of the extension's own loader, each in a fresh interpreter."""

    def run_ok(self, code, **kwargs):
        if "path" not in kwargs:  # the recording fakes as the host
            code = "import fake_host\n" + textwrap.dedent(code)
        proc = run_python(code, **kwargs)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def test_import_does_nothing_visible(self):
        proc = self.run_ok("""
            import Quintarra, Live_Graph, Velmora
            assert Quintarra.calls == [], Quintarra.calls
            assert Live_Graph.calls == [], Live_Graph.calls
        """)
        self.assertEqual(proc.stdout, "")

    def test_reimport_after_removal_gives_same_object_and_keeps_globals(self):
        self.run_ok("""
            import sys, Velmora
            first = Velmora
            Velmora.test = 1
            Velmora.time = "replaced"
            del sys.modules["Velmora"]
            import Velmora
            assert Velmora is first
            assert Velmora.test == 1
            assert Velmora.time == "replaced", "the body ran again"
            import importlib
            assert importlib.import_module("Velmora") is first
        """)

    def test_missing_host_module_fails_the_import_then_a_later_import_succeeds(self):
        import shutil
        import tempfile

        with tempfile.TemporaryDirectory() as only_table:
            shutil.copy(Quintarra.__file__, os.path.join(only_table, "Quintarra.py"))
            from support import FAKES_DIR, MODULE_DIR

            self.run_ok(f"""
                import sys
                try:
                    import Velmora
                except ImportError as err:
                    assert err.name == "Live_Graph", err
                else:
                    raise AssertionError("import succeeded without Live_Graph")
                assert "Velmora" not in sys.modules
                assert "Quintarra" in sys.modules
                sys.path.append({FAKES_DIR!r})
                import fake_host
                import Velmora
                assert callable(Velmora.Velmora_Strategy)
            """, path=(MODULE_DIR, only_table))

    def test_second_interpreter_is_refused(self):
        proc = self.run_ok("""
            import Velmora, _xxsubinterpreters as interpreters
            interp = interpreters.create(isolated=False)
            try:
                interpreters.run_string(interp, "import Velmora")
            except interpreters.RunFailedError as err:
                print(err)
            else:
                print("imported")
            print(Velmora.process_pellum_data({}))
        """)
        self.assertEqual(
            proc.stdout.splitlines(),
            ["<class 'ImportError'>: Interpreter change detected - this module can only be loaded "
             "into one interpreter per process.",
             "(5, 3.0, 'red')"])

    def test_running_the_body_on_a_second_module_object_is_refused(self):
        proc = self.run_ok("""
            import ctypes, types, Velmora
            init = ctypes.PyDLL(Velmora.__file__).PyInit_Velmora
            init.restype = ctypes.c_void_p
            definition = init()
            exec_def = ctypes.pythonapi.PyModule_ExecDef
            exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
            try:
                exec_def(types.ModuleType("Velmora"), definition)
            except RuntimeError as err:
                print(err)
            exec_def(Velmora, definition)  # its own object: nothing happens
            print("same object ok")
        """)
        self.assertEqual(
            proc.stdout.splitlines(),
            ["Module 'Velmora' has already been imported. Re-initialisation is not supported.",
             "same object ok"])

    def test_spec_attributes_are_taken_over(self):
        self.assertEqual(Velmora.__file__, Velmora.__spec__.origin)
        self.assertIs(Velmora.__loader__, Velmora.__spec__.loader)
        self.assertEqual(Velmora.__package__, "")
        self.assertFalse(hasattr(Velmora, "__path__"))


if __name__ == "__main__":
    unittest.main()
