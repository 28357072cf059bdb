"""Amounts of money as the tools print them, and how large they may be for a tool to follow them exactly.

    import amounts

    amounts.text(1234567)        # '1234567': every digit, never 1.23457e+06
    amounts.text(0.1 + 0.2)      # '0.30000000000000004': a float off the cents keeps its digits
    amounts.text(110.0)          # '110'; amounts.text(64.5) '64.5'
    amounts.sum_text(10**15, -4.12518504, 4)  # '999999999999995.8748': the start plus a change, exactly

    amounts.live_problem(balance=..., goal=..., max_loss=..., chips=..., whole_limit=amounts.ENGINE_WHOLE)
    amounts.offline_problem(balance=..., goal=..., max_loss=..., base_units=..., whole_limit=amounts.OFFLINE_WHOLE)

A problem is the sentence saying why the run's amounts are too large, or None.

The run's arithmetic is the interpreter's floats (and ints). A float holds a
whole amount exactly below 2**53, but a decimal amount such as 0.1 only to
within half the spacing of the floats around it, and that spacing doubles
with every power of two. Cents survive the arithmetic (each sum or
difference rounded back to the cent lands on the cent the decimal arithmetic
gives) while one and a half spacings stay below half a cent: for amounts
below 2**44 (about 1.76e13). Beyond that a stake of 0.01 vanishes against
the balance or moves it by a different amount, and the run's figures change
without a word, so the tools refuse such amounts before any work. Whole
amounts go further, as far as each tool's own bookkeeping allows:

- the odds engine (odds.py, advise.py) follows ints and whole floats up to 2**50;
- the simulated table (demo.py, dry_runs.py) keeps its books in cents, so
  every amount times 100 must be a whole float below 2**53;
- the offline progression (offline_demo.py) holds the largest win of its 27
  steps above its goal, and its exact figure is the odds engine's: 2**50 there.
"""

import decimal
import fractions
import math

ENGINE_WHOLE = 2 ** 50
TABLE_WHOLE = (2 ** 53 - 1) // 100
OFFLINE_WHOLE = ENGINE_WHOLE  # its exact figure is the odds engine's
ENGINE_WHY = "the odds engine follows"
TABLE_WHY = "the simulated table's books in cents follow"
OFFLINE_WHY = "the offline progression's exact figure follows"
# The offline progression's largest step and its payout: a win of 36 base units a step.
OFFLINE_TOP_STEP = 485
# Past this many decimal places an amount is taken at this many (the limit is already tiny there).
MOST_PLACES = 30


def text(value):
    """An amount with every digit it has: an int as it is, a float on the cents to its cents
    (110.0 as 110, 64.50 as 64.5), any other float with every digit of its shortest repr,
    never in exponent form."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, int):
        return str(value)
    if not math.isfinite(value):
        return repr(value)
    if round(value, 2) == value:
        shown = f"{value:.2f}".rstrip("0").rstrip(".")
        return "0" if shown == "-0" else shown
    return format(decimal.Decimal(repr(value)), "f")


def sum_text(start, change, digits=2):
    """start + change to `digits` decimals, added exactly: in floats a large start would round the
    change's last digits away (a balance of 1e15 is spaced 0.125 apart)."""
    value = fractions.Fraction(start) + fractions.Fraction(change)
    with decimal.localcontext() as exact:
        exact.prec = 80
        return f"{decimal.Decimal(value.numerator) / decimal.Decimal(value.denominator):.{digits}f}"


def decimal_places(value):
    """How many decimal places an amount has as written (0 for a whole amount)."""
    if isinstance(value, int) or float(value).is_integer():
        return 0
    exponent = decimal.Decimal(repr(float(value))).as_tuple().exponent
    return min(MOST_PLACES, max(0, -exponent))


def decimal_limit(places):
    """The largest amount below which amounts of `places` decimal places keep them exactly: one
    and a half spacings of the floats there stay below half the last place."""
    last_place = fractions.Fraction(1, 10 ** places)
    spacing = fractions.Fraction(1, 1)
    while 3 * spacing >= last_place:
        spacing /= 2
    return 2 ** 53 * spacing  # every float below this is spaced at most `spacing` apart


def _exact(value):
    return fractions.Fraction(value)


def _exact_text(value):
    """A sum of amounts, computed exactly, with its digits."""
    if value.denominator == 1:
        return str(value.numerator)
    return text(float(value))


def _problem(largest, places, whole_limit, why, what):
    if places == 0:
        if largest <= whole_limit:
            return None
        return f"{what} reach {_exact_text(largest)}, beyond {text(whole_limit)}, the most {why} exactly"
    below = decimal_limit(places)
    if largest < below and largest <= whole_limit:
        return None
    kind = f"{places} decimal place{'s' if places != 1 else ''}"
    return (f"{what} reach {_exact_text(largest)}, not below {_exact_text(min(below, whole_limit))}, where the floats "
            f"keep {kind} exact (whole amounts: up to {text(whole_limit)})")


def live_largest(balance, goal, max_loss):
    """The largest amount a live run can hold: a stake never exceeds what lies between the balance
    and the loss floor (at most the goal plus the allowance), and a win adds it to a balance below
    the goal line."""
    return abs(_exact(balance)) + 2 * abs(_exact(round(goal, 2))) + abs(_exact(round(max_loss, 2)))


def live_problem(balance, goal, max_loss, chips, whole_limit=ENGINE_WHOLE, why=ENGINE_WHY):
    """Why a live run with these amounts cannot be followed exactly, or None. Its amounts move by
    whole chips; the goal and the allowance play rounded to the cent (the base unit is floored to
    the chips, so its own digits do not matter)."""
    places = max([decimal_places(balance), *(decimal_places(c) for c in chips),
                  min(2, decimal_places(goal)), min(2, decimal_places(max_loss))])
    return _problem(live_largest(balance, goal, max_loss), places, whole_limit, why,
                    "the run's amounts (the balance, plus twice the goal and the loss allowance)")


def offline_largest(balance, goal, max_loss, base_units):
    """The largest amount the offline progression holds, as its exact figure counts it: the
    balance, goal and allowance, and two of its largest step's win."""
    return (sum(abs(_exact(round(v, 2))) for v in (balance, goal, max_loss))
            + 72 * max(abs(_exact(u)) for u in base_units) * OFFLINE_TOP_STEP)


def offline_problem(balance, goal, max_loss, base_units, whole_limit=OFFLINE_WHOLE, why=OFFLINE_WHY):
    """Why the offline progression with these amounts cannot be followed exactly, or None. Every
    amount of it is rounded to the cent."""
    places = min(2, max(decimal_places(v) for v in (balance, goal, max_loss, *base_units)))
    return _problem(offline_largest(balance, goal, max_loss, base_units), places, whole_limit, why,
                    "the progression's amounts (the balance, goal, allowance and its largest win)")
