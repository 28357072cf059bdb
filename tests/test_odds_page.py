# ctest-labels: no_sanitizer
"""The odds page (build/page) in a real browser: Debian's chromium, driven by
playwright-core, opening a copy of the page's folder from disk with the
network cut off. Its figures and refusals are judged against odds.py's own."""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import parse_qsl

from installer_support import MODULE_DIR, SOURCE_DIR
from test_installer_browser import BROWSER_DIR, browser_tools

sys.path.insert(0, os.path.join(SOURCE_DIR, "host"))
import engine_face  # noqa: E402
import spin_log  # noqa: E402

BUILD_DIR = os.path.dirname(os.path.abspath(MODULE_DIR))
PAGE_DIR = os.path.join(BUILD_DIR, "page")
CHECK_SCRIPT = os.path.join(BROWSER_DIR, "check_odds_page.js")
SCREENSHOT = os.path.join(BUILD_DIR, "screenshots", "odds_page.png")
SAMPLE_LOG = os.path.join(SOURCE_DIR, "host", "samples", "sample_spins.txt")
# What a player copies: the page and the files beside it, nothing else.
PAGE_FILES = {"odds.html", "odds_page.js", "odds_engine_worker.js", "chart.min.js", "chart.js-LICENSE.txt"}
# Settings that take the engine many seconds in the page (past its state cap: sampled).
LONG = {"balance": "1000", "goal": "200", "max-loss": "900"}


def odds_json(options):
    """odds.py --json for the page's fields (name -> text), as a player would type them."""
    argv = [sys.executable, os.path.join(SOURCE_DIR, "host", "odds.py"), "--module-dir", MODULE_DIR, "--json"]
    for name, value in options.items():
        argv.append(f"--{name}={value}")
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"odds.py {options}: {done.stderr}")
    return json.loads(done.stdout)


def odds_refusal(options):
    """The words odds.py refuses these fields with: its one line without the tool's name and the option's."""
    argv = [sys.executable, os.path.join(SOURCE_DIR, "host", "odds.py"), "--module-dir", MODULE_DIR, "--json"]
    argv += [f"--{name}={value}" for name, value in options.items()]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    if done.returncode != 2:
        raise AssertionError(f"odds.py {options} was not refused: {done.returncode} {done.stderr}")
    line = done.stderr.strip().split("odds.py: error: ", 1)[1]
    for name in options:
        # "argument --option: why" from the option's type, "--option VALUE: why" after parsing
        found = re.match(rf"(argument --{name}|--{name} [^ :]+): ", line)
        if found:
            return line[found.end():]
    return line


def expected_headline(options):
    """odds.py's answer for the page's fields, and its figures as odds.py formats them."""
    found = odds_json(options)
    sides = found["against_start"]
    change = found["expected_change"]
    return found, {"above": engine_face.side_text(*sides["above"]).strip(), "at": engine_face.side_text(*sides["at"]).strip(),
                   "below": engine_face.side_text(*sides["below"]).strip(), "expectedLoss": f"{abs(change):.4f}",
                   "expectedLabel": "expected loss" if change <= 0 else "expected gain",
                   "outcomes": {name: engine_face.percent(p) for name, p in found["outcomes"].items()},
                   "stopReasons": {name: engine_face.percent(p) for name, p in found["stop_reasons"].items()}}


def shown_headline(read):
    return {key: read[key] for key in ("above", "at", "below", "expectedLoss", "expectedLabel", "outcomes",
                                       "stopReasons")}


