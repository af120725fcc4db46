#!/usr/bin/env python3
"""Reference answers for the markup tests, from Python's re and datetime.

Reads a JSON list of requests from the file named on the command line and
prints a JSON list of answers:
  {"search": pattern, "text": t, "pos": n, "ignorecase": b}
      -> [start, end, group1start, group1end] (group spans -1 when absent), or null
  {"clientDate": ms} -> the UTC date as "hh:mm a, d MMM" reads (e.g. "03:04 PM, 2 Mar")
  {"ms": "2026-03-10T12:00:00"} -> milliseconds since 1970 of that UTC time
"""
import json
import re
import sys
from datetime import datetime, timezone


def answer(request):
    if "search" in request:
        flags = re.IGNORECASE if request.get("ignorecase") else 0
        m = re.compile(request["search"], flags).search(request["text"], request.get("pos", 0))
        if not m:
            return None
        g = m.span(1) if m.re.groups >= 1 and m.group(1) is not None else (-1, -1)
        return [m.start(), m.end(), g[0], g[1]]
    if "clientDate" in request:
        d = datetime.fromtimestamp(request["clientDate"] / 1000, timezone.utc)
        return d.strftime("%I:%M %p, ") + str(d.day) + d.strftime(" %b")
    if "ms" in request:
        d = datetime.fromisoformat(request["ms"]).replace(tzinfo=timezone.utc)
        return int(d.timestamp() * 1000)
    raise ValueError(request)


with open(sys.argv[1], encoding="utf-8") as f:
    print(json.dumps([answer(r) for r in json.load(f)]))
