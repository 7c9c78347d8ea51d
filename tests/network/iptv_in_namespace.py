#!/usr/bin/env python3
"""Multicast IPTV end to end in a private network namespace with a route for
239.0.0.0/8 on its loopback, so nothing leaves the machine: a sender streams
a capture to groups as RTP and as bare UDP, and from two sources to one group;
an M3U playlist is imported into the channel list, and `vantoro-cli dump`
and `record` on the IPTV device receive each stream, the source-specific join
only its own source's.

Run as: iptv_in_namespace.py VANTORO_CLI TEST_DATA_DIR
Exits with 77 (skipped) where private network namespaces are not allowed.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

TS = 188


def sender(data, group, port, source, rtp, stop):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    seq = 1000
    at = 0
    while not stop.is_set():
        if at + 7 * TS > len(data):
            at = 0
        payload = data[at:at + 7 * TS]
        at += 7 * TS
        if rtp:
            payload = struct.pack("!BBHII", 0x80, 33, seq & 0xFFFF, 0, 0x1234) + payload
            seq += 1
        s.sendto(payload, (group, port))
        time.sleep(1 / 300)


def piece_of(out, capture):
    with open(out, "rb") as f:
        got = f.read()
    # The senders loop over their capture: a piece may run across its end.
    return len(got) >= 200 * TS and got in capture + capture


def inside(cli, data):
    with open(os.path.join(data, "broadcast", "test-108-head.ts"), "rb") as f:
        a = f.read()
    with open(os.path.join(data, "broadcast", "test-064-head.ts"), "rb") as f:
        b = f.read()
    stop = threading.Event()
    streams = [(a, "239.1.1.1", 5000, "127.0.0.1", True), (a, "239.1.1.2", 5002, "127.0.0.1", False),
               (a, "239.1.1.3", 5004, "127.0.0.1", True), (b, "239.1.1.3", 5004, "127.0.0.2", True)]
    threads = [threading.Thread(target=sender, args=s + (stop,), daemon=True) for s in streams]
    for t in threads:
        t.start()
    work = tempfile.mkdtemp()
    failures = []
    try:
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir)
        program = os.path.join(bindir, "vantoro-cli")
        shutil.copy(cli, program)
        with open(os.path.join(bindir, "UserMode.ini"), "w") as f:
            f.write("[Mode]\r\nUserMode=0\r\n")
        with open(os.path.join(bindir, "hardware.ini"), "w") as f:
            f.write("[IPTV]\r\nDeviceType=5\r\nTunerType=4\r\nStatus=1\r\nName=IPTV\r\nInstID=iptv0\r\n"
                    "DeviceNr=0\r\nUseHardwareFilter=1\r\nMulticastNIC=0.0.0.0\r\nMCBuffers=7\r\n")
        playlist = os.path.join(work, "tv.m3u")
        with open(playlist, "w") as f:
            f.write("#EXTM3U\n#EXTINF:-1 group-title=\"News\",Rai over RTP\nrtp://@239.1.1.1:5000\n"
                    "#EXTINF:-1,Rai bare\nudp://@239.1.1.2:5002\n"
                    "#EXTINF:-1,Rai from its source\nudp://127.0.0.1@239.1.1.3:5004\n"
                    "#EXTINF:-1,Web\nhttp://example.invalid/x.m3u8\n")
        imported = subprocess.run([program, "channels", "--import-m3u", playlist], capture_output=True, text=True)
        print(imported.stdout + imported.stderr)
        if imported.returncode != 0 or "3 channels added" not in imported.stdout:
            failures.append("import")
        if "skipped line 9" not in imported.stderr:
            failures.append("the http line was not reported as skipped")
        again = subprocess.run([program, "channels", "--import-m3u", playlist], capture_output=True, text=True)
        if "no new channels" not in again.stderr:
            failures.append("a second import added channels again")
        listing = subprocess.run([program, "channels"], capture_output=True, text=True).stdout
        print(listing)
        for text in ("Rai over RTP\tudp://@239.1.1.1:5000", "Rai from its source\tudp://127.0.0.1@239.1.1.3:5004"):
            if text not in listing:
                failures.append("listing lacks " + text)

        for name, address, capture in (("rtp", "rtp://@239.1.1.1:5000", a), ("bare", "udp://@239.1.1.2:5002", a),
                                       ("ssm", "udp://127.0.0.1@239.1.1.3:5004", a)):
            out = os.path.join(work, name + ".ts")
            run = subprocess.run([program, "dump", "--device", "0", "--address", address, "--seconds", "2", out],
                                 capture_output=True, text=True)
            print(name, run.stdout + run.stderr)
            if run.returncode != 0 or not piece_of(out, capture):
                failures.append("dump " + name)
        folder = os.path.join(work, "rec")
        rec = subprocess.run([program, "record", "--device", "0", "--address", "rtp://@239.1.1.1:5000", "--sid",
                              "3401", "--seconds", "3", "--folder", folder], capture_output=True, text=True)
        print(rec.stdout + rec.stderr)
        if rec.returncode != 0 or not os.listdir(folder):
            failures.append("record")
    finally:
        stop.set()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    print("IPTV in a network namespace: passed")
    return 0


def main():
    return netns.run(__file__, sys.argv[1:3], inside)


if __name__ == "__main__":
    sys.exit(main())
