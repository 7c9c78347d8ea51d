#!/usr/bin/env python3
"""Discovery end to end in a private network namespace: the SAT>IP test
server answers SSDP on its loopback (with a route for 239.0.0.0/8), and
`vantoro-cli satip-servers` lists it; a SAT>IP device whose address is wrong
finds its server again by its UDN and `vantoro-cli dump` receives from it.

Run as: discovery_in_namespace.py VANTORO_CLI TEST_DATA_DIR
It re-runs itself under `unshare -n`; where that is not allowed it exits with
77 (skipped) and says why.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def inside(cli, data):
    uuid = "uuid:0badc0de-1111-2222-3333-444455556666"
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "satip_server.py"), "--ssdp", "--uuid", uuid,
                               "--map", "12604=" + os.path.join(data, "broadcast", "test-064-head.ts"),
                               "--rate", "300"], stdout=subprocess.PIPE, text=True)
    try:
        ready = server.stdout.readline()
        assert ready.startswith("READY "), ready
        port = int(ready.split()[1])
        work = tempfile.mkdtemp()
        try:
            bindir = os.path.join(work, "bin")
            os.makedirs(bindir)
            program = os.path.join(bindir, "vantoro-cli")
            shutil.copy(cli, program)
            with open(os.path.join(bindir, "UserMode.ini"), "w") as f:
                f.write("[Mode]\r\nUserMode=0\r\n")

            found = subprocess.run([program, "satip-servers", "--seconds", "2"], capture_output=True, text=True)
            print(found.stdout + found.stderr)
            assert found.returncode == 0, "no server found"
            line = "127.0.0.1\t%d\tVantoro Test Dish\tTestDish\t%s" % (port, uuid)
            assert line in found.stdout.splitlines(), "expected: " + line

            # A device set up for another address: the server is searched by UDN.
            with open(os.path.join(bindir, "hardware.ini"), "w") as f:
                f.write("[SATIP-1]\r\nDeviceType=4\r\nTunerType=1\r\nStatus=1\r\nName=Dish\r\nInstID=satip0\r\n"
                        "DeviceNr=0\r\nDVBServerIP=127.0.0.9\r\nServerPort=%d\r\nServerUUID=%s\r\n"
                        "RTSPBasePort=45000\r\nRTSPPortRange=20\r\n" % (port + 1 if port < 65535 else port - 1, uuid))
            out = os.path.join(work, "out.ts")
            dump = subprocess.run([program, "dump", "--device", "0", "--frequency", "12604", "--seconds", "2",
                                   "--pids", "0", out], capture_output=True, text=True)
            print(dump.stdout + dump.stderr)
            assert dump.returncode == 0, "dump failed"
            assert os.path.getsize(out) >= 188, "nothing received"
            with open(os.path.join(bindir, "hardware.ini")) as f:
                text = f.read()
            assert "DVBServerIP=127.0.0.1" in text and ("ServerPort=%d" % port) in text, text
        finally:
            shutil.rmtree(work, ignore_errors=True)
    finally:
        server.kill()
        server.wait()
    print("discovery in a network namespace: passed")
    return 0


def main():
    return netns.run(__file__, sys.argv[1:3], inside)


if __name__ == "__main__":
    sys.exit(main())
