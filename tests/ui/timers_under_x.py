#!/usr/bin/env python3
"""The timer recordings through the desktop program on a real X server.

Two channels on the file device, each a stream ffmpeg makes here. The
desktop program runs with `vantoro-cli timers run` beside it (a second
`timers run` for the folder is refused):

- the timer list window, opened by a second start's -x11003, adds a timer
  through its editor (Insert), edits it (Ctrl+U) and removes it (Ctrl+R);
  "recordings.ini" says so after each step, and the running `timers run`
  takes each change over without a restart;
- a timer added by `vantoro-cli timers add` is recorded by exactly one of
  the two running copies;
- with the desktop program alone, a timer on the other channel takes the
  device, the window follows it, and a switch back (a second start's -c0)
  is refused with "A record is in progress." while the recording goes on to
  its end.

Run under xvfb-run; arguments: vantoro, vantoro-cli.
"""
import datetime
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_under_x import run, wait_for  # noqa: E402


def window(name):
    try:
        ids = run("xdotool", "search", "--onlyvisible", "--name", name).split()
    except subprocess.CalledProcessError:
        return None
    return ids[-1] if ids else None


def keys(wid, *sequence):
    run("xdotool", "windowactivate", "--sync", wid)
    for k in sequence:
        if k.startswith("type:"):
            run("xdotool", "type", "--delay", "40", k[5:])
        else:
            run("xdotool", "key", "--clearmodifiers", k)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def timer_lines(folder):
    """The timers of "recordings.ini": the values under [VCR]."""
    lines, section = [], None
    for line in read_text(os.path.join(folder, "recordings.ini")).splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[VCR]" and "=" in line:
            lines.append(line.split("=", 1)[1])
    return lines


class Output:
    """The lines a running program writes, collected by a thread."""

    def __init__(self, process):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(process,), daemon=True)
        self._thread.start()

    def _read(self, process):
        for line in process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self._lock:
            return "\n".join(self.lines)


def make_stream(path, title, number, frequency, seconds=120):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=25:duration=%d" % seconds, "-f", "lavfi", "-i",
                    "sine=frequency=%d:duration=%d" % (frequency, seconds), "-c:v", "mpeg2video", "-b:v", "600k",
                    "-c:a", "mp2", "-program", "title=%s:program_num=%d:st=0:st=1" % (title, number), path],
                   check=True)


