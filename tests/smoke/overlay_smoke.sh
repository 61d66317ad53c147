#!/usr/bin/env bash
# Smoke test of the see-through overlays and the panel's first frames on the
# real program, under an Xvfb with a window manager (openbox) and a session
# bus of its own. Usage: overlay_smoke.sh <program> <screenshot folder> <mode>
# <frames tool> (overlay_frames.cpp: the screen every 100 ms from the
# shortcut, each frame the screen as it was or the drawn sniper, then a key
# or a drag 0.1 s after the sniper appeared).
# A picture of four coloured quarters lies on the screen under the overlays.
#   mode "composited": with a compositing manager (xcompmgr), hardware
#      acceleration on and then off (the setting in the settings file): the
#      sniper overlay and the screen-translate overlay's capture choice show
#      the picture through them (overlay-{sniper,choice}-{gpu,nogpu}.png).
#   In this mode the panel, shown when the sniper is asked for, is off the
#   screen in every frame of the drawn sniper and stays hidden after Escape.
#   mode "plain": without a compositing manager, the sniper overlay shows the
#      screen as it was when it opened, the picture included
#      (overlay-sniper-plain.png); opened from the shown panel's buttons, the
#      sniper and the capture choice show what lies beneath the panel, which
#      they put away, and not the panel (overlay-{sniper,choice}-panel-plain.png).
#      A magenta ground window lies under the panel's place for this.
#      Escape and a drag 0.1 s after the sniper appeared are taken, and the
#      sniper opened after a snip shows no frame of that snip's selection.
#   mode "own": without a compositing manager, the updater and the settings
#      window lie under the panel; the sniper, opened over the panel, shows
#      them where the panel was, as they are on the screen without it
#      (overlay-own-windows-own.png, overlay-sniper-own.png).
#   At each start, screenshots of the panel as soon as it is mapped and for a
#   while after show no white (light) frame (overlay-panel-first-*.png).
# The program ends through its tray's Quit with status 0 at every start.
set -uo pipefail

program=$(readlink -f "$1")
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
mode=${3:-composited}
frames_tool=$(readlink -f "${4:-}")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$program" "$out" "$mode" "$frames_tool"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
report=$work/report.jsonl
: >"$report"
rm -f "$out/overlay-failure-$mode.png" "$out"/overlay-frame-failure-"$mode"-*.ppm
if [[ "$mode" != composited ]]; then rm -f "$out"/overlay-*-"$mode".png; else rm -f "$out"/overlay-*-gpu.png "$out"/overlay-*-nogpu.png; fi
needs_tools openbox xcompmgr xdotool xwininfo import stream convert display python3
smoke_diagnostics() {
  report_diagnostics
  save_screen "$out/overlay-failure-$mode.png"
}

# The picture: 400 x 300 in four quarters, red, green, blue and yellow.
convert -size 200x150 xc:'#ff0000' xc:'#00ff00' +append \( -size 200x150 xc:'#0000ff' xc:'#ffff00' +append \) \
  -append "$work/quarters.png" || fail "could not draw the picture"

start_openbox
if [[ "$mode" != composited ]]; then
  # The ground beneath the panel's place (it opens centred, 520 x 500).
  ground=(240 100 800 600)
  convert -size "${ground[2]}x${ground[3]}" xc:'#ff00ff' "$work/ground.png" || fail "could not draw the ground"
  display -geometry "+${ground[0]}+${ground[1]}" -title pelu-ground -borderwidth 0 "$work/ground.png" \
    >"$work/ground.log" 2>&1 &
  started+=("$!")
  wait_for 30 first_viewable pelu-ground || fail "the ground window did not appear"
