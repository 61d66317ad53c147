#!/usr/bin/env bash
# The windows of the real program on a small screen: 1024x768 with a 32-pixel
# dock along its bottom (a window with a strut), its real pages, a window
# manager (openbox) and the loopback stand-in for the hosted AI proxy, under an
# Xvfb and a session bus of its own. The main panel with a translation far
# longer than it can show, and the Settings window, each lie inside the work
# area (the screen without the dock), the panel's Translate button and the
# Settings window's Done button among them; Done closes its window
# (small-screen-*.png). The program ends through its tray's Quit with status 0.
# Usage: small_screen_smoke.sh <program> <screenshot folder>
set -uo pipefail

program=$(readlink -f "$1")
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
SMOKE_SCREEN=1024x768x24
smoke_session "$0" "$program" "$out"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
rm -f "$out/small-screen-failure.png"  # a failed run's picture
report=$work/report.jsonl
record=$work/proxy.jsonl
feed=$work/commands.jsonl
: >"$report"
: >"$record"
: >"$feed"
needs_tools openbox xdotool xwininfo xprop xmessage import python3
smoke_diagnostics() {
  report_diagnostics
  echo "--- work area: $(xprop -root _NET_WORKAREA 2>&1)"
  save_screen "$out/small-screen-failure.png"
}

start_openbox
# The dock: the window manager keeps the bottom 32 pixels out of the work area.
xmessage -title pelu-test-dock -geometry 1024x32+0+736 dock >"$work/dock.log" 2>&1 &
started+=("$!")
wait_for 30 bash -c "xdotool search --name '^pelu-test-dock\$' >/dev/null 2>&1" || fail "the dock did not start"
work_bottom=736
# The struts go on every window of that name, again until the window
# manager has taken them: on a busy machine it may manage the dock after the
# first setting.
dock_reserved() {
  local dock
  for dock in $(xdotool search --name '^pelu-test-dock$' 2>/dev/null); do
    xprop -id "$dock" -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL "0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 1023"
    xprop -id "$dock" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT "0, 0, 0, 32"
  done 2>/dev/null
  sleep 0.5
  xprop -root _NET_WORKAREA | grep -q "= 0, 0, 1024, $work_bottom"
}
wait_for 60 dock_reserved || fail "the dock's strut did not reach the work area"

start_ai_proxy
# Own keys on (without a key: the program asks the hosted proxy) and the panel
# kept open while the test clicks around.
mkdir -p "$XDG_CONFIG_HOME/com.morvanta.pelu"
printf '{"byok_enabled": true, "keep_open": true}\n' >"$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json"

PELU_SMOKE_REPORT=$report PELU_SMOKE_BACKEND="http://127.0.0.1:$port" PELU_SMOKE_COMMANDS=$feed \
  PELU_SMOKE_WATCH='[data-screen], [data-testid], button, textarea' \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 main_window_mapped || fail "the main window was never shown"
expect 60 "the panel never drew its page" layout main GhostWindow

# geometry <window>: "x y width height" of its frame on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                           /^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print x, y, w, h}'
}
held() { local a; a=$(geometry "$1"); sleep 2; [[ "$(geometry "$1")" == "$a" ]]; }
# settled <window> <label> <least height>: the window's place and size have
# held, it is at least that high (a page that asked for a new size waits for
# it), and the page's last report is of a page of the window's height (not of
# the size it had before).
settled() {
  local x y w h page_w page_h
  held "$1" || return 1
  read -r x y w h <<<"$(geometry "$1")"
  (( h >= $3 )) || return 1
  read -r page_w page_h < <(query viewport "$2") || return 1
  (( page_h == h ))
}
# inside <name> <window> <label> <button> [<least height>]: once settled, the
# window lies inside the work area and the page's button inside the window.
inside() {
  local x y w h bx by
  wait_for 60 settled "$2" "$3" "${5:-0}" ||
    fail "$1: the window's place and size did not settle ($(geometry "$2"), the page's $(query viewport "$3"))"
  read -r x y w h <<<"$(geometry "$2")"
  (( y >= 0 && y + h <= work_bottom && x >= 0 && x + w <= 1024 )) ||
    fail "$1: the window (${w}x${h} at $x,$y) runs out of the work area (1024x$work_bottom)"
  wait_for 30 query button "$3" "$4" >/dev/null || fail "$1: the page shows no button $4"
  read -r bx by < <(query button "$3" "$4")
  (( by > 0 && by < h )) || fail "$1: the button $4 (at $bx,$by) lies outside the ${w}x${h} window"
  echo "ok: $1: ${w}x${h} at $x,$y inside the work area, $4 at $bx,$by"
}

# 1. The panel with a translation far taller than the screen.
window=$(viewable_pelu_windows | head -1)
type_into main "$window" 200 130 "longer text to translate"
xdotool key Return
expect 60 "the panel does not show the translation" panel-answer "Ce texte est assez long"
inside panel "$window" main Translate 601
(( $(geometry "$window" | cut -d' ' -f4) > 600 )) || fail "the panel did not grow with its translation"
import -window "$window" "$out/small-screen-panel.png" || fail "no screenshot of the panel"

# 2. The Settings window: its page scrolls inside it, Done stays reachable.
#    The panel, which stays on top, is put away first.
run_command hide_window '{}'
wait_for 30 unmapped Pelu || fail "hide_window did not put the panel away"
run_command open_settings '{}'
wait_for 60 mapped "Pelu Settings" || fail "the Settings window is not shown"
wait_for 30 first_viewable "Pelu Settings" || fail "the Settings window is not shown"
settings=$window_id
expect 60 "the settings page did not draw" layout settings SettingsWindow Done
inside settings "$settings" settings Done
import -window "$settings" "$out/small-screen-settings.png" || fail "no screenshot of the Settings window"
read -r x y < <(query button settings Done)
xdotool mousemove --window "$settings" "$x" "$y" click 1
wait_for 30 gone "Pelu Settings" || fail "Done did not close the Settings window"
echo "ok: Done closes the Settings window"

quit_program
echo "ok: Quit ended the program with 0"
exit 0
