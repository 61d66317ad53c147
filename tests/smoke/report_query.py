#!/usr/bin/env python3
"""Questions the end-to-end smoke tests ask of the program's smoke report (one JSON
line per page report: label, kind, visible, data). Exits 0 when the answer is yes,
1 otherwise, printing what it found on failure.

Usage: report_query.py <report> <question> <arguments...>
  event <label> <event>             the page <label> saw the event
  watched <label> <name>            the page <label> shows an element whose data-screen
                                    or data-testid is <name>
  field <label> <text>              a text field of the page <label> holds <text>
  focused <label>                   a watched element of the page <label> has the page's focus
  button <label> <text>             prints the centre "x y" of the button <text> (or
                                    aria-label) in the page, once that centre lies inside it
  resting <label> <text>            the centre of the button <text> lies inside the page's
                                    window, in a picture taken while nothing slides or fades
                                    and no watched element is busy (aria-busy)
  panel-answer <text>               the main panel shows <text> or its error view; prints
                                    "translation" or "error: <its text>"
  snip-text <word...>               the main page's "ocr-result" holds every word
  translated <x> <y> <w> <h>        the overlay draws a box per translatable paragraph
                                    of its segments, holding "FR: " and the paragraph
                                    (the stand-in's translation) and lying on the zone
  zone-events <x> <y> <w> <h>       the overlay's events are one start (JPEG, the zone)
                                    then exactly one segments event with done
  count <label> <key> <n>           the page <label> shows exactly <n> elements with data-<key>
  table-lines <label> <n>           every table cell (th, td) of the page <label> is one line
                                    high, as high as the lowest, and at least <n> of its tables
                                    (data-table) scroll sideways
  entry <label> <key>               prints the box "x y w h" of the element with data-entry=<key>
  top <label> <name>                prints the top of the element <name> (as for layout)
  data <label> <name> <key> <value> the element <name> of the page <label> has data-<key>=<value>
  layout <label> <name...>          the page <label> shows an element for each name (data-
                                    screen, data-testid, aria-label or a button's text), has
                                    drawn its watched pictures and does not overflow its
                                    window sideways
"""
import json
import sys


def reports(path):
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            try:
                yield json.loads(line)
            except ValueError:
                pass  # a line being written


def events(path, label, name):
    return [r["data"]["payload"] for r in reports(path)
            if r["label"] == label and r["kind"] == "event" and r["data"].get("event") == name]


def last_watch(path, label):
    found = None
    for r in reports(path):
        if r["label"] == label and r["kind"] == "watch":
            found = r["data"]
    return found


def named(element, name):
    data = element.get("data") or {}
    return name in (data.get("screen"), data.get("testid"), element.get("label")) or (
        element["tag"] == "button" and element["text"] == name)


def rgb(css):
    """The three channels of a CSS "rgb(r, g, b)" or "rgba(r, g, b, a)" colour."""
    return [int(float(v)) for v in css[css.index("(") + 1:css.index(")")].split(",")[:3]]


def segments_of(path):
    got = events(path, "screen-translate", "screen-translate-segments")
    return got[0]["segments"] if got else []


