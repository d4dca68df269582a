#!/usr/bin/env python3
"""Checks kelvo-ctrl JSON output against its schema in docs/json/.

check_json.py SCHEMA_DIR KIND [--lines SAMPLE_KIND]  < output

The output is parsed strictly (no NaN, no duplicate keys, nothing but the
document and one line end). With --lines it is JSON Lines: each line but an
end line ({"end": true, ...}) is a KIND document; the end line is checked
against the end schema. Every document's format_version must be the one the
schemas declare. Prints what is wrong and exits 1, else exits 0 silently.
"""
import json
import pathlib
import sys

import jsonschema


def reject_constant(name):
    raise ValueError(f"not JSON: {name}")


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    dup = {k for k in keys if keys.count(k) > 1}
    if dup:
        raise ValueError(f"duplicate keys: {sorted(dup)}")
    return dict(pairs)


def parse(text):
    return json.loads(text, parse_constant=reject_constant, object_pairs_hook=no_duplicates)


def main():
    schema_dir = pathlib.Path(sys.argv[1])
    kind = sys.argv[2]
    lines_mode = "--lines" in sys.argv[3:]
    schemas = {}
    for path in sorted(schema_dir.glob("*.schema.json")):
        schema = parse(path.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[schema["$id"]] = schema
    version = schemas["envelope.schema.json"]["properties"]["format_version"]["const"]

    def validator(name):
        schema = schemas[f"{name}.schema.json"]
        try:  # jsonschema 4.18 and later
            from referencing import Registry, Resource
            registry = Registry().with_resources((k, Resource.from_contents(v)) for k, v in schemas.items())
            return jsonschema.Draft202012Validator(schema, registry=registry)
        except ImportError:  # Debian's older jsonschema
            resolver = jsonschema.RefResolver(base_uri=schema["$id"], referrer=schema, store=dict(schemas))
            return jsonschema.Draft202012Validator(schema, resolver=resolver)

    raw = sys.stdin.buffer.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        print(f"output is not UTF-8: {e}")
        return 1
    if not text.endswith("\n"):
        print("output does not end in a line end")
        return 1
    lines = text[:-1].split("\n")
    if not lines_mode and len(lines) != 1:
        print(f"expected one line, got {len(lines)}")
        return 1
    errors = []
    for n, line in enumerate(lines, 1):
        try:
            doc = parse(line)
        except ValueError as e:
            errors.append(f"line {n}: {e}: {line[:200]}")
            continue
        is_end = lines_mode and isinstance(doc, dict) and doc.get("end") is True
        if is_end and n != len(lines):
            errors.append(f"line {n}: end line before the last line")
        if not is_end and doc.get("format_version") != version:
            errors.append(f"line {n}: format_version {doc.get('format_version')} != {version}")
        for err in validator("end" if is_end else kind).iter_errors(doc):
            errors.append(f"line {n}: {err.json_path}: {err.message}")
    for e in errors[:20]:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
