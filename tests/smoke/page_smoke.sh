#!/usr/bin/env bash
# Smoke test of the real program with its real embedded page, under an Xvfb
# and a session bus of its own. Usage: page_smoke.sh <program> <output folder>
#   1. A normal start: the page loads in the hidden main window, mounts the
#      front-end frame in place of the splash and asks to be shown; the
#      program logs that it showed the window, and the window is mapped.
#   2. A screenshot of the main window, saved as page-smoke-main.png in the
#      output folder, shows the frame: a dark page that is neither blank nor
#      the splash.
#   3. A start with "--minimized" (with the script engine collecting garbage
#      all the time): the page asks as well, the program logs that it left
#      the window hidden, and the window stays unmapped.
#   No post of the page is dropped by the bridge in either run.
# Each program ends through its tray's Quit with status 0. On failure the
# program's logs and a screenshot of the whole screen go to the output folder
# as well (page-smoke-*.log, page-smoke-screen.png).
set -uo pipefail

program=$(readlink -f "$1")
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$program" "$out"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
shot=$out/page-smoke-main.png
rm -f "$shot" "$out"/page-smoke-screen.png "$out"/page-smoke-*.log
needs_tools import stream identify xdotool xwininfo python3

smoke_diagnostics() {
  echo "--- windows named Pelu"
  local w
  for w in $(xdotool search --name '^Pelu$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -E 'Window id|Map State|geometry'
  done
  save_screen "$out/page-smoke-screen.png"
  program_log >"$out/page-smoke-program.log"
  for f in "$work"/app*.log; do [[ -f "$f" ]] && cp "$f" "$out/page-smoke-$(basename "$f")"; done
  echo "--- program log"; tail -40 "$out/page-smoke-program.log"
}

start_program() {  # start_program <stderr log> <args...>
  local log=$1; shift
  "$program" "$@" >"$log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
}
running() { kill -0 "$app_pid" 2>/dev/null; }

# Checks a screenshot (raw RGB bytes) of the main window: its most common
# colour is dark (the front end's dark ground: neither WebKit's white blank
# page nor an unpainted black window), not every pixel has it (something is
# drawn on it), and outside the centre it is not only the splash's ground.
frame_check() {  # frame_check <raw rgb file> <width> <height>
  python3 - "$@" <<'PY'
import sys
from collections import Counter

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit(f"screenshot holds {len(data)} bytes, expected {width * height * 3}")
pixels = [data[i:i + 3] for i in range(0, len(data), 3)]
counts = Counter(pixels)
ground, ground_count = counts.most_common(1)[0]
r, g, b = ground
share = ground_count / len(pixels)
print(f"screenshot {width}x{height}: {len(counts)} colours, ground #{r:02x}{g:02x}{b:02x} on {share:.1%}")
if (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 > 0.3:
    sys.exit("the ground is not dark: a blank page, not the front end")
if ground == b"\x00\x00\x00":
    sys.exit("the ground is plain black: the window was not painted")
if len(counts) < 3 or share > 0.9995:
    sys.exit("the window is (almost) one colour: nothing drawn on the ground")
# The splash is one ground (#020617) with a ring in the middle that grows to
# at most 96 px across.
splash = bytes((0x02, 0x06, 0x17))
near = lambda p: all(abs(a - b) <= 1 for a, b in zip(p, splash))
cx, cy, half = width // 2, height // 2, 50
outside = (pixels[y * width + x] for y in range(0, height, 2) for x in range(0, width, 2)
           if abs(x - cx) > half or abs(y - cy) > half)
if all(near(p) for p in outside):
    sys.exit("the window still shows the splash")
PY
}

# Takes a screenshot of window <id> and checks it; the first showing can keep
# the web process drawing for a while, so the caller polls.
frame_shown() {
  local id=$1 size
  import -window "$id" "$shot" 2>"$work/import.log" || return 1
  size=$(identify -format '%w %h' "$shot") || return 1
  stream -map rgb -storage-type char "$shot" "$work/shot.rgb" || return 1
  # shellcheck disable=SC2086  # two numbers
  frame_check "$work/shot.rgb" $size >"$work/frame-check.txt" 2>&1
}

# 1. A normal start: the page asks, the program shows the main window.
start_program "$work/app.log"
wait_for 120 log_has "main window shown at the page's request" ||
  fail "the page never asked to show the main window (no log line)"
running || fail "the program ended after showing the main window"
wait_for 30 main_window_mapped || fail "the main window is not mapped after it was shown"
window=$(viewable_pelu_windows | head -1)
read -r width height < <(xwininfo -id "$window" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}')
(( width >= 500 && height >= 450 )) || fail "the main window is ${width}x${height}, smaller than its minimum size"
echo "ok: the page asked to show the main window; it is mapped at ${width}x${height}"

# 2. The screenshot shows the frame.
if ! wait_for 90 frame_shown "$window"; then
  cat "$work/frame-check.txt" "$work/import.log" 2>/dev/null
  fail "the main window does not show the front end's frame (last screenshot: $shot)"
fi
cat "$work/frame-check.txt"
echo "ok: the main window shows the frame (screenshot: $shot)"
log_has "left hidden" && fail "a normal start logged that the main window was left hidden"
quit_program
echo "ok: Quit ended the program with 0"

# 3. A start with "--minimized": the page asks too, the window stays hidden.
#    The script engine collects garbage all the time in this run: the page's
#    posts must keep reaching the program when the bridge's objects are
#    collected and made anew.
JSC_collectContinuously=1 start_program "$work/app-minimized.log" --minimized
wait_for 120 log_has "main window left hidden: started with --minimized" ||
  fail "the page never asked to show the main window after a --minimized start (no log line)"
# A fair wait after the page's request: the window must not appear late.
for _ in $(seq 16); do
  main_window_mapped && fail "the main window was mapped after a --minimized start"
  running || fail "the program ended after a --minimized start"
  sleep 0.5
done
[[ $(program_log | grep -c "main window shown at the page's request") -eq 1 ]] ||
  fail "a --minimized start logged that the main window was shown"
echo "ok: after a --minimized start the main window stays unmapped"
quit_program
echo "ok: Quit ended the minimized program with 0"
# The page has no other frames: a dropped post is a lost command.
grep -h 'bridge message from another frame ignored' "$work"/app*.log && fail "the program dropped posts of its own page"
echo "ok: no post of the page was dropped"

exit 0
