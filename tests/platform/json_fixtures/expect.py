#!/usr/bin/python3
"""What Python's json module makes of each fixture, as the JSON reader and
writer tests expect it.

Usage: expect.py <fixture folder>. Prints one JSON object: for each fixture
file name, either {"error": "<Python's reason>"} when Python refuses the bytes,
or the texts below. Python's output is brought into the platform's dialect in
only the ways our reader and writer document:
- integers beyond 64 bits are read as doubles;
- integral doubles are written without ".0" (doubles keep Python's shortest
  repr otherwise, which switches to exponent form outside 1e-4 .. 1e16);
- "/" is written as "\\/".
"compact", "sorted": the compact text, keys in order / sorted by code point.
"pretty": the indented text ("key" : value, two blanks), or null when the
fixture holds an empty container (Python writes those on one line).
"ascii": Python's own escaping of the fixture (every non-ASCII character as
\\u escapes, surrogate pairs beyond the BMP), to be read back by our reader.
"""
import json
import math
import os
import sys


def normalise(v):
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return v
    if isinstance(v, int):
        return v if -2**63 <= v < 2**64 else normalise(float(v))
    if isinstance(v, float):
        if math.isfinite(v) and v.is_integer() and abs(v) < 1e16:
            return int(v)
        return v
    if isinstance(v, list):
        return [normalise(x) for x in v]
    return {k: normalise(x) for k, x in v.items()}


def has_empty_container(v):
    if isinstance(v, list):
        return not v or any(has_empty_container(x) for x in v)
    if isinstance(v, dict):
        return not v or any(has_empty_container(x) for x in v.values())
    return False


def main():
    folder = sys.argv[1]
    sys.setrecursionlimit(10000)
    out = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.json'):
            continue
        with open(os.path.join(folder, name), 'rb') as f:
            raw = f.read()
        try:
            value = json.loads(raw)
        except (ValueError, UnicodeDecodeError) as e:
            out[name] = {'error': str(e)}
            continue
        n = normalise(value)

        def dump(**kw):
            return json.dumps(n, ensure_ascii=False, **kw).replace('/', '\\/')

        out[name] = {
            'compact': dump(separators=(',', ':')),
            'sorted': dump(separators=(',', ':'), sort_keys=True),
            'pretty': None if has_empty_container(n) else dump(indent=2, separators=(',', ' : ')),
            'ascii': json.dumps(value, ensure_ascii=True),
        }
    json.dump(out, sys.stdout, ensure_ascii=True)


if __name__ == '__main__':
    main()
