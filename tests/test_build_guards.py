"""What the build promises beyond the modules' behaviour: the rounding kernel
refuses a compile that would break its exactness, and each Linux module
exports its init function and nothing else."""

import importlib.machinery
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")
TEST_MODULE_DIR = os.environ.get("VELMORA_TEST_MODULE_DIR", "")
# The modules the build makes, and the folder each lands in.
MODULES = {"Velmora": MODULE_DIR, "Add_strategy_Velmora": MODULE_DIR, "velmora_odds": MODULE_DIR,
           "velmora_round_probe": TEST_MODULE_DIR, "velmora_import_leak_probe": TEST_MODULE_DIR}


def tool_env():
    """The environment for a build tool: without the sanitizer run's
    preloaded runtime, which is for the interpreter."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


class FastMathIsRefusedTest(unittest.TestCase):
    """-ffast-math lets the compiler reassociate and ignore NaN and the sign of
    zero, which the two-decimal kernel's exactness rests on."""

    def compile_kernel(self, *flags):
        compiler = os.environ.get("VELMORA_CXX") or shutil.which("c++")
        if not compiler:
            self.skipTest("no C++ compiler")
        source = os.path.join(SOURCE_DIR, "rules", "round_native.cpp")
        # Without the kernel's own folder on the include path; its header is
        # found beside it.
        return subprocess.run([compiler, "-std=c++17", "-fsyntax-only", *flags, source],
                              capture_output=True, text=True, env=tool_env(), timeout=120)

    def test_kernel_compiles_with_strict_arithmetic_only(self):
        proc = self.compile_kernel("-O2")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for flags in (["-ffast-math"], ["-Ofast"], ["-O2", "-ffast-math"]):
            with self.subTest(flags=flags):
                proc = self.compile_kernel(*flags)
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn("needs strict floating-point arithmetic", proc.stderr)


@unittest.skipUnless(sys.platform.startswith("linux"), "the Linux modules' dynamic symbol table")
class ExportsTest(unittest.TestCase):
    def test_each_module_exports_only_its_init_function(self):
        nm = shutil.which("nm")
        if not nm:
            self.skipTest("no nm")
        suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
        for name, folder in MODULES.items():
            with self.subTest(module=name):
                path = os.path.join(folder, name + suffix)
                self.assertTrue(os.path.isfile(path), f"{path} was not built")
                proc = subprocess.run([nm, "-D", "--defined-only", path], capture_output=True, text=True,
                                      env=tool_env(), timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                exported = [line.split()[-1] for line in proc.stdout.splitlines() if line.strip()]
                self.assertEqual(exported, [f"PyInit_{name}"])


if __name__ == "__main__":
    unittest.main()
