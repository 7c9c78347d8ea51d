#!/usr/bin/env python3
"""Writes a transport stream with DVB subtitles, encoded here from EN 300 743
(not by the decoder under test): service 1 on PMT PID 0x100, PCR on PID
0x101 (adaptation-only packets, every 40 ms), subtitles on PID 0x102
(subtitling descriptor "deu", composition page 1, ancillary page 1).

Display sets (PTS in seconds after the first PCR, which is 1.0 s):
  0.5  mode change: display 1280x720 (HD), region 1 at (100,400), 200x40, 4-bit,
       CLUT 1 (entry 1 white, entry 2 red at half alpha), left half code 1,
       right half code 2; page time-out 10 s
  1.5  the page with no regions (clears)
  2.0  acquisition point: region 2 at (300,100), 100x20, 2-bit, default CLUT,
       columns of codes 1, 2, 3 and 0; page time-out 2 s

    make_dvbsub_stream.py OUT.ts
"""
import struct
import sys
import zlib

BASE = 90000  # the first PCR, 90 kHz


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def section(table_id, ext, body):
    length = 5 + len(body) + 4
    s = bytes([table_id, 0xB0 | (length >> 8), length & 0xFF]) + struct.pack('>HBBB', ext, 0xC1, 0, 0) + body
    return s + struct.pack('>I', crc32_mpeg(s))


class Muxer:
    def __init__(self):
        self.out = bytearray()
        self.cc = {}

    def packets(self, pid, payload, unit_start=True, adaptation=None):
        first = True
        while payload or first:
            cc = self.cc.get(pid, 0)
            head = bytes([0x47, (0x40 if first and unit_start else 0) | pid >> 8, pid & 0xFF])
            room = 184
            af = b''
            if first and adaptation is not None:
                af = adaptation
                room -= len(af)
            chunk, payload = payload[:room], payload[room:]
            if len(chunk) < room:  # stuffing through the adaptation field
                need = room - len(chunk)
                if af:
                    af = bytes([af[0] + need]) + af[1:] + b'\xFF' * need
                else:
                    af = bytes([need - 1]) + (b'\x00' + b'\xFF' * (need - 2) if need > 1 else b'')
            flags = (0x30 if af else 0x10) if chunk else 0x20
            self.out += head + bytes([flags | cc]) + af + chunk
            if chunk:
                self.cc[pid] = (cc + 1) & 15
            first = False

    def psi(self, pid, sec):
        self.packets(pid, b'\x00' + sec)

    def pcr(self, pid, ticks):
        base = ticks
        af = bytes([7, 0x10, (base >> 25) & 0xFF, (base >> 17) & 0xFF, (base >> 9) & 0xFF, (base >> 1) & 0xFF,
                    ((base & 1) << 7) | 0x7E, 0])
        cc = self.cc.get(pid, 0)
        self.out += bytes([0x47, pid >> 8, pid & 0xFF, 0x20 | cc]) + bytes([183, 0x10]) + af[2:] + b'\xFF' * (183 - 7)

    def pes(self, pid, pts, data):
        p = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE), (pts >> 7) & 0xFF,
                   0x01 | ((pts << 1) & 0xFE)])
        body = bytes([0x80, 0x80, 5]) + p + data
        self.packets(pid, b'\x00\x00\x01\xBD' + struct.pack('>H', len(body)) + body)


def segment(seg_type, page, data):
    return bytes([0x0F, seg_type]) + struct.pack('>HH', page, len(data)) + data


def pcs(version, state, timeout, regions):
    d = bytes([timeout, version << 4 | state << 2 | 3])
    for rid, x, y in regions:
        d += bytes([rid, 0xFF]) + struct.pack('>HH', x, y)
    return segment(0x10, 1, d)


def rcs(rid, version, w, h, depth, clut, objects):
    d = bytes([rid, version << 4 | 0x08 | 7]) + struct.pack('>HH', w, h)
    d += bytes([(1 << 5) | (depth << 2) | 3, clut, 0, 0])  # fill with code 0
    for oid, x, y in objects:
        d += struct.pack('>HHH', oid, x, y)
    return segment(0x11, 1, d)


def clut(cid, version, entries):
    d = bytes([cid, version << 4 | 0xF])
    for entry, y, cr, cb, t in entries:
        d += bytes([entry, 0xE1, y, cr, cb, t])  # all three tables, full range
    return segment(0x12, 1, d)


