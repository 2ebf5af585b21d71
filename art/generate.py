#!/usr/bin/env python3
"""Paints the launcher's built-in images: the cover "Dorari Ravada" (an island golf course at
dusk) and the window icon (a Windows .ico holding ten PNG images).

    generate.py cover OUT.png
    generate.py icon OUT.ico WORK_FOLDER

Drawing is done by ImageMagick's convert, driven with argument vectors only. Every shape comes
from fixed numbers and a seeded random generator, and the PNG writer is told to leave out its
time stamps, so the same inputs give the same bytes on every build.
"""

import math
import os
import random
import struct
import subprocess
import sys

WIDTH, HEIGHT = 2048, 1280
HORIZON = 770

# The launcher's palette, so the cover sits in the window's colours.
PANEL = "#0a201f"
WINDOW = "#122e2b"
LINES = "#3c524b"
SELECTION = "#26695a"
GREEN = "#8edfae"
GOLD = "#f4d082"
EMBER = "#ffac8c"
TEXT = "#f9f9eb"

DETERMINISTIC_PNG = [
    "-strip",
    "-define", "png:exclude-chunks=date,time",
    "-define", "png:compression-level=9",
]


def points(pts):
    return " ".join(f"{x:.1f},{y:.1f}" for x, y in pts)


def ridge(x0, x1, base, heights, step=8):
    """A hill line from x0 to x1: a sum of smooth bumps over a base height."""
    out = []
    x = x0
    while x <= x1:
        t = (x - x0) / (x1 - x0)
        y = base
        for centre, width, height in heights:
            d = (t - centre) / width
            y -= height * math.exp(-d * d)
        # Soft falloff at both ends, so the island meets the water as a beach.
        edge = min(t, 1 - t)
        y += (1 - min(edge * 6, 1)) ** 2 * 28
        out.append((x, y))
        x += step
    return out


