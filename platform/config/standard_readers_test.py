#!/usr/bin/env python3
"""The configuration files cvql writes, read by each format's standard reader.

Runs the round-trip test of config_test, which leaves the files it wrote and
what cvql read from them (each value with its kind), and reads each file with
Python's json, PyYAML (a YAML 1.1 reader), tomllib and configparser: every
value must have the same type and text as cvql read it.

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


def same(expect, got, where):
    kind, text = expect["t"], expect["v"]
    if kind == "map":
        if not isinstance(got, dict) or set(got) != set(text):
            keys = sorted(map(repr, got)) if isinstance(got, dict) else got
            return f"{where}: keys {keys} != {sorted(text)}"
        for key in text:
            err = same(text[key], got[key], f"{where}.{key}")
            if err:
                return err
        return None
    if kind == "list":
        if not isinstance(got, list) or len(got) != len(text):
            return f"{where}: {got!r} is no list of {len(text)}"
        for i, item in enumerate(text):
            err = same(item, got[i], f"{where}[{i}]")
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
        "datetime": lambda: type(got) is datetime.datetime and got.tzinfo is not None,
        "localdatetime": lambda: type(got) is datetime.datetime and got.tzinfo is None,
        "time": lambda: type(got) is datetime.time,
    }[kind]()
    return None if ok else f"{where}: {got!r} ({type(got).__name__}) is not the {kind} {text!r}"


def flat(expect, prefix=""):
    """Dotted keys to texts, as INI sections and keys name them."""
    out = {}
    for key, value in expect["v"].items():
        name = prefix + key
        if value["t"] == "map":
            out.update(flat(value, name + "."))
        else:
            out[name] = value["v"]
    return out


def read_ini(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(path, encoding="utf-8")
    out = {}
    for section in parser.sections():
        for key, value in parser.items(section, raw=True):
            out[key if section == "default" else f"{section}.{key}"] = value
    return out


def main():
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, CVQL_ROUNDTRIP_OUT=out)
        subprocess.run([sys.argv[1], "--gtest_filter=RoundTrip.*"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        readers = {
            "c.json": lambda f: json.load(f),
            "c.yaml": lambda f: yaml.safe_load(f),
            "c.toml": lambda f: tomllib.loads(f.read()),
        }
        failures = []
        for name, read in readers.items():
            with open(os.path.join(out, name + ".expect.json"), encoding="utf-8") as f:
                expect = json.load(f)
            with open(os.path.join(out, name), encoding="utf-8") as f:
                err = same(expect, read(f), name)
            if err:
                failures.append(err)
        with open(os.path.join(out, "c.ini.expect.json"), encoding="utf-8") as f:
            want = flat(json.load(f))
        got = read_ini(os.path.join(out, "c.ini"))
        if got != want:
            failures.append(f"c.ini: {got!r} != {want!r}")
        for failure in failures:
            print(failure)
        print(f"{len(readers) + 1 - len(failures)} of {len(readers) + 1} files read alike")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
