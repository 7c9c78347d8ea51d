#!/usr/bin/env python3
"""Keeps the packets of the PIDs given, byte for byte and in their original
order, so continuity counters and section splits stay as broadcast.

    filter_pids.py IN.ts OUT.ts PID...      (PIDs in decimal or 0x hex)
"""
import sys

PACKET = 188


def main():
    data = open(sys.argv[1], "rb").read()
    keep = {int(p, 0) for p in sys.argv[3:]}
    out = b"".join(data[i:i + PACKET] for i in range(0, len(data) - PACKET + 1, PACKET)
                   if ((data[i + 1] & 0x1F) << 8 | data[i + 2]) in keep)
    open(sys.argv[2], "wb").write(out)
    print(sys.argv[2], len(out) // PACKET, "packets, PIDs", sorted(keep))


if __name__ == "__main__":
    main()
