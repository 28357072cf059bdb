"""The native offline path with the random module loaded the way packaged hosts load it.

Frozen applications and the embeddable distribution import the standard
library from a zip archive or from sourceless .pyc files, compiled under a
file name that is not the one the module is loaded from. The native path must
still be taken there, exactly, and every replacement of the generator must
still send the calls through the interpreter.

Each layout runs in a child interpreter, with the compiled random module at
the front of sys.path. Which path a call took is observed with
sys.monitoring: the native path runs no Python function at all, the
interpreter path runs random.randint and whatever replaced part of it.
"""

import concurrent.futures
import json
import os
import py_compile
import sysconfig
import tempfile
import unittest
import zipfile

import support

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import functools, json, operator, sys, types
assert "random" not in sys.modules, "random was imported before the layout was in place"
if FRONT:
    sys.path.insert(0, FRONT)
import random
import fake_host
import Velmora
from oracles import offline_oracle as oracle

TOOL = sys.monitoring.OPTIMIZER_ID
sys.monitoring.use_tool_id(TOOL, "velmora tests")
started = set()
sys.monitoring.register_callback(TOOL, sys.monitoring.events.PY_START,
                                 lambda code, offset: started.add(code.co_qualname))


def observed(function, *args):
    # The result, and the Python functions that ran during the call.
    started.clear()
    sys.monitoring.set_events(TOOL, sys.monitoring.events.PY_START)
    try:
        result = function(*args)
    finally:
        sys.monitoring.set_events(TOOL, 0)
    return result, sorted(started)


def simulator_calls(simulator, args):
    return [simulator(*args) for _ in range(40)]


def compare(calculation, args, seed):
    # Module against oracle on the same seed: result, generator state, and
    # what ran during the module's call.
    random.seed(seed)
    if calculation == "percentage":
        expected = oracle.Velmora_Percentage(*args)
        expected_state = random.getstate()
        random.seed(seed)
        got, ran = observed(Velmora.Velmora_Percentage, *args)
    else:
        expected = simulator_calls(oracle.Velmora_Simulator, args)
        expected_state = random.getstate()
        random.seed(seed)
        got, ran = observed(simulator_calls, Velmora.Velmora_Simulator, args)
        ran.remove("simulator_calls")
    return {"same": [got == expected, random.getstate() == expected_state], "ran": ran}


# A class compiled from other source under the same names: its functions are
# not the random module's own even once they sit in its namespace. Each one
# draws other pockets, so a native run in its place would give other results.
LOOKALIKE = compile('''
class Random:
    def randint(self, a, b):
        return b - self.randrange(a, b + 1)

    def _randbelow_with_getrandbits(self, n):
        k = n.bit_length()
        r = self.getrandbits(k)
        while r >= n:
            r = self.getrandbits(k)
        return n - 1 - r
''', "lookalike.py", "exec")
lookalike = {}
exec(LOOKALIKE, lookalike)
lookalike = vars(lookalike["Random"])
original = dict(vars(random.Random))
original_randint = random.randint
CODE_OF_RANDINT = original["randint"].__code__
DEFAULTS_OF_RANDRANGE = original["randrange"].__defaults__


def same_named_randrange():
    @functools.wraps(original["randrange"])
    def randrange(self, start, stop=None, step=1):
        return (original["randrange"](self, start, stop, step) + 1) % stop
    random.Random.randrange = randrange


def randrange_with_other_globals():
    # The module's own code, bound to another namespace with another helper.
    namespace = dict(vars(random), _index=lambda value: operator.index(value) + 1)
    random.Random.randrange = types.FunctionType(original["randrange"].__code__, namespace, "randrange",
                                                 original["randrange"].__defaults__)


def replaced_index_helper():
    random._index = lambda value: operator.index(value) + 1


def other_default_step():
    random.Random.randrange.__defaults__ = (None, 2)


def code_swapped_randint():
    random.Random.randint.__code__ = lookalike["randint"].__code__


