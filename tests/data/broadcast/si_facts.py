#!/usr/bin/env python3
"""Prints the programme-guide tables of a capture, read straight from the
bytes with psi_facts.py's reassembly and bitwise CRC, as an oracle
independent of the C++ code. The tests in tests/ts/SIParserCaptureTest.cpp
run it and compare its lines with what the collector and the table classes
make of the same file.

    si_facts.py dvb FILE.ts PID...   every current DVB EIT section with a good CRC
    si_facts.py atsc FILE.ts         the PSIP tables on 0x1FFB, the EITs and ETTs the MGT names

Lines are tab-separated; texts are UTF-8 in hex ("?" where this script has no
decoder of its own: ARIB, Freesat and ATSC Huffman texts; "-" when absent):

    S pid table_id service_id tsid onid version section last_section segment_last last_table_id events
    E event_id start(unix s or "-") duration(s) running_status free_CA_mode title short_text
      extended(lang:text,...) items(description:item,...) content(hex bytes) ratings(cc:rating,...)
      components(content/type/tag/lang,...)
    M version type:pid:version,...           (MGT)
    T system_time GPS_UTC_offset             (STT)
    V table_id tsid major minor program_number source_id service_type short_name
    A source_id event_id start(GPS s) length ETM_location titles(lang:text,...)
    X pid source_id event_id event_text(0/1) texts(lang:text,...)
"""
import sys

from psi_facts import crc32, sections

MJD_UNIX_EPOCH = 40587
LANGUAGE_ALIASES = {
    "alb": "sqi", "arm": "hye", "baq": "eus", "bur": "mya", "zho": "chi", "cze": "ces", "dut": "nld",
    "fre": "fra", "geo": "kat", "ger": "deu", "ell": "gre", "ice": "isl", "mkd": "mac", "may": "msa",
    "mri": "mao", "rum": "ron", "per": "fas", "slo": "slk", "bod": "tib", "wel": "cym",
}


def language(b):
    code = bytes(b).decode("latin-1").lower()
    return LANGUAGE_ALIASES.get(code, code)


def strip_controls(text):
    """EN 300 468 Annex A: C0 and C1 codes go, CR/LF (0x8A) becomes a line feed."""
    out = []
    for ch in text:
        cp = ord(ch)
        if cp == 0x0A or cp == 0x8A:
            out.append("\n")
        elif cp < 0x20 or 0x80 <= cp < 0xA0:
            continue
        else:
            out.append(ch)
    return "".join(out)


def dvb_text(b, lang):
    """A DVB string as UTF-8, or None where this script has no decoder."""
    b = bytes(b)
    if not b:
        return ""
    first = b[0]
    if lang == "jpn" or first in (0x0E, 0x0F, 0x19, 0x1B, 0x1D):
        return None  # ARIB STD-B24
    if 0x01 <= first <= 0x0B:
        return strip_controls(b[1:].decode("iso8859-%d" % (first + 4)))
    if first == 0x10 and len(b) >= 3:
        return strip_controls(b[3:].decode("iso8859-%d" % b[2]))
    if first == 0x11:
        return strip_controls(b[1:len(b) - (len(b) - 1) % 2].decode("utf-16-be"))
    if first == 0x15:
        return strip_controls(b[1:].decode("utf-8", "replace"))
    if first < 0x20:
        return None  # Freesat Huffman, other tables
    # No selector, and none of the languages with a table of their own in
    # these captures: UTF-8 when it is, else the legacy code page, which
    # agrees with ISO 8859-1 from 0xA0 up.
    try:
        return strip_controls(b.decode("utf-8"))
    except UnicodeDecodeError:
        return strip_controls(b.decode("latin-1"))


def hexed(text):
    if text is None:
        return "?"
    return text.encode("utf-8").hex() if text else "-"


def bcd(b):
    return (b >> 4) * 10 + (b & 0x0F)


def descriptors(d):
    k = 0
    while k + 2 <= len(d) and k + 2 + d[k + 1] <= len(d):
        yield d[k], d[k + 2:k + 2 + d[k + 1]]
        k += 2 + d[k + 1]


def dvb_event(s, j):
    """(fields, size) of the event at offset j of an EIT section."""
    event_id = (s[j] << 8) | s[j + 1]
    if s[j + 2:j + 7] == b"\xff" * 5:
        start = "-"
    else:
        mjd = (s[j + 2] << 8) | s[j + 3]
        start = (mjd - MJD_UNIX_EPOCH) * 86400 + bcd(s[j + 4]) * 3600 + bcd(s[j + 5]) * 60 + bcd(s[j + 6])
    duration = bcd(s[j + 7]) * 3600 + bcd(s[j + 8]) * 60 + bcd(s[j + 9])
    running, free_ca = s[j + 10] >> 5, (s[j + 10] >> 4) & 1
    length = ((s[j + 10] & 0x0F) << 8) | s[j + 11]
    title = short = None
    have_short = False
    extended, items, content, ratings, components = {}, [], [], [], []
    for tag, d in descriptors(s[j + 12:j + 12 + length]):
        if tag == 0x4D and not have_short:
            have_short = True
            lang = language(d[0:3])
            n = d[3]
            title = dvb_text(d[4:4 + n], lang)
            short = dvb_text(d[5 + n:5 + n + d[4 + n]], lang)
        elif tag == 0x4E:
            lang = language(d[1:4])
            items_end = 5 + d[4]
            k = 5
            while k < items_end:
                dl = d[k]
                desc = dvb_text(d[k + 1:k + 1 + dl], "")
                il = d[k + 1 + dl]
                item = dvb_text(d[k + 2 + dl:k + 2 + dl + il], lang)
                items.append((desc, item))
                k += 2 + dl + il
            text = dvb_text(d[items_end + 1:items_end + 1 + d[items_end]], lang)
            extended[lang] = None if text is None or extended.get(lang, "") is None \
                else extended.get(lang, "") + text
        elif tag == 0x54:
            content += [d[k] for k in range(0, len(d) - 1, 2)]
        elif tag == 0x55:
            ratings += ["%s:%d" % (language(d[k:k + 3]), d[k + 3]) for k in range(0, len(d) - 3, 4)]
        elif tag == 0x50:
            components.append("%d/%d/%d/%s" % (d[0] & 0x0F, d[1], d[2], language(d[3:6])))
    fields = [event_id, start, duration, running, free_ca, hexed(title), hexed(short),
              ",".join("%s:%s" % (l, hexed(t)) for l, t in extended.items()) or "-",
              ",".join("%s:%s" % (hexed(a), hexed(b)) for a, b in items) or "-",
              "".join("%02x" % c for c in content) or "-", ",".join(ratings) or "-",
              ",".join(components) or "-"]
    return fields, 12 + length