def main(path, question, *args):
    if question == "event":
        return bool(events(path, args[0], args[1]))
    if question in ("watched", "field", "focused", "button", "resting", "layout", "count", "top", "data", "entry",
                    "table-lines"):
        watch = last_watch(path, args[0])
        if not watch:
            return False
        elements = watch["elements"]
        if question == "count":
            found = len([e for e in elements if args[1] in (e.get("data") or {})])
            if found != int(args[2]):
                print(found, "elements with data-" + args[1])
            return found == int(args[2])
        if question == "table-lines":
            heights = [e["h"] for e in elements if e["tag"] in ("th", "td")]
            scrolling = len([e for e in elements if "table" in (e.get("data") or {}) and e["clipped"]])
            if not heights or max(heights) - min(heights) > 1 or scrolling < int(args[1]):
                print("cell heights:", sorted(set(heights)), "tables scrolling sideways:", scrolling)
                return False
            return True
        if question == "entry":
            for e in elements:
                if (e.get("data") or {}).get("entry") == args[1] and e["w"] > 0:
                    print(e["x"], e["y"], e["w"], e["h"])
                    return True
            return False
        if question == "top":
            tops = [e["y"] for e in elements if named(e, args[1])]
            print(tops[0] if tops else None)
            return bool(tops)
        if question == "data":
            return any(named(e, args[1]) and (e.get("data") or {}).get(args[2]) == args[3] for e in elements)
        if question == "watched":
            return any(named(e, args[1]) for e in elements)
        if question == "field":
            return any(args[1] in (e.get("value") or "") for e in elements)
        if question == "focused":
            return any(e.get("focused") for e in elements)
        if question == "resting":
            view = watch["viewport"]
            # A picture taken while something slides shows it on its way, and
            # one taken while a part still loads (aria-busy) shows the boxes
            # before that part arrives and pushes them.
            if watch.get("moving") or any(e.get("busy") for e in elements):
                return False
            return any(e["tag"] == "button" and args[1] in (e["text"], e.get("label")) and e["w"] > 0
                       and 0 <= e["x"] + e["w"] // 2 < view["w"] and 0 <= e["y"] + e["h"] // 2 < view["h"]
                       for e in elements)
        if question == "button":
            # A page reports its boxes as soon as it has them, which can be
            # while its window still has its first, tiny size: a centre
            # outside the page is nowhere to click yet.
            view = watch["viewport"]
            for e in elements:
                if (e["tag"] == "button" and args[1] in (e["text"], e.get("label")) and e["w"] > 0
                        and 0 <= e["x"] + e["w"] // 2 < view["w"] and 0 <= e["y"] + e["h"] // 2 < view["h"]):
                    print(e["x"] + e["w"] // 2, e["y"] + e["h"] // 2)
                    return True
            return False
        missing = [n for n in args[1:] if not any(named(e, n) and e["w"] > 0 and e["h"] > 0 for e in elements)]
        unloaded = [e["data"] for e in elements if e.get("loaded") is False]
        if missing or unloaded or watch["overflowX"] > 0:
            print("missing:", missing, "images not drawn:", len(unloaded), "overflowX:", watch["overflowX"],
                  "viewport:", watch["viewport"])
            return False
        return True
    if question == "panel-answer":
        watch = last_watch(path, "main")
        for e in watch["elements"] if watch else []:
            if (e.get("data") or {}).get("screen") == "GhostWindow" and args[0] in e["text"]:
                print("translation")
                return True
            if (e.get("data") or {}).get("testid") == "error-view":
                print("error:", e["text"])
                return True
        return False
    if question == "snip-text":
        results = events(path, "main", "ocr-result")
        if not results:
            return False
        text = results[-1]["full_text"]
        print("snip text:", repr(text))
        missing = [w for w in args if w not in text]
        if missing or results[-1]["scale_factor"] != 1.0:
            print("missing:", missing, "scale:", results[-1]["scale_factor"])
            return False
        return True
    x, y, w, h = (int(a) for a in args[:4])
    if question == "translated":
        paragraphs = [p for p in segments_of(path) if any(c.isalpha() for c in p["text"])]
        watch = last_watch(path, "screen-translate")
        if not paragraphs or not watch:
            return False
        boxes = [e for e in watch["elements"] if "segment" in (e.get("data") or {})]
        wanted = sorted("FR: " + p["text"] for p in paragraphs)
        if sorted(b["text"] for b in boxes) != wanted:
            print("boxes:", [b["text"] for b in boxes], "wanted:", wanted)
            return False
        backdrops = {"FR: " + p["text"]: p["bg"] for p in paragraphs}
        for b in boxes:
            centre = (b["x"] + b["w"] / 2, b["y"] + b["h"] / 2)
            print("box", b["text"], b["x"], b["y"], b["w"], b["h"], b["color"], b["background"], b["fontSize"])
            if not (x <= centre[0] <= x + w and y <= centre[1] <= y + h):
                print("box centre", centre, "lies outside the zone", (x, y, w, h))
                return False
            # Drawn on the paragraph's own backdrop (white here) in a dark, readable colour.
            if backdrops[b["text"]] == "#ffffff" and (b["background"] != "rgb(255, 255, 255)" or sum(rgb(b["color"])) > 300):
                print("box colours", b["color"], "on", b["background"], "for the backdrop", backdrops[b["text"]])
                return False
        # The two lines' middles (window pixels 65 and 145 below the zone's top) are covered.
        for middle in (y - 5 + 65, y - 5 + 145):
            if not any(b["y"] <= middle <= b["y"] + b["h"] for b in boxes):
                print("no box covers y", middle)
                return False
        return True
    if question == "zone-events":
        overlay = [r["data"] for r in reports(path) if r["label"] == "screen-translate" and r["kind"] == "event"]
        kinds = [e["event"] for e in overlay if e["event"].startswith("screen-translate")]
        if kinds != ["screen-translate-start", "screen-translate-segments"]:
            print("overlay events:", kinds)
            return False
        start = overlay[[e["event"] for e in overlay].index("screen-translate-start")]["payload"]
        segments = overlay[[e["event"] for e in overlay].index("screen-translate-segments")]["payload"]
        print("start:", start)
        ok = (start["background_image"].startswith("data:image/jpeg;base64,/9j/")
              and start["capture_rect"] == {"x": x, "y": y, "w": w, "h": h}
              and segments["done"] is True and segments["totalTiles"] == 1)
        for p in segments["segments"]:
            print("paragraph", repr(p["text"]), p["bbox"], p["bg"])
        return ok
    raise SystemExit(f"unknown question {question}")


if __name__ == "__main__":
    sys.exit(0 if main(*sys.argv[1:]) else 1)
