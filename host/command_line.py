"""What every host tool does at its edges: a bad value costs one line and exit
2 before any work, an output place is checked before the work, a closed pipe
ends the tool quietly, and worker processes end with the tool.

    import command_line, run_options

    parser = command_line.ToolParser(description="...")
    run_options.add_settings_options(parser)        # the input rules are the option types
    args = parser.parse_args(argv)
    command_line.check_output_place(parser, "--output", args.output)                 # a folder
    command_line.check_output_place(parser, "--histogram", args.histogram, file=True)  # a file
    command_line.refuse_loss_beyond_balance(parser, args.balance, args.max_loss)    # odds, advise
    command_line.warn_loss_beyond_balance(args.balance, args.max_loss)  # demo, dry runs: they still play it

    with command_line.worker_pool(jobs, initializer, initargs) as pool:
        for result in pool.imap_unordered(work, tasks): ...

    if __name__ == "__main__":
        sys.exit(command_line.run(main))

ToolParser.error() prints ONE line to stderr, "PROG: error: MESSAGE", and
exits 2: no usage block. A value its option's type refuses reads
"PROG: error: argument --option: expected ..., not 'VALUE'"; a refusal made
after parsing (an output place, the loss allowance) reads
"PROG: error: --option VALUE: why". ToolParser also reads a value that
looks like a negative number (--chips -1,5, --balance -inf) as the option's
value, so the option's type can refuse it for what it is.

run(main, *args) returns main(*args)'s exit code, or 141 (as a shell reports
a program ended by SIGPIPE) when stdout was closed early, e.g. piped into
head, with nothing printed about it; a Ctrl-C the tool did not handle itself
prints "Stopped (Ctrl-C)." on stderr and gives 130, no traceback.

worker_pool() is a multiprocessing.Pool whose workers end with the tool,
whatever ends it: leaving the block by an exception (Ctrl-C, or SIGTERM and
SIGHUP, which the parent turns into SystemExit(128 + signal) while the pool
lives) terminates them; each worker ignores Ctrl-C (the parent handles it)
and ends itself when its parent is gone (the parent killed outright).
"""

import argparse
import contextlib
import os
import re
import signal
import sys
import threading
import time

# A value argparse would take for an option: a negative number, also with
# commas (chip lists) or an exponent, or a negative infinity or nan.
_NEGATIVE_VALUE = re.compile(r"^-(\.?\d|inf|nan)", re.IGNORECASE)
BROKEN_PIPE_EXIT = 141
INTERRUPTED_EXIT = 130


class ToolParser(argparse.ArgumentParser):
    """An ArgumentParser whose refusal is one line on stderr and exit code 2."""

    def error(self, message):
        line = " ".join(str(message).splitlines())
        self.exit(2, f"{self.prog}: error: {line}\n")

    def parse_known_args(self, args=None, namespace=None):
        args = list(sys.argv[1:] if args is None else args)
        return super().parse_known_args(self._negative_values_attached(args), namespace)

    def _negative_values_attached(self, args):
        """`--chips -1,5` as `--chips=-1,5`: argparse would take -1,5 for an option."""
        takes_value = {option for action in self._actions if action.nargs is None
                       for option in action.option_strings}
        longs = [option for option in takes_value if option.startswith("--")]
        joined, index = [], 0
        while index < len(args):
            arg = args[index]
            if arg == "--":
                joined.extend(args[index:])
                break
            option = arg if arg in takes_value else self._abbreviated(arg, longs)
            if option and index + 1 < len(args) and _NEGATIVE_VALUE.match(args[index + 1]):
                joined.append(f"{arg}={args[index + 1]}")
                index += 2
                continue
            joined.append(arg)
            index += 1
        return joined

    def _abbreviated(self, arg, longs):
        if not self.allow_abbrev or not arg.startswith("--") or "=" in arg:
            return None
        matches = [option for option in longs if option.startswith(arg)]
        return matches[0] if len(matches) == 1 else None


# -- checks made after parsing, before the work ------------------------------------

