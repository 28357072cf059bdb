"""The two deletion functions: balance counting from each start line, the
refused bare text, errors passed on, and the all-or-nothing rewrite."""

import os
import unittest
from unittest import mock

from installer_support import TextFileCase, import_installer, open_failing_on_write, written_form

installer, _ = import_installer()

HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"


class Balance(TextFileCase):
    def test_blocks_removed(self):
        cases = [
            # function, file, markers, what stays
            (HTML, "a\n<div id=m>x</div>\nb\n", ["id=m"], "a\nb\n"),  # opens and closes on one line
            (HTML, "a\nm here\nb\n", ["m here"], "a\nb\n"),             # no opening at all
            (HTML, "a\n<div m>\n  <div>\n    <div>x</div>\n  </div>\n</div>\nb\n", ["<div m"], "a\nb\n"),
            (HTML, "a\nm</div></div>\nb\n", ["m</div>"], "a\nb\n"),     # below zero: that line alone
            (HTML, "<div m1>\n</div>\nkeep\n<div m2>\nx\n</div>\nz\n", ["m1", "m2"], "keep\nz\n"),
            # a marker inside an open block starts the count again
            (HTML, "<div m>\n<div m>\n</div>\nkeep\n</div>\nz\n", ["m>"], "keep\n</div>\nz\n"),
            (HTML, "a\n<div m>\n<div>\nx\n", ["<div m"], "a\n"),        # the file ends inside the block
            (HTML, "a\n<div m>\nb", ["zz", "<div m"], "a\n"),           # the later marker still hits
            (HTML, "a\n<Div M>\n</div>\n", ["<div m"], "a\n<Div M>\n</div>\n"),  # case-sensitive
            (HTML, "<divx m>\n</div>\nc\n", ["m>"], "c\n"),             # "<div" counts wherever it stands
            (JS, "function f() {\n  if (x) { y(); }\n  z();\n}\nkeep();\n", ["function f"], "keep();\n"),
            (JS, "var s = '{';\nother\n}\nkeep\n", ["var s"], "keep\n"),  # a brace in a string counts
            (JS, "a\nf() {}\nb\n", ["f()"], "a\nb\n"),
            (JS, "a\ng({ // {\n}\n}\nb\n", ["g("], "a\nb\n"),
            (JS, "keep {\n}\n", [], "keep {\n}\n"),                     # no markers: nothing removed
        ]
        for name, before, markers, after in cases:
            with self.subTest(function=name, file=before, markers=markers):
                self.write(before)
                self.assertIsNone(getattr(installer, name)(self.path, markers))
                self.assertEqual(self.content(), written_form(after))
                self.assertEqual(os.listdir(self.folder.name), ["page.txt"])

    def test_markers_from_any_sequence_and_by_keyword(self):
        self.write("a\n<div m>\n</div>\nb\n")
        installer.delete_blocks_from_html_file(start_markers=("<div m",), file_path=self.path)
        self.assertEqual(self.content(), written_form("a\nb\n"))

    def test_the_file_is_rewritten_with_platform_line_endings(self):
        for name in (HTML, JS):
            with self.subTest(function=name):
                self.write(b"a\r\nb\rc\n")
                inode = os.stat(self.path).st_ino
                getattr(installer, name)(self.path, [])
                self.assertEqual(self.content(), "a\nb\nc\n".replace("\n", os.linesep).encode())
                self.assertNotEqual(os.stat(self.path).st_ino, inode, "the file was not rewritten")


class Errors(TextFileCase):
    """Errors reach the caller, nothing is printed, and the file stays."""

    def test_a_bare_text_is_refused_before_reading(self):
        self.write("pellum\nother\n")
        opened = []
        with mock.patch.object(installer, "open", lambda *args: opened.append(args), create=True):
            for name in (HTML, JS):
                with self.subTest(function=name):
                    with self.assertRaisesRegex(TypeError, "start_markers must be a sequence of texts"):
                        getattr(installer, name)(self.path, "pellum")
        self.assertEqual(opened, [])
        self.assertEqual(self.content(), b"pellum\nother\n")

    def test_errors_are_passed_on(self):
        missing = os.path.join(self.folder.name, "gone.txt")
        self.write("")
        descriptor = os.open(self.path, os.O_RDONLY)
        self.addCleanup(os.close, descriptor)
        cases = [
            ((missing, ["m"]), FileNotFoundError),
            ((None, ["m"]), TypeError),
            ((descriptor, ["m"]), TypeError),  # a descriptor is neither read nor closed
            ((self.path, [1]), TypeError),    # a marker that is not text
            ((self.path, None), TypeError),   # markers that are not a sequence
        ]
        for name in (HTML, JS):
            for args, error in cases:
                with self.subTest(function=name, args=args):
                    self.write("m {\n<div>\n")
                    with self.assertRaises(error):
                        getattr(installer, name)(*args)
                    self.assertEqual(self.content(), b"m {\n<div>\n")
        os.fstat(descriptor)

    def test_an_undecodable_file_is_left_alone(self):
        self.write(b"m\n\x81\xff\xfe\n")
        with self.assertRaises(UnicodeDecodeError):
            installer.delete_blocks_from_js_file(self.path, ["m"])
        self.assertEqual(self.content(), b"m\n\x81\xff\xfe\n")

    def test_a_failed_write_leaves_the_original(self):

        for name in (HTML, JS):
            with self.subTest(function=name):
                self.write("keep\n<div m>{\n}</div>\n")
                with mock.patch.object(installer, "open", open_failing_on_write(), create=True):
                    with self.assertRaisesRegex(OSError, "No space left on device"):
                        getattr(installer, name)(self.path, ["m"])
                self.assertEqual(self.content(), b"keep\n<div m>{\n}</div>\n")
                self.assertEqual(os.listdir(self.folder.name), ["page.txt"])


if __name__ == "__main__":
    unittest.main()
