#!/usr/bin/env python3
"""Prints the PAT, PMT and SDT facts of a capture, read straight from the
bytes (bitwise CRC, simple reassembly), as an oracle independent of the
C++ code: the figures in tests/ts/BroadcastCaptureTest.cpp come from here.

    psi_facts.py FILE.ts
"""
import collections
import sys


def crc32(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def sections(data, pids):
    """(pid, section) for every complete section on the PIDs, in stream order."""
    held = {}  # pid -> bytearray of a section in progress, or None
    out = []

    def drain(pid):
        b = held[pid]
        while b is not None and len(b) >= 3 and b[0] != 0xFF:
            total = (((b[1] & 0x0F) << 8) | b[2]) + 3
            if len(b) < total:
                break
            out.append((pid, bytes(b[:total])))
            b = b[total:]
        held[pid] = None if b is not None and len(b) and b[0] == 0xFF else b

    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid not in pids or p[1] & 0x80 or p[3] & 0xC0 or not p[3] & 0x10:
            continue
        payload = p[4 + (1 + p[4] if p[3] & 0x20 else 0):]
        if p[1] & 0x40:
            pointer = payload[0]
            if held.get(pid) is not None:
                held[pid] += payload[1:1 + pointer]
                drain(pid)
            held[pid] = bytearray(payload[1 + pointer:])
        elif held.get(pid) is not None:
            held[pid] += payload
        else:
            continue
        drain(pid)
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    pats = sections(data, {0})
    print("PAT sections", len(pats), "good CRC", sum(crc32(s) == 0 for _, s in pats))
    pat = pats[0][1]
    programs = [((pat[j] << 8) | pat[j + 1], ((pat[j + 2] & 0x1F) << 8) | pat[j + 3])
                for j in range(8, len(pat) - 4, 4)]
    print(" transport_stream_id", (pat[3] << 8) | pat[4], "version", (pat[5] >> 1) & 31)
    print(" programs", programs)

    pmt_pids = {pid for number, pid in programs if number}
    pmts = sections(data, pmt_pids)
    print("PMT sections", len(pmts), "good CRC", sum(crc32(s) == 0 for _, s in pmts),
          dict(collections.Counter(pid for pid, _ in pmts)))
    seen = set()
    for pid, s in pmts:
        if pid in seen:
            continue
        seen.add(pid)
        info = ((s[10] & 0x0F) << 8) | s[11]
        streams, j = [], 12 + info
        while j < len(s) - 4:
            streams.append((hex(s[j]), ((s[j + 1] & 0x1F) << 8) | s[j + 2]))
            j += 5 + (((s[j + 3] & 0x0F) << 8) | s[j + 4])
        print(" PMT PID", pid, "program", (s[3] << 8) | s[4], "version", (s[5] >> 1) & 31,
              "PCR_PID", ((s[8] & 0x1F) << 8) | s[9], "streams", streams)

    sdts = sections(data, {0x11})
    print("SDT sections", len(sdts), "good CRC", sum(crc32(s) == 0 for _, s in sdts))
    for _, s in sdts:
        services, j = [], 11
        while j < len(s) - 4:
            sid, length = (s[j] << 8) | s[j + 1], ((s[j + 3] & 0x0F) << 8) | s[j + 4]
            d, k = s[j + 5:j + 5 + length], 0
            while k < len(d):
                if d[k] == 0x48:
                    pl = d[k + 3]
                    services.append((sid, d[k + 2], d[k + 4:k + 4 + pl], d[k + 5 + pl:k + 5 + pl + d[k + 4 + pl]]))
                k += 2 + d[k + 1]
            j += 5 + length
        print(" SDT table_id", hex(s[0]), "transport_stream_id", (s[3] << 8) | s[4], "version",
              (s[5] >> 1) & 31, "original_network_id", (s[8] << 8) | s[9], "length", len(s))
        print("  ", services)


if __name__ == "__main__":
    main()
