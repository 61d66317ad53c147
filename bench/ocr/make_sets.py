#!/usr/bin/env python3
"""The OCR bench's own sets of screen text that the C++ scenes do not draw:
screenshots passed through JPEG (quality 70 to 90, as screen sharing and
chat programs send them) and terminal text in the monospace fonts installed
on this machine. Drawn with pango-view (hinting and antialiasing as given)
and ImageMagick, both from Debian's packages.

  bench/ocr/make_sets.py OUT_DIR [SCENES_DIR]

writes OUT_DIR/<name>.png and OUT_DIR/scenes.json ({"scenes": [{name, file,
kind, width, height, lines}]}), the layout ocr_bench writes for its own
scenes, so that bench/ocr/roads reads both alike. A scene's kind is the start
of its name ("jpeg_", "term_", "widget_", "menu_", "groups_", "ident_",
"ops_", "hangul_", "ideograph_", "symbol_", "tiny_", "scaled_", "hidpi_",
"display_"). Deterministic: the same files on every run.
"""
import json
import os
import subprocess
import sys
import tempfile

SANS = ["DejaVu Sans", "Liberation Sans", "Noto Sans"]
MONO = ["DejaVu Sans Mono", "Liberation Mono", "Noto Mono"]

# UI text as it appears on a shared screen: dialogs, settings, file lists.
SCREEN_TEXTS = [
    ["Your download will start in a few seconds", "Check for updates every week"],
    ["Connect to a new wireless network", "Forget this network"],
    ["report_final_2026.pdf was saved to Documents", "Open the folder when the download ends"],
    ["Show notifications on the lock screen", "Allow apps to run in the background"],
    ["Meeting starts in 5 minutes", "Join with audio and video turned off"],
    ["Invoice 2026-12-15 total 438.90", "Payment is due within 30 days"],
    ["Choose how often reminders appear", "Keep the window on top of others"],
    ["The quick brown fox jumps over the lazy dog", "Please send the report tomorrow morning"],
]

# Terminal output: file modes, sizes, amounts, prompts, sums and code.
TERMINAL_TEXTS = [
    ["-rw-r--r-- 1 user staff 4096 Dec 17 notes.txt", "drwxr-xr-x 2 root root 4096 Dec 17 bench"],
    ["Total 1,111.11 EUR", "Paid 2,345.67 EUR"],
    ["7 + 8 = 15", "12 - 4 = 8"],
    ["$ git log --oneline -3", "fatal: not a git repository"],
    ["make: *** [Makefile:12: build] Error 1", "Processing 128 files in 3.2 s"],
    ["for (int i = 0; i < n; ++i) {", "return total / count;"],
    ["-rwxr-xr-x 1 dev dev 18432 main.o", "lrwxrwxrwx 1 dev dev 11 lib -> lib64"],
    ["user@host:~/src$ ls -la", "total 48"],
]

