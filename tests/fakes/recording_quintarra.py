"""Recording stand-in for the host's table automation module.

Every operation appends (name, args, kwargs) to `calls` and answers from the
script a test sets with `script()`. An answer is a plain value, a `seq(...)`
of values given one per call (running out raises `ScriptExhausted`, which stops
a run that would otherwise go on forever), an exception instance to raise, or a
callable that gets the call's arguments. `reset()` clears the log and restores the default answers.

`is_red_number` and `is_black_number` are optional host operations: they are
absent unless a test sets them on the module, or offers recorded ones with
`offer()`.
"""

calls = []
_answers = {}


class ScriptExhausted(Exception):
    """A scripted sequence of answers ran out."""


_DEFAULTS = {
    "get_base_units": [1, 5, 10, 25, 100],
    "max_bets": [100, 200, 300, 400, 600, 1000, 2000],
    "find_best_combination": lambda casino, table, currency, amount, version: {1: int(amount)},
    "click_at_base_unit": None,
    "click_on_red": None,
    "click_on_black": None,
    "click_on_even": None,
    "click_on_odd": None,
    "click_on_first_half": None,
    "click_on_second_half": None,
    "is_light": False,
    "mute": None,
    "speak_message": None,
    "can_I_bet": False,
    "bet_time_closed": False,
    "result_check": 0,
    "format_time": lambda seconds: f"{seconds}s",
    "save_balance": None,
    "save_data": None,
    "send_email": None,
}


_OPTIONAL = ("is_red_number", "is_black_number")


def reset():
    calls.clear()
    _answers.clear()
    for name in _OPTIONAL:
        globals().pop(name, None)


class seq:
    """Answers given one per call, in order."""

    def __init__(self, *values):
        self.values = list(values)


def script(**answers):
    """Set the answers of some operations."""
    for name, answer in answers.items():
        if name not in _DEFAULTS:
            raise KeyError(f"no such table operation: {name}")
        _answers[name] = seq(*answer.values) if isinstance(answer, seq) else answer


def offer(**answers):
    """Offer optional operations, recorded and answered as the others are;
    `reset()` takes them away again."""
    for name, answer in answers.items():
        if name not in _OPTIONAL:
            raise KeyError(f"no such optional table operation: {name}")
        _answers[name] = answer
        globals()[name] = _operation(name)


def names():
    """The names of the recorded calls, in order."""
    return [name for name, _, _ in calls]


def _answer(name, args, kwargs):
    calls.append((name, args, kwargs))
    answer = _answers[name] if name in _answers else _DEFAULTS[name]
    if isinstance(answer, seq):
        if not answer.values:
            raise ScriptExhausted(name)
        answer = answer.values.pop(0)
    if callable(answer):
        return answer(*args, **kwargs)
    if isinstance(answer, BaseException):
        raise answer
    return answer


def _operation(name):
    def operation(*args, **kwargs):
        return _answer(name, args, kwargs)

    operation.__name__ = name
    return operation


for _name in _DEFAULTS:
    globals()[_name] = _operation(_name)
del _name
