#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Each seed is a readable case in the input format its target's source
describes: a payload laid out as the program carries it, a short transfer of
each direction, whole runs on machines like the example ones.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    path = os.path.join(HERE, "corpus", target, name)
    with open(path, "wb") as f:
        f.write(bytes(data))


# ---- locator: size (24 bits), plantings (offset 24 bits, kind), filler ----
def locator(size, plantings, filler=b""):
    out = struct.pack("<I", size)[:3] + bytes([len(plantings)])
    for offset, kind in plantings:
        out += struct.pack("<I", offset)[:3] + bytes([kind])
    return out + filler


def payload_headers(first):
    at, headers = first, []
    for gap in (0, 41000, 40990, 40990, 40990, 40990, 40990):
        at += gap
        headers.append((at, 0))
    return headers


write("locator", "payload-at-start", locator(262373 + 100, payload_headers(109), b"\x90\xcc"))
write("locator", "payload-late-in-chunk", locator(300000, payload_headers(40751 - 9 + 9), b"MZ\x00\x01"))
write("locator", "empty", locator(0, []))
write("locator", "header-across-boundary", locator(90000, [(40000, 3 | 5 << 2), (50000, 0)], b"\x00"))
write("locator", "two-in-one-chunk", locator(120000, [(100, 0), (200, 0), (40970, 1), (41500, 2 | 7 << 2)]))
write("locator", "exact-chunks", locator(2 * 40960, [(40960 - 19, 0)], b"\xff"))


# ---- transport: direction, position, expected (16+1 bits), idle status and
# reads, storm, period, then phases of 8 bytes ----
def transport(direction, position, expected, phases, idle=0x50, reads=0, storm=0, period=0):
    head = bytes([direction, position, expected & 0xFF, (expected >> 8) & 0xFF, expected >> 16,
                  idle, reads, storm, period])
    body = b""
    for p in phases:
        body += p
    return head + body


def step(status, reason, count, error=0, irq=True, spurious=False, end=0, delay=2, n=0):
    flags = (1 if irq else 0) | (2 if spurious else 0) | end << 2 | delay << 4
    return bytes([status, reason, count & 0xFF, (count >> 8) & 0xFF, error, flags, n])


COMPLETION = step(0x50, 3, 0, end=2, n=4)
write("transport", "inquiry", transport(1, 1, 38, [step(0x58, 2, 36), COMPLETION]))
write("transport", "inquiry-odd", transport(1, 0, 38, [step(0x58, 2, 37), COMPLETION]))
write("transport", "page-write", transport(2, 1, 40960, [step(0x58, 0, 0x5000), step(0x58, 0, 0x5000),
                                                      step(0x50, 3, 0, end=2, n=4, delay=5)]))
write("transport", "page-write-refused", transport(2, 2, 40960, [step(0x41, 3, 0, error=0x24, end=2, n=4)]))
write("transport", "no-data", transport(0, 3, 0, [COMPLETION]))
write("transport", "busy-drive", transport(0, 0, 0, [COMPLETION], idle=0x80, reads=255))
write("transport", "storm", transport(1, 0, 38, [step(0x58, 2, 36), COMPLETION], storm=0x80 | 20, period=1))
write("transport", "unknown-direction", transport(3, 0, 0, [COMPLETION]))


# ---- run: form, [image change | position], masks, four positions, keyboard ----
def cdrw(revision="1.20", length=36, flags=0x02, faults=b"", vendor=0, product=0):
    chars = "0123456789.ABCabc \x7e"
    rev = bytes(chars.index(c) for c in revision)
    return (bytes([1, vendor, product]) + rev + bytes([length, 0, flags, 3, 0, 1, 2, 1, 0])
            + bytes([len(faults) // 8]) + faults)


def fault(kind, phase=0, opcode=0, bank=0, skip=0, count=0, value=0, delay=0):
    return bytes([kind, phase, opcode, bank, skip, count, value, delay])


DISK, EMPTY = b"\x04", b"\x00"
MASKS = b"\xb8\x9f"
write("run", "image-file", b"\x01" + MASKS + DISK + cdrw() + EMPTY + EMPTY)
write("run", "own-executable", b"\x00" + MASKS + DISK + cdrw() + EMPTY + EMPTY)
write("run", "two-drives-prompt", b"\x01" + MASKS + cdrw() + cdrw() + EMPTY + EMPTY + b"0\n1\nq\n")
write("run", "refused-bank-3", b"\x01" + MASKS + EMPTY + cdrw(faults=fault(4, 0, 0, 4, value=0x24)) + EMPTY + EMPTY)
write("run", "known-position", b"\x04\x01" + MASKS + EMPTY + cdrw() + EMPTY + EMPTY)
write("run", "short-image", b"\x02\x00\x00\x01" + MASKS + cdrw() + EMPTY + EMPTY + EMPTY)
write("run", "flash-fault", b"\x01" + MASKS + cdrw(faults=fault(11)) + EMPTY + EMPTY + EMPTY)
IMAGE_FILE_MACHINE = MASKS + DISK + cdrw() + EMPTY + EMPTY
write("run", "empty-executable", b"\x05\x00" + IMAGE_FILE_MACHINE)
write("run", "executable-without-payload", b"\x05\x0c0000     123" + IMAGE_FILE_MACHINE)
