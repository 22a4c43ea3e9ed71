#!/usr/bin/env python3
"""Draws the landscape pictures of the aurora-palette theme (images/).

Ridge lines are sums of sines with fixed seeds, drawn as polygons by
ImageMagick, so the pictures are our own and can be made again:
    python3 wallpapers/tools/make_backdrops.py
"""
import math
import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "aurora-palette", "images")
W, H = 1280, 720


def ridge(seed, base, amp, rough):
    """A ridge line by midpoint displacement: `amp` is the first offset in
    pixels, `rough` the factor each halving keeps (small: smooth hills)."""
    rnd = random.Random(seed)
    n = 256
    ys = [0.0] * (n + 1)
    ys[0], ys[n] = rnd.uniform(-amp, amp) * 0.5, rnd.uniform(-amp, amp) * 0.5
    step, scale = n, amp
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            ys[i] = (ys[i - half] + ys[i + half]) / 2 + rnd.uniform(-scale, scale)
        step, scale = half, scale * rough
    return [(i * W / n, base + y) for i, y in enumerate(ys)]


def polygon(pts, fill):
    path = " ".join("%.1f,%.1f" % (x, y) for x, y in pts)
    return "fill '%s' polygon %s %d,%d %d,%d\n" % (fill, path, W, H, 0, H)


def draw(name, sky_top, sky_bottom, layers):
    mvg = ""
    for seed, base, amp, rough, fill in layers:
        mvg += polygon(ridge(seed, base, amp, rough), fill)
    subprocess.run(["convert", "-size", "%dx%d" % (W, H), "gradient:%s-%s" % (sky_top, sky_bottom),
                    "-draw", mvg, "-blur", "0x0.6", "-quality", "82", os.path.join(OUT, name)], check=True)


os.makedirs(OUT, exist_ok=True)
# Snowy peaks under a night sky.
draw("peaks.jpg", "#03050f", "#15223d", [
    (11, 430, 210, 0.56, "#2a3656"),
    (12, 540, 130, 0.55, "#161d33"),
    (13, 650, 70, 0.5, "#080b15"),
])
# Soft dunes under a violet dusk.
draw("dunes.jpg", "#07040f", "#34204a", [
    (21, 480, 110, 0.45, "#3a2552"),
    (22, 560, 90, 0.42, "#24163a"),
    (23, 640, 60, 0.4, "#120a1e"),
])
