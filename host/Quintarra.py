"""A simulated roulette table, standing in for the host's table automation.

One single-zero wheel, drawn at random from a seedable generator; betting
windows that open, close (the wheel spins and the bets are settled) and open
again with the result shown; a chip set and table maximums; speech that
prints; and the end-of-run records written into an output folder.

    import Quintarra
    table = Quintarra.configure(seed=1, spins=2000, output_dir="out")
    # ... play Velmora.Velmora_Strategy(...) ...
    table.numbers, table.ledger_balance(), table.records

The module-level operations are the ones the strategy calls; they act on
the table that the last configure() made (a default one if none was made).
"""

import collections
import csv
import email.message
import email.utils
import json
import os
import random

import whole_files

RED_NUMBERS = frozenset({1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36})
BLACK_NUMBERS = frozenset(set(range(1, 37)) - RED_NUMBERS)

# Even-chance areas: which numbers each one wins on. Zero loses them all.
AREAS = {
    "red": RED_NUMBERS,
    "black": BLACK_NUMBERS,
    "even": frozenset(range(2, 37, 2)),
    "odd": frozenset(range(1, 37, 2)),
    "low": frozenset(range(1, 19)),
    "high": frozenset(range(19, 37)),
}

# Maximum stake by bet type: straight up, split, street, corner, double
# street, dozen or column, even chance.
DEFAULT_MAX_BETS = (100, 200, 300, 400, 600, 1000, 2000)
RECORD_FIELDS = ["date", "casino", "strategy", "base_unit", "initial_balance", "goal", "final_balance",
                 "outcome", "duration"]
# A run's record as the strategy saves it (one row of run_records.csv), read by name.
RunRecord = collections.namedtuple("RunRecord", RECORD_FIELDS)


def default_chips():
    """The chips of a table configured without any: the odds engine's default ones."""
    import velmora_odds

    return velmora_odds.DEFAULTS["chips"]


