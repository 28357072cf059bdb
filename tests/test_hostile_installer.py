"""Hostile installer targets: a folder, a file that cannot be read, a file in a
folder that cannot be written, a file too large to be written back. Each call
ends with the interpreter's own error (printed after "An error occurred: " by
the insertion functions, raised by the deletion functions), the process goes
on, and the target keeps every byte."""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from installer_support import import_installer, run_installation

installer, _ = import_installer()

INSERTIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
DELETIONS = ("delete_blocks_from_html_file", "delete_blocks_from_js_file")
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def interpreter_error(operation):
    """The exception the interpreter raises for operation()."""
    try:
        operation()
    except OSError as exc:
        return exc
    raise AssertionError("the operation did not fail")


def read_lines(path):
    with open(path) as f:
        return f.readlines()


class HostileTargetTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def listing(self):
        return sorted(os.listdir(self.folder.name))

    def insert(self, name, path, anchor="A"):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            result = getattr(installer, name)(path, "\nPAYLOAD\n", anchor)
        self.assertIsNone(result)
        return printed.getvalue().splitlines()

    def check_every_function(self, path, error, anchor="A", markers=("A",), error_prefix=None):
        """All five functions on path: each fails with `error` (type and text,
        or only the text's beginning) and nothing in the folder changes."""
        before = self.listing()
        expected = error_prefix if error_prefix is not None else f"An error occurred: {error}"
        for name in INSERTIONS:
            with self.subTest(function=name):
                lines = self.insert(name, path, anchor)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(expected), (lines, expected))
                self.assertEqual(self.listing(), before)
        for name in DELETIONS:
            with self.subTest(function=name):
                with self.assertRaises(type(error)) as caught:
                    getattr(installer, name)(path, list(markers))
                if error_prefix is None:
                    self.assertEqual(str(caught.exception), str(error))
                self.assertEqual(self.listing(), before)

    def test_target_is_a_folder(self):
        path = os.path.join(self.folder.name, "index.html")
        os.mkdir(path)
        self.check_every_function(path, interpreter_error(lambda: open(path)))
        self.assertEqual(os.listdir(path), [])

    def test_unreadable_target(self):
        # Reading this file fails with an I/O error for every user, root too.
        path = "/proc/self/mem"
        if not os.path.exists(path):
            self.skipTest("no /proc/self/mem on this system")
        self.check_every_function(path, interpreter_error(lambda: read_lines(path)))

    @unittest.skipIf(IS_ROOT or os.name != "posix", "permission bits do not stop root")
    def test_target_without_read_permission(self):
        path = os.path.join(self.folder.name, "index.html")
        with open(path, "w") as f:
            f.write("A\nB\nC\nD\n")
        os.chmod(path, 0)
        self.addCleanup(os.chmod, path, 0o600)
        self.check_every_function(path, interpreter_error(lambda: open(path)))
        os.chmod(path, 0o600)
        with open(path) as f:
            self.assertEqual(f.read(), "A\nB\nC\nD\n")

    @unittest.skipIf(IS_ROOT or os.name != "posix", "permission bits do not stop root")
    def test_target_in_a_folder_without_write_permission(self):
        path = os.path.join(self.folder.name, "index.html")
        with open(path, "w") as f:
            f.write("A\nB\nC\nD\n")
        os.chmod(self.folder.name, 0o500)
        self.addCleanup(os.chmod, self.folder.name, 0o700)
        error = interpreter_error(lambda: tempfile.mkstemp(dir=self.folder.name))
        self.check_every_function(path, error, error_prefix=f"An error occurred: [Errno {error.errno}]")
        with open(path) as f:
            self.assertEqual(f.read(), "A\nB\nC\nD\n")

    def test_target_in_a_folder_that_cannot_hold_a_new_file(self):
        # The process's own status file: readable, but its folder takes no new file.
        path = "/proc/self/status"
        if not os.path.exists(path):
            self.skipTest("no /proc on this system")
        folder = os.path.dirname(os.path.realpath(path))
        error = interpreter_error(lambda: tempfile.mkstemp(dir=folder))
        with open(path) as f:
            first_line = f.readline()
        self.check_every_function(path, error, anchor="Name:", markers=("Name:",),
                                  error_prefix=f"An error occurred: [Errno {error.errno}]")
        with open(path) as f:
            self.assertEqual(f.readline(), first_line)

    def test_large_target_is_edited_whole(self):
        path = os.path.join(self.folder.name, "index.html")
        body = "<p>filler</p>\n" * 1_500_000  # about 21 MB
        with open(path, "w") as f:
            f.write("<div id=pellum>\nA\n</div>\n" + body + "END\n")
        lines = self.insert("add_code_after_line", path, "END")
        self.assertEqual(lines, [])
        installer.delete_blocks_from_html_file(path, ["pellum"])
        with open(path) as f:
            self.assertEqual(f.read(), body + "END\nPAYLOAD\n")
        self.assertEqual(self.listing(), ["index.html"])


@unittest.skipUnless(hasattr(os, "fork") and sys.platform.startswith("linux"), "needs POSIX file size limits")
class TooLargeToWriteTest(unittest.TestCase):
    """A rewrite larger than the process may write (RLIMIT_FSIZE) fails with
    the interpreter's "File too large" and leaves the original in place."""

    def test_rewrite_beyond_the_file_size_limit(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "index.html")
            original = "A\n" + "x" * 60_000 + "\n<div pellum>\n</div>\n"
            with open(path, "w") as f:
                f.write(original)
            code = textwrap.dedent(f"""
                import contextlib, io, os, resource, signal
                from installer_support import import_installer
                installer, _ = import_installer()
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (50_000, 50_000))
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    installer.add_code_after_line({path!r}, "\\nPAYLOAD\\n", "A")
                print(printed.getvalue().strip())
                try:
                    installer.delete_blocks_from_html_file({path!r}, ["pellum"])
                except OSError as exc:
                    print(type(exc).__name__, exc)
                print(sorted(os.listdir({folder!r})))
            """)
            proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout.splitlines(), [
                "An error occurred: [Errno 27] File too large",
                "OSError [Errno 27] File too large",
                "['index.html']",
            ])
            with open(path) as f:
                self.assertEqual(f.read(), original)


class HostileInstallationTest(unittest.TestCase):
    def test_page_is_a_folder_and_script_undecodable(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "index.html"))
            script = os.path.join(folder, "scripts.js")
            with open(script, "wb") as f:
                f.write(b"toggleHarnabyOptions();\n\xff\xfe\n")
            proc = run_installation(folder)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            lines = proc.stdout.splitlines()
            self.assertEqual(lines[-1], "imported")
            self.assertEqual(len(lines), 5, lines)
            for line in lines[:2]:
                self.assertTrue(line.startswith("An error occurred: [Errno 21] Is a directory"), line)
            for line in lines[2:4]:
                self.assertTrue(line.startswith("An error occurred: 'utf-8' codec can't decode byte"), line)
            with open(script, "rb") as f:
                self.assertEqual(f.read(), b"toggleHarnabyOptions();\n\xff\xfe\n")
            self.assertEqual(sorted(os.listdir(folder)), sorted(["index.html", "scripts.js",
                                                                 os.path.basename(_module_copy(folder))]))


def _module_copy(folder):
    names = [n for n in os.listdir(folder) if n.startswith("Add_strategy_Velmora")]
    return os.path.join(folder, names[0])


if __name__ == "__main__":
    unittest.main()
