"""Leak check for interpreter processes of the sanitizer run.

Installed as `usercustomize` by scripts/sanitized_tests.sh. It runs the
LeakSanitizer check from the last atexit handler, while the interpreter is
still whole: memory that nothing points to then is a real leak (a dropped
reference, a native allocation never freed). The usual end-of-process check is
switched off for the interpreter, because CPython 3.12 never frees its interned
strings at finalization and so "leaks" thousands of them there.

One block the interpreter itself loses is excused here, by its address, since
no suppression pattern can tell it apart from what a module body allocates
(both are made under PyModule_ExecDef): when a module's create step hands back
a module object that was loaded before, as the single-load modules do on a
second import, PyModule_FromDefAndSpec sets the object's state pointer to NULL
without freeing the block PyModule_ExecDef allocated at the earlier load.
"""

import atexit
import ctypes
import types
import weakref


def _lsan(name):
    try:
        return getattr(ctypes.CDLL(None), name)
    except AttributeError:  # runtime not preloaded: nothing to check
        return None


def _leak_check():
    check = _lsan("__lsan_do_leak_check")
    if check is not None:
        check()


def _excuse_dropped_module_states():
    ignore = _lsan("__lsan_ignore_object")
    if ignore is None:
        return
    import importlib.machinery

    ignore.argtypes = [ctypes.c_void_p]
    ignore.restype = None
    state_of = ctypes.pythonapi.PyModule_GetState
    state_of.argtypes = [ctypes.py_object]
    state_of.restype = ctypes.c_void_p
    loader = importlib.machinery.ExtensionFileLoader
    execute = loader.exec_module
    # id(module) -> (weak reference to it, its state block after its last execution)
    states = {}

    def exec_module(self, module):
        if isinstance(module, types.ModuleType):
            known = states.get(id(module))
            if known is not None and known[0]() is module and not state_of(module):
                ignore(known[1])  # the block the interpreter let go of
        execute(self, module)
        if isinstance(module, types.ModuleType):
            state = state_of(module)
            if state:
                states[id(module)] = (weakref.ref(module), state)

    loader.exec_module = exec_module


atexit.register(_leak_check)
try:
    _excuse_dropped_module_states()
except Exception:  # never in the way of the process; an unexcused block is reported
    pass
