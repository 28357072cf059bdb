"""Helpers shared by the test suites."""

import os
import subprocess
import sys
import textwrap

MODULE_DIR = os.environ.get("VELMORA_MODULE_DIR", "")
FAKES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def run_python(code, path=(MODULE_DIR, FAKES_DIR), cwd=None, env=None, timeout=120):
    """Runs `code` in a fresh interpreter with `path` as PYTHONPATH.

    Returns the CompletedProcess with text stdout and stderr.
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
