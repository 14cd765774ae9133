"""A tiny classic-TIFF writer for hand-made test files (tiled, one sample per
pixel, uncompressed unless the caller passes tile bytes of its own).

`Ifd` holds the tags of one directory; `build(ifds, ...)` lays out the header,
the tile data, the directories and their out-of-line values, and lets a test
put a directory at a chosen offset, chain directories in a loop, or pad the
file to a size.
"""
import struct

SHORT, LONG, DOUBLE, ASCII = 3, 4, 12, 2
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 11: 4, 12: 8, 16: 8}
FMT = {3: "H", 4: "I", 12: "d", 11: "f", 16: "Q"}


class Ifd:
    def __init__(self, width, height, tile, tiles, bits=8, sample_format=1, compression=1,
                 predictor=None, subfile_type=None, extra=()):
        """`tiles`: list of bytes (one per tile, row-major; b"" for a sparse tile)."""
        self.width, self.height, self.tile = width, height, tile
        self.tiles = tiles
        self.tags = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [bits]),
                     (259, SHORT, [compression]), (277, SHORT, [1])]
        if predictor is not None:
            self.tags.append((317, SHORT, [predictor]))
        if subfile_type is not None:
            self.tags.append((254, LONG, [subfile_type]))
        self.tags += [(322, SHORT, [tile[0]]), (323, SHORT, [tile[1]]), (339, SHORT, [sample_format])]
        self.tags += list(extra)
        self.offset = None  # fixed directory offset, or None to place it after the data
        self.next = None    # explicit next-IFD offset (e.g. a loop), or None for the chain
        self.byte_counts = None  # TileByteCounts to declare instead of the real lengths


def _value_bytes(order, typ, values):
    if typ == ASCII:
        return values if isinstance(values, bytes) else values.encode() + b"\0"
    return b"".join(struct.pack(order + FMT[typ], v) for v in values)


def build(ifds, order="<", size=None, first_offset=None):
    """Bytes of a TIFF holding `ifds` (chained in list order unless an Ifd sets `next`)."""
    mark = b"II" if order == "<" else b"MM"
    out = bytearray(8)
    # Tile data right after the header.
    for ifd in ifds:
        ifd.tile_offsets = []
        for t in ifd.tiles:
            ifd.tile_offsets.append(len(out) if t else 0)
            out += t
    # Directories: at their fixed offsets, else appended.
    placed = []
    for ifd in ifds:
        counts = ifd.byte_counts if ifd.byte_counts is not None else [len(t) for t in ifd.tiles]
        tags = sorted(ifd.tags + [(324, LONG, ifd.tile_offsets), (325, LONG, counts)],
                      key=lambda e: e[0])
        ifd.all_tags = tags
        n = len(tags)
        block_len = 2 + 12 * n + 4
        if ifd.offset is None:
            ifd.offset = len(out) + (len(out) & 1)
        placed.append(ifd)
        end = ifd.offset + block_len
        if len(out) < end:
            out += b"\0" * (end - len(out))
    # Out-of-line values after everything.
    for i, ifd in enumerate(placed):
        entries = b""
        for tag, typ, values in ifd.all_tags:
            data = _value_bytes(order, typ, values)
            count = len(data) // SIZES[typ] if typ != ASCII else len(data)
            if len(data) <= 4:
                field = data.ljust(4, b"\0")
            else:
                if len(out) & 1:
                    out += b"\0"
                field = struct.pack(order + "I", len(out))
                out += data
            entries += struct.pack(order + "HHI", tag, typ, count) + field
        nxt = ifd.next if ifd.next is not None else (placed[i + 1].offset if i + 1 < len(placed) else 0)
        block = struct.pack(order + "H", len(ifd.all_tags)) + entries + struct.pack(order + "I", nxt)
        out[ifd.offset:ifd.offset + len(block)] = block
    first = placed[0].offset if first_offset is None else first_offset
    out[0:8] = mark + struct.pack(order + "HI", 42, first)
    if size is not None and len(out) < size:
        out += b"\0" * (size - len(out))
    return bytes(out)


def uint8_tiles(array, tile):
    """Row-major tiles of a 2-D uint8 NumPy array, edge tiles zero-padded."""
    import numpy as np
    th, tw = tile[1], tile[0]
    rows = -(-array.shape[0] // th)
    cols = -(-array.shape[1] // tw)
    tiles = []
    for r in range(rows):
        for c in range(cols):
            t = np.zeros((th, tw), dtype=np.uint8)
            part = array[r * th:(r + 1) * th, c * tw:(c + 1) * tw]
            t[:part.shape[0], :part.shape[1]] = part
            tiles.append(t.tobytes())
    return tiles