def main():
    vantoro, cli = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="vantoro-timers-")
    runtime = os.path.join(folder, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=runtime,
               VANTORO_IPC_NAMESPACE="timers%d" % os.getpid())
    env.pop("XDG_CONFIG_HOME", None)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop = service = None
    try:
        # Two files on neighbouring frequencies of the file device: the
        # recording's transponder must not be taken for the watched one.
        streams = [os.path.join(folder, name) for name in ("first.ts", "second.ts")]
        make_stream(streams[0], "First", 10, 440)
        make_stream(streams[1], "Second", 20, 660)
        program = os.path.join(folder, "vantoro")
        tool = os.path.join(folder, "vantoro-cli")
        shutil.copy(vantoro, program)
        shutil.copy(cli, tool)
        with open(os.path.join(folder, "UserMode.ini"), "w") as f:
            f.write("[Mode]\r\nUserMode=0\r\n")
        rec = os.path.join(folder, "rec")
        with open(os.path.join(folder, "dvboptions.ini"), "w") as f:
            f.write("[Recorder]\r\nPath=%s\r\n" % rec)
        run(tool, "file-channels", folder, *streams, env=env)
        log = os.path.join(folder, "Vantoro.log")

        desktop = subprocess.Popen([program, "-c0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        main_window = wait_for("the main window", lambda: window("Vantoro"))
        wait_for("the first channel", lambda: run("xdotool", "getwindowname", main_window).startswith("First"))

        service = subprocess.Popen([tool, "timers", "run"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        said = Output(service)
        wait_for("timers run to watch", lambda: "watching 0 timers" in said.text())
        second = subprocess.run([tool, "timers", "run"], env=env, capture_output=True, text=True, timeout=60)
        assert second.returncode != 0 and "runs already" in second.stderr, second.stdout + second.stderr
        print("timers run: beside the desktop program; a second one is refused")

        # The timer list window from a second start.
        opened = subprocess.run([program, "-x11003"], env=env, capture_output=True, text=True, timeout=60)
        assert opened.returncode == 0, opened.stdout + opened.stderr
        planner = wait_for("the timer list window", lambda: window("^Recorder$"))

        # Add: tomorrow 20:15 to 21:30 on the second channel.
        tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).strftime("%d.%m.%Y")
        keys(planner, "Insert")
        editor = wait_for("the timer editor", lambda: window("^Timer$"))
        # A date or time field taken with its access key has its first part
        # selected; typing goes through the parts.
        keys(editor, "alt+d", "type:" + tomorrow, "alt+s", "type:20:15", "alt+e", "type:21:30", "alt+c", "End",
             "alt+p", "type:Window timer", "Return")
        wait_for("the editor to close", lambda: window("^Timer$") is None)
        added = wait_for("the added timer in recordings.ini", lambda: timer_lines(folder))
        assert len(added) == 1, added
        assert re.match(r"^Window timer;\d+\|Second;%s;20:15:00;21:30:00;True;False;-------$" % re.escape(tomorrow),
                        added[0]), added
        wait_for("timers run to take the new timer over", lambda: "another copy changed the list: 1 timers"
                 in said.text())
        print("timer list: added", added[0])

        # Edit the selected (just added) timer: a new description and end.
        keys(planner, "ctrl+u")
        editor = wait_for("the timer editor", lambda: window("^Timer$"))
        keys(editor, "alt+p", "ctrl+a", "type:Edited timer", "alt+e", "type:22:05", "Return")
        wait_for("the editor to close", lambda: window("^Timer$") is None)
        edited = wait_for("the edited timer in recordings.ini",
                          lambda: [t for t in timer_lines(folder) if t.startswith("Edited timer;")])
        assert timer_lines(folder) == edited and edited[0].endswith(";20:15:00;22:05:00;True;False;-------"), \
            timer_lines(folder)
        print("timer list: edited to", edited[0])

        # Remove it.
        changes = said.text().count("another copy changed the list")
        keys(planner, "ctrl+r")
        wait_for("the timer to leave recordings.ini", lambda: not timer_lines(folder))
        assert os.path.exists(os.path.join(folder, "recordings.ini"))
        wait_for("timers run to take the removal over",
                 lambda: said.text().count("another copy changed the list") > changes
                 and said.text().rstrip().endswith("0 timers"))
        keys(planner, "Escape")
        print("timer list: removed; recordings.ini holds no timer")

        # A timer both running copies see is recorded by one of them.
        run(tool, "timers", "add", "--channel", "First", "--start", "+4", "--duration", "4s", "--title", "Once",
            env=env)
        wait_for("the recording to finish", lambda: 'finished "Once' in said.text() + read_text(log), timeout=40)
        # The claim is let go only after the finished timer has left the file,
        # so the other copy cannot start it after this point either.
        started = said.text().count('started "Once') + read_text(log).count('started "Once')
        assert started == 1, said.text() + "\n" + read_text(log)
        files = os.listdir(rec)
        assert len(files) == 1 and files[0].endswith("_First Once.ts"), files
        print("two copies: recorded once, by", "timers run" if 'started "Once' in said.text() else "the desktop")

        service.send_signal(signal.SIGTERM)
        assert service.wait(30) == 0, said.text()
        service = None

        # The desktop program alone: a timer on the other channel takes the
        # file device; a switch away from it is refused while it records.
        run(tool, "timers", "add", "--channel", "Second", "--start", "+3", "--duration", "12s", "--title", "Kept",
            env=env)
        wait_for("the recording in the desktop program", lambda: 'started "Kept' in read_text(log), timeout=30)
        wait_for("the window to follow the recording",
                 lambda: run("xdotool", "getwindowname", main_window).startswith("Second"))
        switched = subprocess.run([program, "-c0"], env=env, capture_output=True, text=True, timeout=60)
        assert switched.returncode == 0, switched.stdout + switched.stderr
        wait_for("the refusal", lambda: "A record is in progress." in read_text(log))
        assert run("xdotool", "getwindowname", main_window).startswith("Second")
        wait_for("the end of the recording", lambda: 'finished "Kept' in read_text(log), timeout=40)
        kept = [f for f in os.listdir(rec) if f.endswith("_Second Kept.ts")]
        assert len(kept) == 1 and os.path.getsize(os.path.join(rec, kept[0])) > 100000, kept
        print("switch refused while recording; the recording went on:",
              re.search(r'finished "Kept[^\n]*', read_text(log)).group(0))

        desktop.terminate()
        assert desktop.wait(30) == 0
        desktop = None
    finally:
        for p in (service, desktop):
            if p:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
        wm.terminate()
        shutil.rmtree(folder, ignore_errors=True)
        for shared in glob.glob("/dev/shm/vantoro-%s-*" % env["VANTORO_IPC_NAMESPACE"]):
            os.remove(shared)
    return 0


if __name__ == "__main__":
    sys.exit(main())
