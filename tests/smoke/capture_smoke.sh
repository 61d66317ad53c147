#!/usr/bin/env bash
# Smoke test of the capture commands on a real X server with the real OCR
# models, under an Xvfb and a session bus of their own.
# Usage: capture_smoke.sh <capture host> <folder holding resources/ocr-v6> <screenshot folder>
#   1. A window showing two known lines of text stands at (40, 60).
#   2. process_snipe over it: the main page receives "ocr-result" with both
#      lines' words; screenshot capture-snip.png.
#   3. process_screen_translate_zone over it: the overlay receives the start
#      event (its JPEG and rectangle) and one segments event whose paragraphs
#      read the lines and whose boxes lie on them in screen coordinates;
#      screenshot capture-zone.png (the overlay draws the picture and boxes).
set -uo pipefail

host=$(readlink -f "$1")
resources=$(readlink -f "$2")
out=$(mkdir -p "${3:-.}" && cd "${3:-.}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$host" "$resources" "$out"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
for tool in convert display import xwininfo python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
[[ -f "$resources/resources/ocr-v6/libonnxruntime.so.1" ]] || fail "no OCR runtime in $resources/resources/ocr-v6"

# The text: 640 x 200 at (40, 60); line 1 from y 40 to 90, line 2 from y 120 to 170 (window pixels).
convert -size 640x200 xc:white -font DejaVu-Sans -pointsize 44 -fill black \
  -annotate +20+80 'Hello Pelu capture' -annotate +20+160 'Screen text 2026' "$work/text.png" ||
  fail "could not draw the text"
display -geometry +40+60 -title pelu-text -borderwidth 0 "$work/text.png" >"$work/display.log" 2>&1 &
started+=($!)
wait_for 30 bash -c "xwininfo -name pelu-text 2>/dev/null | grep -q IsViewable" || fail "the text window did not appear"

mkfifo "$work/commands"
"$host" "$resources" <"$work/commands" >"$work/host.out" 2>"$work/host.log" &
host_pid=$!
started+=("$host_pid")
exec 4>"$work/commands"

smoke_diagnostics() {
  save_screen "$out/capture-failure.png"
  echo "--- host output"; tail -20 "$work/host.out"
  echo "--- host log"; tail -40 "$work/host.log"
}

reports() { grep -c "^REPORT .*\"what\":\"$1\"" "$work/host.out" 2>/dev/null; }
wait_for 60 bash -c "[[ \$(grep -c '\"what\":\"ready\"' '$work/host.out') -ge 2 ]]" || fail "the pages did not load"

# --- The snip over the text window.
echo "snip 40 60 640 200" >&4
wait_for 180 bash -c "grep -q '^ANSWER process_snipe' '$work/host.out'" || fail "process_snipe did not answer"
grep -q '^ANSWER process_snipe true null' "$work/host.out" || fail "process_snipe failed: $(grep '^ANSWER' "$work/host.out")"
wait_for 30 bash -c "grep -q '\"what\":\"ocr-result\"' '$work/host.out'" || fail "the main page got no ocr-result"
grep -q '^DEBUG: Sniper Capture - Logical: 640x200@40,60 Physical: 640x200@40,60' "$work/host.out" ||
  fail "no capture line on standard output"
python3 - "$work/host.out" <<'EOF' || fail "the snip did not read the text"
import json, sys
for line in open(sys.argv[1]):
    if line.startswith("REPORT ") and '"what":"ocr-result"' in line:
        candidate = json.loads(line[7:])
        # The event goes to every window; the main page is the one that takes it.
        if candidate["label"] == "main":
            report = candidate
assert report["label"] == "main", report
text = report["payload"]["full_text"]
print("snip text:", repr(text))
for word in ("Hello", "Pelu", "capture", "Screen", "text", "2026"):
    assert word in text, word
assert report["payload"]["scale_factor"] == 1.0
EOF
sleep 1
mkdir -p "$out"
import -window root "$out/capture-snip.png" || fail "no screenshot of the snip"

# --- The zone over the same text.
echo "zone 40 60 640 200" >&4
wait_for 180 bash -c "grep -q '^ANSWER process_screen_translate_zone' '$work/host.out'" ||
  fail "process_screen_translate_zone did not answer"
grep -q '^ANSWER process_screen_translate_zone true null' "$work/host.out" ||
  fail "the zone command failed: $(grep '^ANSWER' "$work/host.out")"
wait_for 30 bash -c "grep -q '\"what\":\"screen-translate-segments\"' '$work/host.out'" ||
  fail "the overlay got no segments"
grep -q '^DEBUG: Screen translate capture rect=640x200@40,60 (screen 1280x800@0,0)' "$work/host.out" ||
  fail "no capture rectangle line on standard output"
python3 - "$work/host.out" <<'EOF' || fail "the zone's paragraphs are not on the text"
import json, sys
reports = [json.loads(l[7:]) for l in open(sys.argv[1]) if l.startswith("REPORT ")]
overlay = [r for r in reports if r["label"] == "screen-translate"]
# Every page hears every event; the overlay's own are these, in this order.
kinds = [r["what"] for r in overlay if r["what"].startswith("screen-translate")]
assert kinds == ["screen-translate-start", "screen-translate-segments"], kinds
start = [r for r in overlay if r["what"] == "screen-translate-start"][0]["payload"]
assert start["background_image"] == "data:image/jpeg;base64,/9j/", start
assert start["capture_rect"] == {"x": 40.0, "y": 60.0, "w": 640, "h": 200}, start
segments = [r for r in overlay if r["what"] == "screen-translate-segments"][0]["payload"]
assert segments["done"] is True and segments["tileIndex"] == 0 and segments["totalTiles"] == 1
paragraphs = segments["segments"]
text = " ".join(p["text"] for p in paragraphs)
print("zone text:", repr(text))
for word in ("Hello", "Pelu", "capture", "Screen", "text", "2026"):
    assert word in text, word
# Screen coordinates: the lines' ink lies from x 60 to about 560 and from
# y 100 to 150 and 180 to 230; every box lies on the text window and on ink.
for p in paragraphs:
    b = p["bbox"]
    print("box", b, p["text"], p["bg"])
    assert 40 <= b["x"] and b["x"] + b["w"] <= 680 and 60 <= b["y"] and b["y"] + b["h"] <= 260, b
    assert b["x"] < 120 and b["x"] + b["w"] > 300, b
    assert p["bg"] in ("#ffffff", "#fefefe", "#fdfdfd"), p["bg"]
covered = lambda y: any(p["bbox"]["y"] <= y <= p["bbox"]["y"] + p["bbox"]["h"] for p in paragraphs)
assert covered(125) and covered(205), paragraphs
EOF
sleep 1
import -window root "$out/capture-zone.png" || fail "no screenshot of the zone"

echo "quit" >&4
exec 4>&-
wait_for 30 bash -c "! kill -0 $host_pid 2>/dev/null" || fail "the host did not end"
echo "capture smoke: snip and zone read the text; screenshots in $out"
exit 0
