#!/usr/bin/env python3
"""The desktop program watching television from a simulated DVB-S tuner.

The demo streams are put on transponders of a simulated adapter (the
preloaded library of tests/dvbsim answers the program's calls on /dev/dvb at
the stream's own bit rate); the tuner is found by `vantoro-cli devices
--scan`, and `vantoro -c0` must show moving pictures and send sound out
(SDL's disk driver) through the real tuner class: frontend, demux and dvr.

Run under xvfb-run; arguments: vantoro, vantoro-cli, make-demo script,
what goes into LD_PRELOAD (the library, after a sanitizer's run-time), the
sanitizer the build uses (empty for none).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_under_x as desk  # noqa: E402

SECONDS = 30
SKIP = 77


def main():
    vantoro, cli, make_demo, preload, sanitize = (sys.argv[1:6] + [""])[:5]
    if sanitize == "thread":
        print("skipped: the preloaded adapter is not used under ThreadSanitizer: its run-time must come first")
        return SKIP
    folder = tempfile.mkdtemp(prefix="vantoro-dvbsim-")
    sound = os.path.join(folder, "sound.raw")
    env = dict(os.environ, DEMO_SECONDS=str(SECONDS), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound,
               QT_QPA_PLATFORM="xcb")
    env.pop("XDG_CONFIG_HOME", None)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    try:
        subprocess.run(["bash", make_demo, folder, cli], check=True, env=env, capture_output=True)
        # No file device: the channels (satellite, 1000 MHz and up with a 9750 MHz LNB)
        # come from the simulated tuner, at 8750 MHz and down on its input.
        for name in ("hardware.ini", "Filedevice.dat"):
            os.remove(os.path.join(folder, name))
        sd = os.path.join(folder, "streams", "sd.ts")
        rate = int(os.path.getsize(sd) * 8 / SECONDS * 1.1)
        with open(os.path.join(folder, "adapters.ini"), "w") as f:
            f.write("adapter=0\nname=Vantoro Simulated DVB-S2\nsystems=DVB-S,DVB-S2\nlock_ms=200\n"
                    "bitrate=%d\ntransmitter=8750000 streams/sd.ts\ntransmitter=8749000 streams/hd.ts\n" % rate)
        sim = dict(env, LD_PRELOAD=preload, VANTORO_DVBSIM=os.path.join(folder, "adapters.ini"))
        program_cli = os.path.join(folder, "vantoro-cli")
        shutil.copy(cli, program_cli)
        scan = subprocess.run([program_cli, "devices", "--scan"], env=sim, capture_output=True, text=True, timeout=60)
        assert scan.returncode == 0 and "Vantoro Simulated DVB-S2" in scan.stdout, scan.stdout + scan.stderr
        assert "DeviceType=8" not in open(os.path.join(folder, "hardware.ini")).read()
        print("devices:", scan.stdout.strip())

        program = os.path.join(folder, "vantoro")
        shutil.copy(vantoro, program)
        first = subprocess.Popen([program, "-c0"], env=sim, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = desk.wait_for("the main window", desk.window_id)
        desk.wait_for("the first channel", lambda: desk.window_name(wid).startswith("Vantoro SD"))

        def shows_picture():
            raw, w, h = desk.pixels(wid)
            area = desk.picture_area(raw, w, h)
            return area if desk.brightness(area) > 40 else None
        one = desk.wait_for("a picture", shows_picture)
        time.sleep(1.0)  # the pictures must move over a second of stream time
        two = desk.wait_for("a picture", shows_picture)
        assert one != two, "the picture did not move"
        print("pictures: moving, brightness %.0f" % desk.brightness(two))

        def sound_written():
            if not os.path.exists(sound) or os.path.getsize(sound) < 262144:
                return None
            with open(sound, "rb") as f:
                return f.read(262144)
        samples = desk.wait_for("sound", sound_written)
        assert any(samples), "the sound was silence"
        print("sound: %d bytes written" % os.path.getsize(sound))
        return 0
    finally:
        if first:
            first.terminate()
            try:
                first.wait(timeout=20)
            except subprocess.TimeoutExpired:
                first.kill()
        wm.terminate()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
