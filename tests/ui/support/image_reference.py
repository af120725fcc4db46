"""Reference images for the image helper tests, computed with PIL.

  image_reference.py luma <png>            Rec. 709 luma of each pixel, row by row
  image_reference.py blur <png> <radius>   PIL's GaussianBlur of the grey image,
                                           with white 0.1 at alpha 0.2 laid over

Prints a JSON object: {"width": w, "height": h, "values": [...]}.
"""
import json
import sys

from PIL import Image, ImageFilter


def luma(path):
    image = Image.open(path).convert("RGBA")
    w, h = image.size
    values = []
    for y in range(h):
        for x in range(w):
            r, g, b, _ = image.getpixel((x, y))
            values.append(0.2126 * r + 0.7152 * g + 0.0722 * b)
    return {"width": w, "height": h, "values": values}


def blur(path, radius):
    image = Image.open(path).convert("L")
    blurred = image.filter(ImageFilter.GaussianBlur(radius))
    w, h = blurred.size
    tint, alpha = 0.1 * 255, 0.2
    values = [blurred.getpixel((x, y)) * (1 - alpha) + tint * alpha for y in range(h) for x in range(w)]
    return {"width": w, "height": h, "values": values}


if __name__ == "__main__":
    if sys.argv[1] == "luma":
        out = luma(sys.argv[2])
    else:
        out = blur(sys.argv[2], float(sys.argv[3]))
    print(json.dumps(out))