fi
# show_picture: the picture's viewer, started (again); sets picture_id. A
# viewer left from before (its window withdrawn) is ended first, so that one
# window of that title is on the screen. Sets px, py to the picture's place.
picture_pid=
show_picture() {
  if [[ -n "$picture_pid" ]]; then
    kill "$picture_pid" 2>/dev/null
    wait_for 30 gone pelu-quarters || fail "the picture's old viewer did not end"
  fi
  display -geometry +60+80 -title pelu-quarters -borderwidth 0 "$work/quarters.png" >>"$work/display.log" 2>&1 &
  picture_pid=$!
  started+=("$picture_pid")
  wait_for 30 first_viewable pelu-quarters || fail "the picture window did not appear"
  picture_id=$window_id
  read -r px py < <(xwininfo -id "$picture_id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
}
show_picture

start_compositor() {
  xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
  started+=("$!")
  # The manager holds the selection _NET_WM_CM_S0 of screen 0.
  wait_for 30 python3 - <<'PY' || fail "xcompmgr holds no compositing selection"
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
atom = x11.XInternAtom(display, b"_NET_WM_CM_S0", 0)
sys.exit(0 if x11.XGetSelectionOwner(display, atom) else 1)
PY
}

# picture_seen <screenshot> dimmed|plain|any: the four quarters of the
# picture show in the screenshot at the picture's place, dimmed a little by
# an overlay, in their own colours, or either.
picture_seen() {
  stream -map rgb -storage-type char "$1" "$work/shot.rgb" || return 1
  python3 - "$work/shot.rgb" "$(identify -format '%w' "$1")" "$px" "$py" "$2" <<'PY'
import sys
path, width, left, top, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
data = open(path, "rb").read()
def mean(x0, y0):
    total = [0, 0, 0]
    for y in range(y0 - 10, y0 + 10):
        for x in range(x0 - 10, x0 + 10):
            i = (y * width + x) * 3
            for c in range(3):
                total[c] += data[i + c]
    return [v / 400 for v in total]
expected = {"red": ((100, 75), (1, 0, 0)), "green": ((300, 75), (0, 1, 0)),
            "blue": ((100, 225), (0, 0, 1)), "yellow": ((300, 225), (1, 1, 0))}
bad = []
for name, ((x, y), on) in expected.items():
    colour = mean(left + x, top + y)
    if mode == "plain":
        lit = all(abs(v - 255 * o) <= 2 for v, o in zip(colour, on))
    elif mode == "dimmed":
        lit = all((120 < v < 250) if o else (v < 90) for v, o in zip(colour, on))
    else:
        lit = all((v > 120) if o else (v < 90) for v, o in zip(colour, on))
    if not lit:
        bad.append(f"{name} quarter is {[round(v) for v in colour]}")
if bad:
    sys.exit("the picture does not show: " + "; ".join(bad))
PY
}

# panel_not_white <screenshot>: the picture of the panel holds no light frame.
panel_not_white() {
  stream -map rgb -storage-type char "$1" "$work/panel.rgb" || return 1
  python3 - "$work/panel.rgb" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
n = len(data) // 3
light = sum(1 for i in range(0, len(data), 3 * 7)
            if 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2] > 200)
share = light / max(1, n // 7)
print(f"light share {share:.1%}")
sys.exit(1 if share > 0.2 else 0)
PY
}

feed=$work/feed.txt
start_program() {  # start_program <name>
  : >"$report"  # the pages' reports of this start only
  : >"$feed"
  PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_WATCH='[data-screen], [data-testid], button' \
    "$program" >"$work/app-$1.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
  # The panel's first frames: a screenshot as soon as it is mapped and then
  # a few more while the page settles; none may be light.
  local shots=0 panel
  wait_for 120 first_viewable Pelu || fail "the panel was never mapped"
  panel=$window_id
  while (( shots < 8 )); do
    if import -window "$panel" "$work/panel-$shots.png" 2>/dev/null; then
      panel_not_white "$work/panel-$shots.png" >"$work/panel-check.txt" 2>&1 ||
        { cp "$work/panel-$shots.png" "$out/overlay-panel-white-$1.png"; fail "the panel shows a white frame at start ($1): $(cat "$work/panel-check.txt")"; }
      (( shots == 0 )) && cp "$work/panel-0.png" "$out/overlay-panel-first-$1.png"
    fi
    shots=$(( shots + 1 ))
    sleep 0.15
  done
  wait_for 120 log_has "main window shown at the page's request" || fail "the page never asked to show the main window"
  sleep 3.5  # the start-up grace, in which focus loss does not hide the panel
  put_panel_away "$picture_id"
}

# overlay_shows_picture <shortcut> <title> <page> <screen> <look> <picture>:
# the overlay opens on the shortcut, its page draws, and the picture shows
# through it as <look> says (see picture_seen); Escape closes it, which a
# dimming overlay shows by the picture's own colours coming back.
overlay_shows_picture() {
  local key=$1 title=$2 page=$3 screen=$4 look=$5 shot=$out/$6
  xdotool key "$key"
  if [[ -n "$title" ]]; then
    wait_for 60 mapped "$title" || fail "$key did not open the overlay"
  fi
  expect 60 "the page $page did not draw its screen" watched "$page" "$screen"
  wait_for 60 screen_shows "$shot" "$look" >"$work/picture-check.txt" 2>&1 ||
    { cat "$work/picture-check.txt"; fail "the overlay $page hides the screen under it ($shot)"; }
  if [[ "$look" != dimmed ]]; then
    # A clear overlay is on the screen all the same: its Zone button's pill
    # (left of the word) is drawn dark over the light desktop.
    wait_for 60 zone_pill_drawn "$page" "$shot" || fail "the overlay $page is not on the screen ($shot)"
  fi
  echo "ok: $page shows the screen under it ($6)"
  xdotool key Escape
  [[ "$look" == dimmed ]] || return 0
  wait_for 60 screen_shows "$work/after.png" plain >"$work/picture-check.txt" 2>&1 ||
    { cat "$work/picture-check.txt"; fail "Escape did not take the overlay $page away"; }
}
# pill_drawn <file> <x> <y>: a screenshot of the screen is dark a little left
# of the point (the padding of a button centred there).
pill_drawn() {
  import -window root "$1" 2>/dev/null || return 1
  stream -map rgb -storage-type char "$1" "$work/pill.rgb" || return 1
  python3 - "$work/pill.rgb" "$(identify -format '%w' "$1")" "$2" "$3" <<'PY'
import sys
data, width, x0, y0 = open(sys.argv[1], "rb").read(), int(sys.argv[2]), int(sys.argv[3]) - 22, int(sys.argv[4])
pixels = [data[(y * width + x) * 3:(y * width + x) * 3 + 3] for y in range(y0 - 3, y0 + 3) for x in range(x0 - 3, x0 + 3)]
light = sum(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] for p in pixels) / len(pixels)
sys.exit(0 if light < 90 else f"the pill at ({x0}, {y0}) has brightness {light:.0f}")
PY
}
# zone_pill_drawn <page> <file>: the pill of the page's Zone button, where
# the page's latest layout puts it (a page made ahead is laid out small
# first), is drawn on the screen.
zone_pill_drawn() {
  local zone
  zone=$(query button "$1" Zone) || return 1
  # shellcheck disable=SC2086  # "x y"
  pill_drawn "$2" $zone 2>/dev/null
}
# screen_shows <file> dimmed|plain: a screenshot of the screen, checked.
screen_shows() { import -window root "$1" 2>/dev/null && picture_seen "$1" "$2"; }

