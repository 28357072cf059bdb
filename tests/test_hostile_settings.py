"""Hostile settings: huge, deeply nested and undecodable files, and values that
misbehave. Each ends with the interpreter's own exception (the one the same
operation raises in plain Python) or with the defaults, and the file is never
changed by a failed read."""

import json
import os
import sys
import tempfile
import unittest
from unittest import mock

from fake_host import Quintarra
import Velmora
from fake_clock import FakeTime
from fuzz_support import outcome, same_outcome
from live_harness import LiveRunCase
from oracles import settings_oracle


class HostileFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "form_data.txt")

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def read_both(self):
        """The module's and the transcription's outcome, and that the file kept its bytes."""
        with open(self.path, "rb") as f:
            before = f.read()
        actual = outcome(Velmora.read_data_from_file, self.path)
        expected = outcome(settings_oracle.read_data_from_file, self.path)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), before, "the read changed the file")
        self.assertTrue(same_outcome(actual, expected), f"module {actual!r}, interpreter {expected!r}")
        return actual

    def test_huge_file_is_read_whole(self):
        filler = "x" * (32 * 1024 * 1024)
        self.write(json.dumps({"filler": filler, "pellum_batches": "9", "ec": " Low "}).encode())
        result = self.read_both()
        self.assertEqual(result[0], "ok")
        self.assertEqual(Velmora.process_pellum_data(result[1]), (9, 3.0, "low"))

    def test_huge_number_is_the_parsers_error(self):
        self.write(b'{"batches": ' + b"7" * 100_000 + b"}")
        result = self.read_both()
        self.assertEqual(result[:2], ("raised", ValueError))
        self.assertIn("4300", result[2])

    def test_deep_nesting_is_a_recursion_error(self):
        for opening, closing in ((b"[", b"]"), (b'{"a":', b"}")):
            with self.subTest(opening=opening):
                depth = sys.getrecursionlimit() * 100
                self.write(opening * depth + b"1" + closing * depth)
                self.assertEqual(self.read_both()[:2], ("raised", RecursionError))

    def test_undecodable_bytes_are_a_decode_error(self):
        for data in (b'{"ec": "\xff"}', b"\xc3", b'{"batches": 7}\xed\xa0\x80', b"\x80" * 10_000):
            with self.subTest(data=data[:20]):
                self.write(data)
                self.assertEqual(self.read_both()[:2], ("raised", UnicodeDecodeError))

    def test_a_folder_or_a_missing_file_is_the_os_error(self):
        for path, error in ((self.folder.name, IsADirectoryError),
                            (os.path.join(self.folder.name, "absent.txt"), FileNotFoundError)):
            with self.subTest(path=path):
                actual = outcome(Velmora.read_data_from_file, path)
                self.assertTrue(same_outcome(actual, outcome(settings_oracle.read_data_from_file, path)))
                self.assertIs(actual[1], error)

    def test_path_that_is_not_a_path(self):
        for path in (None, 3.5, ["form_data.txt"], "bad\0name", b"\xff" * 5000):
            with self.subTest(path=path):
                actual = outcome(Velmora.read_data_from_file, path)
                self.assertEqual(actual[0], "raised")
                self.assertTrue(same_outcome(actual, outcome(settings_oracle.read_data_from_file, path)))


class UnhashableKind:
    def lower(self):
        return ["odd"]


class KindOfEverything:
    """Equal to every value; hashes as "odd"."""

    def __init__(self, hash_as):
        self.hash_as = hash_as

    def __eq__(self, other):
        return True

    def __hash__(self):
        return hash(self.hash_as)

    def lower(self):
        return self


class Text(str):
    """A page value whose strip gives something that is not text."""

    def __new__(cls, stripped):
        self = super().__new__(cls, "x")
        self.stripped = stripped
        return self

    def strip(self):
        return self.stripped


