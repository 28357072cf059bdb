"""What the installer tests share: the built module, the payloads as the host
page must receive them, and the installation run in a fresh process."""

import contextlib
import importlib.machinery
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MODULE_NAME = "Add_strategy_Velmora"
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")
SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def module_file():
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        candidate = os.path.join(MODULE_DIR, MODULE_NAME + suffix)
        if os.path.isfile(candidate):
            return candidate
    raise RuntimeError(f"no built {MODULE_NAME} in {MODULE_DIR!r}")


def import_installer():
    """The module as this process imports it, with the lines its installation
    run prints (it finds no page beside the build's module) set aside."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        import Add_strategy_Velmora
    return Add_strategy_Velmora, printed.getvalue()


def _payload(lines):
    """A payload from (indent, text, trailing blanks) rows: a line feed, then
    each line with its own line feed."""
    return "\n" + "".join(" " * indent + text + " " * trailing + "\n" for indent, text, trailing in lines)


CODE1 = _payload([(44, '<option value="Velmora">Velmora</option>', 0)])

CODE2 = _payload([
    (36, '<div id="pellum_ec_container" class="hidden">', 0),
    (40, '<select id="pellum_ec" name="pellum_ec">', 0),
    (44, '<option value="" disabled selected>Select an even bet:</option>', 0),
    (44, '<option value="red">Red</option>', 0),
    (44, '<option value="black">Black</option>', 0),
    (44, '<option value="even">Even</option>', 0),
    (44, '<option value="odd">Odd</option>', 0),
    (44, '<option value="low">Low</option>', 0),
    (44, '<option value="high">High</option>', 0),
    (40, '</select>', 0),
    (36, '</div>', 0),
    (0, '', 0),
    (36, '<div id="pellum_batches_container" class="hidden">', 0),
    (40, '<input type="number" id="pellum_batches" name="pellum_batches" placeholder="Batches (Odd)" '
         'min="1" step="2" inputmode="numeric" pattern="[0-9]*" title="Odd numbers only (1, 3, 5, \u2026)" '
         'oninput="this.setCustomValidity(this.validity.stepMismatch ? \'Please enter an odd number.\' : \'\')">', 0),
    (36, '</div>', 1),
    (36, '<div id="pellum_divisor_container" class="hidden">', 0),
    (40, '<input type="number" id="pellum_divisor" name="pellum_divisor" '
         'placeholder="Divisor (multiple of 0.5)" min="1" step="0.5">', 6),
])

CODE3 = _payload([(0, 'toggleVelmoraOptions();', 0)])

CODE4 = _payload([
    (0, 'function toggleVelmoraOptions() {', 0),
    (4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0),
    (4, "var PellumEvenBetContainer = document.getElementById('pellum_ec_container');", 1),
    (4, "var PellumEvenBet = document.getElementById('pellum_ec');", 1),
    (4, "var PellumBatchesContainer = document.getElementById('pellum_batches_container');", 1),
    (4, "var PellumBatches = document.getElementById('pellum_batches');", 1),
    (4, "var PellumDivisorContainer = document.getElementById('pellum_divisor_container');", 1),
    (4, "var PellumDivisor = document.getElementById('pellum_divisor');", 0),
    (4, '', 0),
    (4, '// Event listener for strategy selection', 0),
    (4, "strategyDropdown.addEventListener('change', function () {", 0),
    (8, "if (this.value === 'Velmora') {", 0),
    (12, "PellumEvenBetContainer.classList.remove('hidden');", 1),
    (12, "PellumBatchesContainer.classList.remove('hidden');", 0),
    (12, "PellumDivisorContainer.classList.remove('hidden');", 5),
    (8, '} else {', 0),
    (12, "PellumEvenBetContainer.classList.add('hidden');", 2),
    (12, 'PellumEvenBet.value = "";', 0),
    (12, "PellumBatchesContainer.classList.add('hidden');", 2),
    (12, 'PellumBatches.value = "";', 1),
    (12, "PellumDivisorContainer.classList.add('hidden');", 1),
    (12, 'PellumDivisor.value = "";', 0),
])

OPTION_ANCHOR = '<option value="Corvessa">Corvessa</option> '
FIELD_ANCHOR = " " * 40 + ('<input type="number" id="tiberlin_center_input" name="tiberlin_center" '
                           'placeholder="Tiberlin" min="1" max="36">')
CALL_ANCHOR = "toggleHarnabyOptions();"
CLEAR_ANCHOR = 'tiberlinInput.value = "";'


def written_form(text):
    """The bytes the interpreter's open(path, "w") writes for text: platform
    line endings, default encoding."""
    buffer = io.BytesIO()
    writer = io.TextIOWrapper(buffer)
    writer.write(text)
    writer.flush()
    return buffer.getvalue()


def run_installation(folder, prelude="", env=None, launcher=()):
    """Imports a copy of the built module placed in folder, in a fresh
    interpreter whose only extra path is that folder, with the further
    environment variables `env`, started through the command `launcher` if
    one is given. Returns the finished process; a last line "imported" shows
    that the import succeeded."""
    shutil.copy(module_file(), folder)
    child_env = dict(os.environ, **(env or {}), PYTHONPATH=folder)
    code = f"{prelude}\nimport {MODULE_NAME}\nprint('imported')\n"
    return subprocess.run([*launcher, sys.executable, "-c", code], cwd=folder, env=child_env,
                          capture_output=True, text=True, timeout=60)


class TextFileCase(unittest.TestCase):
    """A test with one file, page.txt, in a fresh folder, written and read as bytes."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "page.txt")

    def write(self, data):
        with open(self.path, "wb") as file:
            file.write(data.encode() if isinstance(data, str) else data)

    def content(self):
        with open(self.path, "rb") as file:
            return file.read()


def assert_reported(test, inserting, printed, error, description):
    """The way each kind of function reports a failed rewrite: an insertion
    prints one "An error occurred: " line and returns, a deletion raises."""
    if inserting:
        test.assertIsNone(error)
        test.assertEqual(len(printed), 1, printed)
        test.assertTrue(printed[0].startswith("An error occurred: "), printed)
        test.assertIn(description, printed[0])
    else:
        test.assertEqual(printed, [])
        test.assertIsNotNone(error)
        test.assertIn(description, str(error))


def open_failing_on_write(real_open=open):
    """An `open` whose files opened for writing take half the data, then fail
    as a full disk does; files opened for reading are the real ones."""

    class FailingFile:
        def __init__(self, file):
            self.file = file

        def write(self, data):
            self.file.write(data[: len(data) // 2])
            raise OSError(28, "No space left on device")

        def __getattr__(self, name):
            return getattr(self.file, name)

    def failing_open(file, mode="r", *args, **kwargs):
        opened = real_open(file, mode, *args, **kwargs)
        return FailingFile(opened) if "w" in mode else opened

    return failing_open
