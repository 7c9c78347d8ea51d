#!/usr/bin/env python3
"""Scans the broadcast captures with vantoro-cli through the file device and
checks every service against ffprobe's reading of the same capture: the
program numbers, PMT PIDs, service and provider names, the video PID and the
audio PIDs.

    scan_vs_ffprobe.py VANTORO_CLI DATA_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

# (test-108-head.ts is left out: its only PMT of program 3410 goes by before its first
# PAT, which a scan of a live transponder cannot see and ffprobe, reading the file twice, does.)
CAPTURES = ["test-108-psi.ts", "test-018.ts", "test-026.ts"]


def ffprobe_programs(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return {p["program_num"]: p for p in json.loads(out).get("programs", [])}


def main():
    cli, data = sys.argv[1], os.path.join(sys.argv[2], "broadcast")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        bindir = os.path.join(tmp, "bin")
        os.mkdir(bindir)
        program = os.path.join(bindir, "vantoro-cli")
        shutil.copy(cli, program)
        with open(os.path.join(bindir, "UserMode.ini"), "w") as f:
            f.write("[Mode]\r\nUserMode=0\r\n")
        with open(os.path.join(bindir, "hardware.ini"), "w") as f:
            f.write("[File]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=file0\r\nDeviceNr=0\r\n"
                    "TunerType=1\r\nStatus=1\r\nUseHardwareFilter=1\r\nIsFilesource=1\r\n")
        with open(os.path.join(bindir, "Filedevice.dat"), "w") as f:
            for i, name in enumerate(CAPTURES):
                f.write("%d;%s\r\n" % (1000 + i, os.path.join(data, name)))
        frequencies = ",".join(str(1000 + i) for i in range(len(CAPTURES)))
        run = subprocess.run([program, "scan", "--device", "0", "--frequencies", frequencies, "--json"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print("scan failed:", run.stderr)
            return 1
        transponders = {t["frequency"]: t for t in json.loads(run.stdout)}
        for i, name in enumerate(CAPTURES):
            ours = {s["service_id"]: s for s in transponders[1000 + i]["services"]}
            theirs = ffprobe_programs(os.path.join(data, name))
            if set(ours) != set(theirs):
                print(name, "programs differ:", sorted(ours), sorted(theirs))
                failures += 1
                continue
            for sid, p in theirs.items():
                s = ours[sid]
                tags = p.get("tags", {})
                checks = [("pmt_pid", s["pmt_pid"], p["pmt_pid"]),
                          ("name", s["name"], tags.get("service_name", "")),
                          ("provider", s["provider"], tags.get("service_provider", ""))]
                streams = p["streams"]
                if streams:  # ffprobe lists no streams for a program whose PMT never came
                    video = [int(x["id"], 16) for x in streams if x.get("codec_type") == "video"]
                    audio = sorted(int(x["id"], 16) for x in streams if x.get("codec_type") == "audio")
                    checks.append(("video_pid", s["video_pid"], video[0] if video else 0))
                    checks.append(("audio", sorted(a["pid"] for a in s["audio"]), audio))
                for what, got, want in checks:
                    if got != want:
                        print("%s SID %d %s: scan %r, ffprobe %r" % (name, sid, what, got, want))
                        failures += 1
            print(name, "services", len(ours), "checked against ffprobe")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
