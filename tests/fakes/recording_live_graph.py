"""Recording stand-in for the host's live statistics window.

Each LiveGraph appends (method, args) to the module-level `calls`, with the
list arguments copied at the moment of the call.
"""

import copy

calls = []


def reset():
    calls.clear()


class LiveGraph:
    def __init__(self, *args, **kwargs):
        calls.append(("__init__", copy.deepcopy(args), kwargs))

    def update_graph(self, *args, **kwargs):
        calls.append(("update_graph", copy.deepcopy(args), kwargs))

    def keep_alive(self, *args, **kwargs):
        calls.append(("keep_alive", args, kwargs))

    def run(self, *args, **kwargs):
        calls.append(("run", args, kwargs))