# beneath_seen <screenshot> dimmed|any <x> <y> <width> <height>: where the
# panel was (the rectangle), the screenshot shows what lies beneath it, the
# picture's quarters or the magenta ground (see picture_seen for the looks),
# at most points of a grid over it (an overlay draws its own buttons on some).
beneath_seen() {
  stream -map rgb -storage-type char "$1" "$work/beneath.rgb" || return 1
  python3 - "$work/beneath.rgb" "$(identify -format '%w' "$1")" "$2" "$3" "$4" "$5" "$6" "$px" "$py" "${ground[@]}" <<'PY'
import sys
path, width, look = sys.argv[1], int(sys.argv[2]), sys.argv[3]
x0, y0, w, h, px, py, gx, gy, gw, gh = map(int, sys.argv[4:14])
data = open(path, "rb").read()
def expected(x, y):
    if px <= x < px + 400 and py <= y < py + 300:
        return ((1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0))[(y - py >= 150) * 2 + (x - px >= 200)]
    if gx <= x < gx + gw and gy <= y < gy + gh:
        return (1, 0, 1)
    return None
seen, bad = 0, []
for row in range(6):
    for col in range(6):
        x, y = x0 + 20 + col * (w - 40) // 5, y0 + 20 + row * (h - 40) // 5
        on = expected(x, y)
        if on is None:
            continue
        colour = [sum(data[((y + dy) * width + x + dx) * 3 + c] for dy in range(-2, 3) for dx in range(-2, 3)) / 25
                  for c in range(3)]
        if look == "dimmed":
            lit = all((120 < v < 250) if o else (v < 90) for v, o in zip(colour, on))
        else:
            lit = all((v > 120) if o else (v < 90) for v, o in zip(colour, on))
        seen += 1
        if not lit:
            bad.append(f"({x}, {y}) is {[round(v) for v in colour]}, not {on}")
if seen < 30 or len(bad) > seen // 4:
    sys.exit(f"{len(bad)} of {seen} points do not show what lies beneath the panel: " + "; ".join(bad[:8]))
print(f"{seen - len(bad)} of {seen} points show what lies beneath the panel")
PY
}
# click_tray_icon: the tray icon's click shows the panel; sets panel to its id.
click_tray_icon() {
  local item
  item=$(tray_item_of "$app_pid")
  [[ -n "$item" ]] || fail "no tray item of the program on the bus"
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "the tray icon's click failed"
  wait_for 60 first_viewable Pelu || fail "the tray icon's click did not show the panel"
  panel=$window_id
}
# show_panel: the tray icon's click shows the panel; sets panel to its id and
# panel_x, panel_y, panel_w, panel_h to its place.
show_panel() {
  click_tray_icon
  read -r panel_x panel_y panel_w panel_h < <(xwininfo -id "$panel" | awk '/Absolute upper-left X/ {x=$4}
    /Absolute upper-left Y/ {y=$4} /^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print x, y, w, h}')
  (( panel_x >= ground[0] && panel_y >= ground[1] && panel_x + panel_w <= ground[0] + ground[2] &&
     panel_y + panel_h <= ground[1] + ground[3] )) ||
    fail "the panel at ${panel_w}x${panel_h}+${panel_x}+${panel_y} is not over the ground"
  # The panel is on the screen: its place does not show the ground.
  wait_for 60 panel_drawn || fail "the panel does not show over the ground"
}
panel_drawn() {
  import -window root "$work/panel-shown.png" 2>/dev/null &&
    ! beneath_seen "$work/panel-shown.png" any "$panel_x" "$panel_y" "$panel_w" "$panel_h" >/dev/null 2>&1
}
# click_panel_button <name>: clicks the panel's button of that name.
click_panel_button() {
  local at bx by
  at=$(wait_for 60 query button main "$1" && query button main "$1") || fail "the panel shows no button '$1'"
  read -r bx by <<<"$at"
  xdotool mousemove $(( panel_x + bx )) $(( panel_y + by )) click 1
}
# overlay_shows_beneath <button> <page> <screen> <look> <picture>: the panel's
# button opens the overlay, and the overlay shows what lay beneath the panel.
overlay_shows_beneath() {
  local button=$1 page=$2 screen=$3 look=$4 shot=$out/$5
  show_panel
  click_panel_button "$button"
  expect 60 "the page $page did not draw its screen" watched "$page" "$screen"
  wait_for 60 screen_beneath "$shot" "$look" >"$work/beneath-check.txt" 2>&1 ||
    { tail -1 "$work/beneath-check.txt"; fail "the overlay $page shows the panel over what lies beneath it ($shot)"; }
  wait_for 60 unmapped Pelu || fail "the panel stayed on the screen under the overlay $page"
  echo "ok: $page opened from the panel shows what lay beneath the panel ($5: $(tail -1 "$work/beneath-check.txt"))"
  if [[ "$look" != dimmed ]]; then
    # The clear overlay is on the screen: its Zone button's pill is drawn.
    wait_for 60 zone_pill_drawn "$page" "$work/pill.png" || fail "the overlay $page is not on the screen"
  fi
  # The screen shows what lay beneath the panel before the overlay is
  # revealed (the pill is dark on the magenta ground too): the Escape waits
  # for the revealed overlay to take the focus, or it would go to the window
  # beneath (the picture's viewer hides on it) and leave the overlay open.
  wait_for 60 program_focused || fail "the overlay $page did not take the focus"
  xdotool key Escape
}
program_focused() { [[ $(xdotool getactivewindow getwindowpid 2>/dev/null) == "$app_pid" ]]; }
screen_beneath() { import -window root "$1" 2>/dev/null && beneath_seen "$1" "$2" "$panel_x" "$panel_y" "$panel_w" "$panel_h"; }

