"""Benchmark of the offline calculations against their plain-Python baseline.

    python3.12 bench/bench_offline.py [--build build] [--sweep 10000000] [--quick]

Runs each case on the same interpreter and the same seed with the module and
with the plain-Python transcription that the tests also use as their oracle
(tests/oracles/offline_oracle.py), checks that results and random.getstate()
agree, and prints the speed ratio. Then reports the module's peak memory
(Python allocations during a call, and the process's peak size), and sweeps
the native rounding kernel against the interpreter's round on many millions
of values. Takes about a minute, most of it in the baseline.

The zipped case runs in a child interpreter (-I) whose standard library is
one archive of sourceless .pyc files, compiled under their relative names,
as in the embeddable distribution and frozen hosts; only the C extension
modules stay in their folder.
"""

import argparse
import contextlib
import gc
import io
import json
import os
import py_compile
import random
import resource
import struct
import subprocess
import sys
import sysconfig
import tempfile
import time
import tracemalloc
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PERCENTAGE_CASES = [(0.1, 100, 10, 50), (1, 100, 10, 50), (0.01, 100, 50, 100)]
SIMULATOR_CASES = [(0.1, 100, 10, 50), (1, 100, 10, 50)]
OPTIMAL_UNITS = [0.1, 0.2, 0.5, 1, 2, 5]
OPTIMAL_ARGS = (100, 10, 50)
SEED = 20261222


def timed(call, repeat=1):
    """Best wall time of `repeat` calls, each from the same seed; the result
    and the generator state after the last one."""
    best = None
    for _ in range(repeat):
        random.seed(SEED)
        gc.collect()
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result, random.getstate()


def compare(name, module_call, baseline_call, repeat, failures):
    base_time, base_result, base_state = timed(baseline_call)
    mod_time, mod_result, mod_state = timed(module_call, repeat)
    same = base_result == mod_result and base_state == mod_state
    if not same:
        failures.append(name)
    print(f"{name:<52} baseline {base_time * 1e3:10.1f} ms   module {mod_time * 1e3:9.2f} ms   "
          f"ratio {base_time / mod_time:7.1f}x   {'same' if same else 'DIFFERENT'}")


ZIPPED_CASE = (0.1, 100, 10, 50, "u", True)
ZIPPED_CHILD = """
import gc, json, random, sys, time
assert random.__file__.startswith(ARCHIVE), random.__file__
import Velmora
from oracles import offline_oracle as baseline


def timed(call, repeat):
    best = None
    for _ in range(repeat):
        random.seed(SEED)
        gc.collect()
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result, random.getstate()


base = timed(lambda: baseline.Velmora_Percentage(*ARGS), 1)
module = timed(lambda: Velmora.Velmora_Percentage(*ARGS), 5)
print(json.dumps({"baseline": base[0], "module": module[0], "same": base[1:] == module[1:]}))
"""


def zipped_stdlib(folder):
    """The pure-Python standard library as one archive of .pyc files, each
    compiled under its name inside the archive."""
    stdlib = sysconfig.get_paths()["stdlib"]
    archive = os.path.join(folder, "python312.zip")
    compiled = os.path.join(folder, "module.pyc")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zipped:
        for directory, subdirectories, names in os.walk(stdlib):
            subdirectories[:] = sorted(name for name in subdirectories
                                       if name not in {"site-packages", "test", "tests", "idle_test", "__pycache__"})
            for name in sorted(names):
                if not name.endswith(".py"):
                    continue
                relative = os.path.relpath(os.path.join(directory, name), stdlib)
                try:
                    py_compile.compile(os.path.join(directory, name), cfile=compiled, dfile=relative, doraise=True)
                except py_compile.PyCompileError:
                    continue  # test data that is not Python
                zipped.write(compiled, relative[:-3].replace(os.sep, "/") + ".pyc")
        count = len(zipped.namelist())
    return archive, count