def output_place_problem(place, file=False):
    """Why `place` cannot take a tool's output, or None when it can.

    A folder (file False) must exist as a folder it may write in, or be
    creatable: its nearest existing part is a folder it may write in. A file
    must not be a folder, must be writable when it exists, and its folder
    must pass as a folder. Permission is os.access's answer, so root, whom
    the bits do not stop, passes where its write would succeed.
    """
    if not str(place).strip():
        return "expected a name, not an empty one"
    path = os.path.abspath(place)
    folder = path
    if file:
        if os.path.isdir(path):
            return "a folder, not a file name"
        if os.path.exists(path) and not os.access(path, os.W_OK):
            return f"{path} is not writable"
        folder = os.path.dirname(path)
    probe = nearest_existing(folder)
    if not os.path.isdir(probe):
        return f"{probe} is a file, not a folder"
    if not os.access(probe, os.W_OK | os.X_OK):
        return f"{probe} is not writable" + ("" if probe == folder else f", so {folder} cannot be made")
    return _name_too_long(path, probe, file)


# A file is written through a temp name beside it, some characters longer;
# a folder takes the tool's own files, whose paths are longer still.
TEMP_NAME_ROOM = 16
FOLDER_PATH_ROOM = 64


def _limits(folder):
    """(most bytes in one name, most in a path) where `folder` lies."""
    if os.name == "nt":
        return 255 - TEMP_NAME_ROOM, 260
    try:
        return os.pathconf(folder, "PC_NAME_MAX"), os.pathconf(folder, "PC_PATH_MAX")
    except (AttributeError, OSError, ValueError):
        return 255, 4096


def _name_too_long(path, probe, file):
    """Why a name in `path` below its nearest existing part `probe` is longer
    than the system takes, or None: such a place passes every other check,
    and then nothing can be written there."""
    name_max, path_max = _limits(probe)
    new_parts = os.path.relpath(path, probe).split(os.sep) if path != probe else []
    for index, part in enumerate(new_parts):
        room = TEMP_NAME_ROOM if file and index == len(new_parts) - 1 else 0
        size = len(part) if os.name == "nt" else len(os.fsencode(part))
        if size + room > name_max:
            shown = part if len(part) <= 24 else part[:24] + "..."
            return (f"the name {shown!r} is {size} {'characters' if os.name == 'nt' else 'bytes'} long; a name "
                    f"here takes at most {name_max - room}")
    size = len(os.fsencode(path)) + (TEMP_NAME_ROOM if file else FOLDER_PATH_ROOM)
    if size > path_max:
        return f"the path is too long for the system ({size - (TEMP_NAME_ROOM if file else FOLDER_PATH_ROOM)} " \
               f"bytes; with the files written there at most {path_max} in all)"
    return None


def nearest_existing(path):
    """`path` itself, or its nearest parent that exists."""
    probe = os.path.abspath(path)
    while not os.path.lexists(probe) and os.path.dirname(probe) != probe:
        probe = os.path.dirname(probe)
    return probe


def check_output_place(parser, option, place, file=False):
    """Ends with the usage error "--option PLACE: why" when `place` cannot
    take the output (see output_place_problem)."""
    problem = output_place_problem(place, file)
    if problem:
        parser.error(f"{option} {place}: {problem}")


def loss_beyond_balance(balance, max_loss):
    """The sentence saying that the loss allowance passes the balance, or None."""
    if max_loss > balance:
        return f"a loss allowance of {max_loss} would need a balance below 0; the balance is {balance}"
    return None


def warn_loss_beyond_balance(balance, max_loss, say=print):
    """For the tools that play such a game all the same, to show what the
    strategy does with it (the demo, the dry runs): one warning line."""
    why = loss_beyond_balance(balance, max_loss)
    if why:
        say(f"Warning: {why}. It plays as given, to show what the strategy does with it; the table refuses the "
            "chips the balance cannot cover.")


def refuse_loss_beyond_balance(parser, balance, max_loss):
    """Ends with a usage error when the loss allowance is larger than the
    balance: the game would need a balance below 0, which no table pays."""
    why = loss_beyond_balance(balance, max_loss)
    if why:
        parser.error(f"--max-loss {max_loss}: {why}")


# -- ending ----------------------------------------------------------------------------

