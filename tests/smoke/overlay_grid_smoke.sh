#!/usr/bin/env bash
# Smoke test of the kept overlays' frames across the whole screen, on the
# real program under an Xvfb with a window manager (openbox) and a session
# bus of its own, with two busy loops beside it. Usage: overlay_grid_smoke.sh
# <program> <screenshot folder> <mode> <frames tool> (mode "composited": with
# xcompmgr; "plain": without).
# A bright picture covers the screen. The sniper and the capture choice are
# opened ten times in a row each by their shortcut and ten times by the
# tray, and closed with Escape; every opening is sampled at points 20 px
# apart across the whole screen every 10 ms from the request (the frames
# tool's grid mode): no picture may mix the screen as it was and the
# overlay, show anything else, or show the overlay laid out at another size.
set -uo pipefail

program=$(readlink -f "$1")
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
mode=${3:-plain}
frames_tool=$(readlink -f "${4:-}")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$program" "$out" "$mode" "$frames_tool"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
report=$work/report.jsonl
log=$work/app-$mode.log
: >"$report"
needs_tools openbox xcompmgr xdotool xwininfo import display convert gdbus python3
smoke_diagnostics() {
  report_diagnostics
  save_screen "$out/overlay-grid-failure-$mode.png"
}

# Two busy loops, as on a loaded machine.
for _ in 1 2; do
  nice -n 5 bash -c 'while :; do :; done' &
  started+=("$!")
done

start_openbox
if [[ "$mode" == composited ]]; then
  xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
  started+=("$!")
fi
# The bright picture over the whole screen: a gradient with boxes of other
# colours, every point light enough to show the sniper's dim.
read -r width height < <(xwininfo -root | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}')
convert -size "${width}x${height}" gradient:'#ffd080-#80e0ff' -fill '#ff9090' -draw 'rectangle 80,120 420,380' \
  -fill '#a0ffa0' -draw 'rectangle 700,500 1100,700' -fill '#c0a0ff' -draw 'rectangle 500,60 760,300' \
  "$work/ground.png" || fail "could not draw the picture"
display -geometry +0+0 -title pelu-ground -borderwidth 0 "$work/ground.png" >"$work/display.log" 2>&1 &
started+=("$!")
wait_for 60 first_viewable pelu-ground || fail "the picture window did not appear"
ground=$window_id
# Without the window manager's frame, whose title would change at each
# focus change beneath the overlay.
# (The window manager reads the hint at the map.)
xdotool windowunmap --sync "$ground"
python3 - "$ground" <<'PY' || fail "could not take the frame off"
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
atom = x11.XInternAtom(display, b"_MOTIF_WM_HINTS", 0)
hints = (ctypes.c_long * 5)(2, 0, 0, 0, 0)  # decorations: none
x11.XChangeProperty(display, int(sys.argv[1]), atom, atom, 32, 0, hints, 5)
x11.XCloseDisplay(display)
PY
xdotool windowmap --sync "$ground"
xdotool windowmove --sync "$ground" 0 0
ground_in_place() {
  xwininfo -id "$ground" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {exit !(x == 0 && y == 0)}'
}
wait_for 30 ground_in_place || fail "the picture window is not at the screen's corner"

feed=$work/feed.txt
: >"$feed"
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_WATCH='[data-screen], [data-testid], button' \
  "$program" >"$log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 first_viewable Pelu || fail "the panel was never mapped"
wait_for 120 log_has "main window shown at the page's request" || fail "the page never asked to show the main window"
sleep 3.5  # the start-up grace, in which focus loss does not hide the panel
put_panel_away "$ground"
wait_for 60 tray_item_of "$app_pid" >/dev/null || fail "no tray item of the program on the bus"
item=$(tray_item_of "$app_pid")
expect 120 "the sniper's page was not readied" watched sniper SnipeOverlay
expect 120 "the capture choice's page was not readied" watched screen-translate ScreenTranslateOverlay
xdotool mousemove $(( width - 5 )) $(( height - 5 ))  # clear of the overlays' controls

# The tray entry <label> as a command.
tray_command() {
  local id
  id=$(tray_menu_id "$item" "$1")
  [[ -n "$id" ]] || fail "no tray entry $1"
  echo "gdbus call --session --dest $item --object-path /MenuBar --method com.canonical.dbusmenu.Event $id clicked '<0>' 0"
}
close_box() {
  local box
  wait_for 30 mapped "Pelu: could not open" || fail "no box said that an overlay could not open"
  box=$(viewable_windows "Pelu: could not open" | head -1)
  xdotool windowactivate --sync "$box" >/dev/null 2>&1
  wait_for 30 has_focus "$box" || fail "the box did not get the focus"
  xdotool key Return
  wait_for 30 unmapped "Pelu: could not open" || fail "the box did not close"
}
# openings <kind> <page> <way> <open command>: ten openings in a row, each
# judged picture by picture. A machine too busy for the page to draw within
# the program's bound gets the box that says so: it is closed and that
# opening tried again; any other failure is the test's.
openings() {
  local kind=$1 page=$2 way=$3 open=$4 run attempt lines result
  for run in $(seq 10); do
    for attempt in 1 2 3; do
      lines=$(wc -l <"$log")
      result=0
      "$frames_tool" --grid "$kind" "$open" "xdotool key Escape" >"$work/grid-$kind-$way-$run.txt" 2>&1 || result=1
      (( result == 0 )) && break
      if tail -n +"$(( lines + 1 ))" "$log" | grep -q "$page: the page did not draw in time"; then
        echo "note: the machine was too busy for the $kind to draw in time ($way, opening $run, attempt $attempt)"
        close_box
        continue
      fi
      cp "$work/grid-$kind-$way-$run.txt" "$out/overlay-grid-failure-$mode.txt"
      tail -20 "$work/grid-$kind-$way-$run.txt"
      fail "the $kind's pictures ($way, opening $run of 10): $(grep FAIL "$work/grid-$kind-$way-$run.txt" | head -1)"
    done
    (( result == 0 )) || fail "the $kind never drew in time ($way, opening $run)"
    # The shortcuts the capture choice switched off are registered again.
    sleep 1
  done
  echo "ok: ten openings of the $kind by $way, each the screen as it was and then the whole overlay" \
    "($(tail -1 "$work/grid-$kind-$way-10.txt"))"
}

openings sniper sniper shortcut "xdotool key ctrl+alt+s"
openings sniper sniper tray "$(tray_command Snipe)"
openings choice screen-translate shortcut "xdotool key ctrl+alt+t"
openings choice screen-translate tray "$(tray_command "Capture Screen")"

quit_program
exit 0