# dimmed_match <sniper shot> <screen shot> <x> <y> <width> <height> [sniper|same]:
# in the rectangle, the sniper's screenshot shows the screen's own pixels
# under the sniper's dimming (a quarter of rgb(15, 23, 42) over them) at
# nearly every point of a fine grid; "same" compares the two as they are.
dimmed_match() {
  stream -map rgb -storage-type char "$1" "$work/match-a.rgb" || return 1
  stream -map rgb -storage-type char "$2" "$work/match-b.rgb" || return 1
  python3 - "$work/match-a.rgb" "$work/match-b.rgb" "$(identify -format '%w' "$1")" "$3" "$4" "$5" "$6" "${7:-sniper}" <<'PY'
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
width, x0, y0, w, h = map(int, sys.argv[3:8])
dim = (15, 23, 42)
seen = bad = 0
for y in range(y0 + 2, y0 + h - 2, 3):
    for x in range(x0 + 2, x0 + w - 2, 3):
        i = (y * width + x) * 3
        for c in range(3):
            want = b[i + c] if sys.argv[8] == "same" else 0.75 * b[i + c] + 0.25 * dim[c]
            if abs(a[i + c] - want) > 12:
                bad += 1
                break
        seen += 1
share = bad / max(1, seen)
print(f"{bad} of {seen} points differ ({share:.1%})")
sys.exit(0 if share <= 0.01 else 1)
PY
}
# settled_shot <file>: a screenshot of the screen once two in a row are alike.
settled_shot() {
  import -window root "$work/settled-a.png" 2>/dev/null || return 1
  sleep 0.3
  import -window root "$1" 2>/dev/null || return 1
  dimmed_match "$1" "$work/settled-a.png" 0 0 "$(identify -format '%w' "$1")" "$(identify -format '%h' "$1")" same \
    >/dev/null
}
sniper_shows_own_windows() {
  import -window root "$work/sniper-own.png" 2>/dev/null &&
    dimmed_match "$work/sniper-own.png" "$work/without-panel.png" "$panel_x" "$panel_y" "$panel_w" "$panel_h" \
      >"$work/own-check.txt"
}
# The program's own windows beneath the panel: the updater, in its state
# after its check, and the settings window. The sniper, opened while the
# panel is shown, hides the panel, and its picture shows those windows as
# they are on the screen without the panel, not the panel's old pixels.
sniper_over_own_windows() {
  run_command open_updater '{}'
  wait_for 60 mapped "Pelu Update" || fail "the updater window is not shown"
  expect 120 "the updater did not reach its state after the check" data updater UpdaterWindow state error
  run_command open_settings '{}'
  wait_for 60 mapped "Pelu Settings" || fail "the settings window is not shown"
  expect 60 "the settings page did not draw" watched settings SettingsWindow
  xdotool mousemove 0 0
  show_panel
  # The screen without the panel, as the program's windows draw it.
  run_command hide_window '{}'
  wait_for 60 unmapped Pelu || fail "the panel did not hide"
  wait_for 60 settled_shot "$work/without-panel.png" || fail "the screen without the panel never settled"
  cp "$work/without-panel.png" "$out/overlay-own-windows-own.png"
  local attempt result
  for attempt in 1 2 3; do
    show_panel
    wait_for 60 settled_shot "$work/with-panel.png" || fail "the screen with the panel never settled"
    # The test tells the panel's pixels from those beneath it.
    if dimmed_match "$work/with-panel.png" "$work/without-panel.png" "$panel_x" "$panel_y" "$panel_w" "$panel_h" \
      same >/dev/null; then
      fail "the panel looks like the windows beneath it; the test cannot tell them apart"
    fi
    local log_lines
    log_lines=$(wc -l <"$work/app-$mode.log")
    xdotool key ctrl+alt+s
    wait_for 60 mapped "Pelu Sniper" || fail "ctrl+alt+s did not open the sniper"
    expect 60 "the sniper did not draw its screen" watched sniper SnipeOverlay
    wait_for 60 unmapped Pelu || fail "the panel stayed on the screen under the sniper"
    result=1
    wait_for 30 sniper_shows_own_windows && result=0
    cp "$work/sniper-own.png" "$out/overlay-sniper-own.png"
    xdotool key Escape
    wait_for 60 unmapped "Pelu Sniper" || fail "Escape did not close the sniper"
    (( result == 0 )) && break
    # Only a screen that did not settle in time (a machine too busy to draw)
    # earns another try; a wrong picture of a settled screen is the fault.
    if tail -n +"$(( log_lines + 1 ))" "$work/app-$mode.log" | grep -q "the screen had not settled"; then
      echo "note: the screen had not settled in time (attempt $attempt); trying again"
      continue
    fi
    # So does a test picture of the screen without the panel that no longer
    # shows it: a window beneath drew late (a page's first drawing on a busy
    # machine can pause for longer than the two pictures of settled_shot).
    run_command hide_window '{}'
    wait_for 60 unmapped Pelu || fail "the panel did not hide"
    wait_for 60 settled_shot "$work/without-panel-again.png" || fail "the screen without the panel never settled"
    dimmed_match "$work/without-panel-again.png" "$work/without-panel.png" 0 0 \
      "$(identify -format '%w' "$work/without-panel.png")" "$(identify -format '%h' "$work/without-panel.png")" same \
      >/dev/null && fail "the sniper's picture shows the panel over the program's own windows ($(cat "$work/own-check.txt"))"
    echo "note: the windows beneath the panel drew after their test picture (attempt $attempt); trying again"
    cp "$work/without-panel-again.png" "$work/without-panel.png"
    cp "$work/without-panel.png" "$out/overlay-own-windows-own.png"
  done
  (( result == 0 )) || fail "the sniper's picture never showed the program's own windows ($(cat "$work/own-check.txt"))"
  echo "ok: the sniper's picture shows the updater and settings windows beneath the panel ($(cat "$work/own-check.txt"))"
}