def run(main, *args):
    """main(*args)'s exit code; 141 quietly on a closed stdout, 130 on a Ctrl-C main left alone.

    A standard output that is closed from the start is one line and exit 2
    before main runs. Text the output's encoding cannot show is printed with
    backslash escapes. A tool calls loading_interrupt() first, so that a Ctrl-C
    while it loads ends it in one line; here Ctrl-C is KeyboardInterrupt again.
    """
    if not stdout_is_open():
        return STDOUT_CLOSED_EXIT
    escape_what_cannot_be_shown()
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        code = main(*args)
        sys.stdout.flush()
        return code
    except BrokenPipeError:
        _stdout_to_devnull()
        return BROKEN_PIPE_EXIT
    except KeyboardInterrupt:
        with contextlib.suppress(OSError):
            sys.stdout.flush()
            print("Stopped (Ctrl-C).", file=sys.stderr)
        return INTERRUPTED_EXIT


STDOUT_CLOSED_EXIT = 2
STDOUT_CLOSED = "standard output is closed, so nothing this tool finds could be shown; nothing was done"


def stdout_is_open(prog=None):
    """False, after one line on stderr, when the tool was started with its
    standard output closed (`>&-`): the interpreter then has no sys.stdout,
    and a file the tool opened could take its place for a child's output."""
    if sys.stdout is not None:
        return True
    if sys.stderr is not None:
        with contextlib.suppress(OSError, ValueError):
            sys.stderr.write(f"{prog or os.path.basename(sys.argv[0] or 'tool')}: error: {STDOUT_CLOSED}\n")
            sys.stderr.flush()
    return False


def escape_what_cannot_be_shown():
    """A name the output's encoding cannot show (a Cyrillic folder on an
    ASCII or cp1252 console) prints with backslash escapes instead of ending the tool."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(AttributeError, ValueError, OSError):
            stream.reconfigure(errors="backslashreplace")


def _stdout_to_devnull():
    # What is still buffered cannot be written; the interpreter's own flush
    # at exit must find a stream that takes it.
    devnull = os.open(os.devnull, os.O_WRONLY)
    with contextlib.suppress(OSError, ValueError):
        os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


# -- worker processes ------------------------------------------------------------------

_ENDING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name))
PARENT_CHECK_SECONDS = 0.5


def _end_by_signal(signum, frame):
    raise SystemExit(128 + signum)


class EndedBySignal(KeyboardInterrupt):
    """SIGTERM or SIGHUP taken as a Ctrl-C is: the tool keeps what it keeps on a Ctrl-C."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _interrupt_by_signal(signum, frame):
    raise EndedBySignal(signum)


@contextlib.contextmanager
def ending_signals_interrupt():
    """Within the block SIGTERM and SIGHUP raise EndedBySignal, a
    KeyboardInterrupt, so that whatever keeps the work done on a Ctrl-C keeps
    it on them too (in the main thread; elsewhere the block changes nothing)."""
    previous = {}
    if threading.current_thread() is threading.main_thread():
        for signum in _ENDING_SIGNALS:
            previous[signum] = signal.signal(signum, _interrupt_by_signal)
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def stop_name(interrupt):
    """How a KeyboardInterrupt came: "Ctrl-C", or the signal's name."""
    signum = getattr(interrupt, "signum", None)
    return "Ctrl-C" if signum is None else signal.Signals(signum).name


def exit_code_of(stop):
    """The exit status for a stop named by stop_name(): 130, or 128 + the signal."""
    return INTERRUPTED_EXIT if stop == "Ctrl-C" else 128 + getattr(signal, stop)


