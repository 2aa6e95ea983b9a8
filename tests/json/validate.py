#!/usr/bin/python3
"""Checks a tool's --json output against its schema.

Usage: validate.py SCHEMA DOCUMENT...

Each DOCUMENT is a file holding a run's whole standard output. It must be
UTF-8, one JSON object and one line feed after it; its numbers integers
(no fraction, exponent, NaN or infinity) and no object with a key twice.
Then it is validated against SCHEMA with the draft 2020-12 validator.
Every problem is printed, one a line; the status is 1 when there is any.
"""
import json
import sys

import jsonschema


def no_floats(text):
    raise ValueError("a number that is no integer: " + text)


def no_constants(text):
    raise ValueError("a constant JSON has not: " + text)


def unique_keys(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("key given twice: " + key)
        seen[key] = value
    return seen


def problems(validator, path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        return ["not UTF-8: %s" % e]
    if not text.endswith("}\n") or text.endswith("\n\n"):
        return ["not one object and one line feed: ends %r" % text[-20:]]
    try:
        doc = json.loads(text, parse_float=no_floats, parse_constant=no_constants,
                         object_pairs_hook=unique_keys)
    except ValueError as e:
        return ["not one JSON document: %s" % e]
    found = []
    for error in sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path)):
        where = "/".join(str(p) for p in error.absolute_path) or "(top)"
        found.append("%s: %s" % (where, error.message))
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    for path in sys.argv[2:]:
        for problem in problems(validator, path):
            print("%s: %s" % (path, problem))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
