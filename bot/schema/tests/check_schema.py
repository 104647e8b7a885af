"""Checks reply schemas with python3-jsonschema, as a second opinion.

For every NAME given, DIR/NAME.schema.json must be a valid draft-07 schema,
DIR/NAME.good.json must pass it and every DIR/NAME.bad*.json must fail it.
Prints one line per finding:
  checked NAME
  described NAME DEF[.PROPERTY]     (a record or property with a description)
  good-invalid NAME MESSAGE
  bad-valid NAME FILE
Usage: check_schema.py DIR NAME...
"""
import glob
import json
import os
import sys

from jsonschema import Draft7Validator


def main():
    folder = sys.argv[1]
    for name in sys.argv[2:]:
        with open(os.path.join(folder, name + ".schema.json")) as f:
            schema = json.load(f)
        Draft7Validator.check_schema(schema)
        validator = Draft7Validator(schema)
        for definition, body in sorted(schema.get("$defs", {}).items()):
            if "description" in body:
                print("described", name, definition)
            for prop, sub in sorted(body.get("properties", {}).items()):
                if "description" in sub:
                    print("described", name, definition + "." + prop)
        with open(os.path.join(folder, name + ".good.json")) as f:
            for error in validator.iter_errors(json.load(f)):
                print("good-invalid", name, error.message.replace("\n", " ")[:200])
        for bad in sorted(glob.glob(os.path.join(folder, name + ".bad*.json"))):
            with open(bad) as f:
                if validator.is_valid(json.load(f)):
                    print("bad-valid", name, os.path.basename(bad))
        print("checked", name)


main()
