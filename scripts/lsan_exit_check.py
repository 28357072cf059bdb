"""Leak check for interpreter processes of the sanitizer run.

Installed as `usercustomize` by scripts/sanitized_tests.sh. It runs the
LeakSanitizer check from the last atexit handler, while the interpreter is
still whole: memory that nothing points to then is a real leak (a dropped
reference, a native allocation never freed). The usual end-of-process check is
switched off for the interpreter, because CPython 3.12 never frees its interned
strings at finalization and so "leaks" thousands of them there.
"""

import atexit
import ctypes


def _leak_check():
    try:
        check = ctypes.CDLL(None).__lsan_do_leak_check
    except AttributeError:  # runtime not preloaded: nothing to check
        return
    check()


atexit.register(_leak_check)
