#!/usr/bin/env bash
# Builds the image decoder fuzz target with clang and runs it.
#   tests/ui_toolkit/fuzz/run_fuzz.sh [seconds]   (default 60)
# The build goes to build/image-fuzz, the growing corpus to build/image-fuzz/corpus.
# Exit status 0 when libFuzzer found nothing.
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$root/build/image-fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCS_SANITIZE=address,undefined -DCS_FUZZ=ON -DCS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target image_decoders_fuzz

# Seeds: a small image of each format, animated GIF and WebP among them.
corpus="$build/corpus"
mkdir -p "$corpus"
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
/usr/bin/convert -size 9x7 gradient:red-blue "$corpus/seed.png"
/usr/bin/convert -size 9x7 xc:'rgba(0,255,0,0.5)' "$corpus/seed-alpha.png"
/usr/bin/convert -size 16x8 gradient:red-blue -quality 70 "$corpus/seed.jpg"
/usr/bin/convert -size 16x8 gradient:red-blue -interlace JPEG "$corpus/seed-progressive.jpg"
/usr/bin/convert -delay 7 -size 6x5 xc:red -dispose background -size 3x2 -page +1+1 xc:none \
  -dispose previous -size 2x2 -page +4+3 xc:blue -loop 2 "$corpus/seed.gif"
/usr/bin/convert -size 5x5 xc:red -interlace GIF "$corpus/seed-interlaced.gif"
/usr/bin/convert -size 6x5 xc:red "$seeds/a.png"
/usr/bin/convert -size 6x5 xc:'rgba(0,0,255,0.5)' "$seeds/b.png"
/usr/bin/cwebp -quiet "$seeds/a.png" -o "$corpus/seed-lossy.webp"
/usr/bin/cwebp -quiet -lossless "$seeds/b.png" -o "$corpus/seed-lossless.webp"
/usr/bin/img2webp -loop 0 -d 50 "$seeds/a.png" -lossy -d 80 "$seeds/b.png" -o "$corpus/seed-anim.webp" >/dev/null

# A small ASan quarantine keeps the peak RSS figure about our memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:detect_leaks=1}"
"$build/tests/ui_toolkit/fuzz/image_decoders_fuzz" "$corpus" -artifact_prefix="$build/" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -close_fd_mask=2 -print_final_stats=1
