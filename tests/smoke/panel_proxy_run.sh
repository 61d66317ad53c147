#!/usr/bin/env bash
# The real program's main panel against a loopback stand-in for the hosted AI
# proxy, under an Xvfb and a session bus of its own: type a text into the
# panel, press Enter, and the program's hosted-proxy client asks the stand-in
# (tests/smoke/fake_ai_proxy.py); the screenshot panel-proxy-run.png in the
# output folder shows the translation, panel-proxy-tooltip.png the tooltip of
# its highlighted word, panel-proxy-explain.png the explanation in the drawer. The program must be built with
# PELU_BACKEND_URL=http://127.0.0.1:<port> and a non-empty PELU_BACKEND_ANON_KEY.
# Usage: panel_proxy_run.sh <program> <port> <output folder>
set -uo pipefail

program=$(readlink -f "$1")
port=$2
out=$(mkdir -p "${3:-.}" && cd "${3:-.}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$program" "$port" "$out"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
shot=$out/panel-proxy-run.png
record=$work/proxy.jsonl
: >"$record"
smoke_diagnostics() {
  import -window root "$out/panel-proxy-screen.png" 2>/dev/null
  echo "--- proxy requests"; cat "$record"
  echo "--- program log"; cat "$XDG_CONFIG_HOME"/com.morvanta.pelu/logs/pelu.*.log 2>/dev/null | tail -40
}

python3 "$here/fake_ai_proxy.py" "$port" "$record" >"$work/proxy.log" 2>&1 &
proxy_pid=$!
started+=("$proxy_pid")
"$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")

wait_for 120 main_window_mapped || fail "the main window was never shown"
window=$(viewable_pelu_windows | head -1)
sleep 3  # the first drawing of the page
xdotool mousemove --window "$window" 200 130 click 1
xdotool type --delay 20 "Hello friends, this small gift is for you."
xdotool key Return
wait_for 60 grep -q '"action": "translate"' "$record" || fail "the stand-in proxy got no translate request"
grep -q '"text": "Hello friends, this small gift is for you."' "$record" || fail "the typed text did not reach the proxy"
grep -q '"apikey": "[^"]' "$record" || fail "the request carried no anonymous key"
echo "ok: the typed text reached the hosted-proxy stand-in"
sleep 3  # the answer drawn and the window resized
import -window "$window" "$shot" || fail "no screenshot"
echo "ok: screenshot $shot"
# The keyword's tooltip is placed through the style object (the page's policy
# refuses style attributes): hovering the highlighted word shows it.
xdotool mousemove --window "$window" 233 256
sleep 2
import -window "$window" "$out/panel-proxy-tooltip.png" || fail "no screenshot of the tooltip"
echo "ok: screenshot $out/panel-proxy-tooltip.png"
# Explain opens the drawer, and the window widens to at least 880 px for it.
xdotool mousemove --window "$window" 315 407 click 1
wait_for 60 grep -q '"action": "explain"' "$record" || fail "the stand-in proxy got no explain request"
window_width() { xwininfo -id "$window" | awk '/^  Width:/ {print $2}'; }
wait_for 30 bash -c "(( \$(xwininfo -id $window | awk '/^  Width:/ {print \$2}') >= 880 ))" ||
  fail "the window is $(window_width) px wide with the drawer open"
sleep 2
import -window "$window" "$out/panel-proxy-explain.png" || fail "no screenshot of the drawer"
echo "ok: the drawer is open in a $(window_width) px wide window (screenshot $out/panel-proxy-explain.png)"
quit_program
echo "ok: Quit ended the program with 0"
