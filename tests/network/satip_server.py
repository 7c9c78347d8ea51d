#!/usr/bin/env python3
"""A small SAT>IP server for tests, on loopback.

RTSP (OPTIONS, SETUP, PLAY, TEARDOWN) with the SAT>IP query parameters;
the transport stream of the tuned frequency comes from a capture file and
goes out as RTP (seven packets per datagram, only the PIDs asked for), over
UDP or, when SETUP asks for "TCPTS/" transport as the recording service's
clients do, pushed over a TCP connection to the client port; RTCP
reports carry the tuner's level and lock in the SES1 APP packet. With --ssdp
it also answers SSDP searches and serves its device description over HTTP.

Every request is printed as "<METHOD> <URL>" (and "SESSION <id>" lines for
requests that carry one) so that a test can follow what the client sends.
"""

import argparse
import os
import random
import socket
import struct
import sys
import threading
import time
import urllib.parse

TS = 188
PER_DATAGRAM = 7

out_lock = threading.Lock()


def starts_key_picture(packet):
    """Whether a transport packet begins a video PES at a random access
    point (the muxer marks key pictures so)."""
    if not packet[1] & 0x40 or not packet[3] & 0x20 or packet[4] == 0 or not packet[5] & 0x40:
        return False
    at = 5 + packet[4]
    return packet[at:at + 3] == b"\0\0\1" and packet[at + 3] & 0xF0 == 0xE0


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Session:
    def __init__(self, server, client_ip, rtp_port):
        self.id = "%08x" % random.getrandbits(32)
        self.stream_id = str(random.randint(1, 9999))
        self.server = server
        self.client = (client_ip, rtp_port)
        self.freq = None
        self.pids = set()
        self.all = False
        self.playing = False
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.thread = None
        self.seq = random.randint(0, 65535)
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind((server.args.address, 0))
        self.tcp = None  # the connection a TCP push goes over

    def push_over_tcp(self):
        """The client asked for the stream over TCP: it is pushed to the
        client port, each datagram in two writes at a random place, so that
        the client must put them together."""
        self.tcp = socket.create_connection(self.client, timeout=5)
        self.tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, datagram):
        if self.tcp is None:
            self.rtp.sendto(datagram, self.client)
            return
        cut = random.randint(1, len(datagram) - 1)
        try:
            self.tcp.sendall(datagram[:cut])
            self.tcp.sendall(datagram[cut:])
        except OSError:
            self.stop.set()

    def apply(self, params):
        with self.lock:
            if "freq" in params:
                self.freq = params["freq"]
            if "pids" in params:
                value = params["pids"]
                self.all = value == "all"
                self.pids = set() if self.all or value == "" else {int(p) for p in value.split(",") if p}
            if "addpids" in params:
                self.pids |= {int(p) for p in params["addpids"].split(",") if p}
            if "delpids" in params:
                self.pids -= {int(p) for p in params["delpids"].split(",") if p}

    def start(self):
        if self.thread is None:
            self.thread = threading.Thread(target=self.run, daemon=True)
            self.thread.start()

    def close(self):
        self.stop.set()

    def wanted(self, packet):
        pid = (packet[1] & 0x1F) << 8 | packet[2]
        with self.lock:
            return self.all or pid in self.pids

    def run(self):
        args = self.server.args
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtcp.bind((args.address, 0))
        data = b""
        at = 0
        last_report = 0.0
        batch = []
        key = None  # where in the capture the key picture of this datagram starts
        swap = 0
        interval = 1.0 / args.rate
        next_send = time.monotonic()
        while not self.stop.is_set():
            now = time.monotonic()
            if now - last_report >= 0.2:
                last_report = now
                rtcp.sendto(self.report(), (self.client[0], self.client[1] + 1))
            with self.lock:
                path = self.server.files.get(self.freq)
            if path is None:
                time.sleep(0.01)
                continue
            if not data or getattr(self, "path", None) != path:
                with open(path, "rb") as f:
                    data = f.read()
                self.path = path
                at = 0
                if args.live:
                    # A live transponder: the capture runs on while nobody watches.
                    chunk = TS * PER_DATAGRAM
                    at = int((time.monotonic() - self.server.started) * args.rate) % (len(data) // chunk) * chunk
            while len(batch) < PER_DATAGRAM:
                if at + TS > len(data):
                    at = 0
                packet = data[at:at + TS]
                at += TS
                if self.wanted(packet):
                    batch.append(packet)
                    if key is None and args.stamps and starts_key_picture(packet):
                        key = at - TS
                elif not self.all and not self.pids:
                    break
                if at % (TS * 700) == 0:
                    break
            if not batch:
                time.sleep(0.005)
                continue
            if len(batch) < PER_DATAGRAM:
                continue
            header = struct.pack("!BBHII", 0x80, 33, self.seq & 0xFFFF, int(now * 90000) & 0xFFFFFFFF, 0x5A7E1234)
            self.seq += 1
            datagram = header + b"".join(batch)
            batch = []
            if args.reorder and (self.seq % 50) == 0:
                swap = datagram  # held back: goes out after the next one
                continue
            self.send(datagram)
            if key is not None:
                say("KEY %.6f %d" % (time.time(), key))
                key = None
            if swap:
                self.send(swap)
                swap = 0
            next_send += interval
            pause = next_send - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                next_send = time.monotonic()
        rtcp.close()
        if self.tcp:
            self.tcp.close()

    def report(self):
        args = self.server.args
        with self.lock:
            pids = "all" if self.all else ",".join(str(p) for p in sorted(self.pids))
            freq = self.freq or "0"
        text = ("ver=1.0;src=1;tuner=1,%d,%d,15,%s,h,dvbs2,8psk,off,0.35,22000,34;pids=%s"
                % (args.level, args.lock, freq, pids)).encode()
        sr = struct.pack("!BBHIIIIII", 0x80, 200, 6, 0x5A7E1234, 0, 0, 0, 0, 0)
        body = struct.pack("!I4sHH", 0x5A7E1234, b"SES1", 0, len(text)) + text
        body += b"\0" * (-len(body) % 4)
        app = struct.pack("!BBH", 0x80, 204, len(body) // 4) + body
        return sr + app


class Server:
    def __init__(self, args):
        self.args = args
        self.files = {}
        for item in args.map:
            freq, path = item.split("=", 1)
            self.files[freq] = path
        self.sessions = {}
        self.lock = threading.Lock()
        self.started = time.monotonic()

    def answer(self, conn, cseq, code, reason, headers=(), session=None):
        lines = ["RTSP/1.0 %d %s" % (code, reason), "CSeq: %s" % cseq]
        if session:
            lines.append("Session: %s;timeout=%d" % (session.id, self.args.session_timeout))
        lines += list(headers)
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())

    def handle(self, conn, peer):
        buf = b""
        with conn:
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    buf += chunk
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                method, url, _ = (lines[0].split(" ") + ["", ""])[:3]
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        k, v = line.split(":", 1)
                        headers[k.strip().lower()] = v.strip()
                say("%s %s" % (method, url))
                if "session" in headers:
                    say("SESSION %s" % headers["session"])
                mode = self.args.mode
                if mode == "garbage":
                    conn.sendall(b"HELLO THERE\r\nthis is no RTSP\r\n\r\n")
                    continue
                if mode == "stall":
                    continue
                if mode == "close":
                    return
                self.request(conn, peer, method, url, headers)

    def request(self, conn, peer, method, url, headers):
        cseq = headers.get("cseq", "0")
        parts = urllib.parse.urlsplit(url)
        params = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        with self.lock:
            session = self.sessions.get(headers.get("session", "").split(";")[0])
        if "session" in headers and session is None:
            self.answer(conn, cseq, 454, "Session Not Found")
            return
        if method == "OPTIONS":
            self.answer(conn, cseq, 200, "OK", ["Public: OPTIONS, SETUP, PLAY, TEARDOWN, DESCRIBE",
                                                "Server: " + self.args.server_name], session)
        elif method == "SETUP":
            transport = headers.get("transport", "")
            ports = [p for p in transport.split(";") if p.startswith("client_port=")]
            if not ports or (params.get("freq") and params["freq"] not in self.files):
                self.answer(conn, cseq, 404 if ports else 461, "Not Found" if ports else "Unsupported Transport")
                return
            rtp_port = int(ports[0].split("=")[1].split("-")[0])
            over_tcp = transport.startswith("TCPTS/")
            if session is None:
                session = Session(self, peer[0], rtp_port)
                if over_tcp:
                    session.push_over_tcp()
                with self.lock:
                    self.sessions[session.id] = session
            session.apply(params)
            self.answer(conn, cseq, 200, "OK", [
                "Transport: %sRTP/AVP;unicast;destination=%s;client_port=%d-%d"
                % ("TCPTS/" if over_tcp else "", peer[0], rtp_port, rtp_port + 1),
                "com.ses.streamID: %s" % session.stream_id], session)
        elif method == "PLAY":
            if session is None:
                self.answer(conn, cseq, 454, "Session Not Found")
                return
            if params.get("freq") and params["freq"] not in self.files:
                self.answer(conn, cseq, 404, "Not Found")
                return
            session.apply(params)
            session.start()
            self.answer(conn, cseq, 200, "OK", ["RTP-Info: url=%s" % url], session)
            if self.args.stamps:
                say("PLAYED %.6f" % time.time())
        elif method == "TEARDOWN":
            if session:
                session.close()
                with self.lock:
                    self.sessions.pop(session.id, None)
            self.answer(conn, cseq, 200, "OK")
        else:
            self.answer(conn, cseq, 501, "Not Implemented")

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.args.address, self.args.port))
        listener.listen(8)
        port = listener.getsockname()[1]
        if self.args.ssdp:
            import ssdp_responder
            ssdp_responder.start(self.args, port)
        say("READY %d" % port)
        while True:
            conn, peer = listener.accept()
            threading.Thread(target=self.handle, args=(conn, peer), daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--map", action="append", default=[], help="FREQ=FILE: the capture a frequency plays")
    p.add_argument("--level", type=int, default=200)
    p.add_argument("--lock", type=int, default=1)
    p.add_argument("--session-timeout", type=int, default=60)
    p.add_argument("--rate", type=float, default=2000, help="datagrams per second")
    p.add_argument("--mode", default="normal", choices=["normal", "garbage", "stall", "close"])
    p.add_argument("--reorder", action="store_true", help="every 50th datagram goes out after the next one")
    p.add_argument("--server-name", default="vantoro-test-satip/1.0")
    p.add_argument("--ssdp", action="store_true")
    p.add_argument("--live", action="store_true", help="a new tune joins the capture where the clock says")
    p.add_argument("--stamps", action="store_true",
                   help='print "PLAYED t" after each PLAY and "KEY t OFFSET" after each key picture sent '
                        '(wall clock; where it starts in the capture)')
    p.add_argument("--uuid", default="uuid:11223344-9999-0000-b7ae-000000000001")
    Server(p.parse_args()).serve()


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main()
