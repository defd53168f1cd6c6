#!/usr/bin/env python3
"""One-shot mode's YAML document, read back by PyYAML (a YAML 1.1 reader) and
ruamel.yaml (a YAML 1.2 reader), each with its pure-Python and its libyaml
parser.

Runs yaml_readback_sample, which writes a document of one row of typed values
and what each must read back as, and checks in every reader that the document
loads, keeps its structure (a sequence of rows, each a sequence of key/value
mappings), and that each column name reads back as its text and each value as
the same value of the same type: float (NaN and the sign of zero included),
int, str, bool, None, bytes, or a datetime of the same instant (to the
microsecond Python holds; PyYAML keeps the offset, ruamel.yaml gives UTC).

    yaml_readers_test.py <yaml_readback_sample binary>
"""
import datetime
import json
import math
import os
import subprocess
import sys
import tempfile

import yaml
from ruamel.yaml import YAML

EPOCH = datetime.datetime(1970, 1, 1)


def ruamel(pure):
    return lambda text: YAML(typ="safe", pure=pure).load(text)


READERS = [
    ("PyYAML", lambda text: yaml.load(text, Loader=yaml.SafeLoader)),
    ("PyYAML+libyaml", lambda text: yaml.load(text, Loader=yaml.CSafeLoader)),
    ("ruamel.yaml", ruamel(True)),
    ("ruamel.yaml+libyaml", ruamel(False)),
]


def same_instant(expect, got):
    """The datetime `got` stands for the expected instant: to the microsecond,
    which one reader truncates to and the other rounds to."""
    if type(got) is not datetime.datetime:
        return False
    if got.tzinfo is not None:
        if got.utcoffset() != datetime.timedelta(seconds=expect["offset"]):
            return False
        since = got.replace(tzinfo=None) - EPOCH - got.utcoffset()
    else:
        since = got - EPOCH
    got_nanos = since // datetime.timedelta(microseconds=1) * 1000
    want_nanos = expect["seconds"] * 10**9 + expect["nanos"]
    return abs(got_nanos - want_nanos) < 1000


def same(expect, got):
    kind = expect["type"]
    if kind == "float":
        want = float(expect["value"])
        if type(got) is not float:
            return False
        if math.isnan(want):
            return math.isnan(got)
        return got == want and math.copysign(1, got) == math.copysign(1, want)
    if kind == "int":
        return type(got) is int and got == int(expect["value"])
    if kind == "str":
        return type(got) is str and got == expect["value"]
    if kind == "bool":
        return type(got) is bool and got == expect["value"]
    if kind == "null":
        return got is None
    if kind == "bytes":
        return type(got) is bytes and got == bytes.fromhex(expect["value"])
    if kind == "datetime":
        return same_instant(expect, got)
    raise ValueError(f"unknown type {kind}")


def check(reader, read, text, expect):
    try:
        doc = read(text)
    except Exception as e:  # any reader error loses the whole document
        return [f"{reader}: the document does not load: {type(e).__name__}: {e}"]
    if not (isinstance(doc, list) and len(doc) == 1 and isinstance(doc[0], list)
            and len(doc[0]) == len(expect)):
        return [f"{reader}: not one row of {len(expect)} columns: {doc!r:.300}"]
    failures = []
    for i, (want, cell) in enumerate(zip(expect, doc[0])):
        if not isinstance(cell, dict) or list(cell) != ["key", "value"]:
            failures.append(f"{reader}: column {i} is no key/value mapping: {cell!r}")
            continue
        if type(cell["key"]) is not str or cell["key"] != want["key"]:
            failures.append(f"{reader}: column {i}: key {cell['key']!r} is not {want['key']!r}")
        if not same(want, cell["value"]):
            got = cell["value"]
            failures.append(f"{reader}: column {i} ({want['key']!r}): {got!r} ({type(got).__name__}) "
                            f"is not {want}")
    return failures


def main():
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.argv[1], out], check=True)
        with open(os.path.join(out, "values.yaml"), encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(out, "values.expect.json"), encoding="utf-8") as f:
            expect = json.load(f)
    failures = []
    for reader, read in READERS:
        failures += check(reader, read, text, expect)
    for failure in failures:
        print(failure)
    print(f"{len(expect)} values, {len(READERS)} readers, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
