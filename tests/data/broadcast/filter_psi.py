#!/usr/bin/env python3
"""Keeps the PAT, PMT and SDT packets of a capture: PID 0, every PMT PID the
PAT names, and PID 0x11. Packets are copied byte for byte in their original
order, so continuity counters and section splits stay as broadcast.

    filter_psi.py IN.ts OUT.ts
"""
import sys

PACKET = 188


def pid_of(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def pmt_pids(data):
    """PMT PIDs from the first PAT section that starts and ends in one packet."""
    for i in range(0, len(data) - PACKET + 1, PACKET):
        p = data[i:i + PACKET]
        if pid_of(p) != 0 or not p[1] & 0x40 or not p[3] & 0x10:
            continue
        off = 4 + (1 + p[4] if p[3] & 0x20 else 0)
        s = p[off + 1 + p[off]:]
        total = (((s[1] & 0x0F) << 8) | s[2]) + 3
        if total > len(s):
            continue
        return {((s[j + 2] & 0x1F) << 8) | s[j + 3]
                for j in range(8, total - 4, 4) if (s[j] << 8 | s[j + 1]) != 0}
    raise SystemExit("no PAT section in one packet")


def main():
    data = open(sys.argv[1], "rb").read()
    keep = {0x0000, 0x0011} | pmt_pids(data)
    out = b"".join(data[i:i + PACKET] for i in range(0, len(data) - PACKET + 1, PACKET)
                   if pid_of(data[i:i + PACKET]) in keep)
    open(sys.argv[2], "wb").write(out)
    print(sys.argv[2], len(out) // PACKET, "packets, PIDs", sorted(keep))


if __name__ == "__main__":
    main()