def lookalike_in_the_random_namespace():
    forged = types.FunctionType(lookalike["_randbelow_with_getrandbits"].__code__, vars(random))
    random.Random._randbelow = random.Random._randbelow_with_getrandbits = forged


def replaced_module_randint():
    random.randint = lambda a, b: b - original_randint(a, b)


def restore():
    random.randint = original_randint
    original["randint"].__code__ = CODE_OF_RANDINT
    original["randrange"].__defaults__ = DEFAULTS_OF_RANDRANGE
    random._index = operator.index
    for name in ("randrange", "_randbelow", "_randbelow_with_getrandbits"):
        setattr(random.Random, name, original[name])


PATCHES = {"none": lambda: None, "same-named randrange": same_named_randrange,
           "randrange with other globals": randrange_with_other_globals,
           "replaced _index helper": replaced_index_helper, "other default step": other_default_step,
           "code swapped randint": code_swapped_randint,
           "look-alike in the random namespace": lookalike_in_the_random_namespace,
           "replaced random.randint": replaced_module_randint}
CASES = [("percentage", (0.1, 100, 10, 50, "u", True)), ("percentage", (1, 100, 10, 50, None, True)),
         ("simulator", (0.1, 100, 10, 50)), ("simulator", (1, 100, 10, 50))]
report = {"file": random.__file__, "cases": {}}
for patch_name, patch in PATCHES.items():
    for calculation, args in CASES:
        patch()
        try:
            report["cases"][f"{patch_name}: {calculation}{args}"] = compare(calculation, args, 20261224)
        finally:
            restore()
print(json.dumps(report))
"""


def compiled_random(folder):
    """random.py compiled as a build of a packaged host does: named "random.py"."""
    source = os.path.join(sysconfig.get_paths()["stdlib"], "random.py")
    compiled = os.path.join(folder, "random.pyc")
    py_compile.compile(source, cfile=compiled, dfile="random.py", doraise=True)
    return compiled


class PackagedRandom(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        sourceless = os.path.join(cls.folder.name, "sourceless")
        os.mkdir(sourceless)
        compiled = compiled_random(sourceless)
        archive = os.path.join(cls.folder.name, "stdlib.zip")
        with zipfile.ZipFile(archive, "w") as zipped:
            zipped.write(compiled, "random.pyc")
        # (name, front of sys.path, where random must come from)
        cls.layouts = [("installed source", "", sysconfig.get_paths()["stdlib"]),
                       ("zip archive", archive, archive + os.sep),
                       ("sourceless .pyc", sourceless, sourceless + os.sep)]
        def run(layout):
            return support.run_python(f"FRONT = {layout[1]!r}\n" + CHILD,
                                      path=(support.MODULE_DIR, support.FAKES_DIR, TESTS_DIR))

        with concurrent.futures.ThreadPoolExecutor(len(cls.layouts)) as pool:
            cls.reports = dict(zip((layout[0] for layout in cls.layouts), pool.map(run, cls.layouts)))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def report(self, layout):
        done = self.reports[layout]
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_random_comes_from_the_layout(self):
        for name, _, origin in self.layouts:
            with self.subTest(name):
                self.assertTrue(self.report(name)["file"].startswith(origin), self.report(name)["file"])

    def test_native_path_is_taken_and_exact(self):
        for name, _, _ in self.layouts:
            for case, outcome in self.report(name)["cases"].items():
                if case.startswith("none: "):
                    with self.subTest(name, case=case):
                        self.assertEqual(outcome["same"], [True, True])
                        self.assertEqual(outcome["ran"], [])

    def test_replacements_go_through_the_interpreter(self):
        for name, _, _ in self.layouts:
            for case, outcome in self.report(name)["cases"].items():
                if not case.startswith("none: "):
                    with self.subTest(name, case=case):
                        self.assertEqual(outcome["same"], [True, True])
                        self.assertNotEqual(outcome["ran"], [])


if __name__ == "__main__":
    unittest.main()
