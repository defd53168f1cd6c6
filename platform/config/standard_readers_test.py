#!/usr/bin/env python3
"""The configuration files cvql writes, read by each format's standard reader.

Runs the round-trip test of config_test, which leaves the files it wrote, the
hand-written files they came from and what cvql read from them (each value
with its kind), and reads each file with Python's json, PyYAML (a YAML 1.1
reader), ruamel.yaml (a YAML 1.2 reader), tomllib and configparser: every value
must have the same type and text as cvql read it, and for the files in KEPT
each reader must see in the written file what it saw in the hand-written one.

    standard_readers_test.py <config_test binary>
"""
import configparser
import datetime
import json
import math
import os
import subprocess
import sys
import tempfile
import tomllib

import yaml
from ruamel.yaml import YAML

# Files whose readers see the same values before and after cvql's writes.
KEPT = {"tags.yaml", "huge.json", "dotted.ini"}


def same(expect, got, where, zones=True):
    kind, text = expect["t"], expect["v"]
    if kind == "map":
        if not isinstance(got, dict) or set(got) != set(text):
            keys = sorted(map(repr, got)) if isinstance(got, dict) else got
            return f"{where}: keys {keys} != {sorted(text)}"
        for key in text:
            err = same(text[key], got[key], f"{where}.{key}", zones)
            if err:
                return err
        return None
    if kind == "list":
        if not isinstance(got, list) or len(got) != len(text):
            return f"{where}: {got!r} is no list of {len(text)}"
        for i, item in enumerate(text):
            err = same(item, got[i], f"{where}[{i}]", zones)
            if err:
                return err
        return None
    ok = {
        "str": lambda: type(got) is str and got == text,
        "int": lambda: type(got) is int and got == int(text),
        "float": lambda: type(got) is float and (
            math.isnan(got) if text == ".nan" else got == float(text.replace(".inf", "inf"))),
        "bool": lambda: type(got) is bool and got == (text == "true"),
        "null": lambda: got is None,
        "date": lambda: type(got) is datetime.date,
        "datetime": lambda: type(got) is datetime.datetime and (got.tzinfo is not None or not zones),
        "localdatetime": lambda: type(got) is datetime.datetime and got.tzinfo is None,
        "time": lambda: type(got) is datetime.time,
    }[kind]()
    return None if ok else f"{where}: {got!r} ({type(got).__name__}) is not the {kind} {text!r}"


def ini_view(expect, section="default", out=None):
    """(section, key) to text, as configparser sees the file cvql writes:
    the top's values in [default], each table's in a section named by its
    dotted path."""
    out = {} if out is None else out
    for key, value in expect["v"].items():
        if value["t"] == "map":
            ini_view(value, key if section == "default" else f"{section}.{key}", out)
        else:
            out[(section, key)] = value["v"]
    return out


def read_ini(f):
    parser = configparser.ConfigParser(interpolation=None)
    parser.read_file(f)
    # cvql folds names to lower case; configparser folds keys only.
    return {(section.lower(), key): value for section in parser.sections()
            for key, value in parser.items(section, raw=True)}


def yaml12(f):
    return YAML(typ="safe", pure=True).load(f)


# Each reader with its name and whether it keeps a time's zone (ruamel.yaml
# gives the time in UTC without one).
READERS = {
    ".json": [("json", json.load, True)],
    ".yaml": [("PyYAML", yaml.safe_load, True), ("ruamel.yaml", yaml12, False)],
    ".toml": [("tomllib", lambda f: tomllib.loads(f.read()), True)],
    ".ini": [("configparser", read_ini, True)],
}


def alike(a, b):
    """Equal, NaN equal to itself and a float never equal to an int."""
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(alike(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(map(alike, a, b))
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return type(a) is type(b) and a == b


def check(out, name):
    ext = os.path.splitext(name)[1]
    with open(os.path.join(out, name + ".expect.json"), encoding="utf-8") as f:
        expect = json.load(f)
    failures = []
    for reader, read, zones in READERS[ext]:
        with open(os.path.join(out, name), encoding="utf-8") as f:
            got = read(f)
        if ext == ".ini":
            want = ini_view(expect)
            err = None if got == want else f"{got!r} != {want!r}"
        else:
            err = same(expect, got, name, zones)
        if err:
            failures.append(f"{name} ({reader}): {err}")
        if name in KEPT:
            with open(os.path.join(out, name + ".orig"), encoding="utf-8") as f:
                before = read(f)
            # The round-trip test stores a server address at each write.
            got.pop(("default", "default_server") if ext == ".ini" else "default_server", None)
            if not alike(before, got):
                failures.append(f"{name} ({reader}): read {before!r} before the writes, {got!r} after")
    return failures


def main():
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, CVQL_ROUNDTRIP_OUT=out)
        subprocess.run([sys.argv[1], "--gtest_filter=RoundTrip.*"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        names = sorted(n[:-len(".expect.json")] for n in os.listdir(out) if n.endswith(".expect.json"))
        names = [n for n in names if os.path.splitext(n)[1] in READERS]
        missing = KEPT - set(names)
        failures = [f"{n}: not written" for n in sorted(missing)]
        failed = set()
        for name in names:
            errors = check(out, name)
            if errors:
                failed.add(name)
            failures += errors
        for failure in failures:
            print(failure)
        print(f"{len(names) - len(failed)} of {len(names)} files read alike")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