def cover_commands(out_path):
    rng = random.Random(1809)
    args = ["convert"]

    # Sky: three bands from the night teal at the top to warm gold on the horizon.
    bands = [
        (0, 430, "#07191a", "#1a4842"),
        (430, 660, "#1a4842", "#9a7060"),
        (660, HORIZON, "#9a7060", "#f2c98a"),
    ]
    args += ["-size", f"{WIDTH}x{HEIGHT}", f"xc:{PANEL}"]
    for top, bottom, a, b in bands:
        args += ["(", "-size", f"{WIDTH}x{bottom - top}", f"gradient:{a}-{b}", ")",
                 "-geometry", f"+0+{top}", "-composite"]

    # Stars in the dark upper sky.
    stars = []
    for _ in range(140):
        x = rng.uniform(0, WIDTH)
        y = rng.uniform(0, 380) ** 1.0
        r = rng.choice([0.8, 1.0, 1.2, 1.6])
        stars += ["-draw", f"circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}"]
    args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none", "-fill", "#f9f9eb"] + stars
    args += ["-channel", "A", "-evaluate", "multiply", "0.7", "+channel", ")",
             "-compose", "over", "-composite"]

    sun_x, sun_y, sun_r = 1860, HORIZON + 6, 74
    # The sun's glow, wide and soft, screened over the sky.
    args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:black", "-fill", "#ffb87a",
             "-draw", f"ellipse {sun_x},{sun_y} 520,260 0,360", "-blur", "0x140", ")",
             "-compose", "screen", "-composite"]
    args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:black", "-fill", "#ffd79a",
             "-draw", f"circle {sun_x},{sun_y} {sun_x + sun_r + 60},{sun_y}", "-blur", "0x45", ")",
             "-compose", "screen", "-composite"]

    # Long, thin dusk clouds lit from below.
    clouds = []
    for _ in range(9):
        cx = rng.uniform(150, WIDTH - 150)
        cy = rng.uniform(470, 690)
        rx = rng.uniform(160, 420)
        ry = rng.uniform(6, 15)
        clouds += ["-draw", f"ellipse {cx:.0f},{cy:.0f} {rx:.0f},{ry:.0f} 0,360"]
    args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none", "-fill", EMBER] + clouds
    args += ["-blur", "0x7", "-channel", "A", "-evaluate", "multiply", "0.55", "+channel", ")",
             "-compose", "over", "-composite"]

    # The sun's disc, sitting on the horizon.
    args += ["-compose", "over", "-fill", "#fff1c9",
             "-draw", f"circle {sun_x},{sun_y} {sun_x + sun_r},{sun_y}"]

    # Sea: from a dusky teal at the horizon to the panel colour at the bottom.
    args += ["(", "-size", f"{WIDTH}x{HEIGHT - HORIZON}", f"gradient:#2d5450-{PANEL}", ")",
             "-geometry", f"+0+{HORIZON}", "-composite"]

    # The sun's path on the water: short gold strokes, wider and sparser towards the viewer.
    strokes = []
    for i in range(170):
        depth = rng.random() ** 1.7
        y = HORIZON + 4 + depth * 420
        half = 12 + depth * 150 * rng.random()
        x = sun_x + rng.gauss(0, 30 + depth * 120)
        thick = 1 + depth * 3
        strokes += ["-draw", f"rectangle {x - half:.0f},{y:.0f} {x + half:.0f},{y + thick:.0f}"]
    args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none", "-fill", GOLD] + strokes
    args += ["-blur", "0x1.2", "-channel", "A", "-evaluate", "multiply", "0.75", "+channel", ")",
             "-compose", "over", "-composite"]

    # A far island on the left horizon, hazy.
    far = ridge(-40, 600, HORIZON + 2, [(0.35, 0.18, 46), (0.62, 0.12, 30)])
    args += ["-stroke", "none", "-fill", "#3f5a55", "-draw",
             "polygon " + points([(-40, HORIZON + 2)] + far + [(600, HORIZON + 2)])]

    # The course island: a dark body, lighter fairways, a rim of light towards the sun.
    isl = ridge(840, 1720, HORIZON + 8, [(0.22, 0.16, 118), (0.48, 0.2, 150), (0.78, 0.14, 96)])
    body = [(840, HORIZON + 10)] + isl + [(1720, HORIZON + 10)]
    # Drawn twice: a light copy nudged up-right shows as the rim lit by the sun.
    lit = [(x + 3, y - 4) for x, y in body]
    args += ["-stroke", "none", "-fill", "#5fae8a", "-draw", "polygon " + points(lit)]
    args += ["-fill", "#123530", "-draw", "polygon " + points(body)]
    # Fairways as bands that follow the hill line.
    for offset, width, colour, alpha in [(14, 34, SELECTION, 0.95), (60, 26, "#1d5247", 0.9)]:
        top = [(x, y + offset) for x, y in isl[6:-6]]
        bottom = [(x, y + offset + width * (0.6 + 0.4 * math.sin(x / 97.0)))
                  for x, y in reversed(isl[6:-6])]
        args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none", "-fill", colour, "-draw",
                 "polygon " + points(top + bottom), "-blur", "0x3", "-channel", "A",
                 "-evaluate", "multiply", str(alpha), "+channel", ")", "-compose", "over",
                 "-composite"]
    # The island's reflection, darker and faded.
    mirror = [(x, 2 * (HORIZON + 10) - y) for x, y in isl]
    args += ["(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none", "-fill", "#0d2624", "-draw",
             "polygon " + points([(840, HORIZON + 10)] + mirror + [(1720, HORIZON + 10)]),
             "-blur", "0x4", "-channel", "A", "-evaluate", "multiply", "0.45", "+channel", ")",
             "-compose", "over", "-composite"]

    # Cypresses along the ridge, dark against the sky.
    trees = []
    for t in [0.08, 0.11, 0.15, 0.31, 0.35, 0.58, 0.61, 0.64, 0.86, 0.9]:
        i = int(t * (len(isl) - 1))
        x, y = isl[i]
        h = rng.uniform(46, 84)
        w = h * 0.16
        trees += ["-draw", f"ellipse {x:.0f},{y - h * 0.45:.0f} {w:.0f},{h * 0.55:.0f} 0,360"]
    args += ["-stroke", "none", "-fill", "#0c2522"] + trees

    # The green with its pin: the hole the player is playing towards.
    gx_i = int(0.485 * (len(isl) - 1))
    gx, gy = isl[gx_i]
    args += ["-stroke", "none", "-fill", "#3f8f74", "-draw", f"ellipse {gx:.0f},{gy + 8:.0f} 64,10 0,360"]
    args += ["-stroke", TEXT, "-strokewidth", "3", "-draw",
             f"line {gx:.0f},{gy + 8:.0f} {gx:.0f},{gy - 74:.0f}", "-stroke", "none",
             "-fill", GOLD, "-draw",
             "polygon " + points([(gx + 1.5, gy - 74), (gx + 44, gy - 62), (gx + 1.5, gy - 50)])]

    # Foreground shore, dark, so the launcher's texts stand out at the bottom left.
    shore = [(x, y + max(0.0, x - 640) ** 2 / 1400)
             for x, y in ridge(-60, 1400, HEIGHT - 150, [(0.1, 0.22, 60), (0.4, 0.25, 30)],
                               step=10)]
    args += ["-stroke", "none", "-fill", "#081b1a", "-draw",
             "polygon " + points([(-60, HEIGHT + 10)] + shore + [(1400, HEIGHT + 10)])]
    grass = []
    for _ in range(260):
        x = rng.uniform(-20, 1000)
        i = min(int((x + 60) / 10), len(shore) - 1)
        base = shore[i][1] + rng.uniform(2, 14)
        h = rng.uniform(10, 42)
        lean = rng.uniform(-10, 10)
        grass += ["-draw", f"line {x:.0f},{base:.0f} {x + lean:.0f},{base - h:.0f}"]
    args += ["-stroke", "#0f2b28", "-strokewidth", "2"] + grass + ["-stroke", "none"]

    # Rocks at the bottom right, under the course's name.
    rocks = [(x, y + max(0.0, 1620 - x) ** 2 / 900)
             for x, y in ridge(1200, WIDTH + 60, HEIGHT - 150, [(0.6, 0.2, 40), (0.85, 0.15, 30)],
                               step=10)]
    args += ["-stroke", "none", "-fill", "#081b1a", "-draw",
             "polygon " + points([(1200, HEIGHT + 10)] + rocks + [(WIDTH + 60, HEIGHT + 10)])]

    # Left-side shade, so the large title reads over the sky.
    args += ["(", "-size", f"{HEIGHT}x{WIDTH}", "gradient:#000000b0-#00000000", "-rotate", "90",
             "-flop", "(", "+clone", "-crop", f"{WIDTH}x{HEIGHT}+0+0", ")", "-delete", "0", ")",
             "-compose", "over", "-composite"]

    args += ["-depth", "8", "-alpha", "off"] + DETERMINISTIC_PNG + [f"PNG24:{out_path}"]
    return args


ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]


