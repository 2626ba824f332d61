#!/usr/bin/env python3
"""Writes the seed corpus of the package fuzz target into corpus/package/.

Seeds use the clear-table mode (first byte 0x01): the entry table is written in the
clear and the harness encrypts it with the package key, so no key is needed here.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "package")
CLEAR = b"\x01"


def entry(name, offset, stored, actual):
    raw = name.ljust(256, b"\0")[:256]
    return raw + struct.pack("<III", offset, stored, actual) + bytes(244)


def package(entries, data, h=None):
    table = b"".join(entries)
    if h is None:
        h = len(table)
    return CLEAR + struct.pack("<I", h) + table + data


SEEDS = {
    # One image of the smallest accepted size.
    "single_ok": package([entry(b"fuzz", 0, 65536, 65536)], bytes(65536)),
    # The wanted image is the second entry; it is too small to count as found.
    "second_entry": package([entry(b"other", 0, 256, 100), entry(b"fuzz", 256, 1024, 1000)], bytes(1280)),
    # H of 1000: one entry, data area at 1004.
    "h1000": package([entry(b"fuzz", 0, 1024, 1000) + bytes(488)], bytes(1024), h=1000),
    "empty_table": package([], b""),
    "three_bytes": b"\x00\x01\x02\x03",
    "stored_huge": package([entry(b"fuzz", 0, 0xFFFFFF00, 0xFFFFFF00)], bytes(256)),
    "table_huge": package([entry(b"other", 0, 256, 256)], bytes(256), h=0xFFFFFE00),
    "name_unterminated": package([entry(b"A" * 256, 0, 256, 256)], bytes(256)),
    "actual_over_stored": package([entry(b"fuzz", 0, 256, 70000)], bytes(256)),
    # Cipher mode: interval 100 over 160 bytes.
    "cipher_interval100": b"\x02" + struct.pack("<I", 100) + bytes(range(160)),
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, blob in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(blob)