# Short labels beside a widget: (label, widget), the widget drawn left of it.
WIDGET_LABELS = [
    ("No", "checkbox"), ("Save", "icon"), ("1/3", "radio"), ("x2", "ring"), ("OK", "checked"),
    ("Find", "icon"), ("Eggs", "bullet"), ("Size", "radio"), ("Yes", "checked"), ("CMD", "ring"),
    ("5", "checkbox"), ("Mute", "gear"), ("Open", "gear"), ("All", "caret"), ("Wi-Fi", "checked"),
    ("2 of 7", "radio"),
]
# Menus: an item and its shortcut hint far to its right.
MENU_TEXTS = [
    [("New Tab", "Ctrl+T"), ("Open File", "Ctrl+O"), ("Save", "Ctrl+S")],
    [("Undo", "Ctrl+Z"), ("Cut", "Ctrl+X"), ("Find", "F3")],
    [("Zoom In", "Ctrl++"), ("Print", "Ctrl+P"), ("Quit", "Ctrl+Q")],
]
# Digit groups, identifiers and numbers, and spaced rows of lone operators.
GROUP_TEXTS = [
    ["3704 0044 0532 0130"], ["Code 8812 0045 7731"], ["IBAN DE44 5001 0517 5407 3249 31"],
    ["+49 30 1234 5678"], ["Card 4111 1111 1111 1111"], ["Ref 2026 1217 0042"],
]
IDENT_TEXTS = [
    ["XMLHttpRequest.onreadystatechange"], ["window.localStorage.getItem(key)"], ["Downloads 1.2M of 3.4M"],
    ["std::vector<uint8_t> pixels;"], ["os.path.join(root, name)"], ["Version 10.4.2 build 3187"],
]
OPS_TEXTS = [["7 + 8 = 15"], ["12 / 4 = 3"], ["9 - 6 = 3"], ["6 * 7 = 42"], ["100 / 5 = 20"], ["3 + 4 - 2 = 5"]]
# Lone syllables of a script the recognizer has no labels for: no text.
HANGUL = ["\uc774", "\uac00", "\ud55c", "\ub9c8"]

# Screens through JPEG at the qualities a program picks when the line is
# short of bandwidth (50 to 85): dialogs, web pages and terminals, in every
# sans or mono font at 11 to 15 px, some of them scaled on the way.
JPEG_TEXTS = [
    (["Your download will start in a few seconds"], "sans"),
    (["root wheel adm users staff"], "mono"),
    (["Check for updates every week"], "sans"),
    (["Allow apps to run in the background"], "sans"),
    (["Open the folder when the download ends"], "sans"),
    (["Sign in to continue to your account", "Forgot your password?"], "sans"),
    (["drwxr-x--- 4 root wheel 128 Dec 18 logs", "Last login: Fri Dec 18 on tty2"], "mono"),
]
# Lone glyphs: ideographs drawn as one-character labels (they read), more
# syllables outside the recognizer's labels and symbol-font icons (no text).
IDEOGRAPHS = "\u4e2d\u8a2d\u6587\u65e5\u672c\u5b57\u4fdd\u5b58\u753b\u9762\u5b9a\u53d6\u6d88"
MORE_HANGUL = "\uc774\uac00\ud55c\ub9c8\uc744\ub294\ub2e4\uc694"
ICONS = "\u2699\u2605\u2709\u2630\u2714\u2716\u2302\u2665\u260e\u270e\u2600\u2601\u26a0\u2b07\u23fb\u266b"
CJK = ["WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"]
SYMBOLS = ["DejaVu Sans", "Noto Sans Symbols2", "Noto Sans Symbols"]
# A display heading whose capitals the font kerns.
HEADINGS = [["Type AVATAR Tokyo"], ["WAVE Today LTA"]]

# (background, foreground) pairs.
LIGHT = ("#ffffff", "#202020")
DARK = ("#1e1e1e", "#d4d4d4")
GREEN = ("#000000", "#33dd33")
GREY = ("#f3f3f3", "#333333")


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def render(path, lines, font, px, colours, hinting="full", antialias="gray", margin=5, bold=False):
    """The lines in one layout, flattened to 8-bit RGB."""
    bg, fg = colours
    desc = f"{font}{' Bold' if bold else ''} {px}"
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.png")
        run(["pango-view", "-q", "--pixels", "--font", desc, "--margin", str(margin), "--background", bg,
             "--foreground", fg, "--hinting", hinting, "--antialias", antialias, "--line-spacing", "1.25",
             "-t", "\n".join(lines), "-o", raw])
        run(["convert", raw, "-background", bg, "-flatten", "-alpha", "off", "-strip", "PNG24:" + path])


