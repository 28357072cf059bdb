"""The type stubs Velmora.pyi and Add_strategy_Velmora.pyi against the modules.

A stub names exactly its module's globals, and every parameter in it is of the
kind the module accepts: the calls a stub allows (by position, by keyword,
leaving a default out) work, and the ones it rules out (a positional-only
parameter by keyword, a required one left out) are refused with TypeError.
Each probe really calls the function, with the recording fakes as the host.
"""

import ast
import contextlib
import io
import json
import os
import random
import shutil
import tempfile
import unittest

from installer_support import SOURCE_DIR, module_file
from support import FAKES_DIR, run_python

STUBS = {
    "Velmora": os.path.join(SOURCE_DIR, "strategy", "Velmora.pyi"),
    "Add_strategy_Velmora": os.path.join(SOURCE_DIR, "installer", "Add_strategy_Velmora.pyi"),
}
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def read_stub(module):
    with open(STUBS[module], encoding="utf-8") as file:
        return ast.parse(file.read())


def exported_names(tree):
    """The names a stub exports: its functions, classes and variables, and the
    imports written `import x as x` or `from m import x as x`; names that begin
    with an underscore are private."""
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets if isinstance(target, ast.Name))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update(alias.asname for alias in node.names if alias.asname == alias.name.rsplit(".", 1)[-1])
    return {name for name in names if not name.startswith("_")}


def module_globals(namespace):
    return {name for name in namespace if not (name.startswith("__") and name.endswith("__"))}


def stub_functions(tree):
    return [node for node in tree.body if isinstance(node, ast.FunctionDef)]


def probes(function):
    """The calls a stub's signature allows and rules out, each as
    (label, function, positional, keywords, expected), where an argument is
    ["sample", name] or ["value", literal] (a default written in the stub)."""
    signature = function.args
    assert not (signature.vararg or signature.kwarg or signature.kwonlyargs), "only positional parameters are probed"
    params = [(arg.arg, True) for arg in signature.posonlyargs] + [(arg.arg, False) for arg in signature.args]
    defaults = dict(zip([name for name, _ in params][len(params) - len(signature.defaults):],
                        [ast.literal_eval(default) for default in signature.defaults]))
    required = [name for name, _ in params if name not in defaults]
    positional_only = {name for name, only in params if only}
    name = function.name

    def sample(param):
        return ["sample", param]

    found = [("required ones by position", name, [sample(p) for p in required], [], "ok")]
    by_keyword = [p for p in required if p not in positional_only]
    if by_keyword:
        found.append(("keywords wherever allowed", name,
                      [sample(p) for p in required if p in positional_only],
                      [[p, sample(p)] for p in by_keyword], "ok"))
    # Positional-only parameters lead and defaults trail, in a stub as in the
    # module; so the last of each settles all before it. The parameters after
    # the one probed go by keyword, so that nothing shifts.
    if positional_only:
        last = [p for p in required if p in positional_only][-1]
        at = required.index(last)
        found.append((f"{last} by keyword", name, [sample(q) for q in required[:at]],
                      [[q, sample(q)] for q in required[at:]], "TypeError"))
    if required:
        found.append((f"{required[-1]} left out", name, [sample(q) for q in required[:-1]], [], "TypeError"))
    # A parameter the stub does not give would take this argument.
    found.append(("one more by position", name,
                  [sample(q) for q in required] + [["value", v] for v in defaults.values()] + [["value", None]], [],
                  "TypeError"))
    given = []
    for p, value in defaults.items():
        given.append(["value", value])
        found.append((f"{p} given its default", name, [sample(q) for q in required] + given, [], "ok"))
        if p not in positional_only:
            found.append((f"{p} given its default by keyword", name, [sample(q) for q in required],
                          [[p, ["value", value]]], "ok"))
    return found


