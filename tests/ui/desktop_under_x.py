#!/usr/bin/env python3
"""The desktop program on a real X server with a window manager.

Makes a small demo configuration (channels on the file device, streams made
by ffmpeg), starts `vantoro -c0` and checks that the window shows moving
pictures and that sound goes out (SDL's disk driver), that a second start
`vantoro -c1` switches the running window to the second channel (H.264 with
stereo AAC in LATM, with a guide whose running programme
reaches the title bar) and `vantoro -cNAME` to the channel of that name, that a
camcorder clip (.m2ts) handed over by a second start plays with pictures and
sound, that a double click on the picture toggles full screen as the window
manager sees it, that a value entered in the options window (opened by a
second start's -x11006) is stored at the end, and that the next start
`vantoro -f` comes back on the last channel in full screen, which a double
click leaves.

Run under xvfb-run; arguments: vantoro, vantoro-cli, make-demo script.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def wait_for(what, check, timeout=30.0):
    """Polls an outside process's state until check() is true."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def window_id():
    try:
        out = run("xdotool", "search", "--onlyvisible", "--name", "Vantoro")
    except subprocess.CalledProcessError:
        return None
    ids = out.split()
    return ids[-1] if ids else None


def window_name(wid):
    return run("xdotool", "getwindowname", wid).strip()


