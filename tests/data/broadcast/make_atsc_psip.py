#!/usr/bin/env python3
"""Writes atsc-psip.ts: the PSIP of a small ATSC terrestrial multiplex as a
broadcaster sends it, for the collector tests (none of the real captures here
carries an MGT, EIT or ETT). Written from A/65 with its own section and
packet code; si_facts.py reads the result back independently.

    make_atsc_psip.py OUT.ts

On the base PID 0x1FFB: STT and MGT in one packet (the STT first), the TVCT,
and an RRT that nobody registers. The MGT names EIT-0 on 0x1D00, EIT-1 on
0x1D01 and event ETT-0 on 0x1E00; an EIT on 0x1D05 that it does not name is
sent as well. EIT-0 carries two channels, one of them in two sections, a
title in two languages and a title in two segments; a section of version 7
with current_next_indicator 0 follows. ETT-0 carries event texts (one sent
before its event, one in three segments over three packets, one in two
languages) and a channel text. Times are 2024-03-10 from 18:00 UTC in GPS seconds with
GPS_UTC_offset 18.
"""
import calendar
import sys

from psi_facts import crc32

PACKET = 188
GPS_EPOCH = calendar.timegm((1980, 1, 6, 0, 0, 0))
GPS_UTC_OFFSET = 18


def u16(v):
    return v.to_bytes(2, "big")


def u32(v):
    return v.to_bytes(4, "big")


def section(table_id, extension, body, version=1, current=True, number=0, last=0):
    length = 5 + len(body) + 4
    head = bytes([table_id, 0xF0 | (length >> 8), length & 0xFF]) + u16(extension) + \
        bytes([0xC0 | (version << 1) | int(current), number, last])
    s = head + body
    return s + u32(crc32(s))


def mss(*strings):
    """multiple_string_structure: (language, [segment text, ...]) uncompressed, mode 0."""
    out = bytes([len(strings)])
    for lang, segments in strings:
        out += lang.encode() + bytes([len(segments)])
        for text in segments:
            raw = text.encode("latin-1")
            out += bytes([0, 0, len(raw)]) + raw
    return out


def gps(hour, minute):
    return calendar.timegm((2024, 3, 10, hour, minute, 0)) - GPS_EPOCH + GPS_UTC_OFFSET


def stt():
    body = bytes([0]) + u32(gps(17, 59)) + bytes([GPS_UTC_OFFSET]) + u16(0x8000)
    return section(0xCD, 0, body)


def mgt():
    tables = [(0x0000, 0x1FFB, 2), (0x0100, 0x1D00, 4), (0x0101, 0x1D01, 1), (0x0200, 0x1E00, 6),
              (0x0301, 0x1FFB, 0)]
    body = bytes([0]) + u16(len(tables))
    for table_type, pid, version in tables:
        body += u16(table_type) + u16(0xE000 | pid) + bytes([0xE0 | version]) + u32(1000) + u16(0xF000)
    return section(0xC7, 0, body + u16(0xF000), version=3)


def tvct():
    channels = [("KVTR-HD", 7, 1, 1, 1), ("KVTR-SD", 7, 2, 2, 2)]
    body = bytes([0, len(channels)])
    for name, major, minor, program, source in channels:
        body += name.ljust(7, "\0").encode("utf-16-be")
        body += (0xF << 20 | major << 10 | minor).to_bytes(3, "big")
        body += bytes([0x04]) + u32(0) + u16(0x0A11) + u16(program)
        body += u16(0b10 << 14 | 0b11 << 10 | 0b111 << 6 | 0x02) + u16(source) + u16(0xFC00)
    return section(0xC8, 0x0A11, body + u16(0xFC00), version=2)


def rrt():
    return section(0xCA, 0xFF01, bytes([0]) + bytes([0x20]) + mss(("eng", ["U.S. (50 states)"])))


def eit(source, events, number=0, last=0, version=4, current=True):
    body = bytes([0, len(events)])
    for event_id, (hour, minute), length, etm, title in events:
        t = mss(*title)
        body += u16(0xC000 | event_id) + u32(gps(hour, minute))
        body += (0b11 << 22 | etm << 20 | length).to_bytes(3, "big") + bytes([len(t)]) + t + u16(0xF000)
    return section(0xCB, source, body, version=version, current=current, number=number, last=last)


def ett(source, event_id, *texts, channel=False):
    etm_id = source << 16 if channel else source << 16 | event_id << 2 | 2
    return section(0xCC, 0, bytes([0]) + u32(etm_id) + mss(*texts), version=6)


def packets(pid, groups, cc=0):
    """Sections into packets: each group of sections starts in a packet of its
    own (pointer_field 0), back to back, then stuffing."""
    out = []
    for group in groups:
        data = b"".join(group)
        first = True
        while data:
            room = 183 if first else 184
            chunk, data = data[:room], data[room:]
            head = bytes([0x47, (0x40 if first else 0) | pid >> 8, pid & 0xFF, 0x10 | cc])
            payload = (b"\x00" if first else b"") + chunk
            out.append(head + payload + b"\xff" * (184 - len(payload)))
            cc = (cc + 1) & 0x0F
            first = False
    return out


def main():
    long_text = ("A retired detective returns to the valley where he grew up, and finds that the "
                 "old mill, the river and the people he left behind all keep a secret of their own. "
                 "Filmed on location over two summers. ") * 2
    base = packets(0x1FFB, [[stt(), mgt()], [tvct()], [rrt()]])
    ett0 = packets(0x1E00, [
        [ett(1, 0x101, ("eng", ["Tonight: the council votes on the new bridge."]))],  # before its event
        [ett(1, 0x102, ("eng", [long_text[i:i + 200] for i in range(0, len(long_text), 200)]))],
        [ett(2, 0x201, ("eng", ["Cartoons for the morning."]), ("spa", ["Dibujos para la ma\u00f1ana."]))],
        [ett(2, 0, ("eng", ["KVTR's second channel: children and classics."]), channel=True)],
    ])
    eit0 = packets(0x1D00, [
        [eit(1, [(0x101, (18, 0), 1800, 2, [("eng", ["Evening News"])]),
                 (0x102, (18, 30), 5400, 2, [("eng", ["The Valley"])]),
                 (0x103, (20, 0), 3600, 0, [("eng", ["Late ", "Show"])])])],
        [eit(2, [(0x201, (18, 0), 3600, 2, [("eng", ["Morning Cartoons"]), ("spa", ["Dibujos animados"])])],
             number=0, last=1),
         eit(2, [(0x202, (19, 0), 7200, 0, [("eng", ["Classic Movie"])])], number=1, last=1)],
        [eit(1, [(0x104, (18, 0), 60, 0, [("eng", ["Next Version"])])], version=7, current=False)],
    ])
    eit1 = packets(0x1D01, [[eit(1, [(0x105, (21, 0), 1800, 0, [("eng", ["Weather"])])])]])
    stray = packets(0x1D05, [[eit(1, [(0x1FF, (18, 0), 60, 0, [("eng", ["Not Announced"])])])]])

    # The base PID first, then the tables in turn, as a multiplexer
    # interleaves them; the first ETT comes before its EIT.
    stream = base + ett0[:1] + eit0 + eit1 + stray + ett0[1:]
    open(sys.argv[1], "wb").write(b"".join(stream))
    print(sys.argv[1], len(stream), "packets")


if __name__ == "__main__":
    main()
