#!/usr/bin/env bash
# Smoke test of the kept overlays' life on the real program, under an Xvfb
# with a window manager (openbox) and a session bus of its own, with two busy
# loops beside it. Usage: overlay_life_smoke.sh <program> <screenshot folder>
# <mode> (mode "composited": with xcompmgr; "plain": without).
#   - The web process of the pages stopped (a hung page): the tray's Snipe and
#     Capture Screen never take the keyboard focus from the window that has
#     it, the overlay goes away unseen, and a box says it could not open; the
#     process let go on, the next opening is drawn and takes the focus.
#   - The web process killed twice within 30 s (the crash-loop guard holds the
#     second reload back): the next Snipe and Capture Screen are drawn all
#     the same, and so is the panel at the tray icon's click.
#   - The tray's Capture Screen and Snipe 100 ms apart, in either order: the
#     one asked last is up, Escape closes it, and no overlay is left.
set -uo pipefail

program=$(readlink -f "$1")
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
mode=${3:-plain}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$program" "$out" "$mode"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
report=$work/report.jsonl
log=$work/app-$mode.log
: >"$report"
needs_tools openbox xcompmgr xdotool xwininfo import display convert python3
smoke_diagnostics() {
  report_diagnostics
  save_screen "$out/overlay-life-failure-$mode.png"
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
# A window of another program that holds the keyboard focus.
convert -size 300x200 xc:'#3060c0' "$work/other.png" || fail "could not draw the other window"
display -geometry +900+500 -title pelu-other -borderwidth 0 "$work/other.png" >"$work/display.log" 2>&1 &
started+=("$!")
wait_for 60 first_viewable pelu-other || fail "the other program's window did not appear"
other=$window_id

feed=$work/feed.txt
: >"$feed"
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_WATCH='[data-screen], [data-testid], button' \
  "$program" >"$log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 first_viewable Pelu || fail "the panel was never mapped"
wait_for 120 log_has "main window shown at the page's request" || fail "the page never asked to show the main window"
sleep 3.5  # the start-up grace, in which focus loss does not hide the panel
put_panel_away "$other"
wait_for 60 tray_item_of "$app_pid" >/dev/null || fail "no tray item of the program on the bus"
item=$(tray_item_of "$app_pid")
# Both overlays are readied ahead.
expect 120 "the sniper's page was not readied" watched sniper SnipeOverlay
expect 120 "the capture choice's page was not readied" watched screen-translate ScreenTranslateOverlay

# The program's web processes that show pages (not its network process).
web_processes() {
  local pid
  for pid in $(pgrep -P "$app_pid"); do
    [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *WebKitWebProcess* ]] && echo "$pid"
  done
}
# The program's full-screen windows on the screen (the overlays).
full_screen_windows() {
  local w size
  size=$(xwininfo -root | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w "x" h}')
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w "x" h}' | grep -qx "$size" &&
      echo "$w"
  done
}
no_overlay() { [[ -z $(full_screen_windows) ]]; }
app_said() { grep -q -- "$1" "$log"; }  # the program's standard error
program_focused() { [[ $(xdotool getwindowfocus getwindowpid 2>/dev/null) == "$app_pid" ]]; }
give_focus_to_other() {
  xdotool windowactivate --sync "$other" >/dev/null 2>&1
  wait_for 30 has_focus "$other" || fail "the other program's window did not get the focus"
}
# opened <tray entry> <page> <screen> <label>: the tray entry opens the
# overlay, its page draws, it takes the focus; Escape closes it and no
# overlay is left. A machine too busy to draw within the program's bound
# gets the box that says so: it is closed and the opening tried again.
opened() {
  local attempt lines
  for attempt in 1 2 3; do
    lines=$(wc -l <"$log")
    wait_for 30 tray_click "$item" "$1" || fail "the tray's $1 could not be clicked"
    expect 60 "the page $2 did not draw its screen after $1" watched "$2" "$3"
    wait_for 60 overlay_up "$lines" "$4" || fail "the overlay of $1 is not on the screen"
    if ! tail -n +"$(( lines + 1 ))" "$log" | grep -q "$4: the page did not draw in time"; then
      wait_for 60 program_focused || fail "the overlay of $1 did not take the focus"
      xdotool key Escape
      wait_for 60 no_overlay || fail "Escape did not close the overlay of $1"
      return 0
    fi
    echo "note: the machine was too busy for $1 to draw in time (attempt $attempt); trying again"
    close_box
  done
  fail "the overlay of $1 never drew in time"
}
# overlay_up <log lines before> <label>: an overlay is on the screen, or the
# program gave up on it since.
overlay_up() {
  [[ -n $(full_screen_windows) ]] || tail -n +"$(( $1 + 1 ))" "$log" | grep -q "$2: the page did not draw in time"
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

# --- A hung page.
hung_opening() {  # hung_opening <tray entry> <label>
  local pids lines
  give_focus_to_other
  pids=$(web_processes)
  [[ -n "$pids" ]] || fail "no web process of the program"
  lines=$(wc -l <"$log")
  # shellcheck disable=SC2086
  kill -STOP $pids
  wait_for 30 tray_click "$item" "$1" || fail "the tray's $1 could not be clicked"
  # Until the program gives up on the page, the keys stay with the other window.
  # (The box that says so takes it once the program has given up.)
  local deadline=$(( SECONDS + 60 ))
  gave_up() { tail -n +"$(( lines + 1 ))" "$log" | grep -q "$2: the page did not draw in time; not shown"; }
  until gave_up "$@"; do
    (( SECONDS < deadline )) || { kill -CONT $pids; fail "the program never gave up on the hung page of $1"; }
    if ! has_focus "$other" && ! gave_up "$@"; then
      kill -CONT $pids
      fail "the hung overlay of $1 took the keyboard focus"
    fi
    sleep 0.05
  done
  wait_for 30 no_overlay || { kill -CONT $pids; fail "the hung overlay of $1 stayed on the screen"; }
  wait_for 30 mapped "Pelu: could not open" || { kill -CONT $pids; fail "no box said that $1 could not open"; }
  # shellcheck disable=SC2086
  kill -CONT $pids
  local box
  box=$(viewable_windows "Pelu: could not open" | head -1)
  xdotool windowactivate --sync "$box" >/dev/null 2>&1
  wait_for 30 has_focus "$box" || fail "the box did not get the focus"
  xdotool key Return
  wait_for 30 unmapped "Pelu: could not open" || fail "the box did not close"
  echo "ok: a hung page of $1 left the focus and the screen alone and was said in a box"
}
hung_opening Snipe sniper
opened Snipe sniper SnipeOverlay sniper
hung_opening "Capture Screen" screen-translate
opened "Capture Screen" screen-translate ScreenTranslateOverlay screen-translate
echo "ok: after the hung page went on, both overlays open"

# --- Killed twice within 30 s.
killed() {
  local pids
  pids=$(web_processes)
  [[ -n "$pids" ]] || fail "no web process of the program"
  # shellcheck disable=SC2086
  kill -KILL $pids
  wait_for 60 bash -c "! kill -0 ${pids//$'\n'/ } 2>/dev/null" || fail "the web process did not end"
}
sniper_loads() { grep -c '"label":"sniper","kind":"loaded"' "$report"; }
loads=$(sniper_loads)
killed
wait_for 60 app_said "sniper: kind=RENDER_PROCESS_EXITED -> reload" || fail "the first crash was not reloaded"
# The second crash comes once the new web process has loaded the page: one
# killed while it is being started ends the program in the web engine itself.
sniper_reloaded() { (( $(sniper_loads) > loads )); }
wait_for 60 sniper_reloaded ||
  fail "the sniper's page was not loaded again after the first crash"
killed
wait_for 60 app_said "sniper: kind=RENDER_PROCESS_EXITED -> reload suppressed" || fail "the crash-loop guard did not hold"
opened Snipe sniper SnipeOverlay sniper
opened "Capture Screen" screen-translate ScreenTranslateOverlay screen-translate
shown_before=$(program_log | grep -c "main window shown at the page's request")
panel_asked() { (( $(program_log | grep -c "main window shown at the page's request") > shown_before )); }
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "the tray icon's click failed"
wait_for 120 panel_asked || fail "the panel's page was not made anew at the tray icon's click"
wait_for 60 mapped Pelu || fail "the panel did not show at the tray icon's click"
put_panel_away "$other"
echo "ok: after two crashes within 30 s the overlays and the panel are made anew"

# --- Two overlays 100 ms apart.
two_apart() {  # two_apart <first entry> <second entry> <page of the second> <its screen>
  give_focus_to_other
  wait_for 30 tray_click "$item" "$1" || fail "the tray's $1 could not be clicked"
  sleep 0.1
  wait_for 30 tray_click "$item" "$2" || fail "the tray's $2 could not be clicked"
  expect 60 "the page $3 did not draw after $1 and $2" watched "$3" "$4"
  wait_for 60 program_focused || fail "the overlay of $2 did not take the focus"
  # Whatever came up of the first has gone by now, or goes at the Escape.
  xdotool key Escape
  wait_for 60 no_overlay || fail "after $1 and $2 100 ms apart, Escape left an overlay up"
  sleep 1
  no_overlay || fail "after $1 and $2 100 ms apart, an overlay came back"
  echo "ok: $1 and $2 100 ms apart leave one overlay, and Escape closes it"
}
two_apart "Capture Screen" Snipe sniper SnipeOverlay
two_apart Snipe "Capture Screen" screen-translate ScreenTranslateOverlay

quit_program
exit 0
