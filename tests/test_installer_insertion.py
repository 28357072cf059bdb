"""The three insertion functions on small files: written orders, the edges of
the file, the printed lines, text handling and the all-or-nothing rewrite."""

import contextlib
import io
import os
import stat
import unittest
from unittest import mock

from installer_support import TextFileCase, import_installer, open_failing_on_write, written_form

installer, _ = import_installer()

AFTER_LINE = "add_code_after_line"
AFTER_TWO = "add_code_after_two_lines"
AFTER_THREE = "add_code_after_three_lines"
PAYLOAD = "\nP1\nP2\n"


class FileCase(TextFileCase):
    def call(self, name, *args, **kwargs):
        """Calls installer.<name>; returns its result and its printed lines."""
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            result = getattr(installer, name)(*args, **kwargs)
        return result, printed.getvalue().splitlines()

    def assert_only_the_file_remains(self):
        self.assertEqual(os.listdir(self.folder.name), ["page.txt"])


class WrittenOrder(FileCase):
    def test_written_order_around_the_match(self):
        cases = [
            # function, file, anchor, payload, resulting text
            (AFTER_LINE, "x\nT\nB1\nB2\nB3\nC\n", "T", PAYLOAD, "x\nT\nP1\nP2\nB1\nB2\nB3\nC\n"),
            (AFTER_TWO, "x\nT\nB1\nB2\nB3\nC\n", "T", PAYLOAD, "x\nT\nB1\n\nP1\nP2\nB1\nB2\nB3\nC\n"),
            (AFTER_THREE, "x\nT\nB1\nB2\nB3\nC\n", "T", PAYLOAD,
             "x\nT\nB1\nB2\nB3\n\nP1\nP2\nB1\nB2\nB3\nC\n"),
            # a payload without a leading line feed continues the matched line
            (AFTER_LINE, "T\nB1\n", "T", "P\n", "TP\nB1\n"),
            # match on the last line
            (AFTER_LINE, "x\nT\n", "T", PAYLOAD, "x\nT\nP1\nP2\n"),
            (AFTER_TWO, "x\nT\n", "T", PAYLOAD, "x\nT\n\nP1\nP2\n"),
            (AFTER_THREE, "x\nT\n", "T", PAYLOAD, "x\nT\n\nP1\nP2\n"),
            # match on the last line, no final line break
            (AFTER_LINE, "x\nT", "T", "\nP\n", "x\nT\nP\n"),
            (AFTER_TWO, "x\nT", "T", "\nP\n", "x\nT\nP\n"),
            (AFTER_THREE, "x\nT", "T", "\nP\n", "x\nT\nP\n"),
            # only the first matching line receives the payload
            (AFTER_LINE, "T 1\nT 2\n", "T", PAYLOAD, "T 1\nP1\nP2\nT 2\n"),
            (AFTER_TWO, "T\nT\nT\n", "T", PAYLOAD, "T\nT\n\nP1\nP2\nT\nT\n"),
            # substring match, blanks included, case-sensitive
            (AFTER_LINE, "a\n        <b>T</b> more\nc\n", "<b>T</b>", "!\n", "a\n        <b>T</b> more!\nc\n"),
            (AFTER_LINE, "T\nT \nc\n", "T ", "!\n", "T\nT !\nc\n"),
            (AFTER_LINE, "t\nT\n", "T", "!\n", "t\nT!\n"),
            # an empty anchor matches the first line
            (AFTER_LINE, "a\nb\n", "", "!\n", "a!\nb\n"),
        ]
        for name, before, anchor, payload, after in cases:
            with self.subTest(function=name, file=before, anchor=anchor):
                self.write(before)
                result, printed = self.call(name, self.path, payload, anchor)
                self.assertIsNone(result)
                self.assertEqual(printed, [])
                self.assertEqual(self.content(), written_form(after))
                self.assert_only_the_file_remains()

    def test_a_second_call_inserts_again(self):
        cases = [
            # the new copy lands directly after the anchor, ahead of the earlier one
            (AFTER_LINE, "T\nB\n", "\n1\n", "\n2\n", "T\n2\n1\nB\n"),
            (AFTER_TWO, "T\nB\nC\n", "1\n", "2\n", "T\nB\n2\nB\n1\nB\nC\n"),
        ]
        for name, before, first, second, after in cases:
            with self.subTest(function=name):
                self.write(before)
                self.call(name, self.path, first, "T")
                self.call(name, self.path, second, "T")
                self.assertEqual(self.content(), written_form(after))

    def test_keyword_arguments(self):
        self.write("T\nB\n")
        result, printed = self.call(AFTER_LINE, target_line="T", code_to_add="\n!", file_path=self.path)
        self.assertIsNone(result)
        self.assertEqual(self.content(), written_form("T\n!B\n"))
        with self.assertRaises(TypeError):
            installer.add_code_after_two_lines(self.path, "\n!")


