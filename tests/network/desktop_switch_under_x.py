#!/usr/bin/env python3
"""The desktop program switching between an IPTV channel and a SAT>IP channel
on a real X server, with the time each switch takes to its first picture.

Inside a private network namespace (loopback with a route for 239.0.0.0/8):
a sender streams the IPTV channel (red pictures) to a multicast group as RTP,
the SAT>IP test server plays the satellite channel (blue pictures). The IPTV
channel comes from an M3U playlist, the SAT>IP channel from a scan of the
server's transponder, both through `vantoro-cli`. `vantoro -c0` shows the
IPTV channel; second starts switch back and forth, and each time the new
channel's picture must reach the window.

The time of a switch runs from the program taking the command (its log line)
to the new channel's first picture in the window (read from the X server
every few milliseconds), less the wait for the next key picture: from the
moment the stream reached the program (the multicast join, the server's
answer to PLAY) to the first key picture sent after it. The green of each
picture tells which group of pictures it belongs to, so a key picture the
program let pass is seen as such. The figures are printed, with where the
time went.

Run under xvfb-run; arguments: vantoro, vantoro-cli. Exits with 77 (skipped)
where private network namespaces are not allowed.
"""

import ctypes
import ctypes.util
import datetime
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "ui"))
import desktop_under_x as desk  # noqa: E402
import netns  # noqa: E402
from satip_server import starts_key_picture  # noqa: E402

TS = 188
PER_DATAGRAM = 7
SECONDS = 60
FPS = 25
GROUP, PORT = "239.2.2.2", 5010
SATIP_MHZ = 11494
SWITCHES = int(os.environ.get("VANTORO_SWITCHES", "3"))  # each way


def make_stream(path, name, sid, red, blue):
    """A channel of one colour whose green steps with every group of
    pictures (one second, a key picture at its start), four steps round,
    with noise to give it a broadcast's bit rate."""
    picture = ("color=c=black:size=16x16:rate=%d:duration=%d,format=rgb24,"
               "geq=r='%d':g='40+60*mod(floor(N/%d)\\,4)':b='%d',scale=720:576,format=yuv420p,"
               "noise=alls=12:allf=t" % (FPS, SECONDS, red, FPS, blue))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=%d" % SECONDS,
                    "-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "3M", "-bufsize", "1835k", "-g", str(FPS),
                    "-sc_threshold", "1000000000", "-c:a", "mp2", "-b:a", "128k",
                    "-metadata", "service_name=" + name, "-metadata", "service_provider=Vantoro",
                    "-mpegts_service_id", str(sid), path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    keys = [at for at in range(0, len(data) - TS + 1, TS) if starts_key_picture(data[at:at + TS])]
    return data, keys


def datagram_rate(data):
    return len(data) / (TS * PER_DATAGRAM) / SECONDS


class Events:
    """What the senders saw, on the wall clock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.joins = []  # times the stream started to reach the program
        self.keys = []   # (time, key number in the capture)

    def join(self, t):
        with self.lock:
            self.joins.append(t)

    def key(self, t, number):
        with self.lock:
            self.keys.append((t, number))

    def join_after(self, t0):
        with self.lock:
            return next((t for t in self.joins if t >= t0), None)

    def key_after(self, t0):
        with self.lock:
            return next(((t, n) for t, n in self.keys if t >= t0), None)


def group_joined():
    """Whether some socket of the namespace is a member of the group."""
    wanted = "%08X" % struct.unpack("<I", socket.inet_aton(GROUP))[0]
    with open("/proc/net/igmp") as f:
        return any(line.split()[0] == wanted for line in f if line.startswith("\t\t\t\t"))


def iptv_sender(data, keys, events, stop):
    """Streams the capture to the group as RTP at its own bit rate, noting
    each multicast join and each key picture sent."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    chunk = TS * PER_DATAGRAM
    key_number = {at: n for n, at in enumerate(keys)}
    interval = 1.0 / datagram_rate(data)
    seq, at, joined = 0, 0, False
    next_send = time.monotonic()
    while not stop.is_set():
        member = group_joined()
        if member and not joined:
            events.join(time.time())
        joined = member
        if at + chunk > len(data):
            at = 0
        payload = data[at:at + chunk]
        s.sendto(struct.pack("!BBHII", 0x80, 33, seq & 0xFFFF, 0, 0x1234) + payload, (GROUP, PORT))
        if joined:
            for p in range(at, at + chunk, TS):
                if p in key_number:
                    events.key(time.time(), key_number[p])
        seq += 1
        at += chunk
        next_send += interval
        pause = next_send - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        else:
            next_send = time.monotonic()


