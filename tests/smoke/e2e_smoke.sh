#!/usr/bin/env bash
# End-to-end smoke test of the two capture roads on the real program, its
# real pages and the real OCR models, under an Xvfb with a window manager
# (openbox) and a session bus of its own. The hosted AI proxy is the loopback
# stand-in fake_ai_proxy.py on a free port (it answers a screen batch with
# each segment's text after "FR: ").
# Usage: e2e_smoke.sh <program> <screenshot folder>
#   1. A window showing two known lines of text.
#   2. Ctrl+Alt+S opens the sniper overlay; a drag over the text through its
#      page ends in "ocr-result" on the main page with both lines' words, and
#      the main panel shows it, and its translation from the stand-in when the
#      page was built with a backend key (PELU_BACKEND_ANON_KEY), else its
#      configuration error (e2e-sniper.png, e2e-sniper-drag.png with the
#      dashed frame, e2e-snip-panel.png).
#   3. Ctrl+Alt+T opens the screen-translate overlay; its "Zone" button and a
#      drag over the text capture the zone: the overlay gets the start event
#      with the JPEG and exactly one segments event with done, its page sends
#      the paragraphs to the stand-in, and the boxes it draws hold the
#      stand-in's translations, lying on the text (e2e-choice.png,
#      e2e-zone.png).
# The program ends through its tray's Quit with status 0.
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
rm -f "$out/e2e-failure.png"  # a failed run's picture
report=$work/report.jsonl
record=$work/proxy.jsonl
: >"$report"
: >"$record"
needs_tools openbox xdotool xwininfo xprop import convert display python3
[[ -f "$(dirname "$program")/resources/ocr-v6/libonnxruntime.so.1" ]] || fail "no OCR runtime beside $program"
smoke_diagnostics() {
  report_diagnostics
  echo "--- proxy requests"; cut -c1-400 "$record"
  save_screen "$out/e2e-failure.png"
}

# drag <x1> <y1> <x2> <y2> [<label> <picture>]: a left-button drag in screen
# pixels, in steps; with a page label, that page's dashed frame is checked and
# photographed before the button goes up.
drag() {
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  local i
  for i in 1 2 3 4 5; do
    xdotool mousemove $(( $1 + ($3 - $1) * i / 5 )) $(( $2 + ($4 - $2) * i / 5 ))
    sleep 0.1
  done
  if [[ -n "${5:-}" ]]; then
    expect 30 "the page $5 draws no frame while dragging" watched "$5" selection-frame
    sleep 0.5
    import -window root "$out/$6" || fail "no screenshot $6"
  fi
  sleep 0.3
  xdotool mouseup 1
}

# The window manager and the stand-in proxy.
start_openbox
start_ai_proxy

# 1. The text: 640 x 200, line 1 from y 40 to 90, line 2 from y 120 to 170 (window pixels).
convert -size 640x200 xc:white -font DejaVu-Sans -pointsize 44 -fill black \
  -annotate +20+80 'Hello Pelu capture' -annotate +20+160 'Screen text 2026' "$work/text.png" ||
  fail "could not draw the text"
