#!/usr/bin/env python3
"""Reference results of the older image operations, computed with PIL.

  make OUT W H [KIND]     a test picture of W x H pixels with an alpha channel
                          at 255 (rgba), without one (rgb), or a smooth
                          gradient (smooth)
  crop SRC OUT X Y W H    compares OUT with SRC.crop (exact)
  stretch SRC OUT W H T L B R
                          compares OUT with the nine-slice stretch of SRC to
                          W x H pixels, cap insets T L B R (exact)
  round SRC OUT C B       compares OUT with SRC clipped to the rectangle inset
                          by B pixels with elliptical corners of radius C:
                          coverage from 16 x 16 samples a pixel
  resize SRC OUT W H      compares OUT with SRC.resize((W, H), BILINEAR)
Prints one JSON object with the largest and mean differences.
"""
import json
import sys

from PIL import Image


def picture(width, height, kind="rgba"):
    im = Image.new("RGBA", (width, height))
    px = im.load()
    for y in range(height):
        for x in range(width):
            if kind == "smooth":
                px[x, y] = (x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), 128, 255)
            else:
                px[x, y] = ((x * 13 + y * 3) % 256, (y * 17) % 256, ((x ^ y) * 9) % 256, 255)
    return im.convert("RGB") if kind == "rgb" else im


def differences(expected, got, only=None):
    e, g = expected.load(), got.load()
    worst, total, n = 0, 0, 0
    for y in range(expected.height):
        for x in range(expected.width):
            if only and not only(x, y):
                continue
            d = max(abs(a - b) for a, b in zip(e[x, y], g[x, y]))
            worst = max(worst, d)
            total += d
            n += 1
    return {"max": worst, "mean": total / max(n, 1), "checked": n}


def nine_slice(src, width, height, top, left, bottom, right):
    out = Image.new("RGBA", (width, height))
    xs_src = [0, left, src.width - right, src.width]
    ys_src = [0, top, src.height - bottom, src.height]
    xs_dst = [0, left, width - right, width]
    ys_dst = [0, top, height - bottom, height]
    for i in range(3):
        for j in range(3):
            box = (xs_src[i], ys_src[j], xs_src[i + 1], ys_src[j + 1])
            size = (xs_dst[i + 1] - xs_dst[i], ys_dst[j + 1] - ys_dst[j])
            if box[2] <= box[0] or box[3] <= box[1] or size[0] <= 0 or size[1] <= 0:
                continue
            out.paste(src.crop(box).resize(size, Image.NEAREST), (xs_dst[i], ys_dst[j]))
    return out


def coverage(x, y, rect, radius, samples=16):
    x0, y0, x1, y1 = rect
    inside = 0
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples
            py = y + (sy + 0.5) / samples
            if not (x0 <= px <= x1 and y0 <= py <= y1):
                continue
            cx = min(max(px, x0 + radius), x1 - radius)
            cy = min(max(py, y0 + radius), y1 - radius)
            if radius == 0 or (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (samples * samples)


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        kind = sys.argv[5] if len(sys.argv) > 5 else "rgba"
        picture(int(sys.argv[3]), int(sys.argv[4]), kind).save(sys.argv[2])
        return
    src = Image.open(sys.argv[2]).convert("RGBA")
    got = Image.open(sys.argv[3]).convert("RGBA")
    args = [int(a) for a in sys.argv[4:]]
    if cmd == "crop":
        x, y, w, h = args
        expected = src.crop((x, y, x + w, y + h))
    elif cmd == "stretch":
        expected = nine_slice(src, *args)
    elif cmd == "resize":
        expected = src.resize((args[0], args[1]), Image.BILINEAR)
    elif cmd == "round":
        c, b = args
        rect = (b, b, src.width - b, src.height - b)
        cov = [[coverage(x, y, rect, c) for x in range(src.width)] for y in range(src.height)]
        gp, sp = got.load(), src.load()
        alpha = max(abs(gp[x, y][3] - round(255 * cov[y][x])) for y in range(src.height) for x in range(src.width))
        inner = differences(src, got, only=lambda x, y: cov[y][x] == 1)
        outside = sum(1 for y in range(src.height) for x in range(src.width) if cov[y][x] == 0 and gp[x, y][3] != 0)
        print(json.dumps({"size": list(got.size), "alpha": alpha, "inner": inner["max"], "outside": outside}))
        return
    else:
        raise SystemExit("unknown command " + cmd)
    if expected.size != got.size:
        print(json.dumps({"size": list(got.size), "expected": list(expected.size), "max": 999}))
        return
    result = differences(expected, got)
    result["size"] = list(got.size)
    print(json.dumps(result))


main()
