"""A page its owner made read-only: the rewrite is refused exactly where a
plain write would be, with the same PermissionError, through each function's
own error handling, and no temporary file is left behind. Root is tested
without its power to override permission bits; Windows' rules for read-only
files are simulated."""

import contextlib
import errno
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest
from unittest import mock

from installer_support import TextFileCase, assert_reported, import_installer, run_installation, written_form
from test_installer_run import INSTALLED_SCRIPT, PAGE, SCRIPT

installer, _ = import_installer()

INSERTIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
DELETIONS = ("delete_blocks_from_html_file", "delete_blocks_from_js_file")
ORIGINAL = "T\nB1\nB2\nB3\n"
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NO_OVERRIDE = ["--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search"]

# Run in a child: a plain write's outcome on the file, then each function's.
CHILD = r"""
import contextlib, io, json, sys
from installer_support import import_installer
installer = import_installer()[0]
path = sys.argv[1]
report = {}
try:
    open(path, "a").close()  # opened for writing, nothing written
    report["plain write"] = None
except OSError as error:
    report["plain write"] = [type(error).__name__, str(error)]
for name in sys.argv[2:]:
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        try:
            getattr(installer, name)(path, *(["\nP\n", "T"] if name.startswith("add") else [["B2"]]))
            report[name] = ["printed", printed.getvalue().splitlines()]
        except Exception as error:
            report[name] = [type(error).__name__, str(error)]
print(json.dumps(report))
"""


def without_override():
    """The command that starts a program as this root process without the
    capabilities that override permission bits."""
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise unittest.SkipTest("setpriv (util-linux) is needed to run root without its override")
    return [setpriv, *NO_OVERRIDE]


class ReadOnlyCase(TextFileCase):
    """page.txt, made read-only by its owner."""

    def setUp(self):
        super().setUp()
        self.write(ORIGINAL)
        os.chmod(self.path, stat.S_IREAD)
        self.addCleanup(os.chmod, self.path, stat.S_IREAD | stat.S_IWRITE)

    def assert_untouched(self):
        self.assertEqual(self.content(), ORIGINAL.encode())
        self.assertEqual(os.listdir(self.folder.name), ["page.txt"])
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), stat.S_IREAD)


class ReadOnlyPage(ReadOnlyCase):
    def run_child(self, launcher, names):
        done = subprocess.run([*launcher, sys.executable, "-c", CHILD, self.path, *names],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    @unittest.skipIf(os.name != "posix", "POSIX permission bits")
    def test_refused_where_a_plain_write_is(self):
        launcher = without_override() if IS_ROOT else []
        for name in INSERTIONS + DELETIONS:
            with self.subTest(function=name):
                report = self.run_child(launcher, [name])
                denied = report["plain write"]
                self.assertIsNotNone(denied, "a plain write was allowed: the test cannot see a refusal")
                self.assertEqual(denied[0], "PermissionError")
                if name in INSERTIONS:
                    self.assertEqual(report[name], ["printed", ["An error occurred: " + denied[1]]])
                else:
                    self.assertEqual(report[name], denied)
                self.assert_untouched()

    @unittest.skipUnless(IS_ROOT, "only root can override permission bits")
    def test_root_with_its_override_rewrites_it_as_a_plain_write_would(self):
        report = self.run_child([], INSERTIONS[:1] + DELETIONS[:1])
        self.assertIsNone(report["plain write"])
        self.assertEqual(report[INSERTIONS[0]], ["printed", []])
        self.assertEqual(report[DELETIONS[0]], ["printed", []])
        self.assertEqual(self.content(), written_form("T\nP\nB1\nB3\n"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), stat.S_IREAD)

    @unittest.skipIf(os.name != "posix", "POSIX permission bits")
    def test_the_installation_reports_each_refused_step(self):
        page = os.path.join(self.folder.name, "index.html")
        with open(page, "wb") as file:
            file.write(written_form(PAGE))
        os.chmod(page, stat.S_IREAD)
        self.addCleanup(os.chmod, page, stat.S_IREAD | stat.S_IWRITE)
        with open(os.path.join(self.folder.name, "scripts.js"), "wb") as file:
            file.write(written_form(SCRIPT))
        done = run_installation(self.folder.name, launcher=without_override() if IS_ROOT else [])
        self.assertEqual(done.returncode, 0, done.stderr)
        refused = f"An error occurred: {PermissionError(errno.EACCES, os.strerror(errno.EACCES), page)}"
        self.assertEqual(done.stdout.splitlines(), [refused, refused, "imported"])
        with open(page, "rb") as file:
            self.assertEqual(file.read(), written_form(PAGE))
        with open(os.path.join(self.folder.name, "scripts.js"), "rb") as file:
            self.assertEqual(file.read(), written_form(INSTALLED_SCRIPT))


class WindowsRules(ReadOnlyCase):
    """The platform's rules for a file with the read-only attribute: access()
    reports it, os.replace cannot put another file in its place and it cannot
    be deleted."""

    @staticmethod
    def read_only(path):
        return os.path.exists(path) and not os.stat(path).st_mode & stat.S_IWRITE

    def windows(self, access_reports_it):
        real_replace, real_unlink = os.replace, os.unlink

        def access(path, mode, **kwargs):
            # Windows' access() knows no effective ids.
            self.assertEqual(kwargs, {})
            return not (access_reports_it and mode & os.W_OK and self.read_only(path))

        def replace(source, target):
            if self.read_only(target):
                raise PermissionError(errno.EACCES, "Access is denied", source, None, target)
            real_replace(source, target)

        def unlink(path):
            if self.read_only(path):
                raise PermissionError(errno.EACCES, "Access is denied", path)
            real_unlink(path)

        return [mock.patch.object(os, "access", access), mock.patch.object(os, "replace", replace),
                mock.patch.object(os, "unlink", unlink), mock.patch.object(os, "remove", unlink)]

    def call_under(self, patches, name):
        """installer.<name> under the patches: (printed lines, raised error)."""
        printed = io.StringIO()
        error = None
        with contextlib.ExitStack() as stack, contextlib.redirect_stdout(printed):
            for patch in patches:
                stack.enter_context(patch)
            try:
                if name in INSERTIONS:
                    getattr(installer, name)(self.path, "\nP\n", "T")
                else:
                    getattr(installer, name)(self.path, ["B2"])
            except PermissionError as caught:
                error = caught
        return printed.getvalue().splitlines(), error

    def test_no_temporary_file_is_left(self):
        refused = PermissionError(errno.EACCES, os.strerror(errno.EACCES), self.path)
        cases = [
            # the check sees the read-only attribute and refuses before any write
            (True, str(refused)),
            # a check that lets the file through: os.replace refuses, and the
            # temporary file, read-only like the original, must still go
            (False, "Access is denied"),
        ]
        for access_reports_it, description in cases:
            for name in INSERTIONS + DELETIONS:
                with self.subTest(access_reports_read_only=access_reports_it, function=name):
                    printed, error = self.call_under(self.windows(access_reports_it), name)
                    assert_reported(self, name in INSERTIONS, printed, error, description)
                    self.assert_untouched()


if __name__ == "__main__":
    unittest.main()
