"""Writes the page's words from the host tools' own declarations, at build time.

    python page/page_texts.py MODULE_DIR OUT_HEADER OUT_SCRIPT

MODULE_DIR holds the built velmora_odds, which the tools' options read their defaults from.

OUT_HEADER (C++) holds the refusals the tools make of a typed value, as
templates whose "{}" the engine's page bridge fills in order; OUT_SCRIPT
(JavaScript) holds the sentences the page shows beside its figures. Each
template is cut from the tools' own message for a marker value, so a change of
wording in host/ reaches the page with the next build, and a change of shape
that the cut no longer fits fails the build here.
"""

import argparse
import json
import os
import sys
import tempfile

HOST_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
sys.path.insert(0, HOST_DIR)

import contextlib  # noqa: E402
import io  # noqa: E402

import advise  # noqa: E402
import command_line  # noqa: E402
import engine_face  # noqa: E402
import odds  # noqa: E402
import run_options  # noqa: E402
import session_report  # noqa: E402
import spin_log  # noqa: E402
import texts  # noqa: E402


def refusal(call, *args):
    try:
        call(*args)
    except (argparse.ArgumentTypeError, spin_log.SpinLogError) as err:
        return str(err)
    raise SystemExit(f"page_texts: {call.__name__}{args!r} was not refused: the page's templates need updating")


def cut(message, *markers):
    """`message` with each marker (in order of appearance) replaced by {}."""
    out, rest = "", message
    for marker in markers:
        before, found, after = rest.partition(marker)
        if not found:
            raise SystemExit(f"page_texts: {marker!r} not found in {message!r}")
        out += before.replace("{", "{{").replace("}", "}}") + "{}"
        rest = after
    if "{}" in rest:
        raise SystemExit(f"page_texts: {message!r} holds braces")
    return out + rest


def empty_log_refusal():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "QNAME")
        open(path, "w").close()
        return cut(refusal(spin_log.read_spin_log, path), path)


def nul_log_refusal():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "QNAME")
        with open(path, "wb") as f:
            f.write(b"1\0")
        return cut(refusal(spin_log.read_spin_log, path), path)


def session_refusal(argv, prefix):
    """odds.py's one line for the session options `argv`, after its name and `prefix`."""
    caught = io.StringIO()
    with contextlib.redirect_stderr(caught), contextlib.suppress(SystemExit):
        parser = odds.build_parser()
        session_report.check_session_options(parser, parser.parse_args(argv))
        raise RuntimeError(f"page_texts: odds.py {argv} was not refused")
    line = caught.getvalue().strip()
    return cut(line.split(": error: ", 1)[1], prefix).replace("{}", "", 1)


def floor_of_infinity():
    """The interpreter's words when math.floor() meets an infinite quotient (a chip too small to divide by)."""
    import math

    try:
        math.floor(math.inf)
    except OverflowError as err:
        return str(err).replace("{", "{{").replace("}", "}}")
    raise SystemExit("page_texts: math.floor(inf) did not raise")


class _Refused(Exception):
    pass


class _Catching:
    """A parser whose error() hands its message back."""

    def error(self, message):
        raise _Refused(message)


