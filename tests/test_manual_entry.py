"""Manual result entry through the real tkinter.simpledialog, typed into on a
private Xvfb display with xdotool. Each run plays in a child interpreter, so a
dialog that never gets its keys cannot hold up the suite."""

import json
import os
import unittest

import support
from support import start_display

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

# One xdotool per step: a chained command types before Tk has taken the focus.
TYPE_INTO_DIALOG = (
    "xdotool search --sync --onlyvisible --name '^Input$' windowfocus --sync >/dev/null; "
    "xdotool type --delay 20 {text}; xdotool key {key}"
)

CHILD = """
import json, subprocess, tkinter
from fake_host import Quintarra
import Velmora
from fake_clock import FakeTime
from live_harness import RUN_ARGS, Wheel

Velmora.time = FakeTime()
Velmora.test = 1
Wheel([0, 0]).install()  # the table's own results are not read in this mode
typer = subprocess.Popen(["sh", "-c", {typer!r}])
outcome = {{}}
try:
    Velmora.Velmora_Strategy(**{{**RUN_ARGS, "goal": 1, "number": [1, 3, "black"]}})
except Exception as error:
    outcome["error"] = type(error).__name__
outcome["typer"] = typer.wait(20)
outcome["calls"] = Quintarra.names()
outcome["record"] = [args[0] for name, args, _ in Quintarra.calls if name == "save_data"]
outcome["root_left"] = tkinter._default_root is not None
print(json.dumps(outcome))
"""


class ManualEntryTest(unittest.TestCase):
    def play(self, text, key):
        env = dict(os.environ, DISPLAY=start_display(self))
        code = CHILD.format(typer=TYPE_INTO_DIALOG.format(text=text, key=key))
        done = support.run_python(code, path=(support.MODULE_DIR, support.FAKES_DIR, TESTS_DIR), env=env,
                                  timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def test_a_typed_number_is_the_result(self):
        outcome = self.play("' 17'", "Return")  # 17 is black: the bet wins and reaches the goal
        self.assertNotIn("error", outcome)
        self.assertEqual(outcome["typer"], 0)
        self.assertEqual(outcome["record"][0][6:8], [101, "Won"])
        self.assertNotIn("result_check", outcome["calls"])
        self.assertFalse(outcome["root_left"])

    def test_a_cancelled_dialog_ends_the_run_and_destroys_its_root(self):
        outcome = self.play("''", "Escape")
        self.assertEqual(outcome["error"], "TypeError")  # int(None)
        self.assertEqual(outcome["record"], [])
        self.assertFalse(outcome["root_left"])


if __name__ == "__main__":
    unittest.main()
