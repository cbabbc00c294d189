#!/usr/bin/env python3
"""The icon files the build draws, read back by Pillow, which knows nothing
of how they were written: every image of every .ico opens at its size,
with its transparent corners and opaque middle; the directory holds the
groups' images in their order, sizes and colour depths; 256x256 images are
PNG and the others bitmaps with their AND mask. The Linux icon theme's
PNGs open at their sizes.

QV_ICON_DIR names the build's folder of icon files.
"""

import io
import os
import struct
import unittest

from PIL import Image

ICON_DIR = os.environ.get("QV_ICON_DIR", "")

SMALL_8 = [(48, 8), (32, 8), (24, 8), (16, 8)]
TRUE_COLOUR = [(256, 32), (128, 32), (96, 32), (72, 32), (64, 32), (48, 32), (32, 32), (24, 32), (16, 32)]
LAYOUTS = {
    "qxresources_0.ico": [(256, 8)] + SMALL_8 + TRUE_COLOUR,
    "qxresources_1.ico": SMALL_8 + TRUE_COLOUR,
    "qxresources_2.ico": SMALL_8 + TRUE_COLOUR,
    "quorixvigilux.ico": [(256, 4), (256, 8)] + SMALL_8 + TRUE_COLOUR,
}
THEME_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
# PNG colour types: 3 palette, 6 RGB with alpha.
PNG_KIND = {4: (4, 3), 8: (8, 3), 32: (8, 6)}


def directory(data):
    reserved, kind, count = struct.unpack_from("<HHH", data)
    entries = [struct.unpack_from("<BBBBHHII", data, 6 + 16 * i) for i in range(count)]
    return reserved, kind, entries


class IconFileTest(unittest.TestCase):
    def read(self, name):
        with open(os.path.join(ICON_DIR, name), "rb") as source:
            return source.read()

    def test_directory_lists_each_groups_images_in_order(self):
        for name, layout in LAYOUTS.items():
            with self.subTest(icon=name):
                data = self.read(name)
                reserved, kind, entries = directory(data)
                self.assertEqual((reserved, kind), (0, 1))
                self.assertEqual(len(entries), len(layout))
                end_of_directory = 6 + 16 * len(entries)
                spans = []
                for (side, depth), entry in zip(layout, entries):
                    width, height, colours, _, planes, bits, size, offset = entry
                    stored_side = 0 if side == 256 else side
                    self.assertEqual((width, height, planes, bits), (stored_side, stored_side, 1, depth))
                    self.assertEqual(colours, 16 if depth == 4 else 0)
                    self.assertGreaterEqual(offset, end_of_directory)
                    self.assertLessEqual(offset + size, len(data))
                    spans.append((offset, offset + size))
                    image = data[offset:offset + size]
                    if side == 256:
                        self.assertTrue(image.startswith(PNG_MAGIC), "256x256 is stored as PNG")
                        png_side, = struct.unpack_from(">I", image, 16)
                        self.assertEqual(png_side, 256)
                        self.assertEqual((image[24], image[25]), PNG_KIND[depth])
                    else:
                        header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", image)
                        # The bitmap's height counts the colour image and the mask.
                        self.assertEqual((header_size, dib_width, dib_height, dib_bits), (40, side, 2 * side, depth))
                        palette = 4 * (1 << depth) if depth < 16 else 0
                        stride = (side * depth + 31) // 32 * 4
                        mask_stride = (side + 31) // 32 * 4
                        self.assertEqual(size, 40 + palette + (stride + mask_stride) * side)
                spans.sort()
                for (_, end), (start, _) in zip(spans, spans[1:]):
                    self.assertLessEqual(end, start, "images overlap")

    def test_pillow_opens_every_image_with_its_transparency(self):
        for name, layout in LAYOUTS.items():
            with self.subTest(icon=name):
                icon = Image.open(io.BytesIO(self.read(name))).ico
                self.assertEqual(sorted((e["width"], e["bpp"]) for e in icon.entry), sorted(layout))
                for index, entry in enumerate(icon.entry):
                    side, depth = entry["width"], entry["bpp"]
                    with self.subTest(side=side, depth=depth):
                        frame = icon.frame(index)
                        frame.load()
                        if depth < 32:
                            colours = frame.getcolors(1 << 16)
                            self.assertLessEqual(len(colours), 1 << depth)
                        picture = frame.convert("RGBA")
                        self.assertEqual(picture.size, (side, side))
                        # Rounded corners are clear, the middle is drawn.
                        self.assertEqual(picture.getpixel((0, 0))[3], 0)
                        self.assertEqual(picture.getpixel((side - 1, side - 1))[3], 0)
                        self.assertEqual(picture.getpixel((side // 2, side // 2))[3], 255)

    def test_theme_pngs_open_at_their_sizes(self):
        for side in THEME_SIZES:
            with self.subTest(side=side):
                path = os.path.join(ICON_DIR, "hicolor", "%dx%d" % (side, side), "apps", "quorixvigilux.png")
                with Image.open(path) as picture:
                    self.assertEqual((picture.format, picture.mode, picture.size), ("PNG", "RGBA", (side, side)))
                    self.assertEqual(picture.getpixel((0, 0))[3], 0)
                    self.assertEqual(picture.getpixel((side // 2, side // 2))[3], 255)


if __name__ == "__main__":
    if not ICON_DIR:
        raise SystemExit("QV_ICON_DIR must name the build's icon folder")
    unittest.main()
