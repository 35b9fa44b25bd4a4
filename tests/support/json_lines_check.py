#!/usr/bin/env python3
"""Checks every log file in a folder as JSON lines, strictly: each line ends in
CR LF, is one JSON object (no NaN or Infinity, no repeated key, UTF-8 with no
byte-order mark) and carries the documented fields with their types. Prints
"lines N" and one line per fault; exits 0 when there is none."""
import json
import os
import re
import sys

TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}([+-]\d{2}:\d{2})?$")
NAMES = ["None", "Error", "Warning", "Information", "Data", "Verbose"]


def no_constant(name):
    raise ValueError("not a JSON number: " + name)


def unique(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated key")
    return dict(pairs)


def check_record(r):
    if not isinstance(r, dict):
        return "not an object"
    for key, kind in (("time", str), ("level", int), ("level_name", str), ("module", str),
                      ("thread", int)):
        if not isinstance(r.get(key), kind) or isinstance(r.get(key), bool):
            return "no %s of its type" % key
    if not TIME.match(r["time"]):
        return "time " + r["time"]
    want = NAMES[r["level"]] if r["level"] <= 5 else "Unknown"
    if r["level_name"] != want:
        return "level_name %s for level %d" % (r["level_name"], r["level"])
    if ("text" in r) == ("data" in r):
        return "neither or both of text and data"
    if "text" in r and not isinstance(r["text"], str):
        return "text is no string"
    if "data" in r:
        if not re.fullmatch(r"[0-9a-f]*", r["data"]) or len(r["data"]) % 2:
            return "data is no hex"
        if not isinstance(r.get("length"), int) or not isinstance(r.get("direction"), int):
            return "a dump without length or direction"
        shown = r.get("shown", r["length"])
        if len(r["data"]) != 2 * shown:
            return "data of %d bytes, %d shown" % (len(r["data"]) // 2, shown)
    if "precise" in r and not isinstance(r["precise"], (int, float)):
        return "precise is no number"
    return None


def main(folder):
    faults, lines = [], 0
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".log"):
            continue
        data = open(os.path.join(folder, name), "rb").read()
        if data.startswith(b"\xef\xbb\xbf"):
            faults.append("%s: a byte-order mark" % name)
        if data and not data.endswith(b"\r\n"):
            faults.append("%s: the last line has no CR LF" % name)
        for number, raw in enumerate(data.split(b"\r\n")[:-1], 1):
            lines += 1
            try:
                text = raw.decode("utf-8", errors="strict")
                if "\n" in text or "\r" in text:
                    raise ValueError("a line break inside the line")
                record = json.loads(text, parse_constant=no_constant, object_pairs_hook=unique)
                why = check_record(record)
            except ValueError as e:
                why = str(e)
            if why:
                faults.append("%s:%d: %s: %r" % (name, number, why, raw[:200]))
    print("lines %d" % lines)
    for f in faults[:50]:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