def icon_master(path):
    """The emblem as a 1024-pixel master: a gold ring on the dark window green with a golf
    flag and a ball, readable down to 16 pixels."""
    s = 1024
    c = s / 2
    return [
        "convert", "-size", f"{s}x{s}", "xc:none",
        "-fill", WINDOW, "-stroke", GOLD, "-strokewidth", "56",
        "-draw", f"circle {c},{c} {c + 454},{c}",
        "-stroke", "none", "-fill", SELECTION,
        "-draw", f"ellipse {c},{c + 250} 300,70 0,360",
        "-stroke", TEXT, "-strokewidth", "40",
        "-draw", f"line {c - 40},{c + 250} {c - 40},{c - 290}",
        "-stroke", "none", "-fill", GOLD,
        "-draw", "polygon " + points([(c - 40, c - 290), (c + 250, c - 200), (c - 40, c - 110)]),
        "-fill", TEXT, "-draw", f"circle {c + 150},{c + 200} {c + 200},{c + 200}",
        "-depth", "8",
    ] + DETERMINISTIC_PNG + [f"PNG32:{path}"]


def write_ico(pngs, out_path):
    """A Windows icon file: ICONDIR, one ICONDIRENTRY per image, then the PNG streams."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries = b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out_path, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in pngs))


def main(argv):
    if len(argv) >= 3 and argv[1] == "cover":
        subprocess.run(cover_commands(argv[2]), check=True)
        return 0
    if len(argv) >= 4 and argv[1] == "icon":
        work = argv[3]
        os.makedirs(work, exist_ok=True)
        master = os.path.join(work, "icon-master.png")
        subprocess.run(icon_master(master), check=True)
        pngs = []
        for size in ICON_SIZES:
            path = os.path.join(work, f"icon-{size}.png")
            subprocess.run(["convert", master, "-filter", "Lanczos", "-resize", f"{size}x{size}",
                            "-depth", "8"] + DETERMINISTIC_PNG + [f"PNG32:{path}"], check=True)
            with open(path, "rb") as f:
                pngs.append((size, f.read()))
        write_ico(pngs, argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
