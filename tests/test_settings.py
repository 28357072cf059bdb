"""Reading the settings file and normalising the page's values."""

import json
import math
import os
import tempfile
import unittest

import fake_host  # noqa: F401  (the recording fakes answer as the host)
import Velmora


class Stubborn:
    """A value whose conversion raises the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    __str__ = __float__


class ProcessPellumDataTest(unittest.TestCase):
    def check(self, cases, position):
        for doc, expected in cases:
            with self.subTest(doc=doc):
                result = Velmora.process_pellum_data(doc)
                self.assertIsInstance(result, tuple)
                value = result[position]
                if isinstance(expected, float) and math.isnan(expected):
                    self.assertTrue(math.isnan(value))
                else:
                    self.assertEqual(value, expected)
                self.assertIs(type(value), type(expected))

    def test_batches(self):
        self.check([
            ({"batches": "4"}, 5),
            ({"batches": "0"}, 1),
            ({"batches": "-3"}, 1),
            ({"batches": "2.9"}, 3),
            ({"batches": "7.0"}, 7),
            ({"batches": " 9 "}, 9),
            ({"batches": "1_7"}, 17),
            ({"batches": 3}, 3),
            ({"batches": True}, 1),
            ({"batches": False}, 1),
            ({"batches": "1e30"}, int(float("1e30")) + 1),  # stays an exact, unbounded int
            ({"batches": "abc"}, 5),
            ({"batches": ""}, 5),
            ({"batches": " "}, 5),
            ({"batches": "  "}, 5),
            ({"batches": None}, 5),
            ({"batches": "inf"}, 5),
            ({"batches": "nan"}, 5),
            ({"batches": [3]}, 5),
            ({"batches": {"n": 3}}, 5),
            ({}, 5),
            ({"batches": "", "pellum_batches": "7"}, 7),
            ({"batches": " ", "pellum_batches": 11}, 11),
            ({"batches": 9, "pellum_batches": 7}, 9),
            ({"pellum_batches": "13"}, 13),
        ], 0)

    def test_divisor(self):
        self.check([
            ({"divisor": "2.5"}, 2.5),
            ({"divisor": 2}, 2.0),
            ({"divisor": "1_0.5"}, 10.5),
            ({"divisor": "0"}, 3.0),
            ({"divisor": "-1"}, 3.0),
            ({"divisor": "abc"}, 3.0),
            ({"divisor": "0x10"}, 3.0),
            ({}, 3.0),
            # not finite: unusable, as a NaN would fail the run's first losing batch
            ({"divisor": "inf"}, 3.0),
            ({"divisor": "nan"}, 3.0),
            ({"divisor": "1e400"}, 3.0),
            ({"divisor": float("-inf")}, 3.0),
            ({"divisor": "", "pellum_divisor": "1.5"}, 1.5),
        ], 1)

    def test_even_chance_kind(self):
        self.check([
            ({"ec": " Black "}, "black"),
            ({"ec": "ODD"}, "odd"),
            ({"ec": "\u3000high\u3000"}, "high"),  # Unicode white space is stripped
            ({"ec": "BLAC\u212a"}, "black"),  # KELVIN SIGN lowers to k
            ({"ec": "BLUE"}, "red"),
            ({"ec": ""}, "red"),
            ({"ec": "  "}, "red"),
            ({"ec": True}, "red"),
            ({"ec": ["low"]}, "red"),
            ({}, "red"),
            ({"ec": "", "pellum_ec": "even"}, "even"),
            ({"pellum_ec": "Low"}, "low"),
        ], 2)

    def test_documents_that_are_not_objects(self):
        # The document's own `in` and indexing decide, as they would for any value.
        for doc in [[], ["x", 1], "hello", ""]:
            with self.subTest(doc=doc):
                self.assertEqual(Velmora.process_pellum_data(doc), (5, 3.0, "red"))
        for doc in ["select", ["batches"], 5, 2.5, True, None]:
            with self.subTest(doc=doc):
                with self.assertRaises(TypeError):
                    Velmora.process_pellum_data(doc)

    def test_only_ordinary_errors_fall_back_to_defaults(self):
        self.assertEqual(Velmora.process_pellum_data({"batches": Stubborn(ValueError())})[0], 5)
        for key in ("batches", "divisor", "ec"):
            with self.subTest(key=key):
                with self.assertRaises(KeyboardInterrupt):
                    Velmora.process_pellum_data({key: Stubborn(KeyboardInterrupt())})


class ReadDataFromFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "form_data.txt")

    def write(self, text):
        with open(self.path, "w") as f:
            f.write(text)

    def test_documents(self):
        cases = [
            ("", None),
            ('{"pellum_batches": "3", "pellum_ec": "even"}', {"pellum_batches": "3", "pellum_ec": "even"}),
            ('{"a": 1, "a": 2}', {"a": 2}),
            ("null", None),
            ("[1, 2]", [1, 2]),
            ('"text"', "text"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.write(text)
                self.assertEqual(Velmora.read_data_from_file(self.path), expected)

    def test_json_extensions_of_the_parser_are_kept(self):
        self.write('{"divisor": NaN, "goal": Infinity}')
        data = Velmora.read_data_from_file(self.path)
        self.assertTrue(math.isnan(data["divisor"]))
        self.assertEqual(data["goal"], math.inf)

    def test_errors_reach_the_caller(self):
        for text in ["\n", "   ", "{", "{'a': 1}"]:
            with self.subTest(text=text):
                self.write(text)
                with self.assertRaises(json.JSONDecodeError):
                    Velmora.read_data_from_file(self.path)
        with self.assertRaises(FileNotFoundError):
            Velmora.read_data_from_file(os.path.join(self.dir.name, "missing.txt"))
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "missing.txt")))

    def test_globals_are_looked_up_when_used(self):
        self.write('{"batches": 3}')
        seen = []

        class Json:
            @staticmethod
            def load(f):
                seen.append(f.read())
                return {"replaced": True}

        original = Velmora.json
        Velmora.json = Json
        try:
            self.assertEqual(Velmora.read_data_from_file(self.path), {"replaced": True})
        finally:
            Velmora.json = original
        self.assertEqual(seen, ['{"batches": 3}'])


if __name__ == "__main__":
    unittest.main()
