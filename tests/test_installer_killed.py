"""Installations killed half-way: each leaves at most one temporary file per
file beside the page, the next installation deletes it, and nothing else in
the folder is touched, least of all a file that only looks like ours or one
that a running rewrite still holds. The files themselves are never torn."""

import errno
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from installer_support import MODULE_NAME, module_file, written_form
from test_installer_read_only import IS_ROOT, without_override
from test_installer_run import (CALL_ANCHOR, CODE1, CODE3, INSTALLED_PAGE, INSTALLED_SCRIPT, OPTION_ANCHOR, PAGE,
                                SCRIPT)

# Text after the anchors, so that every rewrite has some work to do.
PAGE_FILLER = "<p>filler</p>\n" * 20_000
SCRIPT_FILLER = "// filler\n" * 20_000
# Each file's states, in order: original, one step done, both steps done.
PAGE_STATES = [written_form(text + PAGE_FILLER) for text in
               (PAGE, PAGE.replace(f"{OPTION_ANCHOR}\n", OPTION_ANCHOR + CODE1), INSTALLED_PAGE)]
SCRIPT_STATES = [written_form(text + SCRIPT_FILLER) for text in
                 (SCRIPT, SCRIPT.replace(f"{CALL_ANCHOR}\n", CALL_ANCHOR + CODE3), INSTALLED_SCRIPT)]
TARGETS = {"index.html": PAGE_STATES, "scripts.js": SCRIPT_STATES}

# Names beside the page that are not the installer's temporary files, though
# some come close: they must come through every installation as they were.
LOOK_ALIKES = [
    ".index.html.notours.tmp",
    ".index.html.abcdefgh.tmp",            # no mark of ours
    ".index.html.velmora-abcdefg.tmp",     # one character short
    ".index.html.velmora-abcdefghi.tmp",   # one too many
    ".index.html.velmora-ABCDEFGH.tmp",    # characters we never make
    ".index.html.velmora-abcdefgh.tmp.bak",
    "index.html.velmora-abcdefgh.tmp",
    ".other.html.velmora-abcdefgh.tmp",    # another file's
    "notes.txt",
]
# Named as ours, but a folder: only regular files are deleted.
FOLDER_LOOK_ALIKE = ".scripts.js.velmora-folder00.tmp"

# Sent from inside the child, so the kill falls exactly at a chosen point.
KILL_AT = """
import os, signal
def kill_at(module, name, call):
    real, calls = getattr(module, name), [0]
    def killing(*args, **kwargs):
        calls[0] += 1
        if calls[0] == call:
            os.kill(os.getpid(), signal.SIGKILL)
        return real(*args, **kwargs)
    setattr(module, name, killing)
kill_at(os, {name!r}, {call})
"""


# A disk as slow to sync as a scanned Windows folder can be: the temporary
# files live long enough for random kills to land while they exist.
SLOW_SYNC = """
import os, time
def slow_fsync(fd, real=os.fsync):
    time.sleep(0.05)
    real(fd)
os.fsync = slow_fsync
"""
# The first flush of a rewrite says so and never returns: a kill then falls
# inside a rewrite for certain, however loaded the machine.
STUCK_IN_SYNC = """
import os, time
def stuck_fsync(fd):
    open("in-fsync", "w").close()
    while True:
        time.sleep(1)
os.fsync = stuck_fsync
"""


# Two installations met in the middle of one step. The "checker" has checked
# the step (its read number `read_number` of the target is the rewrite's
# read) and waits there until the "maker" has rewritten the target once, or
# WAIT seconds.
RENDEZVOUS = """
import builtins, os, time
WAIT = 5
meeting, target, role, read_number = {meeting!r}, {target!r}, {role!r}, {read_number!r}
real_open, real_replace, reads = builtins.open, os.replace, [0]
def opening(file, mode="r", *args, **kwargs):
    if role == "checker" and isinstance(file, str) and os.path.basename(file) == target and "r" in mode:
        reads[0] += 1
        if reads[0] == read_number:
            real_open(os.path.join(meeting, "checked"), "w").close()
            end = time.monotonic() + WAIT
            while not os.path.exists(os.path.join(meeting, "made")) and time.monotonic() < end:
                time.sleep(0.005)
    return real_open(file, mode, *args, **kwargs)
def replacing(source, destination, *args, **kwargs):
    real_replace(source, destination, *args, **kwargs)
    if role == "maker" and os.path.basename(destination) == target:
        real_open(os.path.join(meeting, "made"), "a").close()
builtins.open, os.replace = opening, replacing
"""


def ours(name):
    """A temporary file name of the installer's own, for either target."""
    for target in TARGETS:
        prefix, suffix = f".{target}.velmora-", ".tmp"
        middle = name[len(prefix):-len(suffix)]
        if name.startswith(prefix) and name.endswith(suffix) and len(middle) == 8 and \
                not middle.strip("abcdefghijklmnopqrstuvwxyz0123456789_"):
            return target
    return None


