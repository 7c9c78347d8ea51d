"""The SSDP side of the SAT>IP test server: answers searches for SAT>IP
servers, announces itself once, and serves its device description over HTTP."""

import http.server
import socket
import struct
import threading

GROUP = "239.255.255.250"
TARGET = "urn:ses-com:device:SatIPServer:1"


def description(args, rtsp_port):
    return ("<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>1</minor></specVersion><device>"
            "<deviceType>urn:ses-com:device:SatIPServer:1</deviceType>"
            "<friendlyName>Vantoro Test Dish</friendlyName><manufacturer>Vantoro tests</manufacturer>"
            "<modelName>TestDish</modelName><UDN>%s</UDN>"
            "<satip:X_SATIPCAP xmlns:satip=\"urn:ses-com:satip\">DVBS2-2</satip:X_SATIPCAP>"
            "<satip:X_RTSPPort xmlns:satip=\"urn:ses-com:satip\">%d</satip:X_RTSPPort>"
            "</device></root>\n" % (args.uuid, rtsp_port)).encode()


def start(args, rtsp_port):
    body = description(args, rtsp_port)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path != "/desc.xml":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    httpd = http.server.ThreadingHTTPServer((args.address, 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    location = "http://%s:%d/desc.xml" % (args.address, httpd.server_address[1])
    usn = "%s::%s" % (args.uuid, TARGET)

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", 1900))
    mreq = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.address))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((args.address, 0))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.address))

    notify = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
              "LOCATION: %s\r\nNT: %s\r\nNTS: ssdp:alive\r\nSERVER: Linux/1.0 UPnP/1.1 TestDish/1.0\r\n"
              "USN: %s\r\nBOOTID.UPNP.ORG: 1\r\n\r\n" % (location, TARGET, usn)).encode()
    sender.sendto(notify, (GROUP, 1900))

    def answer():
        while True:
            data, peer = listener.recvfrom(2048)
            text = data.decode("latin-1")
            if not text.startswith("M-SEARCH") or (TARGET not in text and "ssdp:all" not in text):
                continue
            print("SSDP M-SEARCH from %s" % peer[0], flush=True)
            reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %s\r\n"
                     "SERVER: Linux/1.0 UPnP/1.1 TestDish/1.0\r\nST: %s\r\nUSN: %s\r\nBOOTID.UPNP.ORG: 1\r\n\r\n"
                     % (location, TARGET, usn)).encode()
            sender.sendto(reply, peer)

    threading.Thread(target=answer, daemon=True).start()