display -geometry +40+60 -title pelu-text -borderwidth 0 "$work/text.png" >"$work/display.log" 2>&1 &
started+=("$!")
wait_for 30 first_viewable pelu-text || fail "the text window did not appear"
text_id=$window_id
read -r tx ty < <(xwininfo -id "$text_id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
echo "text window at ($tx, $ty)"

# The program.
PELU_SMOKE_REPORT=$report PELU_SMOKE_BACKEND="http://127.0.0.1:$port" \
  PELU_SMOKE_WATCH='[data-screen], [data-segment], [data-testid], button, textarea' \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 log_has "main window shown at the page's request" || fail "the page never asked to show the main window"
wait_for 60 grep -q '"label":"main","kind":"reply"' "$report" || fail "the main page made no bridge round trip"
# The panel hides on focus loss once the start-up grace is over: the text
# window takes the focus and the panel goes away, so that it covers no text.
sleep 3.5
put_panel_away "$text_id"

# 2. The snip road.
xdotool key ctrl+alt+s
wait_for 60 mapped "Pelu Sniper" || fail "Ctrl+Alt+S did not open the sniper overlay"
expect 60 "the sniper page did not draw its screen" watched sniper SnipeOverlay
sleep 1
import -window root "$out/e2e-sniper.png" || fail "no screenshot of the sniper overlay"
drag $(( tx + 5 )) $(( ty + 5 )) $(( tx + 635 )) $(( ty + 195 )) sniper e2e-sniper-drag.png
expect 180 "the main page got no ocr-result" event main ocr-result
query snip-text Hello Pelu capture Screen text 2026 || fail "the snip did not read the text"
grep -q "^DEBUG: Sniper Capture - Logical: [0-9]*x[0-9]*@$(( tx + 5 )),$(( ty + 5 ))" "$work/app.log" ||
  fail "no capture line for the dragged rectangle: $(grep 'Sniper Capture' "$work/app.log")"
wait_for 30 mapped Pelu || fail "the main panel is not shown with the snip's text"
expect 30 "the main panel's field does not hold the snip's text" field main "Hello Pelu capture"
# The panel translates the text: through the stand-in when the page was built
# with the hosted backend's key, else it shows its configuration error.
expect 60 "the panel shows neither a translation nor an error" panel-answer "Bonjour les amis"
answer=$(query panel-answer "Bonjour les amis")
if [[ "$answer" != translation ]]; then
  [[ "$answer" == *"credentials not found"* ]] || fail "the panel's translation failed: $answer"
  grep -q '"action": "translate"' "$record" && fail "the panel asked the stand-in but shows: $answer"
  echo "note: this build's page has no hosted backend key, the panel shows: ${answer#error: }"
fi
sleep 2
import -window "$(viewable_windows Pelu | head -1)" "$out/e2e-snip-panel.png" || fail "no screenshot of the panel"
echo "ok: a drag on the sniper overlay sends the text to the main panel (e2e-sniper*.png, e2e-snip-panel.png)"

# 3. The screen-translate road.
put_panel_away "$text_id"
xdotool key ctrl+alt+t
# The overlay's page is made ahead, hidden and smaller than the screen: its
# Zone button counts once the page has laid it out full screen.
zone_laid_out() {
  local at
  at=$(query button screen-translate Zone) || return 1
  read -r zx zy <<<"$at"
  (( zx > 200 && zy > 200 ))
}
wait_for 60 zone_laid_out || fail "the overlay shows no Zone button on the screen ($(query button screen-translate Zone))"
expect 60 "the overlay shows no Zone button at rest" resting screen-translate Zone
sleep 1
import -window root "$out/e2e-choice.png" || fail "no screenshot of the capture choice"
read -r zx zy < <(query button screen-translate Zone)
xdotool mousemove "$zx" "$zy" click 1
expect 30 "Zone did not start the selection" watched screen-translate selection-layer
drag $(( tx + 5 )) $(( ty + 5 )) $(( tx + 635 )) $(( ty + 195 ))
expect 180 "the overlay got no segments" event screen-translate screen-translate-segments
expect 60 "the overlay drew no translated boxes on the text" translated "$(( tx + 5 ))" "$(( ty + 5 ))" 630 190
query zone-events "$(( tx + 5 ))" "$(( ty + 5 ))" 630 190 || fail "the overlay's events are not the zone's"
grep -q '"action": "translate-screen"' "$record" || fail "the stand-in got no screen batch"
grep '"action": "translate-screen"' "$record" | grep -q '"apikey": "smoke-anon-key"' ||
  fail "the screen batch did not come with the test's anonymous key"
sleep 2  # the "Done" pill, and the last drawing
import -window root "$out/e2e-zone.png" || fail "no screenshot of the translated zone"
echo "ok: the zone's paragraphs come back translated in boxes over the text (e2e-choice.png, e2e-zone.png)"

xdotool key Escape
quit_program
echo "ok: Quit ended the program with 0"
exit 0
