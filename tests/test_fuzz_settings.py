"""Differential fuzzing of the settings functions against their transcription.

Generated documents (odd white space, number, inf and nan texts, bools, lists,
nested values, both key spellings, missing keys, documents that are not dicts,
and values whose operations misbehave or change between reads) go through the
module and through tests/oracles/settings_oracle.py. The value and exact type of
each result element, or the exception type and message, must agree, and so
must the log of every operation the interpreter made on the probing values.
Budget and seeds: see fuzz_support.
"""

import json
import os
import random
import tempfile
import unittest
import warnings

import fake_host  # noqa: F401  (the recording fakes answer as the host)
import Velmora
from fuzz_support import case_seeds, outcome, same_outcome
from oracles import settings_oracle

KEYS = ("batches", "pellum_batches", "divisor", "pellum_divisor", "ec", "pellum_ec")
SPACES = ("", "", "", " ", "  ", "\t", "\n", "\r\n", "\x0b", "\x0c", "\xa0", "\u2003", "\u3000", "\x1c", "\u200b")
NUMBER_TEXTS = (
    "0", "1", "2", "3", "4", "7", "-1", "-3", "+5", "2.9", "7.0", "0.5", ".5", "5.", "1e3", "1E-3", "-0", "-0.0",
    "1_7", "1__7", "_1", "1_0.5", "0x10", "1e30", "1e400", "-1e400", "inf", "-inf", "+inf", "Infinity", "INF",
    "nan", "-nan", "NaN", "\u0663", "\uff17", "\u0661\u0667", "1" * 400, "9" * 4301, "True", "none", "abc", "7abc",
    "2.5e-324", "1.7976931348623157e308", "  3  ",
)
KIND_TEXTS = ("red", "black", "even", "odd", "high", "low", "Red", "BLACK", "Even", "oDD", "HIGH", "Low",
              "BLAC\u212a", "red\u0130", "blue", "r e d", "redd", "\u0280ed", "\u0131ow")


class Log(list):
    """The operations made on one document's probing values, in order."""


class Probe:
    """A value whose conversions and comparisons follow a script and are logged."""

    def __init__(self, log, tag, float_answer, str_answer, eq_answer):
        self.log, self.tag = log, tag
        self.float_answer, self.str_answer, self.eq_answer = float_answer, str_answer, eq_answer

    def _answer(self, op, answer):
        self.log.append((self.tag, op))
        if isinstance(answer, BaseException):
            raise answer
        return answer

    def __float__(self):
        return self._answer("float", self.float_answer)

    def __str__(self):
        return self._answer("str", self.str_answer)

    def __eq__(self, other):
        self.log.append((self.tag, "eq", repr(other)))
        return self._answer("eq-result", self.eq_answer)

    __hash__ = None


class OddText(str):
    """A text whose strip and lower answer something unexpected."""

    def __new__(cls, value, log, strip_answer, lower_answer):
        self = super().__new__(cls, value)
        self.log, self.strip_answer, self.lower_answer = log, strip_answer, lower_answer
        return self

    def strip(self, *args):
        self.log.append(("oddtext", "strip"))
        if isinstance(self.strip_answer, BaseException):
            raise self.strip_answer
        return self if self.strip_answer is None else self.strip_answer

    def lower(self):
        self.log.append(("oddtext", "lower"))
        return self.lower_answer


class EqualToAll:
    """Equal to everything, with the hash of one kind (or none)."""

    def __init__(self, hash_of):
        self.hash_of = hash_of

    def __eq__(self, other):
        return True

    def __hash__(self):
        if self.hash_of is None:
            raise TypeError("unhashable EqualToAll")
        return hash(self.hash_of)

    def __repr__(self):
        return f"EqualToAll({self.hash_of!r})"


class FloatChild(float):
    pass


