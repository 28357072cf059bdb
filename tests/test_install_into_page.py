"""host/install_into_page.py at its edges: a destination or option that
cannot work is refused in one line with exit code 2 before anything is
written; a page of the user's own is installed into only when asked to; the
closing line says whether the four edits are in the files, judged from the
files; and a run that installs nothing leaves nothing of its own behind."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

from installer_support import MODULE_DIR, SOURCE_DIR, module_file, written_form
from test_installer_read_only import IS_ROOT, without_override
from test_installer_run import INSTALLED_PAGE, INSTALLED_SCRIPT, PAGE, SCRIPT

COMMAND = os.path.join(SOURCE_DIR, "host", "install_into_page.py")
NOT_INSTALLED = "Velmora NOT installed: "
OWN_PAGE = b"<html>my own page</html>\n"
OWN_SCRIPT = b"// my own script\n"


# The command run with a kill at the `call`-th call of module.name, from inside, so that it falls exactly there.
KILLED_AT = """
import os, runpy, shutil, signal, sys
def killing(*args, real={module}.{name}, calls=[0], **kwargs):
    calls[0] += 1
    if calls[0] == {call}:
        os.kill(os.getpid(), signal.SIGKILL)
    return real(*args, **kwargs)
{module}.{name} = killing
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(sys.argv[0]))
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def snapshot(top):
    """Every path under top with its bytes (None for a folder)."""
    found = {}
    for folder, subfolders, files in os.walk(top):
        for name in subfolders:
            found[os.path.relpath(os.path.join(folder, name), top)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as file:
                found[os.path.relpath(os.path.join(folder, name), top)] = file.read()
    return found


class InstallIntoPage(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.top = folder.name

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def make(self, files):
        for name, data in files.items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            with open(self.path(name), "wb") as file:
                file.write(data)

    def run_command(self, *args, launcher=(), module_dir=MODULE_DIR):
        return subprocess.run([*launcher, sys.executable, COMMAND, "--module-dir", module_dir, *args],
                              capture_output=True, text=True, timeout=120)

    def read_only(self, folder):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, stat.S_IREAD | stat.S_IEXEC)
        self.addCleanup(os.chmod, folder, stat.S_IRWXU)
        return folder

    def assert_one_line(self, done, code, line):
        self.assertEqual(done.returncode, code, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr.splitlines(), [line])
        self.assertNotIn("Traceback", done.stderr)

    def test_what_cannot_work_is_refused_before_any_work(self):
        top = self.top
        user_files = {"mine/index.html": OWN_PAGE, "mine/scripts.js": OWN_SCRIPT, "half/index.html": OWN_PAGE,
                      "script-only/scripts.js": OWN_SCRIPT, "a-file": b"not a folder\n"}
        launcher = without_override() if IS_ROOT and os.name == "posix" else []
        # (row, arguments, the line after "Velmora NOT installed: ", setup)
        rows = [
            ("empty destination", [""], "the destination is empty: name a folder, such as /tmp/velmora-page"),
            ("a file", [self.path("a-file")], f"{self.path('a-file')} is a file, not a folder"),
            ("under a file", [self.path("a-file", "page")],
             f"{self.path('a-file', 'page')} lies under {self.path('a-file')}, which is a file"),
            ("own page and script", [self.path("mine")],
             f"{self.path('mine')} already holds index.html and scripts.js; give --into-existing to install "
             "into the files found there"),
            ("own page", [self.path("half")],
             f"{self.path('half')} already holds index.html; give --into-existing to install into the files "
             "found there"),
            ("own script", [self.path("script-only")],
             f"{self.path('script-only')} already holds scripts.js; give --into-existing to install into the "
             "files found there"),
            ("into an empty folder, by the older flag", ["--keep", self.path("empty")],
             f"{self.path('empty')} holds no index.html or scripts.js to install into (without --into-existing "
             "it gets a fresh copy of the stand-in page)"),
            ("into a folder without a script", ["--into-existing", self.path("half")],
             f"{self.path('half')} holds no scripts.js to install into (without --into-existing it gets a fresh "
             "copy of the stand-in page)"),
            ("into a missing folder", ["--into-existing", self.path("missing")],
             f"{self.path('missing')} does not exist, so it holds no index.html or scripts.js to install into"),
            ("no destination", [], "the following arguments are required: dest"),
            ("an unknown option", ["--force", self.path("new")], "unrecognized arguments: --force"),
        ]
        if os.name == "posix" and (launcher or not IS_ROOT):
            rows += [
                ("a read-only folder", [self.path("read-only")],
                 f"the folder {self.path('read-only')} is not writable"),
                ("a new folder in a read-only one", [self.path("read-only", "new", "page")],
                 f"{self.path('read-only', 'new', 'page')} cannot be made: the folder {self.path('read-only')} "
                 "is not writable"),
            ]
        self.make(user_files)
        os.mkdir(self.path("empty"))
        self.read_only(self.path("read-only"))
        before = snapshot(top)
        for row, args, why in rows:
            with self.subTest(row):
                done = self.run_command(*args, launcher=launcher)
                self.assert_one_line(done, 2, NOT_INSTALLED + why)
                self.assertEqual(snapshot(top), before)
        with self.subTest("no built module"):
            done = self.run_command(self.path("new"), module_dir=self.path("empty"))
            self.assert_one_line(done, 2, f"{NOT_INSTALLED}no built Add_strategy_Velmora module in "
                                          f"{self.path('empty')}: build the project first")
            self.assertEqual(snapshot(top), before)

    def test_own_files_only_with_the_flag(self):
        self.make({"host/index.html": written_form(PAGE), "host/scripts.js": written_form(SCRIPT)})
        refused = self.run_command(self.path("host"))
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertEqual(snapshot(self.path("host")), {"index.html": written_form(PAGE),
                                                       "scripts.js": written_form(SCRIPT)})
        done = self.run_command("--into-existing", self.path("host"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((done.stdout, done.stderr), (
            f"Velmora installed into {self.path('host', 'index.html')} and {self.path('host', 'scripts.js')}\n", ""))
        files = snapshot(self.path("host"))
        self.assertEqual((files["index.html"], files["scripts.js"]),
                         (written_form(INSTALLED_PAGE), written_form(INSTALLED_SCRIPT)))
        self.assertEqual(sorted(files), sorted(["index.html", "scripts.js", os.path.basename(module_file())]))

    def test_edits_that_did_not_go_in_are_not_called_an_installation(self):
        # The user's page lacks both anchors: the module says so for its two
        # steps; the script is edited. The closing line names what is missing.
        own_page = written_form("<html>\n<body>no anchors here</body>\n</html>\n")
        self.make({"host/index.html": own_page, "host/scripts.js": written_form(SCRIPT)})
        done = self.run_command("--into-existing", self.path("host"))
        self.assertEqual(done.returncode, 1, done.stderr)
        printed = done.stdout.splitlines()
        self.assertEqual(len(printed), 2, printed)
        self.assertTrue(all(line.startswith("Target line '") for line in printed), printed)
        self.assertEqual(done.stderr.splitlines(), [
            f"{NOT_INSTALLED}the Velmora option (index.html), the settings fields (index.html) not added "
            f"(see the lines above); the files this run made in {self.path('host')} were removed; it did add the "
            "toggle call (scripts.js) and the toggle function (scripts.js), which stay"])
        self.assertEqual(snapshot(self.path("host")), {"index.html": own_page,
                                                       "scripts.js": written_form(INSTALLED_SCRIPT)})

    @unittest.skipIf(os.name != "posix", "POSIX permission bits")
    def test_a_refused_write_is_not_called_an_installation(self):
        # A read-only page: the module reports each refused step and edits the
        # script; the page stays as it was, and so does the command's verdict.
        self.make({"host/index.html": written_form(PAGE), "host/scripts.js": written_form(SCRIPT)})
        os.chmod(self.path("host", "index.html"), stat.S_IREAD)
        self.addCleanup(os.chmod, self.path("host", "index.html"), stat.S_IREAD | stat.S_IWRITE)
        done = self.run_command("--into-existing", self.path("host"),
                                launcher=without_override() if IS_ROOT else [])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual([line.split(":")[0] for line in done.stdout.splitlines()], ["An error occurred"] * 2)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertTrue(done.stderr.startswith(
            f"{NOT_INSTALLED}the Velmora option (index.html), the settings fields (index.html) not added"))
        self.assertEqual(snapshot(self.path("host")), {"index.html": written_form(PAGE),
                                                       "scripts.js": written_form(INSTALLED_SCRIPT)})

    def test_a_module_that_cannot_be_loaded_leaves_nothing(self):
        broken = self.path("broken-build")
        self.make({os.path.join("broken-build", os.path.basename(module_file())): b"not a shared library\n"})
        before = snapshot(self.top)
        done = self.run_command(self.path("new", "page"), module_dir=broken)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, "")
        lines = done.stderr.splitlines()
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("The installer module could not be loaded: "), lines)
        self.assertEqual(lines[1], f"{NOT_INSTALLED}the installer module failed (exit code 1, see above); the files "
                                   f"this run made in {self.path('new', 'page')} were removed")
        self.assertEqual(snapshot(self.top), before)

    def test_fresh_copy_and_again_into_it(self):
        dest = self.path("new", "page")
        first = self.run_command(dest)
        self.assertEqual((first.returncode, first.stderr), (0, ""))
        self.assertEqual(first.stdout, f"Velmora installed into {os.path.join(dest, 'index.html')} and "
                                       f"{os.path.join(dest, 'scripts.js')}\n")
        installed = snapshot(dest)
        self.assertEqual(sorted(installed), sorted(["index.html", "scripts.js", os.path.basename(module_file())]))
        again = self.run_command("--into-existing", dest)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertEqual(again.stdout.splitlines()[-1], first.stdout.strip())
        self.assertEqual(snapshot(dest), installed)

    def test_a_copy_killed_part_way_is_copied_afresh_by_the_next_run(self):
        stand_in = {}
        for name in ("index.html", "scripts.js"):
            with open(os.path.join(SOURCE_DIR, "host", "page", name), "rb") as file:
                stand_in[name] = file.read()
        done = self.run_command(self.path("clean"))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        clean = snapshot(self.path("clean"))
        for row, module, name, call in [("while copying the page", "shutil", "copyfileobj", 1),
                                        ("while copying the script", "shutil", "copyfileobj", 2),
                                        ("between putting the two in place", "os", "link", 2)]:
            with self.subTest(row):
                dest = self.path(row.replace(" ", "-"))
                killed = subprocess.run([sys.executable, "-c", KILLED_AT.format(module=module, name=name, call=call),
                                         COMMAND, "--module-dir", MODULE_DIR, dest],
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual(killed.returncode, -9, killed.stdout + killed.stderr)
                # Under the page's names: nothing, or files exactly as the stand-in has them, never a cut one.
                left = {n: data for n, data in snapshot(dest).items() if n in stand_in}
                self.assertEqual(left, {n: stand_in[n] for n in left})
                again = self.run_command(dest)
                self.assertEqual((again.returncode, again.stderr), (0, ""))
                # As a run never killed leaves its folder: no temporary copy, nothing doubled.
                self.assertEqual(snapshot(dest), clean)


if __name__ == "__main__":
    unittest.main()
