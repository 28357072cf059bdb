"""Command-line options shared by the host tools: the run's settings and the table.

    parser = argparse.ArgumentParser()
    run_options.add_settings_options(parser)   # --batches --divisor --kind --base-unit --balance --goal --max-loss
    run_options.add_table_options(parser)      # --chips --max-bet --table-spins
    run_options.add_module_dir_option(parser)  # --module-dir
    args = parser.parse_args()
    run_options.settings_from(args), run_options.table_from(args)

The three strategy settings stay as typed: the run normalises them itself
(the text 4 plays as 5 batches), so the tools hand them over unchanged. A
value that is not of its option's type is refused with the type in words.

The input rules are the option types: money (balance, base unit, goal, loss
allowance, each chip) is a finite amount above 0, the table maximum and the
table's spins are whole numbers of at least 1. Parse with
command_line.ToolParser, so a refusal is one line and -1,5 reaches its type.
"""

import argparse
import math
import os


HOST_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(HOST_DIR)
DEFAULT_MODULE_DIR = os.path.join(REPO_DIR, "build", "modules")

# The settings by kind, in the engine's order; their defaults are the engine's (velmora_odds.DEFAULTS),
# read once its folder is first on the path (see engine_first).
TABLE_NAMES = ("chips", "max_bet", "table_spins")


def engine_defaults():
    """The engine's default for each setting, by keyword (velmora_odds.DEFAULTS)."""
    import velmora_odds

    return velmora_odds.DEFAULTS


def __getattr__(name):
    # DEFAULT_SETTINGS, DEFAULT_CHIPS and DEFAULT_TABLE: views of the engine's defaults.
    defaults = engine_defaults() if name in ("DEFAULT_SETTINGS", "DEFAULT_CHIPS", "DEFAULT_TABLE") else None
    if name == "DEFAULT_SETTINGS":
        return {key: value for key, value in defaults.items() if key not in TABLE_NAMES}
    if name == "DEFAULT_CHIPS":
        return tuple(defaults["chips"])
    if name == "DEFAULT_TABLE":
        return {key: defaults[key] for key in TABLE_NAMES}
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def engine_first(argv, names=None):
    """Reads --module-dir alone from `argv` and puts that folder first on the path, as modules_from
    does (one line and exit 2 for a folder that lacks one of `names`), so that the tool's options
    can take their defaults and help from the engine before the rest is parsed."""
    import command_line

    first = command_line.ToolParser(add_help=False)
    add_module_dir_option(first)
    known, _ = first.parse_known_args(argv)
    modules_from(first, known.module_dir, names or (STRATEGY_MODULE, ODDS_MODULE))


def _shown(value):
    """A default as its help text gives it: 3.0 as 3, red as red."""
    import amounts

    return amounts.text(value)


def number(text):
    """An int when written as one, else a float: the run sees 10 and 10.0 as the user typed them."""
    try:
        return float(text) if any(c in text for c in ".eEnN") else int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number such as 100 or 0.5, not {text!r}") from None


def money(text):
    """A finite amount above 0, as number() reads it."""
    value = number(text)
    try:
        usable = math.isfinite(value) and value > 0
    except OverflowError:  # an int too large for a float
        usable = False
    if not usable:
        raise argparse.ArgumentTypeError(f"expected a finite amount above 0 such as 100 or 0.5, not {text!r}")
    return value


def _whole(text, expected):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected {expected}, not {text!r}") from None


def seed(text):
    return _whole(text, "a whole number as the seed, such as 1 or 42")


def wheel_seed(value):
    """The seed as a random.Random takes it. An int seeds it by its absolute
    value, so -5 would draw the numbers of 5: a seed below 0 goes as its text."""
    return f"seed {value}" if isinstance(value, int) and value < 0 else value


def file_name(text):
    """A file's name: an empty one names no file."""
    if not text.strip():
        raise argparse.ArgumentTypeError(f"expected a file name, not {text!r}")
    return text


def whole_number(text):
    return _whole(text, "a whole number such as 2000")


