#!/usr/bin/env python3
"""Writes atsc-scan.ts: a PAT for the real ATSC capture test-043.pmtvct.ts
(which carries a terrestrial VCT and one PMT but no PAT), followed by that
capture unchanged, so a channel scan can find its programs.

    make_atsc_scan.py test-043.pmtvct.ts atsc-scan.ts

The PAT names the four programs the VCT lists (program_number 3..6) on PMT
PIDs 0x30..0x33 with the VCT's transport_stream_id 8161; only the PMT of
program 3 (PID 0x30) is in the capture.
"""
import sys

from psi_facts import crc32

TSID = 8161
PROGRAMS = [(3, 0x30), (4, 0x31), (5, 0x32), (6, 0x33)]


def pat_packet():
    body = TSID.to_bytes(2, "big") + bytes([0xC1, 0x00, 0x00])
    for number, pid in PROGRAMS:
        body += number.to_bytes(2, "big") + (0xE000 | pid).to_bytes(2, "big")
    length = len(body) + 4
    section = bytes([0x00, 0xB0 | (length >> 8), length & 0xFF]) + body
    section += crc32(section).to_bytes(4, "big")
    packet = bytes([0x47, 0x40, 0x00, 0x10, 0x00]) + section
    return packet + b"\xff" * (188 - len(packet))


def main():
    capture = open(sys.argv[1], "rb").read()
    with open(sys.argv[2], "wb") as out:
        out.write(pat_packet() + capture)


if __name__ == "__main__":
    main()
