#!/usr/bin/env bash
# The main panel's own size on the real program, its real page and a window
# manager (openbox), under an Xvfb and a session bus of its own; the hosted
# AI proxy is the loopback stand-in fake_ai_proxy.py on a free port (own keys
# switched on without a key, so that the page asks without the backend's key
# in its bundle and the program takes the hosted proxy).
# Usage: panel_smoke.sh <program> <screenshot folder>
#   The window's size at start, after a short and a long translation, with
#   the insight drawer open, closed, open and closed again, and after a short
#   translation once more: the height follows the content each time (the
#   drawer never adds to it, a closed drawer gives back the long translation's
#   height, the short one the height of the start), the width is 880 with the
#   drawer and 520 without (panel-xvfb-*.png).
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
rm -f "$out/panel-xvfb-failure.png"  # a failed run's picture
report=$work/report.jsonl
record=$work/proxy.jsonl
: >"$report"
: >"$record"
needs_tools openbox xdotool xwininfo import python3
smoke_diagnostics() {
  report_diagnostics
  echo "--- proxy requests"; cut -c1-300 "$record"
  save_screen "$out/panel-xvfb-failure.png"
}

start_openbox
start_ai_proxy

# Own keys on (without a key: the program asks the hosted proxy) and the panel
# kept open, so that it stays while the test clicks around.
mkdir -p "$XDG_CONFIG_HOME/com.morvanta.pelu"
printf '{"byok_enabled": true, "keep_open": true}\n' >"$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json"

PELU_SMOKE_REPORT=$report PELU_SMOKE_BACKEND="http://127.0.0.1:$port" \
  PELU_SMOKE_WATCH='[data-screen], [data-testid], button, textarea' \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 main_window_mapped || fail "the main window was never shown"
window=$(viewable_pelu_windows | head -1)
expect 60 "the panel never drew its page" layout main GhostWindow

size() { xwininfo -id "$window" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'; }
# The window's size once it has held for two seconds (the page resizes its
# window a frame after its content changed, through the main loop).
held() { local a; a=$(size); sleep 2; [[ "$(size)" == "$a" ]]; }
# settled [<condition>]: the size has held, the page's last report is of a
# page of that size, and the size meets the arithmetic condition on w and h
# (the width the drawer's state asks for: on a busy machine the window may
# keep its old size for more than two seconds after the page asked).
settled() {
  local w h page
  held || return 1
  read -r w h <<<"$(size)"
  page=$(query viewport main) || return 1
  [[ "$page" == "$w $h" ]] && (( ${1:-1} ))
}
# state <name> [<condition>]: waits for the size to settle, records it as
# $name and saves a picture.
declare -A seen
state() {
  wait_for 60 settled "${2:-1}" || fail "the window's size did not settle ($1): $(size), the page's $(query viewport main)"
  seen[$1]=$(size)
  import -window "$window" "$out/panel-xvfb-$1.png" || fail "no screenshot of $1"
  echo "ok: $1: ${seen[$1]} (panel-xvfb-$1.png)"
}
click() {  # click <button text or label>
  local at
  wait_for 30 query button main "$1" >/dev/null || fail "the panel shows no button $1"
  at=$(query button main "$1")
  # shellcheck disable=SC2086  # "x y"
  xdotool mousemove --window "$window" $at click 1
}
translate() {  # translate <text> <shown>: types into the field (it lies at a fixed place) and presses Enter
  type_into main "$window" 200 130 "$1"
  xdotool key Return
  expect 60 "the panel does not show \"$2\"" panel-answer "$2"
}

state start
translate "two words" "Deux mots."
state short
translate "long text to translate" "Ce texte est assez long"
state long "h > ${seen[start]#* }"
for round in 1 2; do
  click Explain
  wait_for 60 query button main "Copy Insight" >/dev/null || fail "the drawer shows no explanation"
  state "drawer-$round" "w >= 880"
  click "Close insight"
  wait_for 30 bash -c "! python3 '$here/report_query.py' '$report' button main 'Close insight' >/dev/null" ||
    fail "the drawer did not close"
  state "closed-$round" "w < 880"
done
translate "two words again" "Deux mots."
state short-again "h < ${seen[long]#* }"

read -r start_w start_h <<<"${seen[start]}"
read -r _ long_h <<<"${seen[long]}"
(( long_h > start_h )) || fail "the long translation did not grow the window: ${seen[long]} after ${seen[start]}"
read -r drawer_w _ <<<"${seen[drawer-1]}"
(( drawer_w >= 880 )) || fail "the drawer's window is ${seen[drawer-1]}"
# The same content, the same size: the same width and, within the few pixels
# of rounding that the panel lets pass without a resize, the same height.
for pair in "short start" "closed-1 long" "closed-2 long" "drawer-2 drawer-1" "short-again start"; do
  read -r a b <<<"$pair"
  read -r a_w a_h <<<"${seen[$a]}"
  read -r b_w b_h <<<"${seen[$b]}"
  (( a_w == b_w && a_h - b_h < 4 && b_h - a_h < 4 )) || fail "the window is ${seen[$a]} at $a, ${seen[$b]} at $b"
done
(( start_w == 520 )) || fail "the panel started ${seen[start]}"
echo "ok: the panel's size follows its content and comes back ($(for k in start short long drawer-1 closed-1 drawer-2 closed-2 short-again; do printf '%s=%s ' "$k" "${seen[$k]// /x}"; done))"

quit_program
echo "ok: Quit ended the program with 0"
exit 0
