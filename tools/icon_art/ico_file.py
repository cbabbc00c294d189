"""The Windows icon file (.ico): a directory of images, each either PNG data
(the 256x256 images) or a device-independent bitmap whose colour image (the
XOR image) is followed by its one-bit AND mask (1 = transparent), both
stored bottom-up with rows padded to 32 bits.

An image is handed in as a picture at its final depth (see IconImage); this
module only lays the bytes out.
"""

import struct
from dataclasses import dataclass

ICON_TYPE = 1
DIRECTORY_SIZE = 6
ENTRY_SIZE = 16
BITMAPINFOHEADER_SIZE = 40
PNG_SIDE = 256


@dataclass
class IconImage:
    """One image of an icon.

    depth: 4, 8 or 32 bits per pixel.
    pixels: for 32 bits, width*height BGRA quadruples (row 0 at the top);
            for 4 and 8 bits, width*height palette indices.
    palette: for 4 and 8 bits, (r, g, b) entries (at most 2**depth).
    mask: width*height booleans, True where the pixel is transparent.
    png: the PNG data of a 256x256 image (then pixels, palette and mask are
         not used).
    """
    side: int
    depth: int
    pixels: bytes = b""
    palette: tuple = ()
    mask: tuple = ()
    png: bytes = b""


def _row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def _packed_row(values, bits):
    """Pixel values of one row packed at `bits` bits each, most significant
    first, padded to 32 bits."""
    if bits == 8:
        row = bytes(values)
    else:
        per_byte = 8 // bits
        row = bytearray()
        for start in range(0, len(values), per_byte):
            byte = 0
            for offset in range(per_byte):
                value = values[start + offset] if start + offset < len(values) else 0
                byte |= value << (8 - bits * (offset + 1))
            row.append(byte)
        row = bytes(row)
    return row + bytes(_row_stride(len(values), bits) - len(row))


def _dib(image):
    side, depth = image.side, image.depth
    if depth not in (4, 8, 32):
        raise ValueError("an icon bitmap has 4, 8 or 32 bits per pixel, not %d" % depth)
    colours = 0 if depth == 32 else 1 << depth
    if len(image.palette) > colours:
        raise ValueError("%d colours do not fit %d bits per pixel" % (len(image.palette), depth))
    xor_stride = _row_stride(side, depth)
    and_stride = _row_stride(side, 1)
    # The height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", BITMAPINFOHEADER_SIZE, side, 2 * side, 1, depth, 0,
                         (xor_stride + and_stride) * side, 0, 0, colours, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in image.palette)
    palette += bytes(4 * colours - len(palette))
    xor_rows, and_rows = [], []
    for y in reversed(range(side)):
        if depth == 32:
            xor_rows.append(image.pixels[4 * side * y:4 * side * (y + 1)])
        else:
            xor_rows.append(_packed_row(image.pixels[side * y:side * (y + 1)], depth))
        and_rows.append(_packed_row([1 if t else 0 for t in image.mask[side * y:side * (y + 1)]], 1))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def ico_bytes(images):
    """The whole .ico file for the images, in their order."""
    blobs = []
    for image in images:
        if image.side == PNG_SIDE:
            if not image.png.startswith(b"\x89PNG\r\n\x1a\n"):
                raise ValueError("the 256x256 images are stored as PNG")
            blobs.append(image.png)
        else:
            blobs.append(_dib(image))
    out = bytearray(struct.pack("<HHH", 0, ICON_TYPE, len(images)))
    offset = DIRECTORY_SIZE + ENTRY_SIZE * len(images)
    for image, blob in zip(images, blobs):
        side = 0 if image.side == 256 else image.side
        colour_count = 1 << image.depth if image.depth < 8 else 0
        out += struct.pack("<BBBBHHII", side, side, colour_count, 0, 1, image.depth, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    return bytes(out)
