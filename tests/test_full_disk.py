"""Records and pictures on a full disk: the previous whole files stay, nothing is cut.

A real small file system: a 64 KB tmpfs that the test mounts (it needs root,
as in CI) and fills to its last byte before the tool runs. Where no tmpfs
can be mounted the test is skipped and says why.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST_DIR = os.path.join(SOURCE_DIR, "host")
MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))


def tool(name, *argv):
    return [sys.executable, os.path.join(HOST_DIR, name), "--module-dir", MODULE_DIR, *argv]


def contents(folder):
    """Every file under `folder` (the filler aside): relative path -> bytes."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if path != os.path.join(folder, "filler"):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


def fill(folder):
    """Writes a file until the file system takes no more byte."""
    descriptor = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for chunk in (65536, 4096, 1):
            while True:
                try:
                    os.write(descriptor, b"\0" * chunk)
                except OSError:
                    break
    finally:
        os.close(descriptor)


def demo_before(disk):
    """A whole earlier run in disk/d: the records and graph a full disk must not lose."""
    done = subprocess.run(tool("demo.py", "--output", os.path.join(disk, "d"), "--window", "off", "--seed", "1"),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return os.path.join(disk, "d", "balance_history.json")


def histogram_before(disk):
    with open(os.path.join(disk, "h.png"), "wb") as f:
        f.write(b"\x89PNG the previous histogram")
    return os.path.join(disk, "h.png")


def heatmap_before(disk):
    os.mkdir(os.path.join(disk, "maps"))
    with open(os.path.join(disk, "maps", "p_won_base_unit_10.png"), "wb") as f:
        f.write(b"\x89PNG the previous map")
    return os.path.join(disk, "maps", "p_won_base_unit_10.png")


# (what, the earlier files it makes (returns the file the line names), the run, a line of its outcome)
CASES = [
    ("demo records and graph", demo_before,
     lambda disk: tool("demo.py", "--output", os.path.join(disk, "d"), "--window", "off", "--seed", "2"),
     "Outcome: "),
    ("dry runs' histogram", histogram_before,
     lambda disk: tool("dry_runs.py", "--runs", "2", "--jobs", "1", "--table-spins", "20",
                       "--histogram", os.path.join(disk, "h.png")),
     "Outcomes:"),
    ("advisor's heatmap", heatmap_before,
     lambda disk: tool("advise.py", "--batches", "1", "--divisors", "1", "--base-units", "10", "--jobs", "1",
                       "--heatmap-dir", os.path.join(disk, "maps")),
     "Computed 1 setting in"),
]


class FullDiskTest(unittest.TestCase):
    def small_disk(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("a tmpfs is mounted on Linux only")
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here ({(mounted.stderr or mounted.stdout).strip()})")
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        return folder

    def test_a_full_disk_keeps_the_previous_whole_files_and_costs_one_line(self):
        for what, before, command, outcome in CASES:
            with self.subTest(what):
                if what != "demo records and graph" and shutil.which("gnuplot") is None:
                    self.skipTest("gnuplot is not installed: no picture to write")
                disk = self.small_disk()
                named = before(disk)
                previous = contents(disk)
                fill(disk)
                done = subprocess.run(command(disk), capture_output=True, text=True, timeout=300)
                lines = done.stdout.splitlines()
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertTrue(any(line.startswith(outcome) for line in lines), done.stdout)
                unwritten = [line for line in lines if line.startswith("Not written:")]
                self.assertEqual(len(unwritten), 1, done.stdout)
                self.assertTrue(unwritten[0].startswith(f"Not written: {named}: No space left on device"),
                                unwritten[0])
                # Each file is the previous whole one: none cut, none lost, no new one and no temp file left.
                self.assertEqual(contents(disk), previous)


if __name__ == "__main__":
    unittest.main()
