"""The Velmora roulette strategy: a live run at one table through the host's
modules Quintarra and Live_Graph, and three offline calculations.

What the host must provide: docs/host-interface.md.
"""

import json as json
import math as math
import os as os
import random as random
import time as time
import tkinter as _tkinter
from collections.abc import Sequence
from datetime import datetime as datetime
from tkinter import simpledialog as simpledialog
from typing import Any, Literal

import Live_Graph as Live_Graph
import Quintarra as Quintarra

tk = _tkinter

test: int
"""Typed results: when true, each result is asked for in a dialog instead of
read through Quintarra.result_check. Looked up at every result; 0 after import."""

def read_data_from_file(file_path: str | os.PathLike[str], /) -> Any:
    """The JSON document in the settings file, or None when the file is empty.

    The file is read as text in the platform's default encoding. A missing
    file, an unreadable one and one that is not JSON raise the interpreter's
    own errors.
    """

def process_pellum_data(data: Any, /) -> tuple[int, float, Literal["red", "black", "even", "odd", "high", "low"]]:
    """The settings (batches, divisor, kind) from the saved form data.

    Keys "batches" or "pellum_batches", "divisor" or "pellum_divisor", "ec" or
    "pellum_ec"; a key holding None, "" or " " does not count. batches is odd
    and at least 1 (default 5); divisor is finite and above 0 (default 3.0);
    kind is one of the six even chances, lower case (default "red"). Unusable
    values take the default silently.
    """

def Velmora_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: int | Sequence[Any],
    to_addr: Any,
    version: Any,
    liveStats: object,
) -> None:
    """Plays the strategy live until a stop, then reports; returns None.

    casino, table, currency, to_addr and version are handed to the host's
    operations unchanged. The run stops at initial_balance + goal, before a
    stake would take the balance below initial_balance - max_loss, or above
    the table's even-chance maximum. number is 0 (the settings come from the
    settings file, waiting while it is empty) or [batches, divisor, kind].
    liveStats true shows the live statistics window; the call then returns
    when the window's run() returns. Any exception of a host operation ends
    the run unchanged, without a report.
    """

def Velmora_Simulator(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> Literal["yes", "no"] | None:
    """One simulated run of the eight-number straight-up progression.

    Draws from the interpreter's shared random generator. "yes" when the
    goal is reached, "no" when the next stake would exceed the loss allowance,
    None when the progression runs out.
    """

def Velmora_Percentage(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    username: object,
    already_checked: object = False,
) -> float:
    """The percentage (0.0 to 100.0) of 10000 simulated runs that reach the goal.

    Prints "Please wait while calculating the probability ..." first unless
    already_checked is true. username is not used.
    """

def Velmora_Optimal_Base_Unit(
    casino: Any,
    table: Any,
    currency: Any,
    initial_balance: float,
    goal: float,
    max_loss: float,
    username: object,
) -> tuple[Any, float]:
    """(base unit, percentage): the host's base unit with the best success percentage.

    Asks Quintarra.get_base_units(casino, table, currency) for the candidates.
    A candidate above goal, initial_balance or max_loss scores 0.0 unsimulated;
    the first of equal best wins, and it is the host's own object. Prints one
    start line; an empty candidate list raises ValueError.
    """
