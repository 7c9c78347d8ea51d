"""What an installation of Vantoro holds, checked file by file.

Shared by the test that installs into a temporary prefix and the test of the
Debian package, so both hold the programs to the same list.
"""
import gzip
import os
import struct

APP_ID = "org.vantoro.Vantoro"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MIME_TYPES = ("video/mp2t", "video/mpeg", "audio/mpeg", "audio/ac3", "audio/aac", "video/mp4", "video/x-matroska")
CATEGORIES = ("AudioVideo", "TV", "Player", "Recorder")


def expected_files():
    """Paths below the prefix every installation must hold."""
    files = ["bin/vantoro", "bin/vantoro-cli",
             "share/applications/%s.desktop" % APP_ID,
             "share/metainfo/%s.metainfo.xml" % APP_ID,
             "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
             "share/man/man1/vantoro.1.gz", "share/man/man1/vantoro-cli.1.gz",
             "share/doc/vantoro/README.md"]
    files += ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES]
    return files


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def check_tree(prefix):
    """Asserts that everything is installed below prefix and is what it claims to be."""
    missing = [f for f in expected_files() if not os.path.isfile(os.path.join(prefix, f))]
    assert not missing, "not installed: %s" % missing
    for name in ("vantoro", "vantoro-cli"):
        assert os.access(os.path.join(prefix, "bin", name), os.X_OK), name + " is not executable"
    for s in ICON_SIZES:
        size = png_size(os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID)))
        assert size == (s, s), "the %d pixel icon is %dx%d" % ((s,) + size)

    entry = desktop_entry(os.path.join(prefix, "share/applications/%s.desktop" % APP_ID))
    assert entry["GenericName"] == "TV Viewer", entry
    assert entry["Exec"].split()[0] == "vantoro", entry
    assert entry["Icon"] == APP_ID, entry
    categories = entry["Categories"].split(";")
    assert all(c in categories for c in CATEGORIES), entry["Categories"]
    mime = entry["MimeType"].split(";")
    assert all(m in mime for m in MIME_TYPES), entry["MimeType"]

    # The man pages are made from each program's own --help.
    for name, option in (("vantoro", "-xNUMBER"), ("vantoro-cli", "file-channels")):
        with gzip.open(os.path.join(prefix, "share/man/man1/%s.1.gz" % name), "rt", encoding="utf-8") as f:
            page = f.read()
        assert '.TH %s "1"' % name.upper() in page, page[:300]
        assert option in page.replace("\\-", "-"), "%s's man page lacks %s" % (name, option)
