#!/usr/bin/env python3
"""Checks `vantoro-cli analyze --json` against ffprobe, field by field.

Streams of chosen codecs and layouts are made with ffmpeg into a temporary
folder; the real captures come from tests/data/broadcast. For every stream the
analyser reports, ffprobe's stream with the same id must agree on codec,
language, picture size, frame rate, aspect ratio, scan type, sample rate,
channels and (for constant-rate codecs) bit rate; services must agree on
service id, name, provider, PMT and PCR PIDs; durations within 1 %.

Usage: analyze_vs_ffprobe.py VANTORO_CLI TEST_DATA_DIR
"""

import fractions
import json
import os
import subprocess
import sys
import tempfile

SECONDS = 30
VIDEO = ["-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={SECONDS}"]
VIDEO_SD = ["-f", "lavfi", "-i", f"testsrc2=size=720x576:rate=25:duration={SECONDS}"]
TONE = ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={SECONDS}"]
STEREO = ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={SECONDS}", "-ac", "2"]
X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "25"]
X265 = ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none"]

# name -> ffmpeg arguments after the inputs; each makes one file.
GENERATED = {
    "h264_aac.ts": VIDEO + TONE + ["-map", "0:v", "-map", "1:a"] + X264 + ["-c:a", "aac", "-b:a", "128k"],
    "mpeg2_mp2_ac3.ts": VIDEO_SD + STEREO + [
        "-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v", "mpeg2video", "-flags", "+ilme+ildct",
        "-aspect", "16:9", "-c:a:0", "mp2", "-b:a:0", "192k", "-c:a:1", "ac3", "-b:a:1", "192k",
        "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu"],
    "hevc_eac3.ts": VIDEO + TONE + ["-map", "0:v", "-map", "1:a"] + X265 + ["-c:a", "eac3"],
    "two_programs.ts": VIDEO + TONE + [
        "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a"] + X264 + [
        "-b:v", "2M", "-c:a", "mp2",
        "-program", "title=First:program_num=10:st=0:st=1",
        "-program", "title=Second:program_num=20:st=2:st=3",
        "-metadata", "service_provider=Vantoro Test"],
    "m2ts.m2ts": VIDEO + TONE + ["-map", "0:v", "-map", "1:a"] + X264 + ["-c:a", "ac3", "-mpegts_m2ts_mode", "1"],
    # The 33-bit clock wraps about eight seconds in.
    "wrap.ts": VIDEO + TONE + ["-map", "0:v", "-map", "1:a"] + X264 + ["-c:a", "mp2", "-output_ts_offset", "95435"],
    "ps_ac3.mpg": VIDEO + TONE + STEREO[:4] + [
        "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"],
    # Stereo AAC in LATM at 44.1 kHz, as DVB-T2 HD channels send it.
    "latm_stereo.ts": VIDEO + STEREO + ["-map", "0:v", "-map", "1:a"] + X264 + [
        "-c:a", "aac", "-mpegts_flags", "latm"],
    # x264 states no fixed rate: the analyser measures it from the time stamps.
    "h264_50p.ts": ["-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=50:duration={SECONDS}"] + X264,
    "tone.mp2": TONE + ["-c:a", "mp2", "-b:a", "192k"],
    "tone.ac3": STEREO + ["-c:a", "ac3", "-b:a", "192k"],
    "tone.aac": TONE + ["-c:a", "aac", "-b:a", "96k", "-f", "adts"],
}

# Real captures: (file, use the format duration). The short live captures
# have several clocks, so their duration is checked per stream instead.
CAPTURES = [("test-064-head.ts", False), ("test-026.ts", False), ("test-108-head.ts", False)]

# Where ffprobe reads something else than the stream's own descriptor:
# (file, PID, field).
KNOWN_DIFFERENCES = {
    # ffprobe takes the language of the supplementary audio descriptor
    # ("fra") over the ISO 639 descriptor ("qad").
    ("test-026.ts", 131, "language"),
}

