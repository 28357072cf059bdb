# ctest-labels: no_sanitizer
"""The installed stand-in host page in a real browser: Debian's chromium,
driven by playwright-core (installed into tests/browser/node_modules from
tests/browser/package.json when it is missing)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from installer_support import MODULE_DIR, SOURCE_DIR

BROWSER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")
CHECK_SCRIPT = os.path.join(BROWSER_DIR, "check_installed_page.js")
SCREENSHOT = os.path.join(os.path.dirname(os.path.abspath(MODULE_DIR)), "screenshots", "installed_page.png")
HIDDEN = {"pellum_ec_container": False, "pellum_batches_container": False, "pellum_divisor_container": False}
SHOWN = {name: True for name in HIDDEN}


def browser_tools():
    """chromium and node with playwright-core, or the reason they cannot be had."""
    chromium = shutil.which("chromium")
    if chromium is None:
        return None, "chromium is not on PATH (Debian package: chromium)"
    if shutil.which("node") is None or shutil.which("npm") is None:
        return None, "node and npm are not on PATH"
    if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")):
        done = subprocess.run(["npm", "install"], cwd=BROWSER_DIR, capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            return None, "npm install of playwright-core failed: " + done.stderr.strip()[-500:]
    return chromium, None


class InstalledPageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium, reason = browser_tools()
        if cls.chromium is None:
            raise unittest.SkipTest(reason)

    def install_copy(self, folder):
        """Velmora installed into a fresh copy of the stand-in page, by importing
        a copy of the built module placed beside it, in its own process."""
        done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "host", "install_into_page.py"),
                               "--module-dir", MODULE_DIR, folder], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        # the closing line alone, no complaints
        self.assertEqual([line.split(" into ")[0] for line in done.stdout.splitlines()], ["Velmora installed"],
                         done.stdout)
        return os.path.join(folder, "index.html")

    def look(self, page_file, screenshot):
        done = subprocess.run(["node", CHECK_SCRIPT, self.chromium, page_file, screenshot],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_velmora_in_the_page(self):
        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        with tempfile.TemporaryDirectory() as folder:
            seen = self.look(self.install_copy(folder), SCREENSHOT)
        self.assertIn({"value": "Velmora", "label": "Velmora"}, seen["strategies"])
        self.assertEqual(seen["shownAtFirst"], HIDDEN)
        self.assertEqual(seen["shownWithVelmora"], SHOWN)
        self.assertEqual(seen["evenMessage"], "Please enter an odd number.")
        self.assertEqual(seen["oddMessage"], "")
        self.assertEqual(seen["saved"], {"strategy": "Velmora", "pellum_ec": "odd", "pellum_batches": "5",
                                         "pellum_divisor": "2.5"})
        self.assertEqual(seen["shownWithTiberlin"], HIDDEN)
        self.assertEqual(seen["valuesWithTiberlin"], {"pellum_ec": "", "pellum_batches": "", "pellum_divisor": ""})
        self.assertTrue(seen["tiberlinShown"])
        self.assertEqual(seen["scriptErrors"], [])
        self.assertTrue(os.path.getsize(SCREENSHOT) > 0)

    def test_a_script_error_would_be_seen(self):
        with tempfile.TemporaryDirectory() as folder:
            page_file = self.install_copy(folder)
            with open(os.path.join(folder, "scripts.js"), "a") as script:
                script.write("notDefinedAnywhere();\n")
            seen = self.look(page_file, os.path.join(folder, "shot.png"))
        self.assertEqual(len(seen["scriptErrors"]), 1, seen["scriptErrors"])
        self.assertIn("notDefinedAnywhere", seen["scriptErrors"][0])


if __name__ == "__main__":
    unittest.main()