def at_least_one(text):
    """A whole number of at least 1, such as a count of runs or of worker processes."""
    value = whole_number(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    return value


def chip_list(text):
    """Chip values separated by commas, e.g. 1,5,10,25,100, each a finite amount above 0."""
    items = [item.strip() for item in text.split(",") if item.strip()]
    try:
        if not items:
            raise ValueError
        chips = [number(item) for item in items]
    except (ValueError, argparse.ArgumentTypeError):
        raise argparse.ArgumentTypeError(
            f"expected chip values separated by commas such as 1,5,10,25,100, not {text!r}") from None
    for item in items:
        try:
            money(item)
        except argparse.ArgumentTypeError:
            raise argparse.ArgumentTypeError(
                f"every chip must be a finite amount above 0, not {item} (in {text!r})") from None
    return chips


def add_play_options(parser):
    """The strategy's own three settings and its starting base unit."""
    defaults = engine_defaults()
    parser.add_argument("--batches", default=defaults["batches"],
                        help=f"settled bets per batch (default {_shown(defaults['batches'])})")
    parser.add_argument("--divisor", default=defaults["divisor"],
                        help=f"divides the losses into the next base unit (default {_shown(defaults['divisor'])})")
    parser.add_argument("--kind", default=defaults["kind"],
                        help=f"red, black, even, odd, high or low (default {_shown(defaults['kind'])})")
    parser.add_argument("--base-unit", type=money, default=defaults["base_unit"],
                        help=f"starting base unit (default {_shown(defaults['base_unit'])})")


def add_money_options(parser):
    """The player's balance, goal and loss allowance."""
    defaults = engine_defaults()
    parser.add_argument("--balance", type=money, default=defaults["balance"],
                        help=f"starting balance (default {_shown(defaults['balance'])})")
    parser.add_argument("--goal", type=money, default=defaults["goal"],
                        help=f"profit to stop at (default {_shown(defaults['goal'])})")
    parser.add_argument("--max-loss", type=money, default=defaults["max_loss"],
                        help=f"loss allowance (default {_shown(defaults['max_loss'])})")


def add_settings_options(parser):
    add_play_options(parser)
    add_money_options(parser)


def add_table_options(parser):
    defaults = engine_defaults()
    chips = ",".join(_shown(chip) for chip in defaults["chips"])
    parser.add_argument("--chips", type=chip_list, default=None, help=f"chip values, e.g. {chips} (the default)")
    parser.add_argument("--max-bet", type=at_least_one, default=defaults["max_bet"],
                        help=f"even-chance table maximum (default {_shown(defaults['max_bet'])})")
    parser.add_argument("--table-spins", type=at_least_one, default=defaults["table_spins"],
                        help=f"spins before the table closes (default {_shown(defaults['table_spins'])})")


def add_module_dir_option(parser, what="the built modules"):
    parser.add_argument("--module-dir", default=DEFAULT_MODULE_DIR, help=f"folder of {what} (default {DEFAULT_MODULE_DIR})")


# What each tool imports from --module-dir: the product's strategy module and the odds engine.
STRATEGY_MODULE = "Velmora"
ODDS_MODULE = "velmora_odds"


def missing_module(module_dir, names):
    """The first of `names` that `module_dir` itself holds no module of, or None."""
    import importlib.machinery

    folder = os.path.abspath(module_dir)
    for name in names:
        if not os.path.isdir(folder) or importlib.machinery.PathFinder.find_spec(name, [folder]) is None:
            return name
    return None


def modules_from(parser, module_dir, names=(STRATEGY_MODULE, ODDS_MODULE)):
    """Puts `module_dir` first on the path, once it holds every module of
    `names`; else one usage line naming the first it lacks. A folder found
    wanting is never made up for by another on the path (build/modules, say)."""
    import sys

    name = missing_module(module_dir, names)
    if name is not None:
        parser.error(f"--module-dir {module_dir}: cannot import the built {name} module (No module named {name!r})")
    folder = os.path.abspath(module_dir)
    if folder in sys.path:
        sys.path.remove(folder)
    sys.path.insert(0, folder)


def settings_from(args):
    """The settings options as keyword arguments (whichever the parser has)."""
    return {name: getattr(args, name) for name in engine_defaults() if name not in TABLE_NAMES and hasattr(args, name)}


def chips_from(args):
    """The chips given, else the engine's."""
    return tuple(getattr(args, "chips", None) or engine_defaults()["chips"])


def table_from(args):
    return {"chips": chips_from(args), "max_bet": args.max_bet, "table_spins": args.table_spins}


def spin_log_from(parser, path, option="--spins", because=None):
    """The results of the spin log at `path`; one usage line naming it when it
    cannot be read (led by `because`, when given, for either failure)."""
    from spin_log import SpinLogError, read_spin_log

    lead = f"{option} {path}: {because}: " if because else None
    try:
        return read_spin_log(path)
    except OSError as err:
        parser.error(f"{lead or f'{option} {path}: '}{err.strerror or err}")
    except SpinLogError as err:
        parser.error(f"{lead or f'{option}: '}{err}")


def refuse_inexact_amounts(parser, why, weighed):
    """Ends with one usage line when `why` (an amounts.*_problem sentence) is not None, naming the
    option that weighs most in it: `weighed` maps each option to (its value, its weight in the
    run's largest amount)."""
    if why is None:
        return
    import amounts

    option = max(weighed, key=lambda name: abs(weighed[name][0]) * weighed[name][1])
    words = {"--max-loss": "the loss allowance", "--base-unit": "the base unit", "--chips": "a chip"}
    what = words.get(option, option.lstrip("-"))
    parser.error(f"{option} {amounts.text(weighed[option][0])}: {what} is too large to follow exactly: {why}")


def refuse_inexact_live_amounts(parser, args, whole_limit, whole_why):
    """The live run's amount limits (see amounts.live_problem) for a tool's parsed settings: its whole
    amounts' limit and the words for whose arithmetic sets it (amounts.ENGINE_WHOLE and ENGINE_WHY...)."""
    import amounts

    chips = chips_from(args)
    why = amounts.live_problem(args.balance, args.goal, args.max_loss, chips, whole_limit, whole_why)
    refuse_inexact_amounts(parser, why,
                           {"--balance": (args.balance, 1), "--goal": (args.goal, 2), "--max-loss": (args.max_loss, 1)})
