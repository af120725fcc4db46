#!/usr/bin/env bash
# Builds the Door frame fuzz target with clang and runs it.
#   tests/door/fuzz/run_fuzz.sh [seconds]   (default 180)
# The build goes to build/door-fuzz, the growing corpus to build/door-fuzz/corpus.
# Exit status 0 when libFuzzer found nothing.
set -euo pipefail
seconds="${1:-180}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$root/build/door-fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCS_SANITIZE=address,undefined -DCS_FUZZ=ON -DCS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target door_frames_fuzz

# Seeds: a few well-formed streams for each of the three paths.
mkdir -p "$build/corpus"
/usr/bin/python3 - "$build/corpus" <<'PY'
import json, struct, sys, zlib, os
out = sys.argv[1]
def frame(p):
    b = json.dumps(p, separators=(',', ':')).encode()
    return struct.pack('>I', len(b)) + b
packets = [{"type": "ping"}, {"type": "pong"},
           {"type": "authSuccess", "authInfo": {"requestID": "ios-auth-1000", "authToken": "t", "validTill": 1}},
           {"type": "response", "responseData": {"requestID": "r1", "payload": {"items": list(range(50))}}}]
stream = b''.join(frame(p) for p in packets)
c = zlib.compressobj(-1, zlib.DEFLATED, 15, 8)
deflated = c.compress(stream) + c.flush(zlib.Z_SYNC_FLUSH)
for i, (head, body) in enumerate([(0, stream), (4, stream), (1, stream), (5 << 2 | 1, stream), (2, deflated),
                                   (30 << 2 | 2, deflated), (0, struct.pack('>I', 0)), (0, b'\xff\xff\xff\xff')]):
    open(os.path.join(out, 'seed-%d' % i), 'wb').write(bytes([head]) + body)
PY

# Logs of rejected frames go to standard error; libFuzzer keeps its own output.
# A small ASan quarantine keeps the peak RSS figure about our memory, not freed blocks.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:detect_leaks=1}"
"$build/tests/door/fuzz/door_frames_fuzz" "$build/corpus" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -malloc_limit_mb=256 \
  -close_fd_mask=2 -print_final_stats=1