class TextHandling(FileCase):
    def test_every_line_ending_is_written_in_the_platform_form(self):
        for name in (AFTER_LINE, AFTER_TWO, AFTER_THREE):
            with self.subTest(function=name):
                self.write(b"a\r\nT\rb\nc\r\nd\ne")
                self.call(name, self.path, "\nP\n", "T")
                text = {
                    AFTER_LINE: "a\nT\nP\nb\nc\nd\ne",
                    AFTER_TWO: "a\nT\nb\n\nP\nb\nc\nd\ne",
                    AFTER_THREE: "a\nT\nb\nc\nd\n\nP\nb\nc\nd\ne",
                }[name]
                self.assertEqual(self.content(), text.replace("\n", os.linesep).encode())

    def test_default_encoding_both_ways(self):
        self.write(written_form("caf\u00e9 T\nB\n"))
        self.call(AFTER_LINE, self.path, "\n\u2026\n", "caf\u00e9 T")
        self.assertEqual(self.content(), written_form("caf\u00e9 T\n\u2026\nB\n"))

    def test_messages_go_through_the_interpreters_print(self):
        self.write("a\n")
        printed = []
        with mock.patch.object(installer, "print", printed.append, create=True):
            installer.add_code_after_line(self.path, "!", "zz")
            installer.add_code_after_line(os.path.join(self.folder.name, "gone.txt"), "!", "a")
        self.assertEqual(len(printed), 2)
        self.assertEqual(printed[0], "Target line 'zz' not found in file. Code not added.")
        self.assertTrue(printed[1].startswith("An error occurred: "))