def limits_for(max_bet):
    """Table maximums by bet type for an even-chance maximum of `max_bet`."""
    return [max(max_bet // 20, 1), max_bet // 10, max_bet // 7, max_bet // 5, max_bet // 3, max_bet // 2, max_bet]


def _cents(amount):
    return int(round(float(amount) * 100))


def _cents_text(cents):
    """A whole number of cents as an amount with all its digits: 123456789 as 1234567.89, 500 as 5."""
    whole, part = divmod(abs(cents), 100)
    return ("-" if cents < 0 else "") + (f"{whole}.{part:02d}".rstrip("0") if part else str(whole))


class SimulatedTable:
    """One table. Every option has a usable default.

    seed: seeds the wheel (None draws from the system).
    wheel: where results come from instead, a callable giving the next
        number (a spin log replay, say); it may raise to end the run.
    spins: wheel spins before the table closes; a closed table's maximums
        drop to 0, so a strategy that checks its limit stops there.
    chips, max_bets: what get_base_units and max_bets answer.
    output_dir: where save_balance, save_data and send_email write; None
        keeps the records in memory only (many dry runs).
    light_polls: how many first is_light questions answer "not ready yet".
    clock: a SimulatedClock to move on by spin_seconds at every spin.
    A chip that the player's balance on the table's books cannot cover is
    refused, as a real table does: the click places nothing and is recorded
    in `refused`; the strategy is not told.
    say: where printed lines go (print by default); verbose adds one per spin.
    """

    def __init__(self, seed=None, wheel=None, spins=None, chips=None, max_bets=DEFAULT_MAX_BETS,
                 output_dir="velmora_output", light_polls=0, clock=None, spin_seconds=30.0, say=print,
                 verbose=False):
        self.rng = random.Random(seed)
        self.wheel = wheel if wheel is not None else lambda: self.rng.randint(0, 36)
        self.spin_budget = spins
        self.chips = sorted(default_chips() if chips is None else chips)
        self.limits = list(max_bets)
        self.output_dir = output_dir
        self.light_polls = light_polls
        self.clock = clock
        self.spin_seconds = spin_seconds
        self.say = say
        self.verbose = verbose

        self.betting_open = True
        self.numbers = []  # every number the wheel gave, in order
        self.selected_chip = None
        self.window_bets = {}  # area -> cents staked in the open window
        self.stakes = []  # cents staked per spin that had a bet
        self.areas = []  # the areas staked on, per spin that had a bet
        self.refused = []  # (spin, area, cents) of every chip the balance could not cover
        self.bets_asked = 0  # stakes the strategy asked combinations for
        self.largest_asked = 0  # cents: the largest of them, refused chips and all
        self.first_bet_spin = None  # spins before the first bet
        self.start_balance = None
        self.net_cents = 0  # winnings minus stakes, as the table counts them
        self.net_history = [0]
        self.series = []
        self.records = []
        self.emails = []
        self.unwritten = []  # (file name, error) of every record the output folder did not take
        self.muted = False

    # -- what the table itself knows -------------------------------------

    @property
    def closed(self):
        return self.spin_budget is not None and len(self.numbers) >= self.spin_budget

    def ledger_balance(self):
        """The player's balance as the table's own books have it."""
        if self.start_balance is None:
            return None
        return round(self.start_balance + self.net_cents / 100, 2)

    def ledger_history(self):
        """The table's balance at the start and after every spin since the first bet."""
        return [round(self.start_balance + cents / 100, 2) for cents in self.net_history]

    def ledger_at(self, spin):
        """The table's balance after `spin` spins, or None before the first bet."""
        if self.start_balance is None or spin < self.first_bet_spin:
            return None
        return self.ledger_history()[spin - self.first_bet_spin]

    def largest_stake(self):
        """The largest stake the strategy placed, whether the table took all its chips or not."""
        return self.largest_asked / 100

    def refused_amount(self):
        return sum(cents for _, _, cents in self.refused) / 100

    def _uncommitted_cents(self):
        """What the player's table balance still covers in the open window."""
        if self.start_balance is None:
            return None
        return _cents(self.start_balance) + self.net_cents - sum(self.window_bets.values())

    def _spin(self):
        number = self.wheel()
        self.numbers.append(number)
        staked = sum(self.window_bets.values())
        won = sum(2 * cents for area, cents in self.window_bets.items() if number in AREAS[area])
        if staked:
            self.stakes.append(staked)
            self.areas.append(sorted(self.window_bets))
        self.net_cents += won - staked
        if self.start_balance is not None:
            self.net_history.append(self.net_cents)
        self.window_bets = {}
        if self.clock is not None:
            self.clock.advance(self.spin_seconds)
        if self.verbose:
            colour = "red" if number in RED_NUMBERS else "black" if number else "green"
            self.say(f"spin {len(self.numbers)}: {number} {colour}, staked {_cents_text(staked)}, paid {_cents_text(won)}")

    def _place(self, area):
        if self.selected_chip is None:
            raise RuntimeError("no chip selected before clicking the table")
        cents = _cents(self.selected_chip)
        # As a real table does, a chip the balance cannot cover is not placed;
        # the click goes unanswered and the player is not told.
        left = self._uncommitted_cents()
        if left is not None and cents > left:
            self.refused.append((len(self.numbers) + 1, area, cents))
            if self.verbose:
                self.say(f"spin {len(self.numbers) + 1}: chip {_cents_text(cents)} on {area} refused, "
                         f"the balance covers {_cents_text(max(left, 0))}")
            return
        self.window_bets[area] = self.window_bets.get(area, 0) + cents

    def _path(self, name):
        os.makedirs(self.output_dir, exist_ok=True)
        return os.path.join(self.output_dir, name)

    def write_record(self, name, mode, write, newline=None):
        """Writes `name` in the output folder whole: write(file) fills a
        temporary file opened in `mode` ("w", "wb", or "x" for a new file
        only) that then takes the record's place. A folder or file that cannot be written
        costs that record only, noted in `unwritten`, never the run: a real
        table's paperwork does not stop the game. The previous file, if any,
        stays as it was."""
        try:
            whole_files.write(self._path(name), write, binary="b" in mode, newline=newline, exclusive="x" in mode)
            return True
        except OSError as error:
            self.unwritten.append((name, whole_files.reason(error)))
            return False

    # -- table automation ------------------------------------------------

    def get_base_units(self, casino, table, currency):
        return list(self.chips)

    def max_bets(self, casino, table):
        return [0] * len(self.limits) if self.closed else list(self.limits)

    def find_best_combination(self, casino, table, currency, amount, version):
        # Largest chips first; what no chip can make up is left off.
        self.bets_asked += 1
        left = _cents(amount)
        self.largest_asked = max(self.largest_asked, left)
        combination = {}
        for chip in sorted(self.chips, reverse=True):
            count, left = divmod(left, _cents(chip))
            if count:
                combination[chip] = count
        return combination

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        if self.start_balance is None:
            self.start_balance = initial_balance
            self.first_bet_spin = len(self.numbers)
        self.selected_chip = chip

    def is_red_number(self, number):
        return number in RED_NUMBERS

    def is_black_number(self, number):
        return number in BLACK_NUMBERS

    def is_light(self, casino, table):
        if self.light_polls > 0:
            self.light_polls -= 1
            return True
        return False

    def mute(self, casino, table):
        self.muted = True
        self.say("[table] sound muted")

    def speak_message(self):
        self.say("[speech] The table is not ready yet: waiting for the next betting window.")

    def can_I_bet(self, casino, table):
        # A closed window opens again with its result on show.
        self.betting_open = True
        return True

    def bet_time_closed(self, casino, table):
        if self.betting_open:
            self.betting_open = False
            self._spin()
        return True

    def result_check(self, casino, table, flag):
        # The screen shows the number as text; nothing before the first spin.
        return str(self.numbers[-1]) if self.numbers else ""

    def format_time(self, seconds):
        hours, rest = divmod(int(seconds), 3600)
        return f"{hours}:{rest // 60:02d}:{rest % 60:02d}"

    # -- records ---------------------------------------------------------

    def save_balance(self, values):
        self.series.append(list(values))
        if self.output_dir is None:
            return
        self.write_record("balance_history.json", "w", lambda f: json.dump({"series": self.series}, f, indent=1))
        # The strategy saves the spin numbers, then the balances: pair them up.
        if len(self.series) % 2 == 0 and len(self.series[-2]) == len(self.series[-1]):
            def pairs(f):
                writer = csv.writer(f)
                writer.writerow(["spin", "balance"])
                writer.writerows(zip(self.series[-2], self.series[-1]))

            self.write_record("balance_history.csv", "w", pairs, newline="")

    def last_record(self):
        """The record of the last run that saved one, by name (a RunRecord)."""
        return RunRecord(*self.records[-1])

    def save_data(self, record):
        self.records.append(list(record))
        if self.output_dir is None:
            return
        # One row more, the file written anew: never a half row, whatever stops the writing.
        try:
            whole_files.append_rows(self._path("run_records.csv"), RECORD_FIELDS, [record])
        except OSError as error:
            self.unwritten.append(("run_records.csv", whole_files.reason(error)))

    def send_email(self, casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal,
                   total_time, strategy, from_addr=None):
        if self.output_dir is None:
            return
        message = email.message.EmailMessage()
        message["From"] = str(from_addr)
        message["To"] = str(to_addr)
        message["Date"] = email.utils.formatdate(localtime=True)
        message["Subject"] = f"{strategy} at {casino}, {table}: {outcome}"
        message.set_content("\n".join([
            f"Strategy: {strategy}",
            f"Casino: {casino}",
            f"Table: {table}",
            f"Outcome: {outcome}",
            f"Base unit: {base_unit} {currency}",
            f"Starting balance: {initial_balance} {currency}",
            f"Final balance: {balance} {currency}",
            f"Goal: {goal} {currency}",
            f"Time at the table: {total_time}",
        ]))
        number = 1
        while os.path.exists(os.path.join(self.output_dir, f"report-{number}.eml")):
            number += 1
        name = f"report-{number}.eml"
        if self.write_record(name, "xb", lambda f: f.write(bytes(message))):
            self.emails.append(os.path.join(self.output_dir, name))


_table = None


def configure(**options):
    """Replaces the table with a new one made with these options; returns it."""
    global _table
    _table = SimulatedTable(**options)
    return _table


def current():
    """The table the operations act on."""
    if _table is None:
        configure()
    return _table


def _operation(name):
    def operation(*args, **kwargs):
        return getattr(current(), name)(*args, **kwargs)

    operation.__name__ = name
    return operation


for _name in ("get_base_units", "max_bets", "find_best_combination", "click_at_base_unit", "is_red_number",
              "is_black_number", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed",
              "result_check", "format_time", "save_balance", "save_data", "send_email"):
    globals()[_name] = _operation(_name)

for _area, _click in (("red", "click_on_red"), ("black", "click_on_black"), ("even", "click_on_even"),
                      ("odd", "click_on_odd"), ("low", "click_on_first_half"),
                      ("high", "click_on_second_half")):
    globals()[_click] = (lambda area: lambda casino, table: current()._place(area))(_area)
    globals()[_click].__name__ = _click
del _name, _area, _click
