"""The installer under legacy default encodings (cp1252, Latin-1), in fresh
interpreters running under real locales of those encodings: a page that is
valid UTF-8 stays UTF-8, whatever the default; any other page is read and
written in the default encoding, as before."""

import codecs
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from installer_support import CODE1, OPTION_ANCHOR, run_installation
from test_installer_run import INSTALLED_PAGE, INSTALLED_SCRIPT, PAGE, SCRIPT

# A line the two legacy encodings share with UTF-8 as characters, but not as
# bytes; in UTF-8, \u00c1 holds the byte 0x81, which cp1252 cannot decode.
LOCAL_LINE = "<p>caf\u00e9 \u00c1</p>\n"
LOCAL_PAGE = PAGE.replace("<body>\n", "<body>\n" + LOCAL_LINE)
LOCAL_INSTALLED_PAGE = INSTALLED_PAGE.replace("<body>\n", "<body>\n" + LOCAL_LINE)
LOCAL_PAGE_WITH_OPTION = LOCAL_PAGE.replace(f"{OPTION_ANCHOR}\n", f"{OPTION_ANCHOR}{CODE1}")
BOM = codecs.BOM_UTF8

CP1252 = "en_US.CP1252"
LATIN1 = "en_US.ISO-8859-1"
LOCALES = {CP1252: ("CP1252", "cp1252"), LATIN1: ("ISO-8859-1", "latin-1")}  # charmap, codec


def stored(text, encoding, newline=os.linesep):
    return text.replace("\n", newline).encode(encoding)


class LegacyLocaleCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        localedef = shutil.which("localedef")
        if localedef is None:
            raise unittest.SkipTest("localedef is not available to make cp1252 and Latin-1 locales")
        cls.locales = tempfile.TemporaryDirectory()
        for name, (charmap, _) in LOCALES.items():
            subprocess.run([localedef, "-i", "en_US", "-f", charmap, os.path.join(cls.locales.name, name)],
                           check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.locales.cleanup()

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def locale_env(self, locale_name):
        return {"LOCPATH": self.locales.name, "LC_ALL": locale_name, "PYTHONUTF8": "0"}

    def check_default_encoding(self, locale_name, first_line):
        """The child's first printed line names its default encoding."""
        expected = codecs.lookup(LOCALES[locale_name][1]).name
        self.assertEqual(first_line, expected, "the child did not run under the legacy locale")

    def install(self, locale_name):
        """The installation under the locale; the lines it printed."""
        prelude = "import codecs, locale\nprint(codecs.lookup(locale.getpreferredencoding(False)).name)"
        done = run_installation(self.folder.name, prelude, env=self.locale_env(locale_name))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        lines = done.stdout.splitlines()
        self.check_default_encoding(locale_name, lines[0])
        self.assertEqual(lines[-1:], ["imported"])
        return lines[1:-1]


class Installation(LegacyLocaleCase):
    def test_a_utf8_page_stays_utf8(self):
        cases = [
            # locale, page, as stored before, as stored after
            (CP1252, "UTF-8", stored(LOCAL_PAGE, "utf-8"), stored(LOCAL_INSTALLED_PAGE, "utf-8")),
            (LATIN1, "UTF-8", stored(LOCAL_PAGE, "utf-8"), stored(LOCAL_INSTALLED_PAGE, "utf-8")),
            # every line ending is read as one, and written as the platform's
            (CP1252, "UTF-8, CR LF", stored(LOCAL_PAGE, "utf-8", "\r\n"), stored(LOCAL_INSTALLED_PAGE, "utf-8")),
            # a pure-ASCII page is UTF-8 too
            (CP1252, "ASCII", stored(PAGE, "ascii"), stored(INSTALLED_PAGE, "utf-8")),
            # a byte order mark stays in front
            (LATIN1, "UTF-8, BOM", BOM + stored(LOCAL_PAGE, "utf-8"), BOM + stored(LOCAL_INSTALLED_PAGE, "utf-8")),
        ]
        for locale_name, what, page, installed in cases:
            with self.subTest(locale=locale_name, page=what):
                self.write("index.html", page)
                self.write("scripts.js", stored(SCRIPT, "ascii"))
                self.assertEqual(self.install(locale_name), [])
                result = self.read("index.html")
                self.assertEqual(result, installed)
                result.decode("utf-8")
                self.assertIn(b"(1, 3, 5, \xe2\x80\xa6)", result)
                self.assertEqual(self.read("scripts.js"), stored(INSTALLED_SCRIPT, "utf-8"))

    def test_a_page_in_the_legacy_encoding_as_before(self):
        # cp1252 holds the ellipsis (as 0x85), Latin-1 does not: there the
        # settings block fails on encoding and the page keeps the option alone.
        with self.assertRaises(UnicodeEncodeError) as caught:
            stored(LOCAL_INSTALLED_PAGE, "latin-1")  # what the settings block's step writes
        cases = [
            (CP1252, stored(LOCAL_PAGE, "cp1252"), stored(LOCAL_INSTALLED_PAGE, "cp1252"), []),
            (LATIN1, stored(LOCAL_PAGE, "latin-1"), stored(LOCAL_PAGE_WITH_OPTION, "latin-1"),
             [f"An error occurred: {caught.exception}"]),
        ]
        for locale_name, page, installed, printed in cases:
            with self.subTest(locale=locale_name):
                self.assertRaises(UnicodeDecodeError, page.decode, "utf-8")
                self.write("index.html", page)
                self.write("scripts.js", stored(SCRIPT, "ascii"))
                self.assertEqual(self.install(locale_name), printed)
                self.assertEqual(self.read("index.html"), installed)
                self.assertEqual(self.read("scripts.js"), stored(INSTALLED_SCRIPT, "utf-8"))
        self.assertIn(b"(1, 3, 5, \x85)", stored(LOCAL_INSTALLED_PAGE, "cp1252"))


class PageToolLine(LegacyLocaleCase):
    def test_not_installed_says_which_edits_stay_in_the_users_files(self):
        # Latin-1 cannot hold the settings block: the option and both script edits stay in the user's files
        self.write("index.html", stored(LOCAL_PAGE, "latin-1"))
        self.write("scripts.js", stored(SCRIPT, "ascii"))
        tool = os.path.join(os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(
            os.path.abspath(__file__)))), "host", "install_into_page.py")
        done = subprocess.run([sys.executable, tool, "--into-existing", self.folder.name],
                              env=dict(os.environ, **self.locale_env(LATIN1)), capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(self.read("scripts.js"), stored(INSTALLED_SCRIPT, "utf-8"))
        last = done.stderr.splitlines()[-1]
        self.assertTrue(last.startswith("Velmora NOT installed: the settings fields (index.html) not added"), last)
        self.assertTrue(last.endswith("; it did add the Velmora option (index.html) and the toggle call (scripts.js) "
                                      "and the toggle function (scripts.js), which stay"), last)


class Deletion(LegacyLocaleCase):
    def test_blocks_deleted_in_each_encoding(self):
        block = '<div id="pellum_ec_container">\n<p>\u2026</p>\n</div>\n'
        cases = [
            (CP1252, "utf-8"),
            (CP1252, "cp1252"),
            (LATIN1, "utf-8"),
        ]
        code = ("import codecs, locale, sys\n"
                "print(codecs.lookup(locale.getpreferredencoding(False)).name)\n"
                "from installer_support import import_installer\n"
                "import_installer()[0].delete_blocks_from_html_file(sys.argv[1], ['pellum'])\n")
        for locale_name, encoding in cases:
            with self.subTest(locale=locale_name, page=encoding):
                self.write("index.html", stored(LOCAL_PAGE + block + "end\n", encoding))
                done = subprocess.run([sys.executable, "-c", code, self.path("index.html")],
                                      env=dict(os.environ, **self.locale_env(locale_name)),
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.check_default_encoding(locale_name, done.stdout.splitlines()[0])
                self.assertEqual(self.read("index.html"), stored(LOCAL_PAGE + "end\n", encoding))


if __name__ == "__main__":
    unittest.main()
