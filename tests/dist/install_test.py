#!/usr/bin/env python3
"""Vantoro installed into a temporary prefix, run from there.

`cmake --install` puts the programs, the menu entry, the icons, the AppStream
file and the man pages below the prefix; the menu entry and the AppStream file
pass their validators; both installed programs answer --version. The
configuration folder follows "UserMode.ini" beside the installed program, and
without one an ordinary user's folder is used. Then, on the X server, the
installed desktop program plays a file given on its command line, and a file
opened from the file manager (a second start with a file: URL) goes to the
running copy, which plays it, while the second start ends.

Run under xvfb-run; arguments: cmake, the build folder.
"""
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_under_x import wait_for, window_id, pixels, picture_area, mean_colour  # noqa: E402
import installed  # noqa: E402


def run(args, **kw):
    result = subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)
    assert result.returncode == 0, "%s failed (%d): %s%s" % (args, result.returncode, result.stdout, result.stderr)
    return result.stdout


def make_clip(path, colour):
    run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=%s:size=320x240:rate=25:duration=60" % colour,
         "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2",
         path])


def config_folder(cli, env, user=None):
    args = [cli, "config"]
    if user is not None:
        args = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"] + args
    out = run(args, env=env)
    found = re.search(r"^Configuration folder: (.*)$", out, re.M)
    assert found, out
    return found.group(1)


def check_config_rules(prefix, folder, env):
    cli = os.path.join(prefix, "bin", "vantoro-cli")
    # "UserMode.ini" beside the installed program chooses the user's folder (mode 1).
    beside = os.path.join(prefix, "bin", "UserMode.ini")
    with open(beside, "w") as f:
        f.write("[Mode]\r\nUserMode=1\r\nRoot=Vantoro Test\r\n")
    config = os.path.join(folder, "config")
    got = config_folder(cli, dict(env, XDG_CONFIG_HOME=config))
    assert got == os.path.join(config, "Vantoro Test") + "/", got
    os.remove(beside)

    # Without it the machine-wide folder is asked for first; an ordinary user
    # cannot write there and gets the own folder. Root could write there, so
    # this part runs as an ordinary user.
    user = pwd.getpwnam("nobody") if os.getuid() == 0 else None
    own = os.path.join(folder, "own")
    os.makedirs(own)
    if user:
        os.chown(own, user.pw_uid, user.pw_gid)
    got = config_folder(cli, dict(env, XDG_CONFIG_HOME=own), user)
    assert got == os.path.join(own, "Orlan", "CorvelInt") + "/", got
    print("configuration folder: beside the program, else the user's own")


def check_desktop(prefix, folder, env):
    program = os.path.join(prefix, "bin", "vantoro")
    with open(os.path.join(prefix, "bin", "UserMode.ini"), "w") as f:
        f.write("[Mode]\r\nUserMode=1\r\n")
    config = os.path.join(folder, "desktop-config")
    run_dir = os.path.join(folder, "run")
    os.makedirs(run_dir, mode=0o700)
    env = dict(env, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=run_dir, QT_QPA_PLATFORM="xcb",
               SDL_AUDIODRIVER="dummy", VANTORO_IPC_NAMESPACE="install%d" % os.getpid())
    red = os.path.join(folder, "red.ts")
    blue = os.path.join(folder, "blue clip #1.ts")
    make_clip(red, "0xD02020")
    make_clip(blue, "0x2020D0")

    def shows(colour):
        def check():
            raw, w, h = pixels(wid)
            r, g, b = mean_colour(picture_area(raw, w, h))
            picture = {"red": (r, g, b), "blue": (b, g, r)}[colour]
            return picture[0] > 120 and picture[0] > 2 * picture[1] and picture[0] > 2 * picture[2]
        return check

    first = subprocess.Popen([program, red], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = wait_for("the installed program's window", window_id)
        wait_for("the file's picture", shows("red"))
        print("installed vantoro: plays", os.path.basename(red))

        # What a file manager runs for "open with": the Exec line with a file: URL.
        url = "file://" + urllib.parse.quote(blue)
        second = subprocess.run([program, url], env=env, capture_output=True, text=True, timeout=60)
        assert second.returncode == 0, second.stdout + second.stderr
        assert "handed to it" in second.stderr, second.stderr
        wait_for("the handed-over file's picture", shows("blue"))
        print("open with: %s went to the running copy" % url)

        first.terminate()
        assert first.wait(30) == 0
        first = None
        settings = os.path.join(config, "Orlan", "CorvelInt", "dvboptions.ini")
        assert os.path.isfile(settings), "the settings are not in the user's folder"
        assert not os.path.exists(os.path.join(prefix, "bin", "dvboptions.ini"))
    finally:
        if first:
            first.kill()
            first.wait()


def main():
    cmake, build = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="vantoro-install-")
    os.chmod(folder, 0o755)  # the part run as an ordinary user reaches its folder through here
    try:
        prefix = os.path.join(folder, "prefix")
        run([cmake, "--install", build, "--prefix", prefix])
        installed.check_tree(prefix)
        print("installed: %d files in place" % len(installed.expected_files()))

        desktop = os.path.join(prefix, "share/applications", installed.APP_ID + ".desktop")
        out = run(["desktop-file-validate", desktop])
        assert "error" not in out.lower(), out
        run(["appstreamcli", "validate", "--no-net", "--pedantic",
             os.path.join(prefix, "share/metainfo", installed.APP_ID + ".metainfo.xml")])
        print("menu entry and AppStream file: valid")

        # Nothing of the user's own session: configuration or bus.
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS")}
        for name in ("vantoro", "vantoro-cli"):
            out = run([os.path.join(prefix, "bin", name), "--version"], env=env)
            assert re.fullmatch(r"%s \d+\.\d+\.\d+\n" % name, out), out
        print("--version: both programs answer")

        check_config_rules(prefix, folder, env)
        check_desktop(prefix, folder, env)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
