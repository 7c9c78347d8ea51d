#!/usr/bin/env python3
"""Prints the teletext lines of one PID as sent: every header with its page
number and sub-code, every row with the Italian national characters (the
option these captures use). An independent reader for the teletext tests.

    teletext_facts.py FILE.ts PID
"""
import sys

REV = bytes(int('{:08b}'.format(i)[::-1], 2) for i in range(256))
ITALIAN = {0x23: '£', 0x24: '$', 0x40: 'é', 0x5B: '°', 0x5C: 'ç', 0x5D: '→', 0x5E: '↑', 0x5F: '#',
           0x60: 'ù', 0x7B: 'à', 0x7C: 'ò', 0x7D: 'è', 0x7E: 'ì'}


def ham(b):
    b = REV[b]
    return (b >> 1 & 1) | (b >> 3 & 1) << 1 | (b >> 5 & 1) << 2 | (b >> 7 & 1) << 3


def char(b):
    c = REV[b] & 0x7F
    if c < 0x20:
        return ' '
    return ITALIAN.get(c, chr(c))


def main():
    data = open(sys.argv[1], 'rb').read()
    want = int(sys.argv[2], 0)
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        if ((p[1] & 0x1F) << 8 | p[2]) != want:
            continue
        for o in range(4, 188, 46):
            u = p[o:o + 46]
            if len(u) < 46 or u[0] not in (2, 3) or u[1] != 0x2C:
                continue
            a, b = ham(u[4]), ham(u[5])
            mag, y = a & 7 or 8, b * 2 + (a >> 3)
            text = ''.join(char(c) for c in u[6:46])
            if y == 0:
                sub = ham(u[9]) << 12 | ham(u[8]) << 8 | ham(u[7]) << 4 | ham(u[6])
                print(f"header {mag}{ham(u[7]):X}{ham(u[6]):X} sub {ham(u[9]) & 7:X}{ham(u[8]):X} {text[8:]}")
            elif y < 26:
                print(f"  {mag} row {y:2} {text}")


if __name__ == '__main__':
    main()