class Failures(FileCase):
    """Every failure is one printed line, and the file stays as it was."""

    def assert_reported(self, name, before, args, line):
        self.write(before)
        inode = os.stat(self.path).st_ino
        result, printed = self.call(name, *args)
        self.assertIsNone(result)
        self.assertEqual(printed, [line])
        self.assertEqual(self.content(), before if isinstance(before, bytes) else before.encode())
        self.assertEqual(os.stat(self.path).st_ino, inode, "the file was rewritten")
        self.assert_only_the_file_remains()

    def test_anchor_not_found(self):
        cases = [
            (AFTER_LINE, "a\nb\n", "zz"),
            (AFTER_TWO, "a\r\nb\r\n", "A"),  # case-sensitive; CR LF file left alone
            (AFTER_THREE, "", "a"),          # empty file
            (AFTER_LINE, "", ""),            # an empty anchor needs a line
        ]
        for name, before, anchor in cases:
            with self.subTest(function=name, file=before, anchor=anchor):
                self.assert_reported(name, before, (self.path, "!", anchor),
                                     f"Target line '{anchor}' not found in file. Code not added.")

    def test_three_line_insertion_with_one_or_two_lines_after_the_match(self):
        for before in ("x\nT\nB1\n", "x\nT\nB1\nB2\n", "T\nB1\nB2"):
            with self.subTest(file=before):
                self.assert_reported(AFTER_THREE, before, (self.path, "!", "T"),
                                     "An error occurred: fewer than three lines follow the target line")

    def test_missing_or_undecodable_file(self):
        missing = os.path.join(self.folder.name, "gone.txt")
        try:
            open(missing)
        except OSError as error:
            missing_line = f"An error occurred: {error}"
        for name in (AFTER_LINE, AFTER_TWO, AFTER_THREE):
            with self.subTest(function=name, file="missing"):
                self.write("T\n")
                result, printed = self.call(name, missing, "!", "T")
                self.assertEqual(printed, [missing_line])
                self.assertFalse(os.path.exists(missing))
        undecodable = b"T\n\x81\xff\xfe\n"
        self.write(undecodable)
        try:
            with open(self.path) as file:
                file.readlines()
            self.skipTest("the default encoding decodes every byte")
        except UnicodeDecodeError as error:
            decode_line = f"An error occurred: {error}"
        for name in (AFTER_LINE, AFTER_TWO, AFTER_THREE):
            with self.subTest(function=name, file="undecodable"):
                self.assert_reported(name, undecodable, (self.path, "!", "T"), decode_line)

    def test_arguments_that_are_not_text(self):
        self.write("T\nB\n")
        descriptor = os.open(self.path, os.O_RDONLY)
        self.addCleanup(os.close, descriptor)
        cases = [
            ((descriptor, "!", "T"), "file_path must be a text path, not int"),
            ((self.path.encode(), "!", "T"), "file_path must be a text path, not bytes"),
            ((self.path, 5, "T"), "code_to_add must be str, not int"),
            ((self.path, ["!"], "T"), "code_to_add must be str, not list"),
            ((self.path, "!", None), "target_line must be str, not NoneType"),
        ]
        for name in (AFTER_LINE, AFTER_TWO, AFTER_THREE):
            for args, description in cases:
                with self.subTest(function=name, args=args):
                    self.assert_reported(name, "T\nB\n", args, "An error occurred: " + description)
        os.fstat(descriptor)  # never opened, so never closed

    def test_a_failed_write_leaves_the_original(self):

        for name in (AFTER_LINE, AFTER_TWO, AFTER_THREE):
            with self.subTest(function=name):
                with mock.patch.object(installer, "open", open_failing_on_write(), create=True):
                    self.assert_reported(name, "T\nB1\nB2\nB3\n", (self.path, "\nP\n", "T"),
                                         "An error occurred: [Errno 28] No space left on device")

    def test_an_unencodable_payload_leaves_the_original(self):
        cases = [
            (AFTER_LINE, "T\n\ud800\nB1\nB2\nB3\n"),
            (AFTER_TWO, "T\nB1\n\n\ud800\nB1\nB2\nB3\n"),
            (AFTER_THREE, "T\nB1\nB2\nB3\n\n\ud800\nB1\nB2\nB3\n"),
        ]
        for name, new_text in cases:
            with self.subTest(function=name):
                try:
                    written_form(new_text)
                    self.skipTest("the default encoding takes lone surrogates")
                except UnicodeEncodeError as error:
                    line = f"An error occurred: {error}"
                self.assert_reported(name, "T\nB1\nB2\nB3\n", (self.path, "\n\ud800\n", "T"), line)

    def test_interrupts_are_not_caught(self):
        def interrupted(*args, **kwargs):
            raise KeyboardInterrupt

        self.write("T\nB\n")
        with mock.patch.object(installer, "open", interrupted, create=True):
            with self.assertRaises(KeyboardInterrupt):
                installer.add_code_after_line(self.path, "!", "T")
        self.assertEqual(self.content(), b"T\nB\n")

    @unittest.skipIf(os.name == "nt", "permission bits are POSIX")
    def test_the_rewritten_file_keeps_its_permission_bits(self):
        self.write("T\nB\n")
        os.chmod(self.path, 0o640)
        self.call(AFTER_TWO, self.path, "!\n", "T")
        self.assertEqual(self.content(), written_form("T\nB\n!\nB\n"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o640)

    @unittest.skipIf(os.name == "nt", "symbolic links need privileges there")
    def test_a_linked_file_is_edited_through_the_link(self):
        self.write("T\nB\n")
        link = os.path.join(self.folder.name, "link.txt")
        os.symlink(self.path, link)
        self.call(AFTER_LINE, link, "\n!", "T")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.content(), written_form("T\n!B\n"))


if __name__ == "__main__":
    unittest.main()
