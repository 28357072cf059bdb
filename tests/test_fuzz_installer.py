"""Differential fuzzing of the installer's five functions against their
transcription (tests/oracles/installer_oracle.py).

Generated text files (mixed line endings, anchors at the start, in the middle
and at the end, repeated anchors, unbalanced tags and braces, a missing final
line break, a byte order mark, undecodable bytes) are edited by the module and
by the transcription from the same starting bytes. The resulting bytes, the printed
lines, the exception type and message, and the folder's listing (no temporary
file left behind) must agree. Budget and seeds: see fuzz_support.
"""

import contextlib
import io
import os
import random
import tempfile
import unittest

from fuzz_support import case_seeds
from installer_support import import_installer
from oracles import installer_oracle

INSERTIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
DELETIONS = ("delete_blocks_from_html_file", "delete_blocks_from_js_file")
ANCHORS = ("<!-- ANCHOR -->", "ANCHOR", "harnaby();", "toggle", " ", "", "x", "\u2026", "ANCHOR ")
LINE_PARTS = (
    "<!-- ANCHOR -->", "ANCHOR", "  ANCHOR  ", "harnaby();", "    harnaby();", "toggle(x);", "pellum", "PELLUM",
    "<div>", "<div class=\"a\">", "</div>", "<div></div>", "<div><div>", "</div></div>", "<divx", "</div",
    "{", "}", "{ }", "}}", "{{", "function f() {", "if (a) { b(); }", "\"{\"", "// }", "", " ", "\t",
    "text", "caf\u00e9", "\u2026", "\U0001f3b2", "\x0c", "a\x1cb", "a\x85b", "a\u2028b",
)
ENDINGS = ("\n", "\n", "\n", "\r\n", "\r\n", "\r")
PAYLOADS = ("\nP\n", "P", "\n    <option>Velmora</option>\n", "\r\nCR\r\n", "\n{\n", "\n}\n", "", "\n",
            "\n\u2026\n", "x\ud800y")


def file_bytes(rng):
    lines = []
    for _ in range(rng.randrange(9)):
        parts = rng.sample(LINE_PARTS, rng.randrange(1, 3))
        lines.append(rng.choice(("", " ", "    ")).join(parts) + rng.choice(ENDINGS))
    if lines and rng.random() < 0.3:
        lines[-1] = lines[-1].rstrip("\r\n")
    data = "".join(lines).encode("utf-8")
    if rng.random() < 0.1:
        data = b"\xef\xbb\xbf" + data  # a byte order mark, kept on rewriting
    if rng.random() < 0.05:
        cut = rng.randrange(len(data) + 1)
        data = data[:cut] + rng.choice((b"\xff", b"\xc3", b"\xed\xa0\x80")) + data[cut:]
    return data


def call_arguments(rng, name, original):
    if name in INSERTIONS:
        anchor = rng.choice(ANCHORS)
        text = original.decode("utf-8", "replace")
        if text and rng.random() < 0.6:  # mostly an anchor that is there, maybe more than once
            start = rng.randrange(len(text))
            anchor = text[start:start + rng.randrange(1, 12)].split("\n")[0].split("\r")[0]
        return (rng.choice(PAYLOADS + tuple(rng.choice(LINE_PARTS) for _ in range(3))), anchor)
    markers = rng.sample(("pellum", "ANCHOR", "toggle", "<div", "{", "", "harnaby", "nothing"), rng.randrange(4))
    return (rng.choice((list, tuple, iter))(markers),)


class InstallerFuzzTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module, _ = import_installer()

    def run_on(self, function, path, original, args):
        """(printed lines, outcome, resulting bytes, folder listing) of one call."""
        with open(path, "wb") as f:
            f.write(original)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                function(path, *args)
                result = ("ok",)
            except Exception as exc:
                result = ("raised", type(exc), str(exc))
        with open(path, "rb") as f:
            after = f.read()
        return printed.getvalue().splitlines(), result, after, sorted(os.listdir(os.path.dirname(path)))

    def test_generated_files(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "page.html")
            for seed in case_seeds("installer"):
                rng = random.Random(seed)
                original = file_bytes(rng)
                name = rng.choice(INSERTIONS + DELETIONS)
                # Each side gets its own arguments: an iterator of markers is walked only once.
                state = rng.getstate()
                args = call_arguments(rng, name, original)
                rng.setstate(state)
                replay = call_arguments(rng, name, original)
                expected = self.run_on(getattr(installer_oracle, name), path, original, args)
                actual = self.run_on(getattr(self.module, name), path, original, replay)
                if expected[0] and expected[0][0].startswith("An error occurred: list index out of range"):
                    # Too few lines after the match: the description is the module's own.
                    self.assertEqual(len(actual[0]), 1)
                    self.assertTrue(actual[0][0].startswith("An error occurred: "), actual[0])
                    expected, actual = expected[1:], actual[1:]
                self.assertEqual(actual, expected,
                                 f"case seed {seed}: {name}{(original,) + replay!r}")


if __name__ == "__main__":
    unittest.main()