# picture_settled: two screenshots 0.3 s apart show the picture in its own
# colours, alike at its place.
picture_settled() {
  import -window root "$work/picture-a.png" 2>/dev/null || return 1
  sleep 0.3
  import -window root "$work/picture-b.png" 2>/dev/null || return 1
  picture_seen "$work/picture-b.png" plain >"$work/picture-check.txt" 2>&1 &&
    dimmed_match "$work/picture-b.png" "$work/picture-a.png" "$px" "$py" 400 300 same >"$work/picture-check.txt"
}

# sniper_frames <name> <command after the map> [panel id]: the sniper opened
# by its shortcut, frame by frame (see overlay_frames.cpp).
sniper_frames() {
  local width
  width=$(xwininfo -root | awk '/^  Width:/ {print $2}')
  # The picture's viewer takes keys of its own (Escape hides its window):
  # each series starts with the picture on the screen.
  if ! mapped pelu-quarters; then
    echo "note: the picture window is gone before the frames ($1); shown again"
    show_picture
    xdotool windowactivate --sync "$picture_id" >/dev/null 2>&1
  fi
  # A window just mapped is drawn a while later (until then the screen shows
  # what lay beneath it): the series starts once the picture is on the
  # screen in its own colours and stays so.
  wait_for 60 picture_settled || fail "the picture is not drawn on the screen before the frames ($1): \
$(cat "$work/picture-check.txt")"
  FRAMES_FAILED_PICTURE="$out/overlay-frame-failure-$mode-$1.ppm" \
    "$frames_tool" "xdotool key ctrl+alt+s" "$px" "$py" $(( width / 2 )) 37 0.1 "$2" ${3:+"$3"} \
    >"$work/frames-$1.txt" 2>&1 ||
    { tail -80 "$work/frames-$1.txt"; fail "the sniper's frames ($1) are not the screen as it was, then the drawn sniper"; }
  echo "ok: sniper frames ($1): $(tail -1 "$work/frames-$1.txt")"
}