def satip_reader(server, keys, events):
    key_number = {at: n for n, at in enumerate(keys)}
    for line in server.stdout:
        word = line.split()
        if word and word[0] == "PLAYED":
            events.join(float(word[1]))
        elif word and word[0] == "KEY":
            events.key(float(word[1]), key_number.get(int(word[2]), -1))


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class PicturePoller:
    """Reads the middle of the window from the X server every few
    milliseconds and keeps the times at which what it shows changed."""

    def __init__(self, wid):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        # A window being re-mapped cannot be read for a moment: that read
        # gives nothing, instead of Xlib's default of ending the process.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.ignore = handler(lambda display, event: 0)
        x11.XSetErrorHandler.argtypes = [handler]
        x11.XSetErrorHandler(self.ignore)
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        assert self.display, "cannot open the X display"
        self.wid = int(wid, 0)
        self.lock = threading.Lock()
        self.changes = []  # (time, what)
        self.last = None  # the last colour read
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def look(self):
        size = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(self.wid)], capture_output=True,
                              text=True).stdout
        geometry = dict(line.split("=") for line in size.split())
        w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        return w // 2 - 4, h // 2 - 4

    def sample(self, x, y):
        image = self.x11.XGetImage(self.display, self.wid, x, y, 8, 8, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        img = image.contents
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        total = [0, 0, 0]
        for row in range(8):
            for col in range(8):
                at = row * img.bytes_per_line + col * 4
                b, g, r = raw[at], raw[at + 1], raw[at + 2]
                total[0] += r
                total[1] += g
                total[2] += b
        self.x11.XFree(img.data)
        self.x11.XFree(image)
        return tuple(v / 64 for v in total)

    @staticmethod
    def classify(rgb):
        r, g, b = rgb
        channel = "iptv" if r > 150 and b < 100 else "satip" if b > 150 and r < 100 else None
        if channel is None:
            return None
        return channel, max(0, min(3, int(round((g - 40) / 60))))

    def run(self):
        x, y = self.look()
        last = None
        while not self.stop.is_set():
            rgb = self.sample(x, y)
            now = time.time()
            self.last = rgb
            seen = self.classify(rgb) if rgb else None
            if seen != last:
                with self.lock:
                    self.changes.append((now, seen))
                last = seen
            time.sleep(0.003)

    def first(self, channel, after):
        with self.lock:
            return next(((t, s) for t, s in self.changes if t >= after and s and s[0] == channel), None)

    def showing(self):
        with self.lock:
            return self.changes[-1][1] if self.changes else None


LOG_LINE = re.compile(r"^(\d\d)\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) .*SwitchChannel\s+(\d+)")


def switch_commands(log):
    """The wall-clock times at which the program took a switch command."""
    found = []
    if not os.path.exists(log):
        return found
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = LOG_LINE.match(line)
            if m:
                d, mo, y, h, mi, s, ms, index = (int(v) for v in m.groups())
                stamp = datetime.datetime(2000 + y, mo, d, h, mi, s, ms * 1000).timestamp()
                found.append((stamp, index))
    return found


def inside(vantoro, cli):
    work = tempfile.mkdtemp(prefix="vantoro-switch-")
    stop = threading.Event()
    server = wm = program = None
    try:
        red, red_keys = make_stream(os.path.join(work, "iptv.ts"), "IPTV Red", 201, 210, 30)
        blue, blue_keys = make_stream(os.path.join(work, "satip.ts"), "SatIP Blue", 301, 30, 210)
        iptv_events, satip_events = Events(), Events()
        threading.Thread(target=iptv_sender, args=(red, red_keys, iptv_events, stop), daemon=True).start()
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "satip_server.py"), "--live", "--stamps",
                                   "--map", "%d=%s" % (SATIP_MHZ, os.path.join(work, "satip.ts")),
                                   "--rate", "%.1f" % datagram_rate(blue)], stdout=subprocess.PIPE, text=True)
        ready = server.stdout.readline()
        assert ready.startswith("READY "), ready
        threading.Thread(target=satip_reader, args=(server, blue_keys, satip_events), daemon=True).start()

        folder = os.path.join(work, "bin")
        os.makedirs(folder)
        with open(os.path.join(folder, "UserMode.ini"), "w") as f:
            f.write("[Mode]\r\nUserMode=0\r\n")
        with open(os.path.join(folder, "hardware.ini"), "w") as f:
            f.write("[IPTV]\r\nDeviceType=5\r\nTunerType=4\r\nStatus=1\r\nName=IPTV\r\nInstID=iptv0\r\n"
                    "DeviceNr=0\r\nUseHardwareFilter=1\r\nMulticastNIC=0.0.0.0\r\nMCBuffers=7\r\n"
                    "[SATIP]\r\nDeviceType=4\r\nTunerType=1\r\nStatus=1\r\nName=Dish\r\nInstID=satip0\r\n"
                    "DeviceNr=0\r\nDVBServerIP=127.0.0.1\r\nServerPort=%s\r\nRTSPBasePort=46000\r\n"
                    "RTSPPortRange=20\r\n" % ready.split()[1])
        tool = os.path.join(folder, "vantoro-cli")
        shutil.copy(cli, tool)
        playlist = os.path.join(work, "tv.m3u")
        with open(playlist, "w") as f:
            # As operators share them: a name and an address, no service number.
            f.write("#EXTM3U\n#EXTINF:-1,IPTV Red\nrtp://@%s:%d\n" % (GROUP, PORT))
        imported = subprocess.run([tool, "channels", "--import-m3u", playlist], capture_output=True, text=True)
        assert imported.returncode == 0, imported.stdout + imported.stderr
        scan = subprocess.run([tool, "scan", "--device", "1", "--frequencies", str(SATIP_MHZ), "--merge"],
                              capture_output=True, text=True, timeout=120)
        assert scan.returncode == 0 and "SatIP Blue" in scan.stdout, scan.stdout + scan.stderr
        listing = subprocess.run([tool, "channels"], capture_output=True, text=True).stdout
        print(listing)
        lines = [line for line in listing.splitlines() if "IPTV Red" in line or "SatIP Blue" in line]
        assert len(lines) == 2 and "IPTV Red" in lines[0], listing

        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "sound.raw"),
                   QT_QPA_PLATFORM="xcb")
        env.pop("XDG_CONFIG_HOME", None)
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        exe = os.path.join(folder, "vantoro")
        shutil.copy(vantoro, exe)
        program = subprocess.Popen([exe, "-c0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = desk.wait_for("the main window", desk.window_id)
        desk.wait_for("the IPTV channel", lambda: desk.window_name(wid).startswith("IPTV Red"))
        time.sleep(1.0)  # the window manager places the window
        poller = PicturePoller(wid)
        try:
            desk.wait_for("the IPTV channel's picture", lambda: (poller.showing() or ("",))[0] == "iptv")
        except AssertionError:
            raw, w, h = desk.pixels(wid)
            print("the window shows %s in its middle; read there: %s" %
                  (desk.mean_colour(desk.picture_area(raw, w, h)), poller.last))
            raise
        print("IPTV channel: picture shown")

        log = os.path.join(folder, "Vantoro.log")
        results = {"iptv": [], "satip": []}
        for n in range(2 * SWITCHES):
            channel, index, events = ("satip", 1, satip_events) if n % 2 == 0 else ("iptv", 0, iptv_events)
            before = len(switch_commands(log))
            hand = subprocess.run([exe, "-c%d" % index], env=env, capture_output=True, text=True, timeout=60)
            assert hand.returncode == 0, hand.stdout + hand.stderr
            commands = desk.wait_for("the switch in the log", lambda: switch_commands(log)[before:] or None)
            t0 = commands[0][0]
            picture = desk.wait_for("the %s channel's picture" % channel, lambda: poller.first(channel, t0 - 0.002))
            joined = desk.wait_for("the stream to reach the program", lambda: events.join_after(t0 - 0.002))
            key = desk.wait_for("a key picture", lambda: events.key_after(joined))
            total = picture[0] - t0
            tune = joined - t0
            key_wait = key[0] - joined
            # The group of pictures shown first: the first key picture sent
            # after the join, or a later one the program waited for.
            missed = (picture[1][1] - key[1]) % 4
            net = total - key_wait
            results[channel].append(net)
            print("switch to %-5s: first picture after %4.0f ms; tune %4.0f ms, key picture wait %4.0f ms, "
                  "key picture to screen %4.0f ms%s; switch time %4.0f ms"
                  % (channel, total * 1000, tune * 1000, key_wait * 1000, (picture[0] - key[0]) * 1000,
                     ", %d key picture(s) let pass" % missed if missed else "", net * 1000))
            time.sleep(1.5)  # the picture settles before the next switch
        poller.stop.set()
        for channel, values in results.items():
            print("%s: switch time to the first picture less the key picture wait: median %.0f ms, "
                  "min %.0f ms, max %.0f ms" % (channel, statistics.median(values) * 1000, min(values) * 1000,
                                                max(values) * 1000))
        return 0
    finally:
        stop.set()
        if program:
            program.terminate()
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                program.kill()
        if wm:
            wm.terminate()
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    return netns.run(__file__, sys.argv[1:3], inside)


if __name__ == "__main__":
    sys.exit(main())
