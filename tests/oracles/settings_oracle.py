"""The settings functions, transcribed in plain Python."""

import json
import math
import os

_BATCHES_KEYS = ("batches", "pellum_batches")
_DIVISOR_KEYS = ("divisor", "pellum_divisor")
_EC_KEYS = ("ec", "pellum_ec")


def read_data_from_file(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path, "r") as f:
        return json.load(f)


def _first_supplied(data, keys):
    for key in keys:
        if key in data:
            value = data[key]
            if value not in (None, "", " "):
                return value
    return None


def process_pellum_data(data):
    batches_raw = _first_supplied(data, _BATCHES_KEYS)
    try:
        batches = int(float(batches_raw))
    except Exception:
        batches = 5
    if batches < 1:
        batches = 1
    if batches % 2 == 0:
        batches += 1

    divisor_raw = _first_supplied(data, _DIVISOR_KEYS)
    try:
        divisor = float(divisor_raw)
    except Exception:
        divisor = 3.0
    # A divisor that is not finite is unusable, like one that is <= 0.
    if divisor <= 0 or not math.isfinite(divisor):
        divisor = 3.0

    ec_raw = _first_supplied(data, _EC_KEYS)
    if ec_raw is not None:
        ec_raw = str(ec_raw).strip().lower()
    valid_ec = {"red", "black", "even", "odd", "high", "low"}
    ec_kind = ec_raw if ec_raw in valid_ec else "red"

    return (batches, divisor, ec_kind)