@unittest.skipUnless(hasattr(signal, "SIGKILL"), "needs SIGKILL")
class KilledInstallation(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        shutil.copy(module_file(), self.folder)
        for name in LOOK_ALIKES:
            with open(os.path.join(self.folder, name), "w") as file:
                file.write(f"kept: {name}\n")
        os.mkdir(os.path.join(self.folder, FOLDER_LOOK_ALIKE))
        self.reset_files()

    def reset_files(self):
        for target, states in TARGETS.items():
            with open(os.path.join(self.folder, target), "wb") as file:
                file.write(states[0])

    def start(self, prelude="", stdout=subprocess.DEVNULL):
        env = dict(os.environ, PYTHONPATH=self.folder)
        return subprocess.Popen([sys.executable, "-c", f"{prelude}\nimport {MODULE_NAME}\n"], cwd=self.folder,
                                env=env, stdout=stdout, stderr=subprocess.PIPE)

    def install(self, prelude=""):
        child = self.start(prelude)
        _, errors = child.communicate(timeout=120)
        return child.returncode, errors.decode(errors="replace")

    def leftovers(self):
        """Our temporary files in the folder, per target."""
        found = {target: [] for target in TARGETS}
        for name in os.listdir(self.folder):
            if ours(name) and os.path.isfile(os.path.join(self.folder, name)):
                found[ours(name)].append(name)
        return found

    def assert_whole(self):
        """Each file in one of its states, never a mixture."""
        for target, states in TARGETS.items():
            with open(os.path.join(self.folder, target), "rb") as file:
                content = file.read()
            self.assertIn(content, states, f"{target} is torn")

    def assert_rewritten_whole(self):
        """Each file as whole rewrites leave it: the page's own first and last
        lines in place, whatever steps were made between them."""
        for target, states in TARGETS.items():
            with open(os.path.join(self.folder, target), "rb") as file:
                lines = file.read().splitlines(keepends=True)
            original = states[0].splitlines(keepends=True)
            self.assertEqual((lines[:1], lines[-3:]), (original[:1], original[-3:]), f"{target} is torn")

    def assert_installed_and_clean(self):
        for target, states in TARGETS.items():
            with open(os.path.join(self.folder, target), "rb") as file:
                self.assertEqual(file.read(), states[-1], target)
        self.assertEqual(self.leftovers(), {target: [] for target in TARGETS})
        for name in LOOK_ALIKES:
            with open(os.path.join(self.folder, name)) as file:
                self.assertEqual(file.read(), f"kept: {name}\n")
        self.assertTrue(os.path.isdir(os.path.join(self.folder, FOLDER_LOOK_ALIKE)))

    def test_a_kill_at_each_point_of_a_rewrite(self):
        # The four steps rewrite the page twice, then the script twice; the
        # temporary file exists from before the sync to after the replace.
        for name in ("fsync", "chmod", "replace"):
            for step in (1, 2, 3, 4):
                with self.subTest(killed_at=name, step=step):
                    self.reset_files()
                    code, errors = self.install(KILL_AT.format(name=name, call=step))
                    self.assertEqual(code, -signal.SIGKILL, errors)
                    self.assert_whole()
                    left = self.leftovers()
                    killed_in = "index.html" if step <= 2 else "scripts.js"
                    self.assertEqual(len(left[killed_in]), 1, left)
                    self.assertEqual(sum(map(len, left.values())), 1, left)
                    code, errors = self.install()
                    self.assertEqual((code, errors), (0, ""))
                    self.assert_installed_and_clean()

    @unittest.skipUnless(hasattr(os, "fork"), "POSIX locks")
    def test_a_running_rewrite_keeps_its_file(self):
        # A file named as ours that another process holds locked, as a rewrite
        # running beside this installation does, must stay.
        import fcntl
        held = os.path.join(self.folder, ".index.html.velmora-held0000.tmp")
        with open(held, "w") as file:
            file.write("being written\n")
            fcntl.flock(file, fcntl.LOCK_EX)
            code, errors = self.install()
            self.assertEqual((code, errors), (0, ""))
            self.assertTrue(os.path.exists(held))
        code, errors = self.install()
        self.assertEqual((code, errors), (0, ""))
        self.assertFalse(os.path.exists(held), "no longer held, it is a leftover")
        self.assert_installed_and_clean()

    def assert_raced_cleanly(self, children, outputs):
        for child, (printed, errors) in zip(children, outputs):
            self.assertEqual(child.returncode, 0, errors)
            complaints = [line for line in printed.decode().splitlines()
                          if not line.startswith("Velmora is already installed in ")]
            self.assertEqual(complaints, [])
        self.assert_rewritten_whole()
        # Each step once: the lock beside each file keeps a step's check and
        # rewrite together, so no installation makes a step another has made.
        for target, states in TARGETS.items():
            with open(os.path.join(self.folder, target), "rb") as file:
                self.assertEqual(file.read(), states[-1], f"{target}: an edit made twice or lost")
        self.assertEqual(self.leftovers(), {target: [] for target in TARGETS})
        self.assertEqual([n for n in os.listdir(self.folder) if n.endswith(".velmora-lock")], [])

    def test_racing_installations_leave_each_other_alone(self):
        # Imports at once into one folder: neither deletes the file the other
        # is writing, so no step fails, every rewrite is whole, nothing is left
        # behind, and no step is made twice.
        for count, rounds in ((2, 12), (4, 6)):
            for round_number in range(rounds):
                with self.subTest(installations=count, round=round_number):
                    self.reset_files()
                    children = [self.start(SLOW_SYNC, stdout=subprocess.PIPE) for _ in range(count)]
                    self.assert_raced_cleanly(children, [child.communicate(timeout=120) for child in children])

    def test_a_step_checked_by_one_and_made_by_another_meanwhile_is_not_made_twice(self):
        # The interleaving that doubled an edit, forced: the first
        # installation has checked a step and found it missing; the second
        # makes that step before the first reads the file to make it. Under
        # the lock the second waits instead, and the first stops waiting for
        # it after WAIT seconds.
        for target, read_number, edit in [("index.html", 4, "the settings fields"),
                                          ("scripts.js", 2, "the toggle call")]:
            with self.subTest(edit):
                self.reset_files()
                meeting = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, meeting)
                first = self.start(RENDEZVOUS.format(meeting=meeting, target=target, role="checker",
                                                     read_number=read_number), stdout=subprocess.PIPE)
                checked = os.path.join(meeting, "checked")
                while not os.path.exists(checked) and first.poll() is None:
                    time.sleep(0.005)
                self.assertTrue(os.path.exists(checked), "the first installation never reached its check")
                second = self.start(RENDEZVOUS.format(meeting=meeting, target=target, role="maker",
                                                      read_number=read_number), stdout=subprocess.PIPE)
                children = [first, second]
                self.assert_raced_cleanly(children, [child.communicate(timeout=120) for child in children])

    @unittest.skipIf(os.name != "posix", "POSIX permission bits")
    def test_a_read_only_folder_keeps_its_leftover(self):
        # Nothing can be written or deleted there: each step reports the
        # folder's refusal as it always did, and the leftover waits for a
        # folder that takes changes again.
        leftover = os.path.join(self.folder, ".index.html.velmora-abcdefgh.tmp")
        with open(leftover, "w") as file:
            file.write("left by a killed run\n")
        os.chmod(self.folder, stat.S_IREAD | stat.S_IEXEC)
        self.addCleanup(os.chmod, self.folder, stat.S_IRWXU)
        launcher = without_override() if IS_ROOT else []
        done = subprocess.run([*launcher, sys.executable, "-c", f"import {MODULE_NAME}"], cwd=self.folder,
                              env=dict(os.environ, PYTHONPATH=self.folder), capture_output=True, text=True,
                              timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual([line.split(": ")[1].split("]")[0] for line in done.stdout.splitlines()],
                         [f"[Errno {errno.EACCES}"] * 4, done.stdout)
        # Each line names the file that could not be rewritten, not a temporary one that was never made.
        self.assertEqual(done.stdout.splitlines(),
                         [f"An error occurred: {PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)}"
                          for path in [os.path.join(self.folder, name) for name in ("index.html", "scripts.js")]
                          for _ in range(2)])
        for target, states in TARGETS.items():
            with open(os.path.join(self.folder, target), "rb") as file:
                self.assertEqual(file.read(), states[0], target)
        self.assertTrue(os.path.exists(leftover))
        os.chmod(self.folder, stat.S_IRWXU)
        code, errors = self.install()
        self.assertEqual((code, errors), (0, ""))
        self.assert_installed_and_clean()

    def test_kills_at_random_moments(self):
        rng = random.Random(os.environ.get("VELMORA_KILL_SEED", "15"))
        started = time.monotonic()
        code, errors = self.install(SLOW_SYNC)
        whole_run = time.monotonic() - started
        self.assertEqual((code, errors), (0, ""))
        left_behind = 0
        for run in range(40):
            self.reset_files()
            child = self.start(SLOW_SYNC)
            time.sleep(rng.uniform(0, whole_run))
            child.kill()
            child.communicate(timeout=120)
            with self.subTest(run=run):
                self.assert_whole()
                left = self.leftovers()
                self.assertTrue(all(len(names) <= 1 for names in left.values()), left)
                left_behind += sum(map(len, left.values()))
        # Kills at random moments may all miss the rewrites on a loaded machine: one that cannot miss.
        self.reset_files()
        child = self.start(STUCK_IN_SYNC)
        marker = os.path.join(self.folder, "in-fsync")
        while not os.path.exists(marker) and child.poll() is None:
            time.sleep(0.01)
        child.kill()
        child.communicate(timeout=120)
        self.assertTrue(os.path.exists(marker), "the installer ended without a rewrite")
        os.unlink(marker)
        self.assert_whole()
        left = self.leftovers()
        self.assertTrue(all(len(names) <= 1 for names in left.values()), left)
        left_behind += sum(map(len, left.values()))
        self.assertGreater(left_behind, 0, "no kill fell inside a rewrite: the test saw nothing")
        code, errors = self.install()
        self.assertEqual((code, errors), (0, ""))
        self.assert_installed_and_clean()
        print(f"{left_behind} of 40 killed runs left a temporary file; a full run took {whole_run:.3f} s",
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