def zipped_case(build, failures):
    """Velmora_Percentage with the standard library imported from a zip."""
    with tempfile.TemporaryDirectory() as folder:
        archive, count = zipped_stdlib(folder)
        extensions = [entry for entry in sys.path if os.path.basename(entry) in ("lib-dynload", "DLLs")]
        path = [archive, *extensions, os.path.join(build, "modules"), os.path.join(ROOT, "tests", "fakes"),
                os.path.join(ROOT, "tests")]
        code = (f"import sys\nsys.path[:] = {path!r}\nARCHIVE = {archive!r}\nARGS = {ZIPPED_CASE!r}\n"
                f"SEED = {SEED}\n" + ZIPPED_CHILD)
        done = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True, text=True)
    name = f"Velmora_Percentage{ZIPPED_CASE[:4]}, zipped stdlib"
    if done.returncode != 0:
        failures.append(name)
        print(f"{name}: the child failed\n{done.stderr}")
        return
    times = json.loads(done.stdout)
    if not times["same"]:
        failures.append(name)
    print(f"{name:<52} baseline {times['baseline'] * 1e3:10.1f} ms   module {times['module'] * 1e3:9.2f} ms   "
          f"ratio {times['baseline'] / times['module']:7.1f}x   {'same' if times['same'] else 'DIFFERENT'}")
    print(f"  (in a child with -I, its {count} pure-Python modules as .pyc files in one zip archive)")


def peak_memory(Velmora):
    """Peak of Python allocations during one module call, per case: it must not
    grow with the number of spins."""
    peaks = []
    for args in PERCENTAGE_CASES:
        random.seed(SEED)
        tracemalloc.start()
        Velmora.Velmora_Percentage(*args, None, True)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    return peaks


def rounding_sweep(probe, total, chunk=1_000_000):
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from oracles.round_cases import cases

    rng = random.Random(SEED)
    checked = mismatches = 0
    start = time.perf_counter()
    while checked < total:
        values = cases(rng, min(chunk, total - checked))
        packed = struct.pack(f"<{len(values)}d", *values)
        expected = struct.pack(f"<{len(values)}d", *[round(x, 2) for x in values])
        got = probe.round2_packed(packed)
        if got != expected:
            rounded = struct.unpack(f"<{len(values)}d", got)
            bad = [x for x, r in zip(values, rounded) if struct.pack("<d", r) != struct.pack("<d", round(x, 2))]
            mismatches += len(bad)
            print("  first mismatches:", bad[:5])
        checked += len(values)
    return checked, mismatches, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    parser.add_argument("--sweep", type=int, default=10_000_000, help="values in the rounding sweep")
    parser.add_argument("--quick", action="store_true", help="skip the 47-second baseline case")
    options = parser.parse_args()
    sys.path[:0] = [os.path.join(options.build, "modules"), os.path.join(options.build, "test_modules"),
                    os.path.join(ROOT, "tests", "fakes"),
                    os.path.join(ROOT, "tests")]

    import Quintarra
    import Velmora
    from oracles import offline_oracle as baseline
    import velmora_round_probe

    print(f"Python {sys.version.split()[0]}, seed {SEED}")
    failures = []
    for args in PERCENTAGE_CASES:
        if options.quick and args[0] == 0.01:
            continue
        compare(f"Velmora_Percentage{args}",
                lambda: Velmora.Velmora_Percentage(*args, None, True),
                lambda: baseline.Velmora_Percentage(*args, None, True), 5, failures)
    for args in SIMULATOR_CASES:
        calls = 20000
        compare(f"Velmora_Simulator{args}, {calls} calls",
                lambda: [Velmora.Velmora_Simulator(*args) for _ in range(calls)],
                lambda: [baseline.Velmora_Simulator(*args) for _ in range(calls)], 5, failures)
    zipped_case(options.build, failures)
    Quintarra.script(get_base_units=OPTIMAL_UNITS)

    def silent(search):
        with contextlib.redirect_stdout(io.StringIO()):
            return search("c", "t", "EUR", *OPTIMAL_ARGS, None)

    compare(f"Velmora_Optimal_Base_Unit over {OPTIMAL_UNITS}",
            lambda: silent(Velmora.Velmora_Optimal_Base_Unit),
            lambda: silent(baseline.Velmora_Optimal_Base_Unit), 3, failures)

    peaks = peak_memory(Velmora)
    print("peak Python allocation during one Velmora_Percentage call, per case: "
          + ", ".join(f"{peak / 1024:.1f} KiB" for peak in peaks))
    rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(20):
        Velmora.Velmora_Percentage(0.01, 100, 50, 100, None, True)
    rss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"process peak size before / after 20 more long calls: {rss_before} / {rss_after} KiB")

    if options.sweep:
        checked, mismatches, seconds = rounding_sweep(velmora_round_probe, options.sweep)
        print(f"rounding sweep: {checked} values against round(x, 2), {mismatches} different ({seconds:.1f} s)")
        if mismatches:
            failures.append("rounding sweep")
    if failures:
        print("DIFFERENT:", ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
