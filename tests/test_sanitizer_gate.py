"""The sanitizer run checks what it claims to: the modules it tests are
instrumented (and the ordinary build's are not), and a leak or a heap overflow
in an interpreter process of the run is reported and fails that process. The
latter checks run only there (scripts/sanitized_tests.sh sets
VELMORA_SANITIZED)."""

import glob
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SANITIZED = bool(os.environ.get("VELMORA_SANITIZED"))
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")


class InstrumentationTest(unittest.TestCase):
    def test_modules_are_instrumented_in_the_sanitizer_run_only(self):
        modules = glob.glob(os.path.join(MODULE_DIR, "*.so")) + glob.glob(os.path.join(MODULE_DIR, "*.pyd"))
        self.assertTrue(modules, f"no modules in {MODULE_DIR!r}")
        for path in modules:
            with self.subTest(module=os.path.basename(path)), open(path, "rb") as f:
                content = f.read()
                self.assertEqual(b"__asan_report_" in content, SANITIZED)
                self.assertEqual(b"__ubsan_handle_" in content, SANITIZED)


@unittest.skipUnless(SANITIZED, "only in the sanitizer run (scripts/sanitized_tests.sh)")
class SanitizerGateTest(unittest.TestCase):

    def run_child(self, code):
        """Runs `code` in an interpreter of this run, its reports in a private folder."""
        with tempfile.TemporaryDirectory() as logs:
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + f":log_path={logs}/asan"
            proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                                  capture_output=True, text=True, timeout=120)
            reports = ""
            for name in sorted(os.listdir(logs)):
                with open(os.path.join(logs, name)) as f:
                    reports += f.read()
        return proc, reports

    def test_a_clean_process_reports_nothing(self):
        proc, reports = self.run_child("import fake_host, Velmora; Velmora.process_pellum_data({})")
        self.assertEqual((proc.returncode, reports), (0, ""), proc.stderr)

    def test_a_dropped_reference_is_a_reported_leak(self):
        proc, reports = self.run_child("""
            import ctypes
            leaked = float("2.5") * 3
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(leaked))
            del leaked
        """)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("LeakSanitizer: detected memory leaks", reports)

    def test_a_leak_made_while_a_module_loads_is_reported(self):
        proc, reports = self.run_child("import velmora_import_leak_probe")
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("LeakSanitizer: detected memory leaks", reports)
        self.assertIn("Direct leak of 32 byte(s)", reports)  # the body's native block
        self.assertIn("leaking_body", reports)

    def test_loading_a_single_load_module_again_is_no_leak(self):
        # The interpreter drops the module object's state block on each such
        # load; the run excuses exactly that block.
        proc, reports = self.run_child("""
            import sys, fake_host, Velmora
            for _ in range(3):
                del sys.modules["Velmora"]
                import Velmora
        """)
        self.assertEqual((proc.returncode, reports), (0, ""), proc.stderr)

    def test_a_heap_overflow_is_reported(self):
        proc, reports = self.run_child("""
            import ctypes
            buffer = ctypes.create_string_buffer(16)
            ctypes.memset(buffer, 0, 64)
        """)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("heap-buffer-overflow", reports)


if __name__ == "__main__":
    unittest.main()
