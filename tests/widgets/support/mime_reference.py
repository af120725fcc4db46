#!/usr/bin/env python3
"""Names the MIME type of each hex-encoded argument by prefix checks on its
first bytes: JPEG (FF D8 FF then an application marker E0..EF), PNG
(89 'PNG'), GIF ("GIF89a" or "GIF87a"), tried in that order. Prints one
line per argument: the type, or "nil"."""
import sys


def mime(data: bytes) -> str:
    if len(data) >= 4 and data.startswith(b"\xff\xd8\xff") and 0xE0 <= data[3] <= 0xEF:
        return "image/jpeg"
    if data.startswith(b"\x89PNG"):
        return "image/png"
    if data.startswith(b"GIF89a") or data.startswith(b"GIF87a"):
        return "image/gif"
    return "nil"


for arg in sys.argv[1:]:
    print(mime(bytes.fromhex(arg[1:])))