class Mapping(dict):
    """A document whose `in` and indexing are logged, may raise, and may give
    a different value (of another type) at every read."""

    def __init__(self, log, items, contains_error, reads):
        super().__init__(items)
        self.log, self.contains_error, self.reads = log, contains_error, reads

    def __contains__(self, key):
        self.log.append(("doc", "in", key))
        if self.contains_error is not None and key == self.contains_error[0]:
            raise self.contains_error[1]
        return super().__contains__(key)

    def __repr__(self):
        return f"Mapping({dict(self)!r}, reads={self.reads!r}, contains_error={self.contains_error!r})"

    def __getitem__(self, key):
        self.log.append(("doc", "get", key))
        if key in self.reads and self.reads[key]:
            return self.reads[key].pop(0)
        return super().__getitem__(key)


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.log = Log()
        self.probes = 0

    def spaced(self, text):
        r = self.rng
        return r.choice(SPACES) + text + r.choice(SPACES)

    def error(self):
        return self.rng.choice([ValueError("probe value"), TypeError("probe type"), OverflowError("probe"),
                                ZeroDivisionError("probe"), KeyboardInterrupt(), RuntimeError("probe"),
                                SystemExit(3), MemoryError()])

    def probe(self):
        r = self.rng
        self.probes += 1
        float_answer = r.choice([2.5, -1.0, 0.0, float("nan"), float("inf"), 7.9, FloatChild(5.0), "7", 3,
                                 self.error()])
        str_answer = r.choice([" Odd ", "BLACK", "blue", "", self.error(), 5,
                               OddText(" red ", self.log, r.choice([None, None, "ODD", 7, self.error()]),
                                       r.choice(["odd", EqualToAll(r.choice(["red", "low", None])), [1], None]))])
        eq_answer = r.choice([False, False, True, NotImplemented, self.error(), "truthy", 0])
        return Probe(self.log, f"probe{self.probes}", float_answer, str_answer, eq_answer)

    def scalar(self):
        r = self.rng
        kind = r.randrange(10)
        if kind <= 2:
            return self.spaced(r.choice(NUMBER_TEXTS))
        if kind == 3:
            return self.spaced(r.choice(KIND_TEXTS))
        if kind == 4:
            return r.choice(["", " ", "  ", None, "\t", "\u3000"])
        if kind == 5:
            return r.choice([0, 1, 2, 3, -1, -7, 10**30, -(2**63), 2**64 + 1, r.randrange(-50, 50),
                             True, False])
        if kind == 6:
            return r.choice([0.0, -0.0, 2.5, 0.1, 1e300, -1e300, 5e-324, float("inf"), float("-inf"),
                             float("nan"), r.uniform(-20, 20), 2.0**53 + 1])
        if kind == 7:
            return self.probe()
        if kind == 8:
            return r.choice([[], [3], ["red"], {"n": 3}, (5,), {"batches": 7}, [[1]], set(), b"7", 3 + 0j])
        return self.spaced(str(r.randrange(-5, 40)))

    def dict_items(self):
        r = self.rng
        items = {}
        for key in r.sample(KEYS, r.randrange(len(KEYS) + 1)):
            items[key] = self.scalar()
        for _ in range(r.randrange(3)):
            items[r.choice(["strategy", "pellum", "EC", "Batches", "x"])] = self.scalar()
        return items

    def document(self):
        r = self.rng
        kind = r.randrange(12)
        if kind <= 5:
            return self.dict_items()
        if kind <= 7:
            reads = {}
            for key in r.sample(KEYS, r.randrange(3)):
                reads[key] = [self.scalar() for _ in range(r.randrange(1, 3))]
            contains_error = (r.choice(KEYS), self.error()) if r.random() < 0.2 else None
            return Mapping(self.log, self.dict_items(), contains_error, reads)
        if kind == 8:
            return r.choice([[], ["select"], ["ec"], list(r.sample(KEYS, 2)), [1, 2], [None]])
        if kind == 9:
            return r.choice(["", "select", "section", "pellum_divisor", "no keys here", "ODD"])
        if kind == 10:
            return r.choice([0, 1, 2.5, True, False, None, float("nan")])
        return self.probe()


def json_text(rng, document):
    """A settings file's text for `document`, in one of several odd layouts."""
    kind = rng.randrange(10)
    if kind == 0:
        return ""
    if kind == 1:
        return rng.choice(["\n", "  ", "null", "\ufeff{}", "{", "{\"batches\": }", "[1, 2", "{} {}", "NaN",
                           "-Infinity", "{\"ec\": \"red\", \"ec\": \"odd\"}", "\"red\"", "7", "true"])
    if kind == 2:
        depth = rng.randrange(1, 200)
        return "[" * depth + "]" * depth
    try:
        text = json.dumps(document, indent=rng.choice([None, 0, 2, "\t"]), ensure_ascii=rng.random() < 0.5)
    except (TypeError, ValueError):
        return "{}"
    if kind == 3:
        text = text.replace("\n", "\r\n")
    if kind == 4:
        text = " \t\r\n" + text + "\n\n"
    return text


def plain(document):
    """Only the JSON-able part of a generated document."""
    if isinstance(document, dict):
        return {k: plain(v) for k, v in dict.items(document) if isinstance(k, str)}
    if isinstance(document, (list, tuple)):
        return [plain(v) for v in document]
    if isinstance(document, (str, int, float, bool)) or document is None:
        return document
    return None


class ProcessPellumDataFuzzTest(unittest.TestCase):
    def check_case(self, seed, warning_action):
        theirs, ours = Generator(seed), Generator(seed)
        doc_theirs, doc_ours = theirs.document(), ours.document()
        with warnings.catch_warnings():
            warnings.simplefilter(warning_action)
            expected = outcome(settings_oracle.process_pellum_data, doc_theirs)
            actual = outcome(Velmora.process_pellum_data, doc_ours)
        if not same_outcome(expected, actual):
            self.fail(f"case seed {seed}: document {Generator(seed).document()!r}\n"
                      f" module: {actual!r}\n oracle: {expected!r}")
        self.assertEqual(list(ours.log), list(theirs.log), f"case seed {seed}: operations differ")

    def test_generated_documents(self):
        for seed in case_seeds("process_pellum_data"):
            # Some cases turn warnings into errors: a conversion that warns then fails.
            self.check_case(seed, "error" if seed % 5 == 0 else "ignore")


class ReadDataFromFileFuzzTest(unittest.TestCase):
    def test_generated_files_then_normalised(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "form_data.txt")
            for seed in case_seeds("read_data_from_file"):
                rng = random.Random(seed)
                text = json_text(rng, plain(Generator(seed).document()))
                data = text.encode("utf-8")
                if rng.random() < 0.1:  # not decodable in the platform's encoding
                    cut = rng.randrange(len(data) + 1)
                    data = data[:cut] + rng.choice([b"\xff", b"\xc3", b"\xed\xa0\x80", b"\x80"]) + data[cut:]
                with open(path, "wb") as f:
                    f.write(data)
                expected = outcome(settings_oracle.read_data_from_file, path)
                actual = outcome(Velmora.read_data_from_file, path)
                self.assertTrue(same_outcome(expected, actual),
                                f"case seed {seed}: file {data!r}\n module: {actual!r}\n oracle: {expected!r}")
                if actual[0] == "ok":
                    self.assertTrue(same_outcome(outcome(settings_oracle.process_pellum_data, expected[1]),
                                                 outcome(Velmora.process_pellum_data, actual[1])),
                                    f"case seed {seed}: file {data!r}")


if __name__ == "__main__":
    unittest.main()
