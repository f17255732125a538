"""Reads BMP files on its own, from the published layout, and prints one JSON line per file.

Each line holds the header fields as stored (signed width and height), the 16 bytes from offset
38 in hex, the file's real length, the row stride worked out from width and depth, whether every
padding byte is zero, and the pixels as [blue, green, red] triples, top row first.
"""
import json
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    (signature, file_size, reserved, pixel_offset) = struct.unpack_from("<2sIII", data, 0)
    (info_size, width, height, planes, bpp, compression, image_size) = struct.unpack_from("<IiiHHII", data, 14)
    stride = ((width * bpp + 31) // 32) * 4
    rows_high = abs(height)
    step = bpp // 8
    rows = []
    padding_zero = True
    for stored in range(rows_high):
        start = pixel_offset + stored * stride
        row = data[start:start + stride]
        pixels = [list(row[x * step:x * step + 3]) for x in range(width)]
        padding_zero = padding_zero and all(b == 0 for b in row[width * step:])
        rows.append(pixels)
    if height > 0:
        rows.reverse()
    return {
        "signature": signature.decode("latin-1"),
        "fileSize": file_size,
        "reserved": reserved,
        "pixelOffset": pixel_offset,
        "infoSize": info_size,
        "width": width,
        "height": height,
        "planes": planes,
        "bitsPerPixel": bpp,
        "compression": compression,
        "imageSize": image_size,
        "resolutionAndPalette": data[38:54].hex(),
        "length": len(data),
        "stride": stride,
        "paddingZero": padding_zero,
        "rows": rows,
    }


for name in sys.argv[1:]:
    print(json.dumps(read(name)))