# The first key and the first drag, 0.1 s after the sniper appeared, are
# taken; the next opening after a snip shows no frame of it.
sniper_takes_input_at_once() {
  sniper_frames escape "xdotool key Escape"
  wait_for 30 unmapped "Pelu Sniper" || fail "Escape 0.1 s after the sniper appeared was lost"
  local from_x=$(( px + 20 )) from_y=$(( py + 20 ))
  sniper_frames drag "xdotool mousemove $from_x $from_y mousedown 1 mousemove $(( from_x + 100 )) $(( from_y + 30 )) \
mousemove $(( from_x + 200 )) $(( from_y + 50 )) mouseup 1"
  wait_for 60 grep -q "Sniper Capture - Logical: 200x50@$from_x,$from_y" "$work/app-$mode.log" ||
    fail "the drag 0.1 s after the sniper appeared was not taken whole: $(grep 'Sniper Capture' "$work/app-$mode.log" | tail -1)"
  wait_for 60 unmapped "Pelu Sniper" || fail "the snip did not put the sniper away"
  echo "ok: the drag 0.1 s after the sniper appeared was snipped whole"
  wait_for 60 mapped Pelu || fail "the snip's result did not show the panel"
  sniper_frames after-snip "xdotool key Escape"
  wait_for 30 unmapped "Pelu Sniper" || fail "Escape did not close the sniper"
}