def jpeg(path, quality, scale=None):
    """The picture as it arrives through JPEG at `quality` (4:2:0 chroma), rescaled first when asked."""
    with tempfile.TemporaryDirectory() as tmp:
        jpg = os.path.join(tmp, "shared.jpg")
        before = [] if scale is None else ["-filter", "Triangle", "-resize", f"{scale}%"]
        run(["convert", path, *before, "-sampling-factor", "4:2:0", "-quality", str(quality), jpg])
        run(["convert", jpg, "-strip", "PNG24:" + path])


def widget(path, kind, colours, px):
    """A widget drawn left of the label already at `path`, as a toolkit sets it: a checkbox (ticked or
    not), a radio button, an icon, a gear from a symbol font, a bullet, a caret, or a focus ring round
    the label."""
    bg, fg = colours
    w, h = size_of(path)
    side = max(10, round(px * 1.1))
    top = (h - side) // 2
    if kind == "ring":
        run(["convert", path, "-fill", "none", "-stroke", "#3584e4", "-strokewidth", "2", "-draw",
             f"roundrectangle 2,2 {w - 3},{h - 3} 4,4", "PNG24:" + path])
        return
    room = side + px // 2 + 4
    draw = []
    x0 = 4
    if kind in ("checkbox", "checked"):
        draw = ["-fill", "none", "-stroke", fg, "-strokewidth", "1",
                "-draw", f"roundrectangle {x0},{top} {x0 + side},{top + side} 2,2"]
        if kind == "checked":
            draw = ["-fill", "#3584e4", "-stroke", "#3584e4", "-strokewidth", "1",
                    "-draw", f"roundrectangle {x0},{top} {x0 + side},{top + side} 2,2",
                    "-fill", "none", "-stroke", "#ffffff", "-strokewidth", "2",
                    "-draw", f"polyline {x0 + side * 0.22:.1f},{top + side * 0.5:.1f} {x0 + side * 0.42:.1f},"
                    f"{top + side * 0.72:.1f} {x0 + side * 0.8:.1f},{top + side * 0.28:.1f}"]
    elif kind == "radio":
        r = side / 2
        draw = ["-fill", "none", "-stroke", fg, "-strokewidth", "1",
                "-draw", f"circle {x0 + r:.1f},{top + r:.1f} {x0 + r:.1f},{top:.1f}",
                "-fill", fg, "-draw", f"circle {x0 + r:.1f},{top + r:.1f} {x0 + r:.1f},{top + r * 0.5:.1f}"]
    elif kind == "icon":  # a floppy-like glyph: a filled square with a notch
        draw = ["-fill", fg, "-stroke", "none", "-draw", f"rectangle {x0},{top} {x0 + side},{top + side}",
                "-fill", bg, "-draw", f"rectangle {x0 + side * 0.25:.1f},{top + 2} {x0 + side * 0.75:.1f},"
                f"{top + side * 0.35:.1f}"]
    elif kind == "bullet":
        r = side * 0.2
        c = top + side / 2
        draw = ["-fill", fg, "-stroke", "none", "-draw", f"circle {x0 + side / 2:.1f},{c:.1f} {x0 + side / 2 + r:.1f},{c:.1f}"]
    elif kind == "caret":
        c = top + side / 2
        draw = ["-fill", "none", "-stroke", fg, "-strokewidth", "1.5", "-draw",
                f"polyline {x0 + side * 0.2:.1f},{c - side * 0.15:.1f} {x0 + side * 0.5:.1f},{c + side * 0.15:.1f} "
                f"{x0 + side * 0.8:.1f},{c - side * 0.15:.1f}"]
    if kind == "gear":
        with tempfile.TemporaryDirectory() as tmp:
            glyph = os.path.join(tmp, "glyph.png")
            run(["pango-view", "-q", "--pixels", "--font", f"DejaVu Sans {px}", "--margin", "0", "--background", bg,
                 "--foreground", fg, "-t", "\u2699", "-o", glyph])
            gw, gh = size_of(glyph)
            run(["convert", path, "-background", bg, "-gravity", "west", "-splice", f"{gw + px // 2 + 4}x0",
                 "-gravity", "northwest", glyph, "-geometry", f"+4+{max(0, (h - gh) // 2)}", "-composite",
                 "-alpha", "off", "PNG24:" + path])
        return
    run(["convert", path, "-background", bg, "-gravity", "west", "-splice", f"{room}x0", "-gravity", "northwest",
         *draw, "-alpha", "off", "PNG24:" + path])


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    w, h = out.stdout.split()
    return int(w), int(h)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_sets.py OUT_DIR [SCENES_DIR]")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scenes = []

    def add(name, kind, lines, **style):
        path = os.path.join(out, name + ".png")
        post = style.pop("post", None)
        text = style.pop("text", None)
        render(path, lines if text is None else [text], **style)
        if post:
            post(path)
        w, h = size_of(path)
        scenes.append({"name": name, "file": name + ".png", "kind": kind, "width": w, "height": h,
                       "lines": lines})

    # Screenshots through JPEG: three fonts, 12 to 16 px, light and dark,
    # full and slight hinting, subpixel text, and a 125 % screen scaled down.
    k = 0
    for i, lines in enumerate(SCREEN_TEXTS):
        for quality in (70, 80, 90):
            font = SANS[k % 3]
            px = (13, 14, 12, 15, 16)[k % 5]
            colours = (LIGHT, DARK, GREY)[k % 3]
            hinting = ("full", "slight", "none")[(k // 3) % 3]
            antialias = "subpixel" if k % 4 == 3 else "gray"
            bold = k % 7 == 5
            scale = 80 if k % 6 == 4 else None
            k += 1
            name = f"jpeg_{i}_q{quality}_{font.split()[0].lower()}_{px}px{'_bold' if bold else ''}"
            add(name, "jpeg", lines, font=font, px=px if scale is None else round(px * 1.25), colours=colours,
                hinting=hinting, antialias=antialias, bold=bold,
                post=lambda p, q=quality, s=scale: jpeg(p, q, s))

    # Terminals: the three monospace fonts at 12 to 16 px, dark, green and
    # light themes, plain and through JPEG.
    k = 0
    for i, lines in enumerate(TERMINAL_TEXTS):
        for variant in range(3):
            font = MONO[k % 3]
            px = (13, 14, 12, 16, 15)[k % 5]
            colours = (DARK, LIGHT, GREEN)[(k + i) % 3]
            hinting = ("full", "slight")[k % 2]
            k += 1
            quality = 80 if variant == 2 else None
            name = f"term_{i}_{variant}_{font.split()[0].lower()}_{px}px{'_q80' if quality else ''}"
            add(name, "term", lines, font=font, px=px, colours=colours, hinting=hinting, margin=4,
                post=(lambda p: jpeg(p, 80)) if quality else None)

    # Short labels beside a widget, at 12 to 16 px in the three sans fonts,
    # light and dark; every third through JPEG.
    for i, (label, kind) in enumerate(WIDGET_LABELS):
        font = SANS[i % 3]
        px = (13, 14, 12, 16, 15)[i % 5]
        colours = (LIGHT, DARK, GREY)[i % 3]
        quality = 80 if i % 3 == 2 else None

        def post(p, kind=kind, colours=colours, px=px, quality=quality):
            widget(p, kind, colours, px)
            if quality:
                jpeg(p, quality)
        add(f"widget_{i}_{kind}_{font.split()[0].lower()}_{px}px{'_q80' if quality else ''}", "widget", [label],
            font=font, px=px, colours=colours, margin=6, post=post)

    # Menus: each item with its shortcut hint at the right, set apart by a
    # wide run of blanks as a menu's columns are.
    for i, items in enumerate(MENU_TEXTS):
        for variant, font in enumerate(SANS):
            px = (13, 14, 12)[(i + variant) % 3]
            colours = (LIGHT, DARK, GREY)[(i + variant) % 3]
            lines = [f"{item}{' ' * (26 - len(item) - len(hint))}{hint}" for item, hint in items]
            add(f"menu_{i}_{variant}_{font.split()[0].lower()}_{px}px", "menu", lines, font=font, px=px,
                colours=colours, margin=6)

    # Digit groups, identifiers and numbers, spaced rows of lone operators:
    # the sans and mono fonts at 12 to 16 px, plain and through JPEG.
    for kind, texts in (("groups", GROUP_TEXTS), ("ident", IDENT_TEXTS), ("ops", OPS_TEXTS)):
        for i, lines in enumerate(texts):
            for variant in range(2):
                font = (SANS + MONO)[(i + 3 * variant) % 6]
                px = (13, 14, 12, 16, 15)[(i + variant) % 5]
                colours = (LIGHT, DARK, GREY)[(i + variant) % 3]
                quality = (70, 80, 90)[i % 3] if variant == 1 and i % 2 == 0 else None
                name = f"{kind}_{i}_{variant}_{font.replace(' ', '').lower()}_{px}px{f'_q{quality}' if quality else ''}"
                add(name, kind, lines, font=font, px=px, colours=colours, margin=6,
                    post=(lambda p, q=quality: jpeg(p, q)) if quality else None)

    # A lone syllable outside the recognizer's labels reads as no text.
    for i, glyph in enumerate(HANGUL):
        for px in (16, 20):
            add(f"hangul_{i}_{px}px", "hangul", [], font="WenQuanYi Micro Hei", px=px,
                colours=(LIGHT, DARK)[i % 2], margin=6, text=glyph)

    # Screens through JPEG at 50 to 85, the hinting, subpixel text and
    # scaling varied from image to image.
    k = 0
    for i, (lines, family) in enumerate(JPEG_TEXTS):
        for font in SANS if family == "sans" else MONO:
            for px in (11, 12, 13, 14, 15):
                for quality in (50, 60, 75, 85):
                    k += 1
                    hinting = ("full", "slight", "none")[k % 3]
                    antialias = "subpixel" if k % 4 == 3 else "gray"
                    scale = (None, 80, 150)[k % 3] if k % 5 == 0 else None
                    name = f"jpeg_x{i}_{font.split()[0].lower()}_{px}px_q{quality}_{hinting}" + \
                        f"{'_subpixel' if antialias == 'subpixel' else ''}{f'_s{scale}' if scale else ''}"
                    add(name, "jpeg", lines, font=font, px=px if scale is None else round(px * 100 / scale),
                        colours=(LIGHT, DARK, GREY)[k % 3], hinting=hinting, antialias=antialias,
                        post=lambda p, q=quality, s=scale: jpeg(p, q, s))

    # Lone glyphs at 12 to 24 px, every third through JPEG: ideographs read,
    # syllables outside the labels and icons give no text.
    k = 0
    for kind, glyphs, fonts, sizes, truth in (("ideograph", IDEOGRAPHS, CJK, (12, 14, 16, 20, 24), True),
                                             ("hangul", MORE_HANGUL, CJK, (12, 16, 24), False),
                                             ("symbol", ICONS, SYMBOLS, (12, 16, 24), False)):
        for i, glyph in enumerate(glyphs):
            for font in fonts:
                for px in sizes:
                    k += 1
                    quality = 80 if k % 3 == 0 else None
                    name = f"{kind}_g{i}_{font.split()[-1].lower()}_{px}px{'_q80' if quality else ''}"
                    add(name, kind, [glyph] if truth else [], font=font, px=px, colours=(LIGHT, DARK, GREY)[k % 3],
                        margin=6, text=glyph, post=(lambda p: jpeg(p, 80)) if quality else None)

    # 8 px text: UI lines and terminal lines, as a dense panel sets them.
    for i, lines in enumerate(SCREEN_TEXTS + TERMINAL_TEXTS):
        mono = i >= len(SCREEN_TEXTS)
        font = (MONO if mono else SANS)[i % 3]
        add(f"tiny_{i}_{font.split()[0].lower()}_8px", "tiny", lines, font=font, px=8,
            colours=(LIGHT, DARK, GREY)[i % 3], hinting=("full", "slight")[i % 2], margin=4)

    # A 200 % screen: the UI text and the widget labels at twice their size.
    for i, lines in enumerate(SCREEN_TEXTS):
        font = SANS[i % 3]
        px = 2 * (13, 14, 12, 15)[i % 4]
        add(f"scaled_{i}_{font.split()[0].lower()}_{px}px", "scaled", lines, font=font, px=px,
            colours=(LIGHT, DARK, GREY)[i % 3], margin=10)
    for i, (label, kind) in enumerate(WIDGET_LABELS):
        font = SANS[(i + 1) % 3]
        px = 2 * (13, 14, 12, 16, 15)[i % 5]
        colours = (LIGHT, DARK, GREY)[i % 3]
        add(f"scaled_w{i}_{kind}_{font.split()[0].lower()}_{px}px", "scaled", [label], font=font, px=px,
            colours=colours, margin=12, post=lambda p, kind=kind, colours=colours, px=px: widget(p, kind, colours, px))

    # HiDPI terminals: the terminal lines at 24 to 32 px, every third
    # through JPEG.
    k = 0
    for i, lines in enumerate(TERMINAL_TEXTS):
        for font in MONO:
            k += 1
            px = (24, 28, 32)[k % 3]
            quality = 80 if k % 3 == 0 else None
            add(f"hidpi_{i}_{font.split()[0].lower()}_{px}px{'_q80' if quality else ''}", "hidpi", lines, font=font,
                px=px, colours=(DARK, LIGHT, GREEN)[(k + i) % 3], hinting=("full", "slight")[k % 2], margin=8,
                post=(lambda p: jpeg(p, 80)) if quality else None)

    # Digit groups in every font at 11 to 16 px.
    for i, lines in enumerate(GROUP_TEXTS[:2]):
        for font in SANS + MONO:
            for px in (11, 12, 14, 16):
                add(f"groups_f{i}_{font.replace(' ', '').lower()}_{px}px", "groups", lines, font=font, px=px,
                    colours=(LIGHT, DARK, GREY)[(i + px) % 3], margin=6)

    # Display headings at 48 and 72 px, kerned as the fonts set them.
    for i, lines in enumerate(HEADINGS):
        for font in SANS:
            for px in (48, 72):
                add(f"display_{i}_{font.split()[0].lower()}_{px}px", "display", lines, font=font, px=px,
                    colours=(LIGHT, DARK)[px % 2], margin=12, bold=i == 0)

    # ocr_bench's own screen text through JPEG: its UI strips by turns at
    # the three qualities, the dense 1080p screen at each.
    if len(sys.argv) == 3:
        src = sys.argv[2]
        with open(os.path.join(src, "scenes.json"), encoding="utf-8") as f:
            theirs = json.load(f)["scenes"]
        kinds = ("snip", "small", "bold", "gaps", "code", "digits", "contrast", "plain", "dense")
        k = 0
        for scene in theirs:
            if scene["name"].split("_")[0] not in kinds or scene["name"].startswith("snip_640"):
                continue
            qualities = (70, 80, 90) if scene["name"].startswith("dense") else ((70, 80, 90)[k % 3],)
            k += 1
            for quality in qualities:
                name = f"jpeg_{scene['name']}_q{quality}"
                path = os.path.join(out, name + ".png")
                run(["convert", os.path.join(src, scene["file"]), "-alpha", "off", "PNG24:" + path])
                jpeg(path, quality)
                scenes.append({**scene, "name": name, "file": name + ".png", "kind": "jpeg"})

    with open(os.path.join(out, "scenes.json"), "w", encoding="utf-8") as f:
        json.dump({"scenes": scenes}, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(f"make_sets: {len(scenes)} scenes in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
