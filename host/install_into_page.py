"""Installs Velmora into a host page and script.

    python host/install_into_page.py DEST
        copies the stand-in page (host/page/index.html and scripts.js) into the
        folder DEST (made when missing), puts a copy of the built installer
        module beside them and imports it, which adds Velmora to both files.
        Open DEST/index.html in a browser to try the result. A DEST that
        already holds an index.html or a scripts.js is refused, so that no page
        of yours is replaced by the stand-in; one of the two alone, exactly as
        the stand-in has it, is what a run killed while copying left, and is
        copied afresh.

    python host/install_into_page.py --into-existing DEST
        installs into the index.html and scripts.js that DEST already holds,
        for example a real host's folder (--keep is the same flag). Running it
        again adds nothing: each step reports that Velmora is already
        installed.

The installer module is taken from --module-dir, else from $VELMORA_MODULE_DIR,
else from build/modules of this checkout. It is imported in a process of its
own (importing it is the whole installation, once per process), whose lines go
to standard output. Then the files themselves are read: the last line is
"Velmora installed into ..." only when all four edits are in them, else
"Velmora NOT installed: ..." with exit code 1. A destination or module folder
that cannot work is refused before anything is written, with that one line
and exit code 2. A run that installs nothing leaves nothing of its own behind.
"""

import os
import signal

if __name__ == "__main__":
    # A Ctrl-C while the tool loads: its one line and 130, no traceback; main() gives Ctrl-C back.
    signal.signal(signal.SIGINT, lambda signum, frame: (
        os.write(2, b"Velmora NOT installed: stopped before the installation began\n"), os._exit(130)))

import argparse
import codecs
import importlib.machinery
import io
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

import whole_files

MODULE_NAME = "Add_strategy_Velmora"
HOST_DIR = os.path.dirname(os.path.abspath(__file__))
PAGE_DIR = os.path.join(HOST_DIR, "page")
PAGE_FILES = ("index.html", "scripts.js")

# What shows each of the four edits in its file, judged as the installer
# itself judges that a step is already done: a line holding the text, or for
# the toggle call a line that is exactly the call.
EDITS = (
    ("index.html", "the Velmora option", '<option value="Velmora">Velmora</option>', False),
    ("index.html", "the settings fields", 'id="pellum_ec_container"', False),
    ("scripts.js", "the toggle call", "toggleVelmoraOptions();", True),
    ("scripts.js", "the toggle function", "function toggleVelmoraOptions() {", False),
)

# Imports the module from its file, as the host imports it from its folder.
IMPORT_IN_CHILD = f"""
import importlib.util, sys
for stream in (sys.stdout, sys.stderr):  # a name the console cannot show is escaped, not fatal
    stream.reconfigure(errors="backslashreplace")
try:
    spec = importlib.util.spec_from_file_location({MODULE_NAME!r}, sys.argv[1])
    module = importlib.util.module_from_spec(spec)
    sys.modules[{MODULE_NAME!r}] = module
    spec.loader.exec_module(module)
except Exception as error:
    print(f"The installer module could not be loaded: {{error}}", file=sys.stderr)
    sys.exit(1)
"""

EXIT_NOT_INSTALLED = 1
EXIT_REFUSED = 2
EXIT_STOPPED = 130


class Refused(Exception):
    """A destination or option that cannot work, found before any work."""


class Failed(Exception):
    """The work went wrong half-way; what this run made is removed again."""


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        raise Refused(message)


def find_module_file(module_dir):
    """The built installer module in module_dir, by the interpreter's suffixes."""
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        candidate = os.path.join(module_dir, MODULE_NAME + suffix)
        if os.path.isfile(candidate):
            return candidate
    raise Refused(f"no built {MODULE_NAME} module in {module_dir}: build the project first")


def writable_folder(folder):
    return os.access(folder, os.W_OK | os.X_OK)


def names(files, joined="and"):
    return f" {joined} ".join(files)


def killed_copy(dest):
    """The one page file that a copy of the stand-in page killed between
    putting its two files in place left in `dest`, or None: a file exactly as
    the stand-in has it, without its partner. It is ours, and goes."""
    present = [name for name in PAGE_FILES if os.path.lexists(os.path.join(dest, name))]
    if len(present) != 1:
        return None
    path = os.path.join(dest, present[0])
    try:
        if os.path.islink(path) or not os.path.isfile(path):
            return None
        with open(path, "rb") as mine, open(os.path.join(PAGE_DIR, present[0]), "rb") as stand_in:
            return path if mine.read() == stand_in.read() else None
    except OSError:
        return None


