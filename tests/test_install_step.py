"""`cmake --install BUILD --prefix DIR` puts the two modules and their stubs
flat in DIR, and nothing else, and they work from there: the strategy beside
the host's modules, the installer beside the host's page."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import FAKES_DIR, MODULE_DIR, run_python

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRODUCTS = ("Velmora", "Add_strategy_Velmora")
STUBS = {"Velmora.pyi": os.path.join("strategy", "Velmora.pyi"),
         "Add_strategy_Velmora.pyi": os.path.join("installer", "Add_strategy_Velmora.pyi")}


def built_file(module):
    """The built module's file name, with the interpreter's own suffix."""
    (name,) = [name for name in os.listdir(MODULE_DIR) if name.split(".", 1)[0] == module]
    return name


class InstallStepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise AssertionError("cmake is not on PATH (Debian package cmake)")
        cls.folder = tempfile.TemporaryDirectory()
        cls.prefix = cls.folder.name
        build_dir = os.path.dirname(MODULE_DIR)
        cls.install = subprocess.run([cmake, "--install", build_dir, "--prefix", cls.prefix], capture_output=True,
                                     text=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_only_the_modules_and_their_stubs_are_installed_flat(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout + self.install.stderr)
        expected = [built_file(module) for module in PRODUCTS] + list(STUBS)
        self.assertEqual(sorted(os.listdir(self.prefix)), sorted(expected))

    def test_the_stubs_are_the_sources(self):
        for installed, source in STUBS.items():
            with self.subTest(stub=installed):
                with open(os.path.join(self.prefix, installed), "rb") as a, \
                        open(os.path.join(SOURCE_DIR, source), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_the_strategy_runs_from_the_prefix_beside_the_host_modules(self):
        child = run_python("""
            import os, fake_host, Velmora
            print(os.path.dirname(Velmora.__file__))
            print(Velmora.process_pellum_data({"pellum_batches": "4", "pellum_ec": "Odd"}))
            print(Velmora.Velmora_Simulator(1, 100, 0, 50))
            """, path=(self.prefix, FAKES_DIR))
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.splitlines(), [self.prefix, "(5, 3.0, 'odd')", "yes"])

    def test_the_installer_installs_into_the_page_beside_it(self):
        with tempfile.TemporaryDirectory() as host:
            for name in ("index.html", "scripts.js"):
                shutil.copy(os.path.join(SOURCE_DIR, "host", "page", name), host)
            shutil.copy(os.path.join(self.prefix, built_file("Add_strategy_Velmora")), host)
            child = run_python("import Add_strategy_Velmora as m; print(m.base_path)", path=(host,), cwd=host)
            with open(os.path.join(host, "index.html")) as page, open(os.path.join(host, "scripts.js")) as script:
                page_text, script_text = page.read(), script.read()
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.splitlines(), [host])
        self.assertIn('<option value="Velmora">Velmora</option>', page_text)
        self.assertIn("function toggleVelmoraOptions() {", script_text)


if __name__ == "__main__":
    unittest.main()