def pixels(wid):
    """The window's pixels as RGB bytes, with its size."""
    geometry = run("xdotool", "getwindowgeometry", "--shell", wid)
    size = dict(line.split("=") for line in geometry.split())
    raw = subprocess.run(["import", "-window", wid, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    return raw, int(size["WIDTH"]), int(size["HEIGHT"])


def picture_area(raw, width, height):
    """The middle of the window, where the video is (away from the status line)."""
    rows = []
    for y in range(height // 4, height * 3 // 4, 4):
        start = (y * width + width // 4) * 3
        rows.append(raw[start:start + (width // 2) * 3])
    return b"".join(rows)


def brightness(area):
    return sum(area[::97]) / max(1, len(area[::97]))


def mean_colour(area):
    """Average red, green and blue of a picture area."""
    n = max(1, len(area) // 3)
    return tuple(sum(area[c::3]) / n for c in range(3))


def double_click_until(what, wid, done):
    """Double-clicks the picture until done() holds. On a loaded machine the
    window manager may still be moving the window when the first double
    click comes, so it is given again (only while done() is false, so a
    toggle is never undone)."""
    for _ in range(4):
        run("xdotool", "mousemove", "--window", wid, "200", "150")
        run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        try:
            return wait_for(what, done, timeout=8)
        except AssertionError:
            continue
    raise AssertionError("double clicks did not give " + what)


def sound_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def fullscreen(wid):
    return "_NET_WM_STATE_FULLSCREEN" in run("xprop", "-id", wid, "_NET_WM_STATE")


def main():
    vantoro, cli, make_demo = sys.argv[1:4]
    folder = tempfile.mkdtemp(prefix="vantoro-desktop-")
    sound = os.path.join(folder, "sound.raw")
    env = dict(os.environ, DEMO_SECONDS="40", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound,
               QT_QPA_PLATFORM="xcb")
    env.pop("XDG_CONFIG_HOME", None)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    try:
        subprocess.run(["bash", make_demo, folder, cli], check=True, env=env, capture_output=True)
        program = os.path.join(folder, "vantoro")
        shutil.copy(vantoro, program)

        first = subprocess.Popen([program, "-c0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = wait_for("the main window", window_id)
        wait_for("the first channel", lambda: window_name(wid).startswith("Vantoro SD"))

        # Moving pictures: two looks a second apart differ, and neither is black.
        def shows_picture():
            raw, w, h = pixels(wid)
            area = picture_area(raw, w, h)
            return area if brightness(area) > 40 else None
        one = wait_for("a picture", shows_picture)
        time.sleep(1.0)  # the pictures must move over a second of stream time
        two = wait_for("a picture", shows_picture)
        assert one != two, "the picture did not move"
        print("pictures: moving, brightness %.0f" % brightness(two))

        # The sound went out (SDL's disk driver writes what it plays): a tone, not silence.
        # SDL's disk driver writes silence while the sound is held back for
        # the latency (350 ms), so more than that is read.
        def sound_written():
            if not os.path.exists(sound) or os.path.getsize(sound) < 262144:
                return None
            with open(sound, "rb") as f:
                return f.read(262144)
        samples = wait_for("sound", sound_written)
        assert any(samples), "the sound was silence"
        print("sound: %d bytes written" % os.path.getsize(sound))

        # A second start hands its channel to the running window and ends.
        second = subprocess.run([program, "-c1"], env=env, capture_output=True, text=True, timeout=60)
        assert second.returncode == 0, second.stdout + second.stderr
        wait_for("the second channel", lambda: window_name(wid).startswith("Vantoro HD"))
        print("second start: switched to", window_name(wid))
        # Its stream carries a guide: the running programme's time and title
        # reach the title bar within seconds of tuning.
        now_shown = re.compile(r"^Vantoro HD - \d\d:\d\d \S.* - Vantoro$")
        wait_for("the running programme", lambda: now_shown.match(window_name(wid)), timeout=15)
        print("guide: now showing", window_name(wid))

        # Its sound is stereo AAC in LATM, as DVB-T2 HD channels send it: what
        # goes out after the switch is a tone, not silence.
        start = sound_size(sound)
        wait_for("the HD channel's sound", lambda: sound_size(sound) > start + 192000)
        with open(sound, "rb") as f:
            f.seek(start + 96000)
            assert any(f.read(96000)), "the HD channel's sound was silence"
        print("HD channel: LATM sound plays")

        # By name: the fourth channel shares its multiplex with the third,
        # and none of the channels knows its transport stream id yet.
        named = subprocess.run([program, "-cVantoro Jazz"], env=env, capture_output=True, text=True, timeout=60)
        assert named.returncode == 0, named.stdout + named.stderr
        wait_for("the channel by name", lambda: window_name(wid).startswith("Vantoro Jazz"))
        print("second start by name: switched to", window_name(wid))

        # A camcorder clip: 192-byte packets, H.264 and AC-3; a red picture.
        clip = os.path.join(folder, "clip.m2ts")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=0xD02020:size=320x240:rate=25:duration=30,drawtext=fontfile="
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:timecode='00\\:00\\:00\\:00'"
                        ":rate=25:fontsize=40:fontcolor=white:x=20:y=100",
                        "-f", "lavfi", "-i", "sine=frequency=1000:duration=30", "-c:v", "libx264", "-preset",
                        "ultrafast", "-c:a", "ac3", "-mpegts_m2ts_mode", "1", clip], check=True)
        before = sound_size(sound)
        opened = subprocess.run([program, clip], env=env, capture_output=True, text=True, timeout=60)
        assert opened.returncode == 0, opened.stdout + opened.stderr

        def shows_clip():
            raw, w, h = pixels(wid)
            area = picture_area(raw, w, h)
            r, g, b = mean_colour(area)
            return area if r > 120 and r > 2 * g and r > 2 * b else None
        one = wait_for("the clip's picture", shows_clip)
        time.sleep(1.0)  # the clock in the picture must move
        two = wait_for("the clip's picture", shows_clip)
        assert one != two, "the clip's picture did not move"
        wait_for("the clip's sound", lambda: sound_size(sound) > before + 96000)
        print("clip.m2ts: moving pictures and sound")

        back = subprocess.run([program, "-c1"], env=env, capture_output=True, text=True, timeout=60)
        assert back.returncode == 0, back.stdout + back.stderr
        wait_for("the second channel again", lambda: window_name(wid).startswith("Vantoro HD"))

        # A double click on the picture toggles full screen.
        assert not fullscreen(wid)
        double_click_until("full screen", wid, lambda: fullscreen(wid))
        double_click_until("the window back", wid, lambda: not fullscreen(wid))
        print("double click: full screen on and off")

        # The options window, opened by its command number from a second start:
        # a lead time typed in and confirmed with Enter is in "dvboptions.ini"
        # when the program has ended.
        opened = subprocess.run([program, "-x11006"], env=env, capture_output=True, text=True, timeout=60)
        assert opened.returncode == 0, opened.stdout + opened.stderr

        def options_window():
            try:
                ids = run("xdotool", "search", "--onlyvisible", "--name", "^Options$").split()
            except subprocess.CalledProcessError:
                return None
            return ids[-1] if ids else None
        dialog = wait_for("the options window", options_window)
        run("xdotool", "windowactivate", "--sync", dialog)
        run("xdotool", "key", "--clearmodifiers", "alt+l")
        run("xdotool", "key", "--clearmodifiers", "ctrl+a")
        run("xdotool", "type", "17")
        run("xdotool", "key", "--clearmodifiers", "Return")
        wait_for("the options window to close", lambda: options_window() is None)
        print("options: lead time entered and confirmed")

        # Ending normally stores the channel being watched; the next start
        # comes back on it, here in full screen, and one double click leaves
        # full screen again.
        first.terminate()
        assert first.wait(30) == 0
        with open(os.path.join(folder, "dvboptions.ini"), encoding="latin-1") as f:
            options = f.read()
        assert "EPGBefore=17" in options, options
        print("options: stored at the end")
        first = subprocess.Popen([program, "-f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = wait_for("the main window again", window_id)
        wait_for("the last channel", lambda: window_name(wid).startswith("Vantoro HD"))
        wait_for("full screen from the command line", lambda: fullscreen(wid))
        double_click_until("the window back", wid, lambda: not fullscreen(wid))
        print("next start: back on", window_name(wid), "in full screen, left with a double click")
    finally:
        if first:
            first.terminate()
            try:
                first.wait(20)
            except subprocess.TimeoutExpired:
                first.kill()
        wm.terminate()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
