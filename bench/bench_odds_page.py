"""The odds page in headless chromium: how soon an answer shows after a change.

    python bench/bench_odds_page.py [--rounds 5]

Opens build/page/odds.html from disk (network off), switches batches between
7 and 5 (the defaults) ROUNDS times, and reports, for the defaults:
- the time from the change to the answer on the page (target under 0.5 s);
- the engine's own time in the page's worker (WebAssembly, one thread) beside
  the native module's velmora_odds.exact(threads=1), best and median;
- the default session (K = 20) from the change to its charts (target under 1 s),
  and its engine time beside velmora_odds.session(runs=20, threads=1).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE_DIR = os.path.join(REPO, "build", "modules")
PAGE = os.path.join(REPO, "build", "page", "odds.html")
sys.path.insert(0, MODULE_DIR)

import velmora_odds  # noqa: E402


def seconds(values):
    return f"best {min(values) / 1000:.3f} s, median {statistics.median(values) / 1000:.3f} s, worst {max(values) / 1000:.3f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    chromium = shutil.which("chromium")
    if chromium is None or not os.path.isfile(PAGE):
        sys.exit("needs Debian's chromium and the built page (bash scripts/test.sh)")
    done = subprocess.run(["node", os.path.join(REPO, "bench", "odds_page_bench.js"), chromium, PAGE,
                           str(args.rounds)], capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        sys.exit(done.stderr)
    page = json.loads(done.stdout)

    native = []
    for _ in range(max(args.rounds, 3)):
        started = time.perf_counter()
        velmora_odds.exact(threads=1)
        native.append((time.perf_counter() - started) * 1000)

    native_session = []
    for _ in range(max(args.rounds, 3)):
        started = time.perf_counter()
        velmora_odds.session(runs=20, threads=1)
        native_session.append((time.perf_counter() - started) * 1000)

    print(f"Odds page, headless chromium, {args.rounds} changes to the defaults")
    print(f"  first answer after opening the page: {page['firstAnswerMs'] / 1000:.3f} s")
    print(f"  change -> answer shown: {seconds(page['defaults'])}  (target under 0.5 s)")
    print(f"  the engine in the page's worker (WebAssembly, 1 thread): {seconds(page['engineMs'])}")
    print(f"  the native module, velmora_odds.exact(threads=1):       {seconds(native)}")
    print(f"  WebAssembly / native (medians): {statistics.median(page['engineMs']) / statistics.median(native):.2f}")
    if page["session"]:
        print(f"  change -> default session (K = 20) shown: {seconds(page['session'])}  (target under 1 s)")
        print(f"  the session in the page's worker (WebAssembly, 1 thread): {seconds(page['sessionEngineMs'])}")
        print(f"  the native module, velmora_odds.session(runs=20, threads=1): {seconds(native_session)}")
    else:
        print("  the default session: not in this build of the page")


if __name__ == "__main__":
    main()