# With a compositing manager the shown panel goes before the sniper comes,
# is off the screen in every frame of the drawn sniper, and stays hidden
# after Escape.
panel_away_under_sniper() {
  click_tray_icon
  sniper_frames panel "xdotool key Escape" "$panel"
  wait_for 30 unmapped "Pelu Sniper" || fail "Escape did not close the sniper"
  sleep 1
  unmapped Pelu || fail "the panel came back after the sniper's Escape"
  echo "ok: the panel is off the screen under the sniper and stays hidden after it"
}

run_overlays() {  # run_overlays <suffix>
  overlay_shows_picture ctrl+alt+s "Pelu Sniper" sniper SnipeOverlay dimmed "overlay-sniper-$1.png"
  # The capture choice draws its buttons in the middle on a clear ground.
  overlay_shows_picture ctrl+alt+t "" screen-translate ScreenTranslateOverlay any "overlay-choice-$1.png"
}

settings=$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json
mkdir -p "$(dirname "$settings")"

if [[ "$mode" == composited ]]; then
  start_compositor
  start_program gpu
  run_overlays gpu
  panel_away_under_sniper
  quit_program
  printf '{"hardware_acceleration": false}\n' >"$settings"
  start_program nogpu
  run_overlays nogpu
  quit_program
  echo "ok: the overlays are see-through with and without hardware acceleration"
elif [[ "$mode" == plain ]]; then
  start_program plain
  overlay_shows_picture ctrl+alt+s "Pelu Sniper" sniper SnipeOverlay dimmed overlay-sniper-plain.png
  wait_for 60 unmapped "Pelu Sniper" || fail "Escape did not close the sniper"
  overlay_shows_beneath "Screen Snipe (Ctrl + Alt + S)" sniper SnipeOverlay dimmed overlay-sniper-panel-plain.png
  wait_for 60 unmapped "Pelu Sniper" || fail "Escape did not close the sniper"
  overlay_shows_beneath "Capture Screen (Ctrl + Alt + T)" screen-translate ScreenTranslateOverlay any \
    overlay-choice-panel-plain.png
  xdotool mousemove 0 0
  put_panel_away "$picture_id"
  sleep 1  # the shortcuts the capture choice switched off are registered again
  sniper_takes_input_at_once
  quit_program
  echo "ok: without a compositing manager the overlays show the screen as it was, without the panel they put away"
else
  start_program own
  sniper_over_own_windows
  quit_program
fi
exit 0
