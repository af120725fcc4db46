"""Host and decoded path components of URLs, as urllib.parse reads them.

  url_reference.py <url>...   prints [[host, [component, ...]], ...] as JSON
"""
import json
import sys
from urllib.parse import unquote, urlsplit

out = []
for url in sys.argv[1:]:
    parts = urlsplit(url)
    host = parts.netloc.split("@")[-1].split(":")[0]
    out.append([host, [unquote(segment) for segment in parts.path.split("/") if segment]])
print(json.dumps(out, ensure_ascii=False))