# Codecs whose frames all have the header's bit rate.
CONSTANT_RATE = {"mp2", "ac3", "eac3"}

failures = []


def fail(where, message):
    failures.append(f"{where}: {message}")


def ffprobe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "quiet", "-of", "json", "-show_format", "-show_streams", "-show_programs", path],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def stream_id(probe_stream):
    value = probe_stream.get("id")
    return int(value, 16) if value else None


def find_probe_stream(probe, ours, kind):
    """ffprobe's stream for one of ours, by the id ffprobe gives it."""
    streams = probe["streams"]
    if kind in ("MPEG audio", "AC-3 audio", "AAC audio"):
        return streams[0] if streams else None
    if kind == "program stream":
        wanted = ours["sub_stream"] if "sub_stream" in ours else 0x100 | ours["pid"]
    else:
        wanted = ours["pid"]
    return next((s for s in streams if stream_id(s) == wanted), None)


def ratio(text):
    try:
        return fractions.Fraction(text)
    except (ValueError, ZeroDivisionError, TypeError):
        return None


def within(a, b, tolerance, slack=0.0):
    return abs(a - b) <= tolerance * abs(b) + slack


def align16(n):
    return (n + 15) // 16 * 16 if n else n


# The analyser measures from the first to the last PES start; ffprobe adds
# the length of the last frame or PES. On the sub-second captures that is
# more than 1 %, so they get this much more.
CAPTURE_SLACK = 0.12


def compare_stream(where, name, ours, theirs):
    def check(field, mine, expected):
        if (name, ours["pid"], field) in KNOWN_DIFFERENCES:
            return
        if mine != expected:
            fail(where, f"{field}: analyser {mine!r}, ffprobe {expected!r}")

    check("codec", ours["codec"], theirs.get("codec_name"))
    # ffprobe joins the languages of all entries of a descriptor.
    language = theirs.get("tags", {}).get("language", "").split(",")[0]
    if language:
        check("language", ours["language"], language)
    if ours["kind"] == "video":
        width, height = theirs.get("width"), theirs.get("height")
        if ours["codec"] in ("h264", "hevc"):
            # The analyser reports the size in whole macroblocks, before
            # cropping (1920 x 1080 is coded as 1920 x 1088).
            width, height = align16(width), align16(height)
        check("width", ours["width"], width)
        check("height", ours["height"], height)
        rate = ratio(theirs.get("r_frame_rate"))
        if rate and abs(ours["frame_rate"] - float(rate)) > 0.01:
            fail(where, f"frame rate: analyser {ours['frame_rate']}, ffprobe {theirs.get('r_frame_rate')}")
        aspect = theirs.get("display_aspect_ratio")
        if aspect and aspect != "0:1":
            check("aspect", ours["aspect"], aspect)
        order = theirs.get("field_order")
        if order in ("progressive", "tt", "bb", "tb", "bt"):
            check("interlaced", ours["interlaced"], order != "progressive")
    elif ours["kind"] == "audio":
        check("sample_rate", ours["sample_rate"], int(theirs.get("sample_rate", 0)))
        check("channels", ours["channels"], theirs.get("channels"))
        if ours["codec"] in CONSTANT_RATE and str(theirs.get("bit_rate", "")).isdigit():
            check("bit_rate", ours["bit_rate"], int(theirs["bit_rate"]))


def compare_services(where, ours, probe):
    programs = {p["program_num"]: p for p in probe.get("programs", [])}
    for service in ours["services"]:
        if service["name"] == "Unknown":
            fail(where, f"streams outside every PMT: {[s['pid'] for s in service['streams']]}")
            continue
        program = programs.get(service["sid"])
        if program is None:
            fail(where, f"service {service['sid']} is not a program of ffprobe")
            continue
        tags = program.get("tags", {})
        expected_name = tags.get("service_name", f"Service {service['sid']}")
        for field, mine, theirs in (("name", service["name"], expected_name),
                                    ("provider", service["provider"], tags.get("service_provider", "")),
                                    ("pmt_pid", service["pmt_pid"], program["pmt_pid"]),
                                    ("pcr_pid", service["pcr_pid"], program["pcr_pid"])):
            if mine != theirs:
                fail(where, f"service {service['sid']} {field}: analyser {mine!r}, ffprobe {theirs!r}")