def inexact_templates():
    """odds.py's refusal of amounts the engine cannot follow exactly (host/amounts.py), cut into its parts."""
    import amounts

    out = {}
    whole = amounts.ENGINE_WHOLE
    big = 2 ** 60
    largest = amounts.live_largest(big, 1, 1)
    why = amounts.live_problem(big, 1, 1, (1,))
    out["live_whole"] = cut(why, str(largest))
    fine = 2 ** 49 + 0.5
    largest = amounts.live_largest(fine, 1, 1)
    limit = min(amounts.decimal_limit(1), whole)
    why = amounts.live_problem(fine, 1, 1, (1,))
    out["live_places"] = cut(why, amounts._exact_text(largest), amounts._exact_text(limit), "1 decimal place")
    out["place_one"] = cut(amounts._problem(10 ** 60, 1, whole, "W", "X").split("keep ")[1].split(" exact")[0], "1")
    out["place_many"] = cut(amounts._problem(10 ** 60, 3, whole, "W", "X").split("keep ")[1].split(" exact")[0], "3")
    for option, field in (("--balance", "balance"), ("--goal", "goal"), ("--max-loss", "max_loss")):
        weighed = {"--balance": (1, 1), "--goal": (1, 1), "--max-loss": (1, 1)}
        weighed[option] = (7, 1)
        try:
            run_options.refuse_inexact_amounts(_Catching(), "QWHY", weighed)
        except _Refused as refused:
            out[f"inexact_{field}"] = cut(str(refused).split(f"{option} 7: ", 1)[1], "QWHY")
        else:
            raise SystemExit("page_texts: refuse_inexact_amounts did not refuse")
    out["engine_whole_digits"] = str(whole)
    out["most_places"] = str(amounts.MOST_PLACES)
    return out


def templates():
    return {
        # number(): not an int or float as typed
        "not_a_number": cut(refusal(run_options.money, "Q"), "'Q'"),
        # money(): not finite, or not above 0
        "not_an_amount": cut(refusal(run_options.money, "-7"), "'-7'"),
        "not_whole": cut(refusal(run_options.at_least_one, "Q"), "'Q'"),
        "below_one": cut(refusal(run_options.at_least_one, "-7"), "'-7'"),
        "not_chips": cut(refusal(run_options.chip_list, "Q"), "'Q'"),
        "bad_chip": cut(refusal(run_options.chip_list, "1,-7"), "-7", "'1,-7'"),
        "loss_beyond_balance": cut(command_line.loss_beyond_balance(123456, 987654), "987654", "123456"),
        "bad_log_line": cut(refusal(spin_log.parse_spin_log, ["Q"], "QNAME"), "QNAME", "1", "'Q'"),
        "empty_log": empty_log_refusal(),
        "nul_log": nul_log_refusal(),
        "floor_of_infinity": floor_of_infinity(),
        **inexact_templates(),
        # a session played until a session stop needs a session goal, which the page does not take
        "until_word": session_report.UNTIL,
        "until_needs_goal": session_refusal(["--runs", session_report.UNTIL], f"--runs {session_report.UNTIL}: "),
    }


def header(found):
    lines = ["// Generated by page/page_texts.py from the host tools' messages: do not edit.", "#pragma once", "",
             "namespace velmora::page::texts {", ""]
    for name, text in found.items():
        lines.append(f"inline constexpr const char *k_{name} = {json.dumps(text)};")
    lines += ["", "}  // namespace velmora::page::texts", ""]
    return "\n".join(lines)


def option_help():
    """Each settings option's help, by its name without the dashes."""
    parser = argparse.ArgumentParser()
    run_options.add_settings_options(parser)
    run_options.add_table_options(parser)
    return {action.option_strings[0][2:]: action.help for action in parser._actions
            if action.option_strings and action.option_strings[0].startswith("--") and action.help != argparse.SUPPRESS
            and action.option_strings[0] != "--help"}


def script():
    words = {
        "help": option_help(),
        "house_edge": advise.HOUSE_EDGE_NOTE,
        "kind_note": advise.KIND_NOTE,
        "table_limit": texts.TABLE_LIMIT_MEANING,
        "sides": list(engine_face.SIDES),
        # the advisor's default grid, as its parser gives it
        "grid": {"batches": advise.build_parser().get_default("batches"),
                 "divisors": advise.divisor_list(advise.DEFAULT_DIVISORS)},
    }
    return ("// Generated by page/page_texts.py from the host tools' sentences: do not edit.\n"
            f"const PAGE_TEXTS = {json.dumps(words, indent=1)};\n")


def write(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(temp, path)


def main():
    module_dir, out_header, out_script = sys.argv[1:4]
    sys.path.insert(0, module_dir)
    write(out_header, header(templates()))
    write(out_script, script())


if __name__ == "__main__":
    main()
