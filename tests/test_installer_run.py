"""The installer module's surface, and the installation run that importing it
performs, each run in a fresh interpreter on a small page and script."""

import os
import subprocess
import sys
import tempfile
import unittest

from installer_support import (CALL_ANCHOR, CLEAR_ANCHOR, CODE1, CODE2, CODE3, CODE4, FIELD_ANCHOR,
                               MODULE_DIR, OPTION_ANCHOR, SOURCE_DIR, import_installer, module_file, run_installation,
                               written_form)

PAGE = (
    "<html>\n"
    "<head><style>.hidden { display: none; }</style></head>\n"
    "<body>\n"
    '<select id="option_menu_strategy">\n'
    '<option value="Harnaby">Harnaby</option>\n'
    f"{OPTION_ANCHOR}\n"
    "</select>\n"
    '<div id="tiberlin_center_container" class="hidden">\n'
    f"{FIELD_ANCHOR}\n"
    "</div>\n"
    "</body>\n"
    "</html>\n"
)

SCRIPT = (
    "document.addEventListener('DOMContentLoaded', function () {\n"
    f"    {CALL_ANCHOR}\n"
    "});\n"
    "function toggleTiberlinOptions() {\n"
    "    var tiberlinInput = document.getElementById('tiberlin_center_input');\n"
    "    document.getElementById('option_menu_strategy').addEventListener('change', function () {\n"
    "        if (this.value !== 'Tiberlin') {\n"
    f"            {CLEAR_ANCHOR}\n"
    "        }\n"
    "    });\n"
    "}\n"
)

# The written orders: the option line loses its line feed to code1; the field's
# closing line comes again after code2; the three closing lines again after code4.
INSTALLED_PAGE = (
    "<html>\n"
    "<head><style>.hidden { display: none; }</style></head>\n"
    "<body>\n"
    '<select id="option_menu_strategy">\n'
    '<option value="Harnaby">Harnaby</option>\n'
    f"{OPTION_ANCHOR}{CODE1}"
    "</select>\n"
    '<div id="tiberlin_center_container" class="hidden">\n'
    f"{FIELD_ANCHOR}\n"
    f"</div>\n{CODE2}</div>\n"
    "</body>\n"
    "</html>\n"
)

INSTALLED_SCRIPT = (
    "document.addEventListener('DOMContentLoaded', function () {\n"
    f"    {CALL_ANCHOR}{CODE3}"
    "});\n"
    "function toggleTiberlinOptions() {\n"
    "    var tiberlinInput = document.getElementById('tiberlin_center_input');\n"
    "    document.getElementById('option_menu_strategy').addEventListener('change', function () {\n"
    "        if (this.value !== 'Tiberlin') {\n"
    f"            {CLEAR_ANCHOR}\n"
    f"        }}\n    }});\n}}\n{CODE4}        }}\n    }});\n}}\n"
)

ALREADY_IN_PAGE = "Velmora is already installed in index.html; nothing was added."
ALREADY_IN_SCRIPT = "Velmora is already installed in scripts.js; nothing was added."


class ModuleSurface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module, cls.printed = import_installer()

    def test_globals_in_their_order(self):
        names = [name for name in vars(self.module) if not name.startswith("__")]
        self.assertEqual(names, [
            "os", "sys",
            "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
            "delete_blocks_from_html_file", "delete_blocks_from_js_file",
            "code1", "code2", "code3", "code4",
            "base_path", "file_path_html", "file_path_js",
        ])
        self.assertIs(self.module.os, os)
        self.assertIs(self.module.sys, sys)

    def test_payloads_byte_for_byte(self):
        for name, expected in (("code1", CODE1), ("code2", CODE2), ("code3", CODE3), ("code4", CODE4)):
            with self.subTest(payload=name):
                self.assertEqual(getattr(self.module, name), expected)
        self.assertIn("(1, 3, 5, \u2026)", self.module.code2)
        self.assertEqual(self.module.code2.count("\n"), 18)
        self.assertEqual(self.module.code4.count("\n"), 23)

    def test_paths_beside_the_module_file(self):
        folder = os.path.dirname(os.path.abspath(self.module.__file__))
        self.assertEqual(os.path.normcase(folder), os.path.normcase(os.path.abspath(MODULE_DIR)))
        self.assertEqual(self.module.base_path, folder)
        self.assertEqual(self.module.file_path_html, os.path.join(folder, "index.html"))
        self.assertEqual(self.module.file_path_js, os.path.join(folder, "scripts.js"))
        # the build's folder holds no page: the import reported it and went on
        self.assertEqual([line[:19] for line in self.printed.splitlines()], ["An error occurred: "] * 4)

    def test_the_functions_belong_to_the_module(self):
        for name in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
                     "delete_blocks_from_html_file", "delete_blocks_from_js_file"):
            with self.subTest(function=name):
                function = getattr(self.module, name)
                self.assertEqual(function.__name__, name)
                self.assertEqual(function.__module__, "Add_strategy_Velmora")


class InstallationRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name, folder=None):
        return os.path.join(folder or self.folder.name, name)

    def write(self, name, text, folder=None):
        with open(self.path(name, folder), "wb") as file:
            file.write(written_form(text))

    def read(self, name, folder=None):
        with open(self.path(name, folder), "rb") as file:
            return file.read()

    def install(self, prelude=""):
        done = run_installation(self.folder.name, prelude)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        lines = done.stdout.splitlines()
        self.assertEqual(lines[-1:], ["imported"])
        return lines[:-1]

    def test_the_exact_page_and_script(self):
        self.write("index.html", PAGE)
        self.write("scripts.js", SCRIPT)
        self.assertEqual(self.install(), [])
        self.assertEqual(self.read("index.html"), written_form(INSTALLED_PAGE))
        self.assertEqual(self.read("scripts.js"), written_form(INSTALLED_SCRIPT))

    def test_a_second_run_leaves_both_files_byte_identical(self):
        self.write("index.html", PAGE)
        self.write("scripts.js", SCRIPT)
        self.install()
        page, script = self.read("index.html"), self.read("scripts.js")
        self.assertEqual(self.install(), [ALREADY_IN_PAGE] * 2 + [ALREADY_IN_SCRIPT] * 2)
        self.assertEqual(self.read("index.html"), page)
        self.assertEqual(self.read("scripts.js"), script)

    def test_once_per_process(self):
        self.write("index.html", PAGE)
        self.write("scripts.js", SCRIPT)
        prelude = "import sys\nimport Add_strategy_Velmora\ndel sys.modules['Add_strategy_Velmora']"
        self.assertEqual(self.install(prelude), [])  # a second run would report four skipped steps
        self.assertEqual(self.read("index.html"), written_form(INSTALLED_PAGE))

    def test_each_step_checks_its_own_payload(self):
        cases = [
            # page, script, printed lines, resulting page, resulting script
            (PAGE.replace(OPTION_ANCHOR, OPTION_ANCHOR + CODE1.rstrip("\n")), SCRIPT,
             [ALREADY_IN_PAGE], INSTALLED_PAGE, INSTALLED_SCRIPT),
            (PAGE, SCRIPT.replace(CLEAR_ANCHOR, CLEAR_ANCHOR + "\n" + CODE4.strip("\n")),
             [ALREADY_IN_SCRIPT], INSTALLED_PAGE,
             SCRIPT.replace(CALL_ANCHOR, CALL_ANCHOR + CODE3.rstrip("\n")).replace(
                 CLEAR_ANCHOR, CLEAR_ANCHOR + "\n" + CODE4.strip("\n"))),
            # a call that is not a line of its own does not count as installed
            (PAGE, SCRIPT.replace("});\nfunction", "});\n// toggleVelmoraOptions();\nfunction"), [],
             INSTALLED_PAGE,
             INSTALLED_SCRIPT.replace("});\nfunction", "});\n// toggleVelmoraOptions();\nfunction")),
        ]
        for page, script, printed, installed_page, installed_script in cases:
            with self.subTest(printed=printed, script=script):
                self.write("index.html", page)
                self.write("scripts.js", script)
                self.assertEqual(self.install(), printed)
                self.assertEqual(self.read("index.html"), written_form(installed_page))
                self.assertEqual(self.read("scripts.js"), written_form(installed_script))

    def test_both_files_missing(self):
        lines = self.install()
        self.assertEqual(len(lines), 4, lines)
        for line, name in zip(lines, ("index.html", "index.html", "scripts.js", "scripts.js")):
            self.assertEqual(line, f"An error occurred: [Errno 2] No such file or directory: "
                                   f"{self.path(name)!r}")
        self.assertEqual(os.listdir(self.folder.name), [os.path.basename(module_file())])

    def test_failures_are_independent(self):
        short_script = SCRIPT[: SCRIPT.index(CLEAR_ANCHOR) + len(CLEAR_ANCHOR)] + "\n        }\n    });\n"
        cases = [
            # no Corvessa option: the page gets the settings block only
            (PAGE.replace(OPTION_ANCHOR, '<option value="Other">Other</option>'), SCRIPT,
             [f"Target line '{OPTION_ANCHOR}' not found in file. Code not added."],
             INSTALLED_PAGE.replace(OPTION_ANCHOR + CODE1, '<option value="Other">Other</option>\n'),
             INSTALLED_SCRIPT),
            # two lines after the clearing line: the script stays as the toggle call left it
            (PAGE, short_script,
             ["An error occurred: fewer than three lines follow the target line"], INSTALLED_PAGE,
             short_script.replace(CALL_ANCHOR + "\n", CALL_ANCHOR + CODE3)),
        ]
        for page, script, printed, installed_page, installed_script in cases:
            with self.subTest(printed=printed):
                self.write("index.html", page)
                self.write("scripts.js", script)
                self.assertEqual(self.install(), printed)
                self.assertEqual(self.read("index.html"), written_form(installed_page))
                self.assertEqual(self.read("scripts.js"), written_form(installed_script))

    def test_a_packaged_host_names_the_folder(self):
        with tempfile.TemporaryDirectory() as packaged:
            for folder in (packaged, self.folder.name):
                self.write("index.html", PAGE, folder)
                self.write("scripts.js", SCRIPT, folder)
            prelude = f"import sys\nsys._MEIPASS = {packaged!r}"
            self.assertEqual(self.install(prelude), [])
            self.assertEqual(self.read("index.html", packaged), written_form(INSTALLED_PAGE))
            self.assertEqual(self.read("scripts.js", packaged), written_form(INSTALLED_SCRIPT))
            self.assertEqual(self.read("index.html"), written_form(PAGE))
            self.assertEqual(self.read("scripts.js"), written_form(SCRIPT))