class Bits:
    def __init__(self):
        self.v, self.n = 0, 0

    def put(self, value, bits):
        self.v = self.v << bits | value
        self.n += bits

    def bytes(self):
        pad = (-self.n) % 8
        v = self.v << pad
        return v.to_bytes((self.n + pad) // 8, 'big')


def line4(runs):
    """A 4-bit/pixel code string of (count, code) runs."""
    b = Bits()
    for count, code in runs:
        while count > 0:
            n = min(count, 280)
            if n >= 25:
                b.put(0, 4); b.put(1, 1); b.put(1, 1); b.put(3, 2); b.put(n - 25, 8); b.put(code, 4)
            elif n >= 9:
                b.put(0, 4); b.put(1, 1); b.put(1, 1); b.put(2, 2); b.put(n - 9, 4); b.put(code, 4)
            else:
                n = 1
                if code:
                    b.put(code, 4)
                else:
                    b.put(0, 4); b.put(1, 1); b.put(1, 1); b.put(0, 2)
            count -= n
    b.put(0, 4); b.put(0, 1); b.put(0, 3)  # end of string
    return b'\x11' + b.bytes()


def line2(runs):
    """A 2-bit/pixel code string of (count, code) runs (each 3-10 or 1)."""
    b = Bits()
    for count, code in runs:
        while count > 0:
            if count >= 3:
                n = min(count, 10)
                b.put(0, 2); b.put(1, 1); b.put(n - 3, 3); b.put(code, 2)
            else:
                n = 1
                if code:
                    b.put(code, 2)
                else:
                    b.put(0, 2); b.put(0, 1); b.put(1, 1)
            count -= n
    b.put(0, 2); b.put(0, 1); b.put(0, 1); b.put(0, 2)  # end of string
    return b'\x10' + b.bytes()


def ods(oid, version, field_lines):
    block = b''.join(l + b'\xF0' for l in field_lines)
    d = struct.pack('>HB', oid, version << 4 | 0x01) + struct.pack('>HH', len(block), len(block)) + block + block
    return segment(0x13, 1, d)


def dds(w, h):
    return segment(0x14, 1, bytes([0x07]) + struct.pack('>HH', w - 1, h - 1))


END = segment(0x80, 1, b'')


def display_set(*segments):
    return b'\x20\x00' + b''.join(segments) + b'\xFF'


def main():
    m = Muxer()
    pat = section(0x00, 1, struct.pack('>HH', 1, 0xE000 | 0x100))
    desc = bytes([0x59, 8]) + b'deu' + bytes([0x10]) + struct.pack('>HH', 1, 1)
    pmt_body = struct.pack('>HH', 0xE000 | 0x101, 0xF000) + bytes([0x06]) + struct.pack('>HH', 0xE000 | 0x102,
                                                                                           0xF000 | len(desc)) + desc
    pmt = section(0x02, 1, pmt_body)
    sets = {
        int(0.5 * 90000): display_set(
            dds(1280, 720), pcs(0, 2, 10, [(1, 100, 400)]), rcs(1, 0, 200, 40, 2, 1, [(1, 0, 0)]),
            clut(1, 0, [(1, 235, 128, 128, 0), (2, 81, 240, 90, 128)]),
            ods(1, 0, [line4([(100, 1), (100, 2)])] * 20), END),
        int(1.5 * 90000): display_set(pcs(1, 0, 10, []), END),
        int(2.0 * 90000): display_set(
            pcs(2, 1, 2, [(2, 300, 100)]), rcs(2, 0, 100, 20, 1, 2, [(2, 0, 0)]),
            ods(2, 0, [line2([(25, 1), (25, 2), (25, 3), (25, 0)])] * 10), END),
    }
    t = 0
    while t <= int(3.0 * 90000):
        if t % (90000 // 2) == 0:
            m.psi(0, pat)
            m.psi(0x100, pmt)
        m.pcr(0x101, BASE + t)
        for at, data in sets.items():
            # Sent 400 ms ahead of their time, as broadcasters do.
            if at - 36000 <= t < at - 36000 + 3600:
                m.pes(0x102, BASE + at, data)
        t += 3600
    open(sys.argv[1], 'wb').write(bytes(m.out))


if __name__ == '__main__':
    main()
