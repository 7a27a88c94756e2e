# SPDX-License-Identifier: MIT
"""The root directory of a FAT12 or FAT16 image without a partition table:
each entry's raw date and time words, attribute and size, as the file system
holds them, and the date and time words, or the creation ones, patched in
place."""
import struct
from typing import NamedTuple


class Entry(NamedTuple):
    date: int
    time: int
    attr: int
    size: int


class Fat:
    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = bytearray(f.read())
        bps, _, reserved, fats, self.root_entries = struct.unpack_from(
            '<HBHBH', self.data, 11)
        per_fat = struct.unpack_from('<H', self.data, 22)[0]
        self.root = (reserved + fats * per_fat) * bps

    def _offsets(self):
        """Yields the name and offset of every file and folder of the root."""
        for i in range(self.root_entries):
            at = self.root + 32 * i
            e = self.data[at:at + 32]
            if e[0] == 0:
                return
            # Deleted entries, long-name pieces and the volume label.
            if e[0] == 0xE5 or e[11] & 0x08:
                continue
            base, ext = bytes(e[0:8]).rstrip(), bytes(e[8:11]).rstrip()
            yield (base + b'.' + ext if ext else base).decode('cp932'), at

    def entries(self):
        """The root's entries by name."""
        out = {}
        for name, at in self._offsets():
            time, date = struct.unpack_from('<HH', self.data, at + 22)
            size = struct.unpack_from('<I', self.data, at + 28)[0]
            out[name] = Entry(date, time, self.data[at + 11], size)
        return out

    def set_stamp(self, name, date, time):
        """Writes the words |date| and |time| into the entry of |name|."""
        at = dict(self._offsets())[name]
        struct.pack_into('<HH', self.data, at + 22, time, date)

    def set_created(self, name, date, time):
        """Writes the creation words |date| and |time| (bytes 14 to 17, the
        hundredths at 13 left alone) into the entry of |name|."""
        at = dict(self._offsets())[name]
        struct.pack_into('<HH', self.data, at + 14, time, date)

    def save(self):
        with open(self.path, 'wb') as f:
            f.write(self.data)
