"""Runs a test script again inside a private network namespace whose
loopback carries multicast (a route for 239.0.0.0/8), so nothing the test
sends leaves the machine. Where namespaces are not allowed the test is
skipped (exit status 77)."""

import os
import shutil
import subprocess
import sys

SKIP = 77
_MARK = "VANTORO_IN_NETNS"


def run(script, args, inside):
    """Calls inside(*args) in the namespace, re-running script there; returns
    the exit status."""
    if os.environ.get(_MARK) == "1":
        for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                    ["ip", "route", "add", "239.0.0.0/8", "dev", "lo"]):
            subprocess.run(cmd, check=True)
        return inside(*args)
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        print("skipped: unshare or ip is not installed")
        return SKIP
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: private network namespaces are not allowed here (%s)" % probe.stderr.strip())
        return SKIP
    env = dict(os.environ, **{_MARK: "1"})
    return subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(script)] + list(args), env=env).returncode
