"""Pictures through gnuplot: what a caller gets when one cannot be made."""

import os
import shutil
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "host"))

import gnuplot  # noqa: E402

PLOT = ["plot $points using 1:2 with lines"]
POINTS = {"points": [(0, 1), (1, 3), (2, 2)]}


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
class RenderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_a_picture_is_a_png_file(self):
        path = os.path.join(self.folder, "points.png")
        gnuplot.render_png(path, PLOT, POINTS, size=(200, 100))
        with open(path, "rb") as picture:
            self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_place_that_cannot_take_the_picture_is_an_os_error_naming_it(self):
        # gnuplot that cannot open its output writes the PNG to its standard output instead: those bytes
        # were once read as text and ended in a UnicodeDecodeError
        with open(os.path.join(self.folder, "a file"), "w"):
            pass
        for where in [os.path.join(self.folder, "missing", "points.png"),
                      os.path.join(self.folder, "a file", "points.png"),
                      self.folder]:
            with self.subTest(where=where):
                with self.assertRaises(OSError) as raised:
                    gnuplot.render_png(where, PLOT, POINTS, size=(200, 100))
                self.assertIsInstance(raised.exception, gnuplot.PICTURE_ERRORS)
                self.assertEqual(gnuplot.why(raised.exception), f"{raised.exception.strerror}: {where}")

    def test_a_script_gnuplot_refuses_says_what_gnuplot_said(self):
        path = os.path.join(self.folder, "points.png")
        with self.assertRaises(gnuplot.GnuplotFailed) as raised:
            gnuplot.render_png(path, ["plot $nowhere using 1:2"], POINTS, size=(200, 100))
        self.assertIsInstance(raised.exception, gnuplot.PICTURE_ERRORS)
        self.assertRegex(gnuplot.why(raised.exception), r"^gnuplot failed: line \d+: no datablock named \$nowhere$")
        self.assertFalse(os.path.exists(path))


class MissingTest(unittest.TestCase):
    def test_without_gnuplot_on_the_path(self):
        saved = os.environ.get("PATH", "")
        self.addCleanup(os.environ.__setitem__, "PATH", saved)
        with tempfile.TemporaryDirectory() as empty:
            os.environ["PATH"] = empty
            with self.assertRaises(gnuplot.GnuplotMissing) as raised:
                gnuplot.render_png(os.path.join(empty, "points.png"), PLOT, POINTS)
            self.assertEqual(os.listdir(empty), [])
        self.assertIsInstance(raised.exception, gnuplot.PICTURE_ERRORS)
        self.assertEqual(gnuplot.why(raised.exception), "gnuplot is not installed (Debian package gnuplot-nox)")


if __name__ == "__main__":
    unittest.main()