def log_refusal(text):
    """What read_spin_log says of a file holding `text`, or None when it reads it."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "the pasted log")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        try:
            spin_log.read_spin_log(path)
        except spin_log.SpinLogError as err:
            return str(err).replace(path, "the pasted log")
    return None


ENGINE_SCRIPT = os.path.join(BUILD_DIR, "page_build", "odds_engine.js")
READ_SCRIPT = os.path.join(BROWSER_DIR, "read_texts.js")
# Texts a player may type, each read by the page as odds.py reads it: signs,
# spaces, underscores, points, exponents, the words, the edges of the doubles
# and of the engine's exact range.
TYPED = ["1", "01", "+1", "-0", "0", " 1 ", "\t2\n", "\x1c3\x1f", "1_0", "1__0", "_1", "1_", "1.", ".5", ".",
         "1.5_5", "1_.5", "1._5", "1e5", "1E-3", "1e", "e5", "1e1_0", "1e_1", "inf", "-inf", "Infinity", "iNfInItY",
         "nan", "-NaN", "infinit", "0x10", "1,5", "+", "", " ", "9" * 30, "1e308", "1e309", "2e-320", "4.9e-324",
         "1125899906842624", "1125899906842625", "1125899906842624.0", "1125899906842625.0", "0.1", "100.25",
         "1e-5", "0.0001", "1e16", "1e15", "123456789012345678", "12345678901234567.0", "5e-324", "--1", "1-",
         "1 0", "１", "\u00a01", "0.0000001", "7.0", "3e0", "15", "4", "2.5", "1.25"]


def typed_texts():
    """The table above and texts drawn from the characters numbers are made of (a fixed draw)."""
    import random

    draw = random.Random(24)
    alphabet = "0123456789012345._eE+- nafityNI,"
    return TYPED + ["".join(draw.choice(alphabet) for _ in range(draw.randint(1, 7))) for _ in range(400)]


def tools_reading(field, text):
    """What odds.py makes of `text` typed into `field` (the others at values that pass): ("refused",
    field, words), ("cannot", its one line), or ("plays", value, is_int)."""
    import argparse

    import amounts
    import command_line
    import run_options
    import velmora_odds

    if field in ("batches", "divisor"):
        # the engine's int() and float() of the text, within the host page's fields
        try:
            value = int(text) if field == "batches" else float(text)
        except ValueError:
            return ("refused", field, None)
        usable = (1 <= value <= 15 and value % 2 == 1) if field == "batches" else (
            math.isfinite(value) and value >= 1 and math.fmod(value, 0.5) == 0)
        return ("plays", value, field == "batches") if usable else ("refused", field, None)
    readers = {"balance": run_options.money, "table-spins": run_options.at_least_one, "chips": run_options.chip_list}
    try:
        value = readers[field](text)
    except argparse.ArgumentTypeError as err:
        return ("refused", field, str(err))
    arguments = {"balance": 100, "goal": 10, "max_loss": TINY_LOSS, "table_spins": 2000, "chips": (1, 5)}
    arguments[field.replace("-", "_")] = tuple(value) if field == "chips" else value
    why = command_line.loss_beyond_balance(arguments["balance"], TINY_LOSS)
    if why:
        return ("refused", "max-loss", why)
    why = amounts.live_problem(arguments["balance"], arguments["goal"], TINY_LOSS, arguments["chips"])
    if why:
        try:
            run_options.refuse_inexact_amounts(Catching(), why, {"--balance": (arguments["balance"], 1),
                                                                 "--goal": (arguments["goal"], 2),
                                                                 "--max-loss": (TINY_LOSS, 1)})
        except Refused as refused:
            option, words = str(refused).split(" ", 1)
            return ("refused", option[2:], words.split(": ", 1)[1])
    try:
        played = velmora_odds.settings(**arguments)
    except ValueError as err:
        return ("refused", field, str(err))
    except OverflowError as err:  # odds.py's one line, from no field in particular
        return ("cannot", str(err))
    if field == "chips":
        smallest = min(value)  # the first of the least, as sorted() keeps equal ones
        return ("plays", played["min_chip"], isinstance(smallest, int))
    return ("plays", value, isinstance(value, int))


TINY_LOSS = 0.001


class Refused(Exception):
    pass


class Catching:
    """A parser whose error() hands its message back."""

    def error(self, message):
        raise Refused(message)


class TextsReadAsOddsPyReadsThem(unittest.TestCase):
    """The page reads typed texts without an interpreter: compared, text by text, with odds.py's reading."""

    def test_typed_texts(self):
        if not os.path.isfile(ENGINE_SCRIPT):
            self.fail(f"{ENGINE_SCRIPT} is not built: the build needs emscripten (scripts/test.sh installs it)")
        cases = [(field, text) for field in ("balance", "table-spins", "chips", "batches", "divisor")
                 for text in typed_texts()]
        queries = [{field: text, "max-loss": repr(TINY_LOSS), "chips": "1,5"} | {field: text} for field, text in cases]
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(queries, f)
        try:
            done = subprocess.run(["node", READ_SCRIPT, ENGINE_SCRIPT, f.name], capture_output=True, text=True,
                                  timeout=120)
        finally:
            os.unlink(f.name)
        self.assertEqual(done.returncode, 0, done.stderr)
        for (field, text), page in zip(cases, json.loads(done.stdout)):
            with self.subTest(field=field, text=text):
                if not text.isascii():  # the page's own refusal: it reads ASCII only
                    self.assertEqual(list(page["refused"]), [field])
                    if field not in ("batches", "divisor"):
                        self.assertIn("ASCII", page["refused"][field])
                    continue
                expected = tools_reading(field, text)
                if expected[0] == "refused" and expected[2] is None:  # the host page's own words
                    self.assertEqual(list(page["refused"]), [field])
                    self.assertIn("the host page takes", page["refused"][field])
                    continue
                if expected[0] == "refused":
                    self.assertEqual(page, {"refused": {expected[1]: expected[2]}})
                    continue
                if expected[0] == "cannot":
                    self.assertEqual(page, {"cannot": expected[1]})
                    continue
                key = {"balance": "balance", "table-spins": "table_spins", "chips": "min_chip", "batches": "batches",
                       "divisor": "divisor"}[field]
                self.assertEqual(page["settings"][key], float(expected[1]))
                if field in ("balance", "chips"):
                    self.assertEqual(page["settings"]["balance_is_int" if field == "balance" else "chip_is_int"],
                                     expected[2])


class OddsPageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(os.path.join(PAGE_DIR, "odds.html")):
            raise AssertionError(f"{PAGE_DIR}/odds.html is not built: the build needs emscripten "
                                 "(scripts/test.sh installs it)")
        cls.chromium, reason = browser_tools()
        if cls.chromium is None:
            raise unittest.SkipTest(reason)
        cls.folder = tempfile.mkdtemp(prefix="odds page copy ")
        for name in os.listdir(PAGE_DIR):
            shutil.copy(os.path.join(PAGE_DIR, name), cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def play(self, steps, screenshot=None):
        spec = json.dumps({"steps": steps, "screenshot": screenshot})
        done = subprocess.run(["node", CHECK_SCRIPT, self.chromium, os.path.join(self.folder, "odds.html"), spec],
                              capture_output=True, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = json.loads(done.stdout)
        self.assertEqual(seen["scriptErrors"], [])
        self.assertEqual(seen["outside"], [], "requests outside the page's folder")
        return seen

    def test_the_page_is_its_few_files(self):
        self.assertEqual(set(os.listdir(PAGE_DIR)), PAGE_FILES)

    def test_opens_from_disk_offline_with_the_defaults(self):
        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        with open(SAMPLE_LOG, encoding="utf-8") as f:
            log = f.read()
        seen = self.play([{"open": ""}, {"read": "defaults"}, {"log": log}, {"read": "log"}], SCREENSHOT)
        self.assertTrue(any(url.endswith("/odds.html") for url in seen["requests"]))
        page = seen["reads"]["defaults"]
        found, expected = expected_headline({})
        self.assertEqual(shown_headline(page), expected)
        self.assertTrue(page["figuresShown"])
        self.assertEqual(page["state"].split(" (")[0], f"exact, bound {found['error_bound']:.3g}")
        self.assertEqual(page["houseEdge"], odds_house_edge())
        self.assertEqual(page["search"], "")
        # the spin log's line as odds.py ends its curve
        along = odds_json({"spins": SAMPLE_LOG})
        curve = dict(along["spin_log"], along=along["along"])
        self.assertTrue(seen["reads"]["log"]["logState"].startswith(engine_face.curve_end(curve)),
                        seen["reads"]["log"]["logState"])
        self.assertGreater(os.path.getsize(SCREENSHOT), 0)

    def test_settings_in_the_address_give_odds_py_figures(self):
        table = [
            "?batches=9&divisor=1.5&base-unit=10",
            "?balance=100.5&goal=7.25&max-loss=30&chips=0.5,1,5",
            "?kind=black&batches=1&divisor=1&base-unit=5",
            "?max-bet=20&table-spins=300&batches=7&divisor=4",
            "?balance=50&goal=50&max-loss=50&batches=3&divisor=2.5",
            "?balance=40&goal=15&max-loss=40&chips=2,1.0,1&base-unit=3",
            # texts odds.py takes as they are typed
            "?table-spins=1_000&balance=%20100%20&goal=1e1",
            "?balance=%2B100&goal=010&max-loss=5_0.0&base-unit=.5e1&chips=1,%205%20,,10&max-bet=0_20",
            # past the state cap: sampled, by the same runs of the same seed
            "?" + "&".join(f"{k}={v}" for k, v in LONG.items()),
        ]
        seen = self.play([step for i, address in enumerate(table) for step in ({"open": address}, {"read": str(i)})])
        for i, address in enumerate(table):
            options = dict(parse_qsl(address[1:]))
            with self.subTest(address=address):
                found, expected = expected_headline(options)
                page = seen["reads"][str(i)]
                self.assertEqual(page["refusals"], {})
                self.assertEqual(shown_headline(page), expected)
                if found["method"] == "exact":
                    self.assertEqual(page["state"].split(" (")[0], f"exact, bound {found['error_bound']:.3g}")
                else:
                    self.assertEqual(page["state"], f"sampled: {found['runs']:,} runs, 95% intervals, widest "
                                     f"half-width {found['error_bound']:.3g} ({found['reason']})")
                self.assertEqual({k: page["fields"][k] for k in options}, options)

    def test_a_refused_value_shows_odds_py_words_and_no_figure(self):
        table = [  # (the fields, the one beside which the words show)
            ({"balance": "-5"}, "balance"), ({"balance": "abc"}, "balance"), ({"balance": "nan"}, "balance"),
            ({"goal": "0"}, "goal"), ({"goal": "inf"}, "goal"), ({"base-unit": "1e999"}, "base-unit"),
            ({"max-loss": "1_"}, "max-loss"), ({"balance": "50", "max-loss": "60.5"}, "max-loss"),
            ({"balance": "1e300"}, "balance"), ({"chips": "1,-7"}, "chips"), ({"chips": ", ,"}, "chips"),
            ({"chips": "1,x"}, "chips"), ({"max-bet": "5.0"}, "max-bet"), ({"max-bet": "0"}, "max-bet"),
            ({"table-spins": "-3"}, "table-spins"), ({"table-spins": "99999999999"}, "table-spins"),
            ({"goal": "'q\""}, "goal"), ({"balance": "9" * 400}, "balance"),
            # amounts beyond what the engine follows exactly, named after the one weighing most
            ({"goal": "1e15"}, "goal"), ({"balance": "281474976710656.5"}, "balance"),
            ({"balance": "3e12", "chips": "0.001,1"}, "balance"),
        ]
        steps = []
        for i, (options, _) in enumerate(table):
            steps += [{"open": "?" + "&".join(f"{k}={quote(v)}" for k, v in options.items())}, {"read": str(i)}]
        seen = self.play(steps)
        for i, (options, field) in enumerate(table):
            with self.subTest(options=options):
                page = seen["reads"][str(i)]
                self.assertEqual(page["refusals"], {field: odds_refusal(options)})
                self.assertFalse(page["figuresShown"])
                self.assertEqual((page["above"], page["expectedLoss"], page["outcomes"]), ("", "", {}))
                self.assertEqual(page["stateClass"], "refused")

    def test_the_host_page_s_fields_limit_the_settings(self):
        table = [("batches", "4"), ("batches", "17"), ("divisor", "1.25"), ("divisor", "0.5"), ("kind", "green")]
        steps = []
        for i, (name, value) in enumerate(table):
            steps += [{"open": f"?{name}={value}"}, {"read": str(i)}]
        seen = self.play(steps)
        for i, (name, value) in enumerate(table):
            with self.subTest(name=name, value=value):
                page = seen["reads"][str(i)]
                self.assertEqual(list(page["refusals"]), [name])
                self.assertIn("the host page takes", page["refusals"][name])
                self.assertTrue(page["refusals"][name].endswith(f"not '{value}'"))
                self.assertFalse(page["figuresShown"])

    def test_changing_a_field_updates_the_figures_and_the_address(self):
        seen = self.play([{"open": ""}, {"select": ["batches", "9"]}, {"read": "batches"},
                          {"fill": ["divisor", "1.5"]}, {"read": "divisor"},
                          {"fill": ["balance", "-5"]}, {"read": "refused"},
                          {"fill": ["balance", "100"]}, {"read": "back"}])
        reads = seen["reads"]
        self.assertEqual(reads["batches"]["search"], "?batches=9")
        self.assertEqual(shown_headline(reads["batches"]), expected_headline({"batches": "9"})[1])
        self.assertEqual(reads["divisor"]["search"], "?batches=9&divisor=1.5")
        self.assertEqual(shown_headline(reads["divisor"]), expected_headline({"batches": "9", "divisor": "1.5"})[1])
        self.assertEqual(reads["refused"]["search"], "?batches=9&divisor=1.5&balance=-5")
        self.assertFalse(reads["refused"]["figuresShown"])
        self.assertEqual(reads["back"]["search"], "?batches=9&divisor=1.5")
        self.assertEqual(shown_headline(reads["back"]), shown_headline(reads["divisor"]))

    def test_a_long_setting_is_replaced_by_a_short_one(self):
        steps = [{"open": ""}, {"read": "start"}]
        steps += [{"fill_nowait": [name, value]} for name, value in LONG.items()]
        steps += [{"wait_busy": True}, {"fill": ["goal", "5"]}, {"read": "short"}]
        seen = self.play(steps)
        short = dict(LONG, goal="5")
        page = seen["reads"]["short"]
        self.assertEqual(page["fields"]["goal"], "5")
        self.assertEqual(shown_headline(page), expected_headline(short)[1])
        # the long one never answered: its worker was ended for the short one's
        self.assertEqual(page["answers"], seen["reads"]["start"]["answers"] + 1)

    def test_a_spin_log_the_tools_would_refuse(self):
        table = ["1\nx\n", "# nothing\n\n", "5\n37\n", "\ufeff3\r\n 040 \r\n", "2\r7\n\t12\n",
                 "\x1c5\x1f\n\u00a09\u3000\n", "\u20038\n\u0663\n", "4\n\x00\n", "  #  \n 4\x0b\n'x\"\n"]
        steps = [{"open": ""}]
        for i, log in enumerate(table):
            steps += [{"log": log}, {"read": str(i)}]
        seen = self.play(steps)
        for i, log in enumerate(table):
            with self.subTest(log=log):
                shown = seen["reads"][str(i)]["logState"]
                refused = log_refusal(log)
                if refused is None:
                    self.assertRegex(shown, "^The (run stopped|log ran out) after ")
                else:
                    self.assertEqual(shown, refused)

    def test_the_session_is_odds_py_s(self):
        seen = self.play([{"open": "?batches=7"}, {"read": "default"}, {"session": "5"}, {"read": "five"},
                          {"session": "0"}, {"read": "zero"}, {"session": "until"}, {"read": "until"}])
        for name, options in (("default", {"batches": "7", "runs": "20"}), ("five", {"batches": "7", "runs": "5"})):
            with self.subTest(runs=options["runs"]):
                found = odds_json(options)["session"]
                page = seen["reads"][name]
                self.assertTrue(page["sessionShown"])
                self.assertEqual(page["sessionState"].split(" (")[0],
                                 f"exact, bound {found['error_bound']:.3g}; after {options['runs']} runs: above the start "
                                 f"{engine_face.percent(found['against_start']['above'])}, below "
                                 f"{engine_face.percent(found['against_start']['below'])}, expected change "
                                 f"{found['expected_change']:.4f}")
                self.assertEqual(float(page["sessionAhead"]), found["by_run"][-1]["p_ahead"])
        for name, runs in (("zero", "0"), ("until", "until")):
            with self.subTest(runs=runs):
                self.assertEqual(seen["reads"][name]["sessionRefusal"], odds_refusal({"runs": runs}))

    def test_the_grid_is_the_engine_s_for_each_cell(self):
        money = {"balance": "20", "goal": "2", "max-loss": "10"}
        seen = self.play([{"open": "?" + "&".join(f"{k}={v}" for k, v in money.items())}, {"grid": True},
                          {"read": "grid"}])
        page = seen["reads"]["grid"]
        self.assertTrue(page["gridState"].startswith("all 152 settings"), page["gridState"])
        cells = {(c["batches"], c["divisor"]): c["won"] for c in page["gridCells"]}
        self.assertEqual(len(cells), 152)
        for batches, divisor in ((1, 1), (15, 10), (7, 4.5)):
            with self.subTest(batches=batches, divisor=divisor):
                found = odds_json(dict(money, batches=str(batches), divisor=str(divisor)))
                self.assertEqual(cells[batches, divisor], found["outcomes"]["Won"])


def quote(text):
    from urllib.parse import quote as url_quote

    return url_quote(text, safe=",")


def odds_house_edge():
    import advise

    return advise.HOUSE_EDGE_NOTE


if __name__ == "__main__":
    unittest.main()
