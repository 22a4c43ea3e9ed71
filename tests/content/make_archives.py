#!/usr/bin/env python3
"""Builds the theme archives of the content tests.

Usage: make_archives.py OUT_DIR OUTSIDE_DIR
OUTSIDE_DIR is a folder beside the target that hostile archives aim at;
nothing may ever appear in it. Writes into OUT_DIR:
  theme.zip       a good theme (LivelyInfo.json, index.html, img/a.png, a link inside)
  theme2.zip      the same theme with a changed index.html and one more file
  abs.zip         an entry with an absolute path into OUTSIDE_DIR
  dotdot.zip      an entry with ".." steps into OUTSIDE_DIR
  symlink.zip     a symbolic link to OUTSIDE_DIR
  through.tar     a symbolic link to OUTSIDE_DIR, then a file written through it
  hardlink.tar    a hard link to a file in OUTSIDE_DIR (by "..")
  hardabs.tar     a hard link to a file in OUTSIDE_DIR (by its absolute path)
  device.tar      a character device node
  fifo.tar        a FIFO
  many.zip        10,000 small files
  bomb.zip        one file of 64 MiB of zeros (about 64 KiB packed)
  corrupt.zip     bytes that are no archive at all
  chain.zip       links that each look harmless but chain out: l0 -> ., l1 -> l0/.., ...,
                  passwd -> l24/etc/passwd
  wrapescape.zip  one top folder whose link leaves it once the folder is unwrapped
  wrapped.zip     the good theme inside one top folder "MyTheme"
  twotop.zip      the good theme inside "a/", and a second top folder "b/"
  notheme.zip     a readme and nothing else
"""
import io
import os
import sys
import tarfile
import zipfile

out, outside = sys.argv[1], sys.argv[2]
rel_outside = os.path.relpath(outside, os.path.join(out, "target"))

INFO = '{"Title":"压缩包主题","FileName":"index.html","Author":"test"}'


def theme_zip(name, html, extra=None):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("LivelyInfo.json", INFO)
        z.writestr("index.html", html)
        z.writestr("img/a.png", b"\x89PNG\r\n\x1a\n" + b"\0" * 32)
        link = zipfile.ZipInfo("img/b.png")
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, "a.png")
        if extra:
            z.writestr(extra[0], extra[1])


theme_zip("theme.zip", "<!doctype html><body style=background:#c03030>one</body>")
theme_zip("theme2.zip", "<!doctype html><body>two</body>", ("extra.txt", "more"))

with zipfile.ZipFile(os.path.join(out, "abs.zip"), "w") as z:
    z.writestr(zipfile.ZipInfo(os.path.join(outside, "abs.txt")), "pwned")
    z.writestr("LivelyInfo.json", INFO)
with zipfile.ZipFile(os.path.join(out, "dotdot.zip"), "w") as z:
    z.writestr("LivelyInfo.json", INFO)
    z.writestr(zipfile.ZipInfo(rel_outside + "/dotdot.txt"), "pwned")
with zipfile.ZipFile(os.path.join(out, "symlink.zip"), "w") as z:
    z.writestr("LivelyInfo.json", INFO)
    link = zipfile.ZipInfo("out")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, outside)


def tar(name, entries):
    with tarfile.open(os.path.join(out, name), "w") as t:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.type = e.get("type", tarfile.REGTYPE)
            info.linkname = e.get("link", "")
            data = e.get("data", b"")
            info.size = len(data) if info.type == tarfile.REGTYPE else 0
            info.mode = 0o644
            t.addfile(info, io.BytesIO(data) if info.size else None)


tar("through.tar", [{"name": "LivelyInfo.json", "data": INFO.encode()},
                    {"name": "l", "type": tarfile.SYMTYPE, "link": outside},
                    {"name": "l/through.txt", "data": b"pwned"}])
tar("hardlink.tar", [{"name": "LivelyInfo.json", "data": INFO.encode()},
                     {"name": "h", "type": tarfile.LNKTYPE, "link": rel_outside + "/victim.txt"},
                     {"name": "h", "data": b"pwned"}])
tar("hardabs.tar", [{"name": "LivelyInfo.json", "data": INFO.encode()},
                    {"name": "h", "type": tarfile.LNKTYPE, "link": os.path.join(outside, "victim.txt")},
                    {"name": "h", "data": b"pwned"}])
tar("device.tar", [{"name": "LivelyInfo.json", "data": INFO.encode()},
                   {"name": "dev", "type": tarfile.CHRTYPE}])
tar("fifo.tar", [{"name": "LivelyInfo.json", "data": INFO.encode()},
                 {"name": "fifo", "type": tarfile.FIFOTYPE}])

with zipfile.ZipFile(os.path.join(out, "many.zip"), "w") as z:
    z.writestr("LivelyInfo.json", INFO)
    for i in range(10000):
        z.writestr("f/%05d.txt" % i, "")




with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("LivelyInfo.json", INFO)
    with z.open("zeros.bin", "w", force_zip64=True) as f:
        block = b"\0" * (1 << 20)
        for _ in range(64):
            f.write(block)

with open(os.path.join(out, "corrupt.zip"), "wb") as f:
    f.write(b"PK\x03\x04" + os.urandom(2000))


def add_link(z, name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    z.writestr(info, target)


with zipfile.ZipFile(os.path.join(out, "chain.zip"), "w") as z:
    z.writestr("LivelyInfo.json", INFO)
    z.writestr("index.html", "<!doctype html><body>chain</body>")
    add_link(z, "l0", ".")
    for i in range(1, 25):
        add_link(z, "l%d" % i, "l%d/.." % (i - 1))
    add_link(z, "passwd", "l24/etc/passwd")

with zipfile.ZipFile(os.path.join(out, "wrapescape.zip"), "w") as z:
    z.writestr("MyTheme/LivelyInfo.json", INFO)
    z.writestr("MyTheme/index.html", "<!doctype html><body>wrapped</body>")
    add_link(z, "MyTheme/up", "../MyTheme/index.html")

with zipfile.ZipFile(os.path.join(out, "wrapped.zip"), "w") as z:
    z.writestr("MyTheme/LivelyInfo.json", INFO)
    z.writestr("MyTheme/index.html", "<!doctype html><body>wrapped</body>")
    z.writestr("MyTheme/img/a.png", b"\x89PNG\r\n\x1a\n")
    add_link(z, "MyTheme/img/b.png", "a.png")

with zipfile.ZipFile(os.path.join(out, "twotop.zip"), "w") as z:
    z.writestr("a/LivelyInfo.json", INFO)
    z.writestr("a/index.html", "<!doctype html><body>a</body>")
    z.writestr("b/readme.txt", "b")

with zipfile.ZipFile(os.path.join(out, "notheme.zip"), "w") as z:
    z.writestr("readme.txt", "no theme here")