class StandInHostPage(unittest.TestCase):
    """The documented command installs into a fresh copy of the stand-in page,
    every step finding its anchor, and adds nothing the second time."""

    def test_install_into_a_copy(self):
        command = [sys.executable, os.path.join(SOURCE_DIR, "host", "install_into_page.py"),
                   "--module-dir", MODULE_DIR]
        with tempfile.TemporaryDirectory() as folder:
            first = subprocess.run(command + [folder], capture_output=True, text=True, timeout=60)
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(first.stdout.splitlines(), [f"Velmora installed into {os.path.join(folder, 'index.html')} "
                                                         f"and {os.path.join(folder, 'scripts.js')}"])
            with open(os.path.join(folder, "index.html")) as file:
                page = file.read()
            with open(os.path.join(folder, "scripts.js")) as file:
                script = file.read()
            self.assertEqual(page.count('<option value="Velmora">Velmora</option>'), 1)
            self.assertIn(CODE2 + " " * 36 + "</div>\n", page)
            self.assertIn(CODE3, script)
            self.assertEqual(script.count(CODE4), 1)
            again = subprocess.run(command + ["--into-existing", folder], capture_output=True, text=True, timeout=60)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(again.stdout.splitlines(), [ALREADY_IN_PAGE] * 2 + [ALREADY_IN_SCRIPT] * 2 +
                             first.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
