#!/usr/bin/env python3
"""Subtitles and teletext in the desktop program on a real X server.

A moving test picture made by ffmpeg gets two DVB subtitle cues (white
boxes, 4-7 s and 10-13 s after its first picture) and the teletext of a
broadcast capture (tests/data/broadcast/test-108-teletext.ts, magazine 6)
through tests/subtitles/add_subtitles.py; the file device plays it as a
channel. With the preferred subtitle language "deu" in "dvboptions.ini" the
subtitles come on by themselves; the window's pixels (xwd through
ImageMagick's import) must show each box over the moving picture from its
start to its end. A second start's -x11008 opens teletext (page 100, not
broadcast: a black page), the digits 6 4 0 typed on the window show page
640, a click on its "641" shows page 641, which typing 6 4 1 shows the same.
Then -x12 (next subtitle) switches the subtitles off by the user's choice,
which is kept for the channel: the next start shows no subtitles although
the preferred language is still set.

Run under xvfb-run; arguments: vantoro, vantoro-cli, the source folder.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_under_x import pixels, run, wait_for, window_id  # noqa: E402

CUES = ((4.0, 7.0), (10.0, 13.0))
SECONDS = 40
# The teletext page's raster (SubtitleView) and the cell of "641" on page
# 640 (row 7, columns 16-18), valid for 24 and 25 rows.
PAGE_W, PAGE_H = 480, 300
LINK_641 = (17 * 12 + 6, 93)


def is_white(r, g, b):
    return r >= 200 and g >= 200 and b >= 200


def is_black(r, g, b):
    return r < 24 and g < 24 and b < 24


def pixel(raw, w, x, y):
    i = (y * w + x) * 3
    return raw[i], raw[i + 1], raw[i + 2]


def picture_rect(raw, w, h):
    """Where the picture is drawn: the 5:4 test picture between black bars
    left and right, above the status line (whose left end is not black)."""
    bottom = next((y for y in range(h) if not is_black(*pixel(raw, w, 1, y))), h)
    xs = [x for x in range(w) if not is_black(*pixel(raw, w, x, bottom // 2))]
    if not xs or xs[0] < 2:
        return None
    x0, x1 = xs[0], xs[-1]
    if abs((x1 - x0 + 1) / bottom - 720 / 576) > 0.03:
        return None
    return x0, 0, x1, bottom - 1


def find(raw, w, rect, test, step=3):
    """Count and bounding box of the pixels in rect that pass test, on a grid."""
    x0, y0, x1, y1 = rect
    count, box = 0, [x1, y1, -1, -1]
    for y in range(y0, y1 + 1, step):
        row = y * w * 3
        for x in range(x0, x1 + 1, step):
            i = row + x * 3
            if test(raw[i], raw[i + 1], raw[i + 2]):
                count += 1
                box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return count * step * step, box


def subtitle_box(raw, w, picture):
    """The white box on the picture when one is shown, else None."""
    count, (x0, y0, x1, y1) = find(raw, w, picture, is_white)
    if count < 3000:
        return None
    px0, py0, px1, py1 = picture
    pw, ph = px1 - px0 + 1, py1 - py0 + 1
    bw, bh = x1 - x0 + 1, y1 - y0 + 1
    # A solid box where the cue has it on the 720x576 display (400 x 60 at
    # 160, 470), scaled with the picture.
    assert count > 0.8 * bw * bh, "the white pixels are no box: %d of %dx%d" % (count, bw, bh)
    for what, got, want in (("left", (x0 - px0) / pw, 160 / 720), ("top", (y0 - py0) / ph, 470 / 576),
                            ("width", bw / pw, 400 / 720), ("height", bh / ph, 60 / 576)):
        assert abs(got - want) < 0.02, "box %s %.3f instead of %.3f" % (what, got, want)
    return x0, y0, x1, y1


def crop(raw, w, box):
    x0, y0, x1, y1 = box
    return b"".join(raw[(y * w + x0) * 3:(y * w + x1 + 1) * 3] for y in range(y0, y1 + 1))


def lit(area):
    return sum(1 for i in range(0, len(area) - 2, 3) if max(area[i], area[i + 1], area[i + 2]) > 100)


def main():
    vantoro, cli, source = sys.argv[1:4]
    folder = tempfile.mkdtemp(prefix="vantoro-subtitles-")
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(folder, "sound.raw"),
               QT_QPA_PLATFORM="xcb")
    env.pop("XDG_CONFIG_HOME", None)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program_run = None
    try:
        plain = os.path.join(folder, "plain.ts")
        stream = os.path.join(folder, "subtitled.ts")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=720x576:rate=25:duration=%d" % SECONDS, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=%d" % SECONDS, "-map", "0:v", "-map", "1:a",
                        "-c:v", "mpeg2video", "-b:v", "1M", "-g", "12", "-c:a", "mp2", "-b:a", "128k",
                        "-metadata", "service_name=Subtitled", "-mpegts_service_id", "201", plain], check=True)
        cue_args = [a for s, e in CUES for a in ("--cue", "%g:%g" % (s, e))]
        run(sys.executable, os.path.join(source, "tests", "subtitles", "add_subtitles.py"), plain, stream, *cue_args,
            "--teletext", os.path.join(source, "tests", "data", "broadcast", "test-108-teletext.ts"), "576")
        run(cli, "file-channels", folder, stream)
        with open(os.path.join(folder, "UserMode.ini"), "w") as f:
            f.write("[Mode]\r\nUserMode=0\r\n")
        with open(os.path.join(folder, "dvboptions.ini"), "w") as f:
            f.write("[General]\r\nSubtitleLanguage=deu\r\n")
        program = os.path.join(folder, "vantoro")
        shutil.copy(vantoro, program)

        program_run = subprocess.Popen([program, "-c0"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        wid = wait_for("the main window", window_id)

        # The cues come and go at their times: the box is looked for from
        # the first picture until the second cue has gone, and each change
        # is timed. While a box is shown the picture above it moves on.
        picture = wait_for("the picture", lambda: picture_rect(*pixels(wid)))
        print("picture at", picture)
        changes, moving = [], set()
        shown, above = None, None
        end = time.monotonic() + 60
        while len(changes) < 4:
            assert time.monotonic() < end, "the subtitles came and went at %s" % changes
            now = time.monotonic()  # what the look sees, at the latest
            raw, w, h = pixels(wid)
            box = subtitle_box(raw, w, picture)
            if (box is not None) != bool(shown):
                if shown is None and box is not None:
                    raise AssertionError("a subtitle was shown before its time")
                changes.append(now)
                above = None
            shown = box is not None
            if shown:
                area = crop(raw, w, (picture[0], picture[1], picture[2], picture[1] + 40))
                if above is not None and area != above:
                    moving.add(len(changes))
                above = area
        on1, off1, on2, off2 = changes
        print("subtitles: shown %.1f s, gone %.1f s, shown %.1f s, gone %.1f s" % (0, off1 - on1, on2 - on1, off2 - on1))
        assert moving == {1, 3}, "the picture did not move under the subtitles"
        # Each box stays for its cue's 3 s, and the second comes 6 s after
        # the first, as the stream's clock says (a look takes a few 100 ms).
        for what, got, want in (("the first cue", off1 - on1, 3.0), ("the second cue", off2 - on2, 3.0),
                                ("between the cues", on2 - on1, 6.0)):
            assert abs(got - want) < 0.8, "%s: %.2f s instead of %.1f s" % (what, got, want)

        # Teletext from a second start: page 100 is not broadcast, so the
        # page is black but for its header.
        opened = subprocess.run([program, "-x11008"], env=env, capture_output=True, text=True, timeout=60)
        assert opened.returncode == 0, opened.stdout + opened.stderr

        def teletext_page():
            raw, w, h = pixels(wid)
            count, _ = find(raw, w, picture, is_black)
            x0, y0, x1, y1 = picture
            return raw if count > 0.5 * (x1 - x0 + 1) * (y1 - y0 + 1) else None
        raw = wait_for("the teletext page", teletext_page)
        page = picture
        x0, y0, x1, y1 = page
        print("teletext: page 100 shown")

        def settled_page(wanted):
            """The page area once it stopped changing and is what is wanted."""
            last = [None]

            def look():
                area = crop(pixels(wid)[0], w, page)
                same = area == last[0]
                last[0] = area
                return area if same and wanted(area) else None
            return wait_for("the teletext page", look, timeout=15)
        blank = crop(raw, w, page)
        run("xdotool", "windowactivate", "--sync", wid)
        run("xdotool", "key", "--delay", "100", "6", "4", "0")
        # The typed digits alone change a few cells of the header; the page
        # fills the screen.
        page640 = settled_page(lambda area: lit(area) > 100 * max(1, lit(blank)))
        print("teletext: 6 4 0 typed, page 640 shown (%d lit pixels, page 100 %d)" % (lit(page640), lit(blank)))

        # A click on "641" on the page opens a page, the one 6 4 1 shows.
        cx = x0 + LINK_641[0] * (x1 - x0 + 1) // PAGE_W
        cy = y0 + LINK_641[1] * (y1 - y0 + 1) // PAGE_H
        run("xdotool", "mousemove", "--window", wid, str(cx), str(cy), "click", "1")
        clicked = settled_page(lambda area: area != page640)
        run("xdotool", "key", "--delay", "100", "6", "4", "0")
        settled_page(lambda area: area == page640)
        run("xdotool", "key", "--delay", "100", "6", "4", "1")
        settled_page(lambda area: area == clicked)
        print("teletext: a click on 641 opened page 641")

        # Teletext off, and the subtitles off by the user's choice: kept for
        # the channel when the program ends.
        for command in ("-x11008", "-x12"):
            given = subprocess.run([program, command], env=env, capture_output=True, text=True, timeout=60)
            assert given.returncode == 0, given.stdout + given.stderr
        wait_for("the picture without teletext", lambda: teletext_page() is None)
        program_run.terminate()
        assert program_run.wait(30) == 0
        with open(os.path.join(folder, "dvboptions.ini"), encoding="latin-1") as f:
            options = f.read()
        assert "[Subtitles]" in options and "=off" in options, options
        print("subtitles: switched off, kept in dvboptions.ini")

        # The next start: the preferred language would show the first cue,
        # the channel's remembered choice keeps it off. Looked at from the
        # first picture until after the cue's end on the stream's clock.
        program_run = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = wait_for("the main window again", window_id)
        picture = wait_for("the picture", lambda: picture_rect(*pixels(wid)))
        until = time.monotonic() + CUES[0][1] + 1.0
        looks = 0
        while time.monotonic() < until:
            raw, w, h = pixels(wid)
            box = subtitle_box(raw, w, picture)
            assert box is None, "a subtitle was shown although the user switched them off"
            looks += 1
        print("next start: no subtitles in %d looks over the first cue" % looks)
        program_run.terminate()
        assert program_run.wait(30) == 0
    finally:
        if program_run and program_run.poll() is None:
            program_run.terminate()
            try:
                program_run.wait(20)
            except subprocess.TimeoutExpired:
                program_run.kill()
        wm.terminate()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
