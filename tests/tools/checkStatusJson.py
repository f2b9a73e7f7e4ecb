"""Reads the output of talvenp-status --json from standard input and checks it
strictly: UTF-8, one JSON object a line, the fields and their types. Prints each
object again with sorted keys and every non-ASCII character escaped, so that a
test can compare what a JSON reader sees. Exits 1 on the first fault."""
import json
import sys

FIELDS = {"status": int, "code": int, "component": (str, type(None)), "file": (str, type(None)),
          "line": (int, type(None)), "stack": list, "report": list}

def main():
    text = sys.stdin.buffer.read().decode("utf-8")  # strict: fails on bytes that are not UTF-8
    if not text.endswith("\n"):
        sys.exit("output does not end with a newline")
    for number, line in enumerate(text[:-1].split("\n"), 1):
        value = json.loads(line)
        if not isinstance(value, dict):
            sys.exit(f"line {number} is not an object")
        for name, kind in FIELDS.items():
            if not isinstance(value.get(name, ...), kind):
                sys.exit(f"line {number}: field {name} missing or of the wrong type")
        if not all(isinstance(address, str) and address.startswith("0x") and int(address, 16) >= 0
                   for address in value["stack"]):
            sys.exit(f"line {number}: stack entries must be hexadecimal strings")
        if len(value["stack"]) not in (0, 10):
            sys.exit(f"line {number}: the stack has ten entries or none")
        if not all(isinstance(part, str) for part in value["report"]):
            sys.exit(f"line {number}: report lines must be strings")
        print(json.dumps(value, sort_keys=True, ensure_ascii=True))

main()
