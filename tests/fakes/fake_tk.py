"""Recording stand-ins for `tkinter` and `tkinter.simpledialog`.

`FakeTk` plays the module bound as `tk`: each `Tk()` is a root that records
`withdraw` and `destroy` in the shared `events` list. `FakeDialogs` plays
`simpledialog`: `askstring` records its arguments and gives the scripted
answers one per call (a BaseException instance is raised instead).
"""


class _Root:
    def __init__(self, events):
        self._events = events
        self.destroyed = False
        events.append(("Tk",))

    def withdraw(self):
        self._events.append(("withdraw",))

    def destroy(self):
        self.destroyed = True
        self._events.append(("destroy",))


class FakeTk:
    def __init__(self, events):
        self.events = events
        self.roots = []

    def Tk(self):
        root = _Root(self.events)
        self.roots.append(root)
        return root


class FakeDialogs:
    def __init__(self, events, answers):
        self.events = events
        self.answers = list(answers)

    def askstring(self, *args, **kwargs):
        self.events.append(("askstring", args, kwargs))
        answer = self.answers.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        return answer