def staged_leftovers(dest):
    """The temporary copies of the page files that a killed run left in `dest`."""
    try:
        found = os.listdir(dest)
    except OSError:
        return []
    return [os.path.join(dest, name) for name in found
            if any(whole_files.is_temp_name(name, page) for page in PAGE_FILES)]


def check_destination(dest, into_existing):
    """Refuses a destination that cannot take the installation; returns the
    folders that must be made, outermost first."""
    if dest == "":
        raise Refused("the destination is empty: name a folder, such as /tmp/velmora-page")
    if os.path.isdir(dest):
        if not writable_folder(dest):
            raise Refused(f"the folder {dest} is not writable")
        present = [name for name in PAGE_FILES if os.path.lexists(os.path.join(dest, name))]
        if into_existing:
            missing = [name for name in PAGE_FILES if not os.path.isfile(os.path.join(dest, name))]
            if missing:
                raise Refused(f"{dest} holds no {names(missing, 'or')} to install into "
                              f"(without --into-existing it gets a fresh copy of the stand-in page)")
        elif present and killed_copy(dest) is None:
            raise Refused(f"{dest} already holds {names(present)}; give --into-existing to install into "
                          f"the files found there")
        return []
    if os.path.lexists(dest):
        raise Refused(f"{dest} is a file, not a folder")
    if into_existing:
        raise Refused(f"{dest} does not exist, so it holds no {names(PAGE_FILES, 'or')} to install into")
    to_make = []
    folder = os.path.abspath(dest)
    while not os.path.lexists(folder):
        to_make.insert(0, folder)
        folder = os.path.dirname(folder)
    if not os.path.isdir(folder):
        raise Refused(f"{dest} lies under {folder}, which is a file")
    if not writable_folder(folder):
        raise Refused(f"{dest} cannot be made: the folder {folder} is not writable")
    return to_make


def read_lines(path):
    """The file's lines as the installer reads them: UTF-8 when the bytes are
    UTF-8, else the platform's default encoding; every line ending one line
    feed. None when it cannot be read."""
    try:
        with open(path, "rb") as file:
            data = file.read()
        try:
            data.decode("utf-8")
            encoding = "utf-8-sig" if data.startswith(codecs.BOM_UTF8) else "utf-8"
        except UnicodeDecodeError:
            encoding = None
        reader = io.TextIOWrapper(io.BytesIO(data), encoding=encoding)
        return [line.removesuffix("\n") for line in reader.readlines()]
    except (OSError, UnicodeError):
        return None


def missing_edits(dest):
    """The descriptions of the edits that are not in the files."""
    lines = {name: read_lines(os.path.join(dest, name)) for name in PAGE_FILES}
    missing = []
    for name, description, marker, whole_line in EDITS:
        found = lines[name] is not None and any(
            line == marker if whole_line else marker in line for line in lines[name])
        if not found:
            missing.append(f"{description} ({name})")
    return missing


def _umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def copy_module(module_file, installed_module):
    """The built module beside the page, put in place whole: a copy that is
    already there may be loaded by a running host. A failure names the
    module's file, never the temporary one."""
    with open(module_file, "rb") as source:
        whole_files.write(installed_module, lambda target: shutil.copyfileobj(source, target), binary=True,
                          mode=stat.S_IMODE(os.stat(module_file).st_mode))