def dvb(data, pids):
    for pid, s in sections(data, pids):
        if not 0x4E <= s[0] <= 0x6F or crc32(s) != 0 or not s[1] & 0x80 or not s[5] & 1:
            continue
        events, j = [], 14
        while j + 12 <= len(s) - 4:
            fields, size = dvb_event(s, j)
            if j + size > len(s) - 4:
                break
            events.append(fields)
            j += size
        print("\t".join(map(str, ["S", pid, s[0], (s[3] << 8) | s[4], (s[8] << 8) | s[9], (s[10] << 8) | s[11],
                                  (s[5] >> 1) & 31, s[6], s[7], s[12], s[13], len(events)])))
        for e in events:
            print("\t".join(map(str, ["E"] + e)))


def multiple_string(b):
    """[(language, text or None)] of an ATSC multiple_string_structure."""
    out, k = [], 1
    for _ in range(b[0] if b else 0):
        lang, segments, k = language(b[k:k + 3]), b[k + 3], k + 4
        text = ""
        for _ in range(segments):
            compression, mode, n = b[k], b[k + 1], b[k + 2]
            raw, k = b[k + 3:k + 3 + n], k + 3 + n
            if text is None or compression != 0:
                text = None
            elif mode == 0x3F:
                text += raw.decode("utf-16-be")
            else:
                text += "".join(chr(mode << 8 | c) for c in raw)
        out.append((lang, text))
    return out


def strings(ms):
    return ",".join("%s:%s" % (l, hexed(t)) for l, t in ms) or "-"


def atsc(data):
    eit_pids, ett_pids = set(), set()
    for _, s in sections(data, {0x1FFB}):
        if crc32(s) != 0 or not s[5] & 1:
            continue
        if s[0] == 0xC7:
            tables, j = [], 11
            for _ in range((s[9] << 8) | s[10]):
                table_type, pid = (s[j] << 8) | s[j + 1], ((s[j + 2] & 0x1F) << 8) | s[j + 3]
                tables.append("%d:%d:%d" % (table_type, pid, s[j + 4] & 0x1F))
                if 0x100 <= table_type <= 0x17F:
                    eit_pids.add(pid)
                if 0x200 <= table_type <= 0x27F:
                    ett_pids.add(pid)
                j += 11 + (((s[j + 9] & 0x0F) << 8) | s[j + 10])
            print("\t".join(["M", str((s[5] >> 1) & 31), ",".join(tables)]))
        elif s[0] == 0xCD:
            print("\t".join(map(str, ["T", int.from_bytes(s[9:13], "big"), s[13]])))
        elif s[0] in (0xC8, 0xC9):
            j = 10
            for _ in range(s[9]):
                name = s[j:j + 14].decode("utf-16-be").rstrip("\0")
                numbers = int.from_bytes(s[j + 14:j + 17], "big")
                print("\t".join(map(str, ["V", s[0], (s[3] << 8) | s[4], (numbers >> 10) & 0x3FF, numbers & 0x3FF,
                                          (s[j + 24] << 8) | s[j + 25], (s[j + 28] << 8) | s[j + 29],
                                          s[j + 27] & 0x3F, hexed(name)])))
                j += 32 + (((s[j + 30] & 0x03) << 8) | s[j + 31])
    for pid, s in sections(data, eit_pids | ett_pids):
        if crc32(s) != 0 or not s[5] & 1:
            continue
        if s[0] == 0xCB and pid in eit_pids:
            j = 10
            for _ in range(s[9]):
                event_id = ((s[j] & 0x3F) << 8) | s[j + 1]
                start = int.from_bytes(s[j + 2:j + 6], "big")
                etm, length = (s[j + 6] >> 4) & 3, int.from_bytes(s[j + 6:j + 9], "big") & 0xFFFFF
                title = multiple_string(s[j + 10:j + 10 + s[j + 9]])
                print("\t".join(map(str, ["A", (s[3] << 8) | s[4], event_id, start, length, etm, strings(title)])))
                k = j + 10 + s[j + 9]
                j = k + 2 + (((s[k] & 0x0F) << 8) | s[k + 1])
        elif s[0] == 0xCC and pid in ett_pids:
            etm_id = int.from_bytes(s[9:13], "big")
            print("\t".join(map(str, ["X", pid, etm_id >> 16, (etm_id >> 2) & 0x3FFF, int(etm_id & 3 == 2),
                                      strings(multiple_string(s[13:len(s) - 4]))])))


def main():
    data = open(sys.argv[2], "rb").read()
    if sys.argv[1] == "dvb":
        dvb(data, {int(p, 0) for p in sys.argv[3:]})
    else:
        atsc(data)


if __name__ == "__main__":
    main()
