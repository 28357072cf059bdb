"""Helpers shared by the test suites."""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import time

MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")
FAKES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def run_python(code, path=(MODULE_DIR, FAKES_DIR), cwd=None, env=None, timeout=120):
    """Runs `code` in a fresh interpreter with `path` as PYTHONPATH.

    Returns the CompletedProcess with text stdout and stderr. Code that
    plays against the recording fakes imports fake_host first.
    """
    full_env = dict(os.environ if env is None else env)
    full_env["PYTHONPATH"] = os.pathsep.join(path)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=full_env,
        timeout=timeout,
    )


def interrupt_on_terminal(command, ready, wait=120):
    """Runs `command` with its stderr on a pseudo-terminal (where the host
    tools show progress), sends Ctrl-C once `ready(seen)` holds for what the
    terminal has shown, and returns (process, stdout text, terminal bytes)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=follower, text=True)
    os.close(follower)
    seen = b""
    deadline = time.monotonic() + wait
    try:
        while not ready(seen) and time.monotonic() < deadline:
            if select.select([leader], [], [], 1)[0]:
                seen += os.read(leader, 4096)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
    finally:
        os.close(leader)
        if proc.poll() is None:
            proc.kill()
    return proc, out, seen


def without_dac_override():
    """The command prefix that starts a program as this root process without
    the capabilities that let root write where the permission bits say no
    (empty when not root: the bits already hold)."""
    import shutil
    import unittest

    if not (hasattr(os, "geteuid") and os.geteuid() == 0):
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise unittest.SkipTest("setpriv (util-linux) is needed to run root without its override")
    return [setpriv, "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search"]


def process_gone(pid):
    """True when `pid` is no longer running (ended, or a zombie nobody reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def assert_refused_in_one_line(test, done, prog, option, why=""):
    """`done` (a finished command-line tool) refused a value before any work:
    exit 2, nothing on stdout, one line on stderr naming `option` (and `why`),
    no traceback."""
    lines = done.stderr.splitlines()
    test.assertEqual(done.returncode, 2, done.stdout + done.stderr)
    test.assertNotIn("Traceback", done.stderr)
    test.assertEqual(done.stdout, "", "refused before any work")
    test.assertEqual(len(lines), 1, lines)
    test.assertRegex(lines[0], rf"^{prog}: error: (argument )?{option}\b")
    test.assertIn(why, lines[0])


def start_display(test, typing=True):
    """A display for a window: a private Xvfb, else the session's own. With
    `typing`, xdotool must be there too. Skips the test when none can be had."""
    if typing and shutil.which("xdotool") is None:
        test.skipTest("no way to type into a window: xdotool is not installed (Debian package xdotool)")
    if shutil.which("Xvfb") is not None:
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                                   "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        test.addCleanup(server.wait)
        test.addCleanup(server.terminate)
        if not number:
            test.skipTest("no display server: Xvfb did not start")
        return ":" + number
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    test.skipTest("no display server: Xvfb is not installed (Debian package xvfb) and DISPLAY is not set")