class Installation:
    """One installation into DEST and what it made there, so that a run that
    installs nothing can take it away again."""

    def __init__(self, dest, module_file, into_existing, to_make):
        self.dest = dest
        self.module_file = module_file
        self.into_existing = into_existing
        self.to_make = to_make
        self.made_folders = []
        self.made_files = []

    def prepare(self):
        """The folder, the page copies and the module copy; on any failure
        what was made so far is taken back."""
        try:
            for folder in self.to_make:
                os.mkdir(folder)
                self.made_folders.append(folder)
            if not self.into_existing:
                self.copy_page()
            # The module looks for the page and script beside its own file.
            installed = os.path.join(self.dest, os.path.basename(self.module_file))
            if os.path.abspath(installed) != os.path.abspath(self.module_file):
                existed = os.path.lexists(installed)
                copy_module(self.module_file, installed)
                if not existed:
                    self.made_files.append(installed)
            return installed
        except BaseException as error:
            self.take_back()
            if isinstance(error, OSError):
                raise Failed(f"could not prepare {self.dest}: {error}") from None
            raise

    def copy_page(self):
        """The stand-in's two files, each copied whole to a temporary name
        first and only then both put in place: a run killed at any point
        leaves the folder with nothing of ours under the page's names, or
        both files whole, or (killed between the two renames) one whole file
        as the stand-in has it, which the next run knows for ours. What such
        runs left goes first."""
        for path in staged_leftovers(self.dest) + [killed_copy(self.dest)]:
            if path is not None:
                os.unlink(path)
        staged = {}
        try:
            for name in PAGE_FILES:
                with open(os.path.join(PAGE_DIR, name), "rb") as source:
                    staged[name] = whole_files.write(os.path.join(self.dest, name),
                                                     lambda copy: shutil.copyfileobj(source, copy), binary=True,
                                                     mode=0o666 & ~_umask(), place=False)
            for name in PAGE_FILES:
                target = os.path.join(self.dest, name)
                # Exclusive: a file that appeared since the check stays.
                whole_files.put_new(staged.pop(name), target)
                self.made_files.append(target)
        finally:
            for path in staged.values():
                try:
                    os.unlink(path)
                except OSError:
                    pass

    def take_back(self):
        """Removes what this run made, newest first; what cannot go stays."""
        for path in reversed(self.made_files):
            try:
                os.unlink(path)
            except OSError:
                pass
        for folder in reversed(self.made_folders):
            try:
                os.rmdir(folder)
            except OSError:
                pass

    def run(self):
        """The closing line and the exit code."""
        installed = self.prepare()
        missing_before = missing_edits(self.dest)
        stopped, returncode = False, None
        try:
            child = subprocess.Popen([sys.executable, "-c", IMPORT_IN_CHILD, installed])
        except BaseException as error:
            self.take_back()
            if isinstance(error, OSError):
                raise Failed(f"could not start {sys.executable}: {error}") from None
            raise
        try:
            returncode = child.wait()
        except KeyboardInterrupt:
            # The child had the same interrupt and ends at once; its rewrites
            # are whole or not made at all.
            stopped = True
            try:
                child.wait(timeout=5)
            except (subprocess.TimeoutExpired, KeyboardInterrupt):
                child.kill()
                child.wait()
        missing = missing_edits(self.dest)
        if not missing:
            return (f"Velmora installed into {os.path.join(self.dest, PAGE_FILES[0])} and "
                    f"{os.path.join(self.dest, PAGE_FILES[1])}"), 0
        self.take_back()
        if stopped:
            why = "stopped before the installation ended"
        elif returncode != 0:
            why = f"the installer module failed (exit code {returncode}, see above)"
        else:
            why = f"{', '.join(missing)} not added (see the lines above)"
        if self.made_files:
            why += f"; the files this run made in {self.dest} were removed"
        # Edits made into files that stay (the user's own page): say which, so
        # that a changed scripts.js is not a surprise.
        kept = [edit for edit in missing_before if edit not in missing and
                os.path.join(self.dest, edit.rsplit("(", 1)[1].rstrip(")")) not in self.made_files]
        if kept:
            why += f"; it did add {names(kept)}, which stay"
        return f"Velmora NOT installed: {why}", EXIT_STOPPED if stopped else EXIT_NOT_INSTALLED


def main(argv=None):
    source_dir = os.path.dirname(HOST_DIR)
    default_module_dir = os.environ.get("VELMORA_MODULE_DIR") or os.path.join(source_dir, "build", "modules")
    # A folder name the console's encoding cannot show prints escaped: the
    # installation it reports must not turn into a failure at its last line.
    for stream in (sys.stdout, sys.stderr):
        if stream is not None and hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGINT, signal.default_int_handler)
    parser = OneLineParser(description="Install Velmora into a host page and script.")
    parser.add_argument("dest", help="folder for the page, the script and the installer module")
    parser.add_argument("--into-existing", "--keep", dest="into_existing", action="store_true",
                        help="install into the index.html and scripts.js already in DEST instead of fresh copies "
                             "of the stand-in page (without it, a DEST holding either file is refused)")
    parser.add_argument("--module-dir", default=default_module_dir,
                        help="folder of the built installer module (default: %(default)s)")
    try:
        args = parser.parse_args(argv)
        to_make = check_destination(args.dest, args.into_existing)
        module_file = find_module_file(args.module_dir)
        line, code = Installation(args.dest, module_file, args.into_existing, to_make).run()
    except Refused as refusal:
        line, code = f"Velmora NOT installed: {refusal}", EXIT_REFUSED
    except Failed as failure:
        line, code = f"Velmora NOT installed: {failure}", EXIT_NOT_INSTALLED
    except KeyboardInterrupt:
        line, code = "Velmora NOT installed: stopped before the installation began", EXIT_STOPPED
    try:
        print(line, file=sys.stdout if code == 0 else sys.stderr, flush=True)
    except BrokenPipeError:
        # Nobody reads on; the exit code still tells.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return code


if __name__ == "__main__":
    sys.exit(main())
