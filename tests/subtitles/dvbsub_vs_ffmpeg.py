#!/usr/bin/env python3
"""DVB subtitles through vantoro-cli against ffmpeg's decoder: a stream from
make_dvbsub_stream.py is exported with `vantoro-cli subtitles --png`; the
timing list must match ffprobe's subtitle frames (start, end), and the
pictures ffmpeg draws (sub2video on a canvas of the display size) must
have the same regions and, where ffmpeg uses the same CLUT, the same
colours. The CLUT-defined colours are checked against the YCrCb
conversion worked out here.

    dvbsub_vs_ffmpeg.py VANTORO_CLI WORKDIR
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def pixel(png, x, y):
    out = run('convert', png, '-format', '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)] %[fx:int(255*a+.5)]',
              '-crop', f'1x1+{x}+{y}', 'info:')
    return tuple(int(v) for v in out.split())


def size(png):
    return tuple(int(v) for v in run('convert', png, '-format', '%w %h', 'info:').split())


def ffmpeg_cues(ts):
    out = run('ffprobe', '-v', 'error', '-select_streams', 's', '-show_frames', '-show_entries',
              'frame=pts_time:subtitle=pts_time,end_display_time,num_rects', ts)
    frames, current = [], {}
    for line in out.splitlines():
        if '=' in line:
            k, v = line.split('=', 1)
            current[k] = v
        elif line == '[/SUBTITLE]':
            frames.append((float(current['pts_time']), int(current['end_display_time']), int(current['num_rects'])))
            current = {}
    cues = []
    for i, (pts, end_ms, rects) in enumerate(frames):
        if rects == 0:
            continue
        end = pts + end_ms / 1000.0
        if i + 1 < len(frames):
            end = min(end, frames[i + 1][0])
        cues.append((pts, end))
    return cues


def expect(cond, what):
    if not cond:
        print('FAIL:', what)
        sys.exit(1)


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    ts = os.path.join(work, 'dvbsub.ts')
    run(sys.executable, os.path.join(HERE, 'make_dvbsub_stream.py'), ts)

    listing = run(cli, 'subtitles', ts)
    expect('PID 258: deu (DVB)' in listing, 'stream list: ' + listing)

    pngs = os.path.join(work, 'ours')
    ours = []
    for line in run(cli, 'subtitles', ts, '--png', pngs).splitlines():
        n, start, end, pos, dim, path = line.split()
        x, y = (int(v) for v in pos.split(','))
        w, h = (int(v) for v in dim.split('x'))
        ours.append((float(start), float(end), x, y, w, h, path))
    theirs = ffmpeg_cues(ts)
    print('ours  ', [(s, e) for s, e, *_ in ours])
    print('ffmpeg', theirs)
    expect(len(ours) == len(theirs), 'number of subtitles')
    for (s, e, *_), (fs, fe) in zip(ours, theirs):
        expect(abs(s - fs) < 0.002 and abs(e - fe) < 0.002, f'times {s}-{e} against {fs}-{fe}')

    # ffmpeg's pictures, one per change, on the display's canvas; the last
    # one drawn at or before each of our start times is compared.
    ff = os.path.join(work, 'ffmpeg')
    os.makedirs(ff, exist_ok=True)
    cw, ch = size(ours[0][6])
    log = subprocess.run(['ffmpeg', '-v', 'info', '-y', '-compute_clut', '0', '-canvas_size', f'{cw}x{ch}', '-i', ts,
                          '-filter_complex', '[0:s:0]format=rgba,showinfo', '-fps_mode', 'passthrough',
                          os.path.join(ff, '%03d.png')], check=True, capture_output=True, text=True).stderr
    times = [float(l.split('pts_time:')[1].split()[0]) for l in log.splitlines() if 'pts_time:' in l and 'showinfo' in l]
    for i, (_, _, x, y, w, h, path) in enumerate(ours):
        at = ours[i][0] - ours[0][0] + 0.005
        index = max(k for k, t in enumerate(times) if t <= at)
        shot = os.path.join(ff, f'{index + 1:03d}.png')
        # The region: ffmpeg's picture is clear just outside it and drawn inside.
        expect(pixel(shot, x - 1, y + 1)[3] == 0 and pixel(path, x - 1, y + 1)[3] == 0, f'left of region {i + 1}')
        expect(pixel(shot, x + 1, y + 1)[3] > 0 and pixel(path, x + 1, y + 1)[3] > 0, f'inside region {i + 1}')
        expect(pixel(shot, x + 60, y + h - 1)[3] > 0 and pixel(path, x + 60, y + h - 1)[3] > 0,
               f"inside region {i + 1}, last row")
        expect(pixel(path, x + w, y + h)[3] == 0, f'past region {i + 1}')
        if i == 1:
            # 2-bit region with the default CLUT: white, black, grey, clear.
            for px in (x + 10, x + 35, x + 60, x + 85):
                a, b = pixel(path, px, y + 5), pixel(shot, px, y + 5)
                expect(all(abs(p - q) <= 1 for p, q in zip(a, b)), f'colour at {px}: {a} against ffmpeg {b}')

    # The CLUT of the first set: entry 1 Y 235 (white), entry 2 Y 81 Cr 240
    # Cb 90 at half transparency.
    def div(a, b):  # integer division towards zero
        return int(a / b)

    def ycrcb(y, cr, cb):
        r = y + div(351 * (cr - 128) + 128, 256)
        g = y - div(179 * (cr - 128) + 87 * (cb - 128) + 255, 256)
        b = y + div(111 * (cb - 128), 64)
        return tuple(max(0, min(255, v)) for v in (r, g, b))
    first = ours[0]
    expect(pixel(first[6], first[2] + 50, first[3] + 10) == ycrcb(235, 128, 128) + (255,), 'CLUT entry 1')
    expect(pixel(first[6], first[2] + 150, first[3] + 10) == ycrcb(81, 240, 90) + (127,), 'CLUT entry 2')
    expect(size(first[6]) == (1280, 720), 'HD display definition')
    print('ok')


if __name__ == '__main__':
    main()
