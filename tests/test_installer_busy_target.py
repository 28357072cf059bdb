"""A page that another program holds for a moment after it was written (on
Windows a virus scanner or the indexer): putting the new file in its place
fails with PermissionError a few times, then works. The rewrite waits for it
briefly through the interpreter's time.sleep; a refusal that lasts is
reported as it always was, and a read-only page or any other error is not
waited for."""

import contextlib
import errno
import io
import os
import stat
import time
import unittest
from unittest import mock

from installer_support import TextFileCase, assert_reported, import_installer, written_form

installer, _ = import_installer()

ORIGINAL = "T\nB1\nB2\nB3\n"
# Each function with the text it leaves when it works.
CALLS = {
    "add_code_after_line": (lambda path: installer.add_code_after_line(path, "\nP\n", "T"), "T\nP\nB1\nB2\nB3\n"),
    "delete_blocks_from_html_file": (lambda path: installer.delete_blocks_from_html_file(path, ["B2"]), "T\nB1\nB3\n"),
}
SHARING_VIOLATION = "The process cannot access the file because it is being used by another process"
# Waiting longer than this for a held file would stall an installation.
MOST_WAITED = 1.0


class BusyTarget(TextFileCase):
    def setUp(self):
        super().setUp()
        self.write(ORIGINAL)

    def call(self, name, refusals, error=None):
        """installer.<name> while os.replace refuses its first `refusals`
        attempts with `error` (a sharing violation unless given): the printed
        lines, the raised error, the attempts and the waits."""
        real_replace = os.replace
        attempts, waits = [], []

        def replace(source, target):
            attempts.append((source, target))
            if len(attempts) <= refusals:
                raise error or PermissionError(errno.EACCES, SHARING_VIOLATION, source, 32, target)
            real_replace(source, target)

        printed, raised = io.StringIO(), None
        with mock.patch.object(os, "replace", replace), mock.patch.object(time, "sleep", waits.append), \
                contextlib.redirect_stdout(printed):
            try:
                CALLS[name][0](self.path)
            except OSError as caught:
                raised = caught
        return printed.getvalue().splitlines(), raised, attempts, waits

    def assert_no_temporary_file(self):
        self.assertEqual(os.listdir(self.folder.name), ["page.txt"])

    def test_a_file_held_for_a_moment_is_replaced_after_waiting(self):
        for name in CALLS:
            for refusals in (1, 3, 6):
                with self.subTest(function=name, refusals=refusals):
                    self.write(ORIGINAL)
                    printed, raised, attempts, waits = self.call(name, refusals)
                    self.assertEqual((printed, raised), ([], None))
                    self.assertEqual(self.content(), written_form(CALLS[name][1]))
                    self.assertEqual(len(attempts), refusals + 1)
                    self.assertEqual(len(set(attempts)), 1, "the same temporary file each time")
                    self.assertEqual(len(waits), refusals)
                    self.assertTrue(all(wait > 0 for wait in waits), waits)
                    self.assert_no_temporary_file()

    def test_a_file_held_for_good_is_reported_as_before(self):
        for name in CALLS:
            with self.subTest(function=name):
                printed, raised, attempts, waits = self.call(name, refusals=10**6)
                self.assertGreater(len(attempts), 1)
                self.assertLess(sum(waits), MOST_WAITED)
                self.assertGreater(sum(waits), 0.2, "gives a scanner a real chance")
                assert_reported(self, name.startswith("add"), printed, raised, SHARING_VIOLATION)
                if raised is not None:
                    self.assertIsInstance(raised, PermissionError)
                self.assertEqual(self.content(), ORIGINAL.encode())
                self.assert_no_temporary_file()

    def test_nothing_is_waited_for_that_cannot_change(self):
        # A read-only page refuses every attempt (the replace onto it fails on
        # Windows even when the access check let it through); other errors are
        # not a program holding the file.
        @contextlib.contextmanager
        def read_only():
            os.chmod(self.path, stat.S_IREAD)
            try:
                with mock.patch.object(os, "access", lambda *args, **kwargs: True):
                    yield
            finally:
                os.chmod(self.path, stat.S_IREAD | stat.S_IWRITE)

        cases = [
            ("a read-only page", read_only, PermissionError(errno.EACCES, "Access is denied")),
            ("another device", contextlib.nullcontext, OSError(errno.EXDEV, "Invalid cross-device link")),
            ("a vanished file", contextlib.nullcontext, FileNotFoundError(errno.ENOENT, "No such file")),
        ]
        for description, setting, error in cases:
            for name in CALLS:
                with self.subTest(description, function=name):
                    with setting():
                        printed, raised, attempts, waits = self.call(name, refusals=10**6, error=error)
                    self.assertEqual((len(attempts), waits), (1, []))
                    reported = printed[0] if printed else str(raised)
                    self.assertIn(error.strerror, reported)
                    self.assertEqual(self.content(), ORIGINAL.encode())
                    self.assert_no_temporary_file()


if __name__ == "__main__":
    unittest.main()
