#!/usr/bin/env python3
"""check_schemas.py SCHEMA_DIR JSON_DOC_HEADER

Every schema in SCHEMA_DIR is a valid JSON Schema (2020-12) whose $id is its
file name, every document schema builds on the envelope, and the envelope's
format_version is the one kelvo-ctrl writes (kJsonFormatMajor/Minor).
"""
import json
import pathlib
import re
import sys

import jsonschema


def main():
    schema_dir = pathlib.Path(sys.argv[1])
    header = pathlib.Path(sys.argv[2]).read_text(encoding="utf-8")
    major = int(re.search(r"kJsonFormatMajor = (\d+);", header).group(1))
    minor = int(re.search(r"kJsonFormatMinor = (\d+);", header).group(1))
    errors = []
    schemas = sorted(schema_dir.glob("*.schema.json"))
    if not schemas:
        errors.append("no schemas")
    for path in schemas:
        schema = json.loads(path.read_text(encoding="utf-8"))
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as e:
            errors.append(f"{path.name}: {e.message}")
        if schema.get("$id") != path.name:
            errors.append(f"{path.name}: $id is {schema.get('$id')}")
        if path.name in ("envelope.schema.json", "end.schema.json"):
            continue
        refs = [part.get("$ref") for part in schema.get("allOf", [])]
        if "envelope.schema.json" not in refs:
            errors.append(f"{path.name}: does not build on envelope.schema.json")
    envelope = json.loads((schema_dir / "envelope.schema.json").read_text(encoding="utf-8"))
    declared = envelope["properties"]["format_version"]["const"]
    if declared != [major, minor]:
        errors.append(f"envelope declares format_version {declared}, kelvo-ctrl writes {[major, minor]}")
    readme = (schema_dir / "README.md").read_text(encoding="utf-8")
    if f"[{major}, {minor}]" not in readme:
        errors.append(f"README.md does not name the current format_version [{major}, {minor}]")
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
