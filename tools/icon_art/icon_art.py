#!/usr/bin/env python3
"""Draws the product's icon from its one description (a JSON file) at every
size and colour depth that the description asks for, and writes:

  <out>/<name>.ico                        one per entry of "icons"
  <out>/hicolor/<N>x<N>/apps/<theme>.png  one per size of "theme"

usage: icon_art.py DESCRIPTION OUTDIR

Every image is drawn at 1024x1024 and scaled down, so each size is its own
rendering of the same shapes (shapes with "min_size" drop out of the small
ones). 32-bit images keep their alpha channel; 8-bit and 4-bit images get a
palette of their own whose entry 0 is the transparent black of the AND mask
(and of the PNG's transparency).
"""

import io
import json
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ico_file import PNG_SIDE, IconImage, ico_bytes  # noqa: E402

DRAW_SIDE = 1024
OPAQUE = 128  # alpha from which a pixel counts as opaque in the masks
FAINT = 8  # alpha below which a scaled pixel is clear


def colour(text, variant, opacity=1.0):
    if text.startswith("$"):
        text = variant[text[1:]]
    value = text.lstrip("#")
    if len(value) != 6:
        raise ValueError("colours are #rrggbb, not %r" % text)
    r, g, b = (int(value[i:i + 2], 16) for i in (0, 2, 4))
    return (r, g, b, round(255 * opacity))


class Artwork:
    def __init__(self, description):
        self.canvas = description["canvas"]
        self.variants = description["variants"]
        self.shapes = description["shapes"]
        self._drawn = {}

    def _shapes_for(self, side):
        return tuple(i for i, shape in enumerate(self.shapes) if side >= shape.get("min_size", 0))

    def _draw(self, variant_name, shape_indices):
        key = (variant_name, shape_indices)
        if key not in self._drawn:
            variant = self.variants[variant_name]
            scale = DRAW_SIDE / self.canvas
            picture = Image.new("RGBA", (DRAW_SIDE, DRAW_SIDE), (0, 0, 0, 0))
            for index in shape_indices:
                shape = self.shapes[index]
                # Each shape on a layer of its own, so that opacity blends.
                layer = Image.new("RGBA", picture.size, (0, 0, 0, 0))
                draw = ImageDraw.Draw(layer)
                box = [round(v * scale) for v in shape["box"]]
                opacity = shape.get("opacity", 1.0)
                style = {}
                if "fill" in shape:
                    style["fill"] = colour(shape["fill"], variant, opacity)
                if "outline" in shape:
                    style["outline"] = colour(shape["outline"], variant, opacity)
                    style["width"] = round(shape["width"] * scale)
                kind = shape["kind"]
                if kind == "rect":
                    draw.rectangle(box, **style)
                elif kind == "rounded_rect":
                    draw.rounded_rectangle(box, radius=round(shape["radius"] * scale), **style)
                elif kind == "ellipse":
                    draw.ellipse(box, **style)
                else:
                    raise ValueError("unknown shape kind %r" % kind)
                picture.alpha_composite(layer)
            self._drawn[key] = picture
        return self._drawn[key]

    def picture(self, variant_name, side):
        """The RGBA picture of the variant at side x side."""
        drawn = self._draw(variant_name, self._shapes_for(side))
        picture = drawn.resize((side, side), Image.LANCZOS)
        # The filter's ringing leaves a faint haze beyond the edges; clear it.
        picture.putalpha(picture.getchannel("A").point(lambda a: 0 if a < FAINT else a))
        return picture


def png_bytes(image, **options):
    out = io.BytesIO()
    image.save(out, "PNG", **options)
    return out.getvalue()


def paletted(picture, depth):
    """Palette indices (0 = transparent black) and the palette of the
    picture at 4 or 8 bits per pixel, and its transparency mask."""
    alpha = picture.getchannel("A")
    opaque = alpha.point(lambda a: 255 if a >= OPAQUE else 0)
    rgb = Image.new("RGB", picture.size)
    rgb.paste(picture.convert("RGB"), mask=opaque)
    quantized = rgb.quantize(colors=(1 << depth) - 1, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    used = max(quantized.getdata()) + 1
    flat = quantized.getpalette()[:3 * used]
    palette = ((0, 0, 0),) + tuple(tuple(flat[i:i + 3]) for i in range(0, len(flat), 3))
    transparent = tuple(a < OPAQUE for a in alpha.getdata())
    indices = bytes(0 if clear else index + 1 for index, clear in zip(quantized.getdata(), transparent))
    return indices, palette, transparent


def icon_image(picture, depth):
    side = picture.width
    if depth == 32:
        if side == PNG_SIDE:
            return IconImage(side, depth, png=png_bytes(picture))
        mask = tuple(a < OPAQUE for a in picture.getchannel("A").getdata())
        return IconImage(side, depth, pixels=picture.tobytes("raw", "BGRA"), mask=mask)
    indices, palette, mask = paletted(picture, depth)
    if side == PNG_SIDE:
        image = Image.frombytes("P", picture.size, indices)
        image.putpalette([c for entry in palette for c in entry])
        return IconImage(side, depth, png=png_bytes(image, transparency=0, bits=depth))
    return IconImage(side, depth, pixels=indices, palette=palette, mask=mask)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: icon_art.py DESCRIPTION OUTDIR\n")
        return 2
    with open(argv[1], encoding="utf-8") as source:
        description = json.load(source)
    art = Artwork(description)
    out_dir = argv[2]
    for name, icon in description["icons"].items():
        images = [icon_image(art.picture(icon["variant"], side), depth) for side, depth in icon["images"]]
        write(os.path.join(out_dir, name), ico_bytes(images))
    theme = description["theme"]
    for side in theme["sizes"]:
        path = os.path.join(out_dir, "hicolor", "%dx%d" % (side, side), "apps", theme["name"] + ".png")
        write(path, png_bytes(art.picture(theme["variant"], side)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
