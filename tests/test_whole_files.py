"""Files written whole or not at all (host/whole_files.py), the way every host tool writes one."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

from support import without_dac_override

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST_DIR = os.path.join(SOURCE_DIR, "host")

# Runs one case in a folder holding "old.txt" ("old whole\n") and "rows.csv"; prints the error line
# (or null) and every file then in the folder. A child of its own, so that a read-only folder
# holds for root too, and a kill part-way is a real one.
CHILD = textwrap.dedent("""
    import json, os, signal, sys
    sys.path.insert(0, {host!r})
    import whole_files
    folder = sys.argv[1]
    os.chdir(folder)
    error = None
    try:
        {action}
    except whole_files.NotWritten as failed:
        error = whole_files.line(failed)
    os.chdir("/")
    print(json.dumps({{"error": error, "files": {{n: open(os.path.join(folder, n), "rb").read().decode("latin-1")
                                                 for n in sorted(os.listdir(folder))}}}}))
""")


def half_then(end):
    """A fill that writes half the new content, then ends as `end` says."""
    return f"whole_files.write('old.txt', lambda f: (f.write('new, half'), f.flush(), {end}))"


class WholeFileTest(unittest.TestCase):
    def run_case(self, action, read_only=False):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: (os.chmod(folder, 0o755), [os.unlink(os.path.join(folder, n))
                                                           for n in os.listdir(folder)], os.rmdir(folder)))
        with open(os.path.join(folder, "old.txt"), "w") as f:
            f.write("old whole\n")
        with open(os.path.join(folder, "rows.csv"), "wb") as f:
            f.write(b"a,b\r\n1,2")  # its last row lacks its line end
        if read_only:
            os.chmod(folder, 0o555)
        code = CHILD.format(host=HOST_DIR, action=action)
        done = subprocess.run([*without_dac_override(), sys.executable, "-c", code, folder],
                              capture_output=True, text=True, timeout=60)
        return folder, done

    def test_a_file_is_the_previous_whole_one_or_the_new_whole_one(self):
        old = "old whole\n"
        rows = "a,b\r\n1,2"
        cases = [
            # (what, action, read-only folder, error line (folder as {}), files afterwards)
            ("written", "whole_files.write('old.txt', lambda f: f.write('new whole'))", False,
             None, {"old.txt": "new whole", "rows.csv": rows}),
            ("the writing fails half-way", half_then("os.write(-1, b'')"), False,
             "Not written: {}/old.txt: Bad file descriptor", {"old.txt": old, "rows.csv": rows}),
            ("a read-only folder names the file, not a temporary one",
             "whole_files.write('old.txt', lambda f: f.write('new'))", True,
             "Not written: {}/old.txt: Permission denied", {"old.txt": old, "rows.csv": rows}),
            ("a new file only, where one is", "whole_files.write_bytes('old.txt', b'new', exclusive=True)", False,
             "Not written: {}/old.txt: File exists", {"old.txt": old, "rows.csv": rows}),
            ("a new file only", "whole_files.write_bytes('new.txt', b'new', exclusive=True)", False,
             None, {"new.txt": "new", "old.txt": old, "rows.csv": rows}),
            ("rows appended after a last line without its end",
             "whole_files.append_rows('rows.csv', ['a', 'b'], [[3, 4]])", False,
             None, {"old.txt": old, "rows.csv": rows + "\r\n3,4\r\n"}),
            ("a header for a new file of rows", "whole_files.append_rows('new.csv', ['a', 'b'], [[3, 4]])", False,
             None, {"new.csv": "a,b\r\n3,4\r\n", "old.txt": old, "rows.csv": rows}),
        ]
        for what, action, read_only, error, files in cases:
            with self.subTest(what):
                folder, done = self.run_case(action, read_only)
                self.assertEqual(done.returncode, 0, done.stderr)
                found = json.loads(done.stdout)
                self.assertEqual(found["error"], error and error.format(folder))
                self.assertEqual(found["files"], files)  # nothing else: no temporary file left

    def test_a_kill_part_way_leaves_the_previous_whole_file(self):
        folder, done = self.run_case(half_then("os.kill(os.getpid(), signal.SIGKILL)"))
        self.assertEqual(done.returncode, -signal.SIGKILL)
        with open(os.path.join(folder, "old.txt")) as f:
            self.assertEqual(f.read(), "old whole\n")
        # What the kill left is a hidden temporary file only, never a cut target.
        self.assertEqual(sorted(n for n in os.listdir(folder) if not n.startswith(".old.txt.")),
                         ["old.txt", "rows.csv"])


if __name__ == "__main__":
    unittest.main()


class UnmakeableFolderTest(unittest.TestCase):
    """A picture whose folder cannot be made (one the up-front check cannot
    foresee) is a file not written: one line naming it and exit 1, after the
    figures, not a note that passes for success."""

    def test_each_picture_tool_says_not_written_and_fails(self):
        if not os.path.isdir("/proc/self"):
            self.skipTest("needs /proc, where no folder can be made")
        module_dir = os.environ.get("VELMORA_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "modules"))
        nowhere = "/proc/no-such-folder"
        cases = [
            ("odds.py", ["--runs", "3", "--fan", f"{nowhere}/fan.png"], f"{nowhere}/fan.png", "Over 3 runs:"),
            ("dry_runs.py", ["--runs", "3", "--table-spins", "50", "--histogram", f"{nowhere}/h.png"],
             f"{nowhere}/h.png", "Outcomes:"),
            ("advise.py", ["--batches", "3", "--divisors", "2", "--base-units", "1", "--heatmap-dir", nowhere],
             nowhere, "Computed 1 setting"),
        ]
        for tool, argv, named, figures in cases:
            with self.subTest(tool=tool):
                done = subprocess.run([sys.executable, os.path.join(HOST_DIR, tool), "--module-dir", module_dir,
                                       *argv], capture_output=True, text=True, timeout=300)
                output = done.stdout + done.stderr
                self.assertEqual(done.returncode, 1, output)
                self.assertIn(figures, output)
                lines = [line for line in output.splitlines() if line.startswith("Not written:")]
                self.assertEqual(lines, [f"Not written: {named}: No such file or directory"], output)
                self.assertNotIn("Traceback", output)
