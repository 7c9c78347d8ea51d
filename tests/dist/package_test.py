#!/usr/bin/env python3
"""The Debian package, made by CPack from the build that is there.

The package holds everything an installation holds (below /usr), its
dependencies come from the programs' shared libraries, its programs are
stripped of their debug information, and unpacked they run.

Arguments: cpack, the build folder.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installed  # noqa: E402

# Libraries the programs link; each must be named in Depends.
LIBRARIES = ("libc6", "libstdc++6", "libqt6widgets6", "libqt6dbus6", "libqt6opengl6", "libavcodec",
             "libavformat", "libswscale", "libsdl2")


def run(args, **kw):
    result = subprocess.run(args, capture_output=True, text=True, timeout=240, **kw)
    assert result.returncode == 0, "%s failed (%d): %s%s" % (args, result.returncode, result.stdout, result.stderr)
    return result.stdout


def main():
    cpack, build = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="vantoro-package-")
    try:
        run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", folder])
        debs = [f for f in os.listdir(folder) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        deb = os.path.join(folder, debs[0])
        assert re.fullmatch(r"vantoro_\d+\.\d+\.\d+_[a-z0-9]+\.deb", debs[0]), debs[0]

        listed = set()
        for line in run(["dpkg-deb", "--contents", deb]).splitlines():
            path = line.split()[-1]
            if not path.endswith("/"):
                listed.add(path[len("./"):])
        missing = [f for f in installed.expected_files() if "usr/" + f not in listed]
        assert not missing, "not in the package: %s" % missing
        print("package: %s, %d files, all expected ones there" % (debs[0], len(listed)))

        fields = {name: run(["dpkg-deb", "--field", deb, name]).strip()
                  for name in ("Package", "Depends", "Section", "Maintainer")}
        assert fields["Package"] == "vantoro", fields
        assert fields["Section"] == "video", fields
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        absent = [lib for lib in LIBRARIES if not any(d.startswith(lib) for d in depends)]
        assert not absent, "Depends lacks %s: %s" % (absent, fields["Depends"])
        print("Depends:", fields["Depends"])

        root = os.path.join(folder, "root")
        run(["dpkg-deb", "--extract", deb, root])
        installed.check_tree(os.path.join(root, "usr"))
        for name in ("vantoro", "vantoro-cli"):
            program = os.path.join(root, "usr/bin", name)
            sections = run(["readelf", "--section-headers", "--wide", program])
            assert ".debug_info" not in sections, name + " still carries its debug information"
            assert re.fullmatch(r"%s \d+\.\d+\.\d+\n" % name, run([program, "--version"])), name
        print("unpacked: both programs stripped and running")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