def run_probes(module, found, samples, prepare):
    """Calls each probe; reports its outcome, result and printed text."""
    outcomes = []
    for label, name, positional, keywords, _ in found:
        prepare()

        def resolve(argument):
            kind, value = argument
            return samples(name, value) if kind == "sample" else value

        args = [resolve(argument) for argument in positional]
        kwargs = {param: resolve(argument) for param, argument in keywords}
        printed = io.StringIO()
        try:
            with contextlib.redirect_stdout(printed):
                result = getattr(module, name)(*args, **kwargs)
        except Exception as exc:
            outcomes.append({"outcome": type(exc).__name__, "message": str(exc)})
        else:
            outcomes.append({"outcome": "ok", "result": repr(result), "printed": printed.getvalue()})
    return outcomes


class Files:
    """Fresh small files in one temporary folder."""

    def __init__(self):
        self.folder = tempfile.mkdtemp()
        self.count = 0

    def make(self, text):
        self.count += 1
        path = os.path.join(self.folder, f"file{self.count}.txt")
        with open(path, "w") as file:
            file.write(text)
        return path

    def cleanup(self):
        shutil.rmtree(self.folder)


STRATEGY_SAMPLES = dict(
    casino="casino", table="table", currency="EUR", base_unit=1, initial_balance=100, goal=1, max_loss=50,
    number=[3, 3.0, "red"], to_addr="player@example.org", version="v2", liveStats=False, username="player",
    data={"ec": "odd"},
)

INSTALLER_PAGE = '<div id="gone">\n<div>\n</div>\n</div>\nanchor\none\ntwo\nthree\n{\n}\n'
INSTALLER_SAMPLES = dict(code_to_add="\nadded\n", target_line="anchor", start_markers=['<div id="gone"', "{"])


def installer_samples(files):
    def sample(function, param):
        return files.make(INSTALLER_PAGE) if param == "file_path" else INSTALLER_SAMPLES[param]

    return sample


class StubCase(unittest.TestCase):
    def check_outcomes(self, found, outcomes):
        by_label = {}
        for (label, name, _, _, expected), outcome in zip(found, outcomes, strict=True):
            by_label[name, label] = outcome
            with self.subTest(function=name, call=label):
                self.assertEqual(outcome["outcome"], expected, outcome)
        # Leaving a default out is the same call as giving the stub's default.
        for (label, name, _, _, _) in found:
            if label.endswith("given its default"):
                with self.subTest(function=name, call=label):
                    left_out = by_label[name, "required ones by position"]
                    self.assertEqual(by_label[name, label], left_out)

    def check_docstrings(self, tree):
        for function in stub_functions(tree):
            with self.subTest(function=function.name):
                self.assertTrue(ast.get_docstring(function))


class StrategyStubTest(StubCase):
    @classmethod
    def setUpClass(cls):
        from fake_host import Quintarra
        import Velmora

        cls.module, cls.host = Velmora, Quintarra
        cls.tree = read_stub("Velmora")

    def setUp(self):
        self.files = Files()
        self.addCleanup(self.files.cleanup)
        self.addCleanup(self.host.reset)

    def prepare(self):
        # The table's maximum is 0, so a live run stops before its first bet and reports.
        self.host.reset()
        self.host.script(max_bets=[0] * 7)
        random.seed(20240601)

    def sample(self, function, param):
        if param == "file_path":
            return self.files.make(json.dumps(STRATEGY_SAMPLES["data"]))
        return STRATEGY_SAMPLES[param]

    def test_the_stub_names_exactly_the_modules_globals(self):
        self.assertEqual(sorted(exported_names(self.tree)), sorted(module_globals(vars(self.module))))

    def test_parameter_kinds_and_defaults(self):
        for function in stub_functions(self.tree):
            found = probes(function)
            self.check_outcomes(found, run_probes(self.module, found, self.sample, self.prepare))

    def test_the_probed_calls_did_their_work(self):
        # The probes above compare outcomes; here the plain calls' results,
        # so a probe that fails for a reason of its own cannot pass unseen.
        (read,) = [f for f in stub_functions(self.tree) if f.name == "read_data_from_file"]
        (outcome,) = run_probes(self.module, probes(read)[:1], self.sample, self.prepare)
        self.assertEqual(outcome, {"outcome": "ok", "result": "{'ec': 'odd'}", "printed": ""})
        self.assertEqual(self.host.names(), [])  # reading calls no host operation
        self.prepare()
        self.module.Velmora_Strategy(**{p: STRATEGY_SAMPLES[p] for p in (
            "casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr",
            "version", "liveStats")})
        self.assertEqual(self.host.names()[-1], "send_email")

    def test_every_callable_has_a_docstring(self):
        self.check_docstrings(self.tree)