@contextlib.contextmanager
def worker_pool(jobs, initializer=None, initargs=()):
    """A multiprocessing.Pool of `jobs` workers that end with the tool.

    Leaving the block normally closes the pool and waits for the tasks given
    (take their results first); leaving it by an exception terminates the
    workers. While the pool lives, SIGTERM and SIGHUP raise SystemExit(128 +
    signal) in the main thread, so they leave the block that way.
    """
    import multiprocessing

    previous = {}
    # Before the workers are there, so that a signal that finds them finds the
    # handler too, however slowly the pool comes up; each worker resets it.
    if threading.current_thread() is threading.main_thread():
        for signum in _ENDING_SIGNALS:
            previous[signum] = signal.signal(signum, _end_by_signal)
    try:
        pool = multiprocessing.Pool(jobs, _start_worker, (os.getpid(), initializer, tuple(initargs)))
    except BaseException:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
        raise
    try:
        yield pool
        pool.close()
    except BaseException:
        pool.terminate()
        raise
    finally:
        try:
            pool.join()
        except BaseException:
            pool.terminate()
            raise
        finally:
            for signum, handler in previous.items():
                signal.signal(signum, handler)


def _start_worker(parent, initializer, initargs):
    # Ctrl-C reaches the whole process group: it is the parent's to handle.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for signum in _ENDING_SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    threading.Thread(target=_end_with_parent, args=(parent,), daemon=True).start()
    if initializer is not None:
        initializer(*initargs)


def _end_with_parent(parent):
    # A parent killed outright cannot terminate its pool: the orphan ends itself.
    if os.name == "nt":
        import multiprocessing

        # A spawned worker holds its parent's process handle, signalled when it ends.
        watched = multiprocessing.parent_process()
        if watched is None:
            return
        watched.join()
    else:
        # Forked workers share each other's pipes, so only the parent id tells.
        while os.getppid() == parent:
            time.sleep(PARENT_CHECK_SECONDS)
    os._exit(1)


# -- memory ----------------------------------------------------------------------------

def available_memory(processes=1):
    """The bytes each of `processes` processes (this one and its workers) may still take, or None
    when it cannot be told: their share of the memory the system reports available (Linux's
    MemAvailable, Windows' available physical memory, else the physical memory), or less where
    an address-space limit (ulimit -v, prlimit --as, which holds for each process) leaves less."""
    system = _system_available_memory()
    room = _address_space_room()
    shares = [share for share in (None if system is None else system // processes, room) if share is not None]
    return min(shares) if shares else None


def _system_available_memory():
    try:
        with open("/proc/meminfo", encoding="ascii") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    if os.name == "nt":
        return _windows_available_memory()
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, ValueError, OSError):
        return None


def _windows_available_memory():
    try:
        import ctypes

        class MemoryStatus(ctypes.Structure):
            _fields_ = [("dwLength", ctypes.c_ulong), ("dwMemoryLoad", ctypes.c_ulong),
                        ("ullTotalPhys", ctypes.c_ulonglong), ("ullAvailPhys", ctypes.c_ulonglong),
                        ("ullTotalPageFile", ctypes.c_ulonglong), ("ullAvailPageFile", ctypes.c_ulonglong),
                        ("ullTotalVirtual", ctypes.c_ulonglong), ("ullAvailVirtual", ctypes.c_ulonglong),
                        ("ullAvailExtendedVirtual", ctypes.c_ulonglong)]

        status = MemoryStatus()
        status.dwLength = ctypes.sizeof(MemoryStatus)
        if not ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(status)):
            return None
        return int(status.ullAvailPhys)
    except (ImportError, AttributeError, OSError):
        return None


def _address_space_room():
    try:
        import resource

        limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    except (ImportError, AttributeError, ValueError, OSError):
        return None
    if limit == resource.RLIM_INFINITY:
        return None
    used = 0
    try:
        with open("/proc/self/statm", encoding="ascii") as statm:
            used = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, IndexError, AttributeError):
        pass
    return max(0, limit - used)


def memory_text(size):
    """A number of bytes as a player reads it: '8.0 GB'."""
    return f"{size / 1e9:.2f} GB" if size < 1e10 else f"{size / 1e9:.0f} GB"


def refuse_beyond_memory(parser, option, value, need, what, processes=1):
    """Ends with one usage line when `need` bytes (what `what` may take in each of `processes`
    processes) pass the memory available to each; nothing when that cannot be told."""
    available = available_memory(processes)
    if available is not None and need > available:
        each = " each" if processes > 1 else ""
        parser.error(f"{option} {value}: {what} may take up to about {memory_text(need)} of memory{each}, more "
                     f"than the {memory_text(available)} available{' to each' if each else ''}")
