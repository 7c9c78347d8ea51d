#!/usr/bin/env python3
"""Adds subtitles and teletext to a transport stream made by ffmpeg (one
service): DVB subtitles ("deu", composition and ancillary page 1) whose
cues are solid white boxes at the bottom of a 720x576 display, encoded
here from EN 300 743 by make_dvbsub_stream.py's writers, each shown from
its start to its end (an empty page then), times in seconds after the
first video picture; and, optionally, the teletext packets of one PID of
a capture, sent over and over as a broadcaster's carousel is (a receiver
that tunes in late still gets every page). The PMT is rewritten to list
both (teletext descriptor "ita", initial page 100).

    add_subtitles.py IN.ts OUT.ts [--cue START:END]... [--teletext CAPTURE.ts PID]

ffmpeg's DVB subtitle encoder only takes bitmaps, so the cues are drawn
here rather than from a text subtitle file.
"""
import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_dvbsub_stream as enc  # noqa: E402

SUBTITLE_PID = 0x200
TELETEXT_PID = 0x240
# The box every cue shows, on the 720x576 display.
BOX_X, BOX_Y, BOX_W, BOX_H = 160, 470, 400, 60
WHITE = (235, 128, 128, 0)  # Y, Cr, Cb, T
AHEAD = 45000               # a set is sent 500 ms before its time (90 kHz)
TELETEXT_EVERY = 8          # one teletext packet after this many of the stream


def pid_of(p):
    return (p[1] & 0x1F) << 8 | p[2]


def payload(p):
    start = 4
    if p[3] & 0x20:
        start += 1 + p[4]
    return p[start:] if p[3] & 0x10 and start < 188 else b''


def pcr_of(p):
    if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
        b = p[6:11]
        return b[0] << 25 | b[1] << 17 | b[2] << 9 | b[3] << 1 | b[4] >> 7
    return None


def pts_of(pes):
    if len(pes) < 14 or pes[:3] != b'\x00\x00\x01' or not pes[7] & 0x80:
        return None
    t = pes[9:14]
    return (t[0] >> 1 & 7) << 30 | t[1] << 22 | (t[2] >> 1) << 15 | t[3] << 7 | t[4] >> 1


def section_of(p):
    data = payload(p)
    body = data[1 + data[0]:]
    length = (body[1] & 0x0F) << 8 | body[2]
    return body[:3 + length]


def with_streams(pmt, extra):
    """The PMT section with more elementary streams, its CRC redone."""
    body = pmt[3:-4] + extra
    length = len(body) + 4
    head = bytes([pmt[0], 0xB0 | length >> 8, length & 0xFF])
    s = head + body
    return s + struct.pack('>I', enc.crc32_mpeg(s))


def cue_sets(cues):
    """(time in 90 kHz after the first picture, display set) of each cue's start and end."""
    sets = []
    version = 0
    for start, end in cues:
        lines = [enc.line4([(BOX_W, 1)])] * (BOX_H // 2)
        sets.append((int(start * 90000), enc.display_set(
            enc.pcs(version % 16, 2, 0, [(1, BOX_X, BOX_Y)]),
            enc.rcs(1, version % 16, BOX_W, BOX_H, 2, 1, [(1, 0, 0)]),
            enc.clut(1, version % 16, [(1,) + WHITE]),
            enc.ods(1, version % 16, lines), enc.END)))
        sets.append((int(end * 90000), enc.display_set(enc.pcs((version + 1) % 16, 0, 0, []), enc.END)))
        version += 2
    return sets


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('input')
    ap.add_argument('output')
    ap.add_argument('--cue', action='append', default=[])
    ap.add_argument('--teletext', nargs=2)
    a = ap.parse_args()
    cues = [tuple(float(v) for v in c.split(':')) for c in a.cue]

    data = open(a.input, 'rb').read()
    packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188)]
    teletext = []
    if a.teletext:
        capture = open(a.teletext[0], 'rb').read()
        want = int(a.teletext[1], 0)
        teletext = [capture[i:i + 188] for i in range(0, len(capture) - 187, 188)
                    if pid_of(capture[i:i + 188]) == want]

    pmt_pid = next(struct.unpack('>H', section_of(p)[10:12])[0] & 0x1FFF for p in packets if pid_of(p) == 0)
    pmt = next(section_of(p) for p in packets if pid_of(p) == pmt_pid)
    streams = pmt[12 + ((pmt[10] & 0x0F) << 8 | pmt[11]):-4]
    video_pid = None
    at = 0
    while at + 5 <= len(streams):
        if streams[at] in (0x01, 0x02, 0x1B) and video_pid is None:
            video_pid = (streams[at + 1] & 0x1F) << 8 | streams[at + 2]
        at += 5 + ((streams[at + 3] & 0x0F) << 8 | streams[at + 4])
    first_pts = next(pts_of(payload(p)) for p in packets if pid_of(p) == video_pid and p[1] & 0x40)

    sub_desc = bytes([0x59, 8]) + b'deu' + bytes([0x10]) + struct.pack('>HH', 1, 1)
    extra = bytes([0x06]) + struct.pack('>HH', 0xE000 | SUBTITLE_PID, 0xF000 | len(sub_desc)) + sub_desc
    if teletext:
        ttx_desc = bytes([0x56, 5]) + b'ita' + bytes([0x09, 0x00])
        extra += bytes([0x06]) + struct.pack('>HH', 0xE000 | TELETEXT_PID, 0xF000 | len(ttx_desc)) + ttx_desc
    new_pmt = with_streams(pmt, extra)
    assert len(new_pmt) <= 183, 'the PMT must stay in one packet'

    pending = sorted((first_pts + t, s) for t, s in cue_sets(cues))
    mux = enc.Muxer()
    out = bytearray()
    ttx_cc = 0
    ttx_next = 0
    for n, p in enumerate(packets):
        if pid_of(p) == pmt_pid and p[1] & 0x40:
            p = p[:4] + b'\x00' + new_pmt + b'\xFF' * (183 - len(new_pmt))
            p = p[:3] + bytes([0x10 | (p[3] & 0x0F)]) + p[4:]
        out += p
        pcr = pcr_of(p)
        while pcr is not None and pending and pcr >= pending[0][0] - AHEAD:
            pts, s = pending.pop(0)
            mux.pes(SUBTITLE_PID, pts, s)
            out += mux.out
            mux.out = bytearray()
        if teletext and n % TELETEXT_EVERY == 0:
            t = bytearray(teletext[ttx_next % len(teletext)])
            ttx_next += 1
            t[1] = (t[1] & 0xE0) | TELETEXT_PID >> 8
            t[2] = TELETEXT_PID & 0xFF
            t[3] = (t[3] & 0xF0) | ttx_cc
            if t[3] & 0x10:
                ttx_cc = (ttx_cc + 1) & 15
            out += t
    assert not pending, 'the stream ends before the last cue'
    open(a.output, 'wb').write(bytes(out))


if __name__ == '__main__':
    main()