def duration_stream(service):
    """The stream the duration comes from: the first audio, else the last."""
    streams = service["streams"]
    audio = [s for s in streams if s["kind"] == "audio"]
    return audio[0] if audio else (streams[-1] if streams else None)


def compare_file(path, ours, probe, format_duration, complete):
    name = os.path.basename(path)
    where = name
    if "error" in ours:
        fail(where, f"not analysed: {ours['error']}")
        return
    if ours["kind"] in ("transport stream",):
        compare_services(where, ours, probe)
    seen = set()
    for service in ours["services"]:
        for s in service["streams"]:
            theirs = find_probe_stream(probe, s, ours["kind"])
            label = f"{where} PID {s['pid']}" + (f"/{s['sub_stream']:#x}" if "sub_stream" in s else "")
            if theirs is None:
                fail(label, "no such stream in ffprobe")
                continue
            seen.add(theirs["index"])
            compare_stream(label, name, s, theirs)
        if format_duration:
            expected = float(probe["format"]["duration"])
            if not within(service["duration"], expected, 0.01):
                fail(where, f"duration: analyser {service['duration']:.3f}, ffprobe {expected:.3f}")
        else:
            source = duration_stream(service)
            theirs = find_probe_stream(probe, source, ours["kind"]) if source else None
            if theirs and "duration" in theirs:
                expected = float(theirs["duration"])
                if not within(service["duration"], expected, 0.01, CAPTURE_SLACK):
                    fail(where, f"duration of PID {source['pid']}: analyser {service['duration']:.3f}, "
                                f"ffprobe {expected:.3f}")
    if complete:
        for s in probe["streams"]:
            if s["index"] not in seen:
                fail(where, f"ffprobe stream {s.get('id')} ({s.get('codec_name')}) not reported")
    if format_duration:
        expected = int(probe["format"]["bit_rate"]) / 8
        if not within(ours["byte_rate"], expected, 0.01):
            fail(where, f"byte rate: analyser {ours['byte_rate']:.0f}, ffprobe {expected:.0f}")


def make_streams(folder):
    paths = []
    for name, args in GENERATED.items():
        path = os.path.join(folder, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + [path], check=True)
        paths.append(path)
    # A copy that starts 100 bytes into its first packet.
    source = os.path.join(folder, "h264_aac.ts")
    cut = os.path.join(folder, "midpacket.ts")
    with open(source, "rb") as src, open(cut, "wb") as dst:
        src.seek(100)
        dst.write(src.read())
    paths.append(cut)
    return paths


def main():
    cli, data = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="vantoro-analyze-") as folder:
        generated = make_streams(folder)
        captures = [os.path.join(data, "broadcast", name) for name, _ in CAPTURES]
        files = generated + captures
        result = subprocess.run([cli, "analyze", "--json"] + files, capture_output=True, text=True)
        if result.returncode != 0:
            fail("vantoro-cli", f"exit status {result.returncode}: {result.stderr.strip()}")
        reports = [json.loads(line) for line in result.stdout.splitlines()]
        if len(reports) != len(files):
            fail("vantoro-cli", f"{len(reports)} reports for {len(files)} files")
        for path, ours in zip(files, reports):
            if ours.get("file") != path:
                fail(path, f"report names {ours.get('file')!r}")
                continue
            generated_file = path in generated
            compare_file(path, ours, ffprobe(path), format_duration=generated_file, complete=generated_file)
    for f in failures:
        print(f)
    print(f"{len(files)} files compared, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