class InstallerStubTest(StubCase):
    """The installer runs its installation when imported, so it is imported and
    probed in a fresh interpreter, from a copy in a folder without a page."""

    @classmethod
    def setUpClass(cls):
        cls.tree = read_stub("Add_strategy_Velmora")
        cls.found = [probe for function in stub_functions(cls.tree) for probe in probes(function)]
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(module_file(), folder)
            child = run_python(f"""
                import json
                import Add_strategy_Velmora as module
                from test_stubs import Files, installer_samples, module_globals, run_probes
                files = Files()
                try:
                    outcomes = run_probes(module, {json.loads(json.dumps(cls.found))!r},
                                          installer_samples(files), lambda: None)
                finally:
                    files.cleanup()
                print(json.dumps({{"globals": sorted(module_globals(vars(module))), "outcomes": outcomes}}))
                """, path=(folder, TESTS_DIR), cwd=folder)
        if child.returncode != 0:
            raise AssertionError(child.stderr)
        cls.report = json.loads(child.stdout.splitlines()[-1])

    def test_the_stub_names_exactly_the_modules_globals(self):
        self.assertEqual(sorted(exported_names(self.tree)), self.report["globals"])

    def test_parameter_kinds(self):
        self.check_outcomes(self.found, self.report["outcomes"])

    def test_the_probed_calls_did_their_work(self):
        # Each function prints nothing when its edit succeeds.
        for (label, name, _, _, _), outcome in zip(self.found, self.report["outcomes"]):
            if label == "required ones by position":
                with self.subTest(function=name):
                    self.assertEqual(outcome, {"outcome": "ok", "result": "None", "printed": ""})

    def test_every_callable_has_a_docstring(self):
        self.check_docstrings(self.tree)


class ProbeTest(unittest.TestCase):
    """The probes rule out what a stub rules out."""

    def test_probes_of_a_signature(self):
        (function,) = ast.parse("def f(a, b, /, c, d=False): ...").body
        s = lambda name: ["sample", name]  # noqa: E731
        self.assertEqual([probe[:1] + probe[2:] for probe in probes(function)], [
            ("required ones by position", [s("a"), s("b"), s("c")], [], "ok"),
            ("keywords wherever allowed", [s("a"), s("b")], [["c", s("c")]], "ok"),
            ("b by keyword", [s("a")], [["b", s("b")], ["c", s("c")]], "TypeError"),
            ("c left out", [s("a"), s("b")], [], "TypeError"),
            ("one more by position", [s("a"), s("b"), s("c"), ["value", False], ["value", None]], [], "TypeError"),
            ("d given its default", [s("a"), s("b"), s("c"), ["value", False]], [], "ok"),
            ("d given its default by keyword", [s("a"), s("b"), s("c")], [["d", ["value", False]]], "ok"),
        ])

    def test_exported_names(self):
        tree = ast.parse("import os as os\nimport sys\nimport tkinter as tk\nfrom m import a as a, b\n"
                         "from typing import Any\nx: int\ny = 1\n_z = 2\ndef f(): ...\n")
        self.assertEqual(exported_names(tree), {"os", "a", "x", "y", "f"})


if __name__ == "__main__":
    unittest.main()