class Shown:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class HostileValueTest(unittest.TestCase):
    def both(self, data_factory):
        actual = outcome(Velmora.process_pellum_data, data_factory())
        expected = outcome(settings_oracle.process_pellum_data, data_factory())
        self.assertTrue(same_outcome(actual, expected), f"module {actual!r}, interpreter {expected!r}")
        return actual

    def test_kind_is_looked_up_in_the_set_of_kinds(self):
        # Equal to everything, but hashed as another text: not in the set.
        self.assertEqual(self.both(lambda: {"ec": Shown(Text(KindOfEverything("blue")))})[1][2], "red")
        hashed_as_kind = self.both(lambda: {"ec": Shown(Text(KindOfEverything("odd")))})
        self.assertIsInstance(hashed_as_kind[1][2], KindOfEverything)
        # An unhashable value cannot be looked up: the set's TypeError.
        self.assertEqual(self.both(lambda: {"ec": Shown(Text(UnhashableKind()))})[:2], ("raised", TypeError))

    def test_deeply_nested_values(self):
        def nested():
            value = []
            for _ in range(sys.getrecursionlimit() * 10):
                value = [value]
            return value

        # str() of the kind recurses too deep; float() of a list is a TypeError, so the default.
        self.assertEqual(self.both(lambda: {"ec": nested()})[:2], ("raised", RecursionError))
        self.assertEqual(self.both(lambda: {"batches": nested(), "divisor": nested()})[1], (5, 3.0, "red"))

    def test_self_referencing_values(self):
        def looped():
            value = []
            value.append(value)
            doc = {"ec": value, "batches": value}
            doc["divisor"] = doc
            return doc

        self.assertEqual(self.both(looped)[1], (5, 3.0, "red"))

    def test_values_that_change_type_between_reads(self):
        class Drifting(dict):
            """Each read of a key gives the next value of its list."""

            def __init__(self, reads):
                super().__init__(reads)
                self.reads = {key: list(values) for key, values in reads.items()}

            def __getitem__(self, key):
                return self.reads[key].pop(0)

        for reads in ({"batches": ["", 7]}, {"batches": [7, ""]}, {"ec": [None, "odd"]},
                      {"divisor": [2.5, "abc"], "pellum_divisor": ["4"]}):
            with self.subTest(reads=reads):
                self.both(lambda: Drifting(reads))

    def test_huge_numbers(self):
        for value in (10**4000, -(10**4000), 2**1023 * 3, "9" * 4301, "1e308", "-1e308", 1e308 * 10):
            with self.subTest(value=str(value)[:20]):
                self.both(lambda: {"batches": value, "divisor": value, "ec": value})


class SettingsFileDuringTheWaitTest(LiveRunCase):
    """The host rewrites the settings file while a run waits for it: the
    document changes type from one read to the next, or turns hostile."""

    def setUp(self):
        super().setUp()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        env = mock.patch.dict(os.environ, {"APPDATA": folder.name})
        env.start()
        self.addCleanup(env.stop)
        self.path = os.path.join(folder.name, "Tarnwick_Roulette", "form_data.txt")
        os.makedirs(os.path.dirname(self.path))

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def content(self):
        with open(self.path, "rb") as f:
            return f.read()

    def run_through(self, *contents):
        """Starts with contents[0] in the file; each pause of the wait writes the next."""
        later = list(contents[1:])
        self.write(contents[0])

        def host_writes(seconds):
            if later:
                self.write(later.pop(0))

        Velmora.time = FakeTime(on_sleep=host_writes)
        return self.play(number=0, goal=1)

    def test_a_hostile_document_after_the_wait_fails_the_run_and_stays(self):
        depth = sys.getrecursionlimit() * 100
        cases = [
            (b"\xff\xfe{}", UnicodeDecodeError),
            (b"[" * depth + b"]" * depth, RecursionError),
            (b"  \n", json.JSONDecodeError),
            (b'{"batches": ' + b"9" * 5000 + b"}", ValueError),
        ]
        for last, error in cases:
            with self.subTest(error=error.__name__):
                Quintarra.reset()
                with self.assertRaises(error):
                    self.run_through(b"", b"null", b"", last)
                self.assertEqual(self.content(), last)  # a failed read keeps what the host wrote
                self.assertEqual(Quintarra.calls, [])

    def test_documents_that_change_type_between_reads(self):
        cases = [
            # the first document other than null is the one used: a list without keys, the defaults
            ((b"null", b"[]"), "ok", 1, "click_on_red"),
            ((b"", b"null", b'{"ec": " EVEN\\u3000"}'), "ok", 2, "click_on_even"),
            ((b"null", b'"select"', b"[]"), TypeError, 1, None),  # "ec" in "select", then indexing a text
            ((b"", b"7"), TypeError, 1, None),
            ((b"null", b'["ec"]'), TypeError, 1, None),
        ]
        for contents, expected, winning_number, click in cases:
            with self.subTest(contents=contents):
                Quintarra.reset()
                self.wheel(winning_number)
                if expected == "ok":
                    self.assertIsNone(self.run_through(*contents))
                    self.assertIn(click, Quintarra.names())
                else:
                    with self.assertRaises(expected):
                        self.run_through(*contents)
                    self.assertEqual(Quintarra.calls, [])
                self.assertEqual(self.content(), b"", "a document that was read is consumed")


if __name__ == "__main__":
    unittest.main()
