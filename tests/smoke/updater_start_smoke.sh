#!/usr/bin/env bash
# Smoke test of the start with an update available, on the real program under
# an Xvfb with a window manager (openbox) and no compositing manager, on a
# 1024x768 screen: a loopback update host offers a newer release, so the
# panel's silent check at load opens the updater. Over several starts, in
# whatever order the panel's own show at load and the updater's opening
# come, the updater ends up on the screen and above the panel, which is
# hidden. Usage: updater_start_smoke.sh <program> [starts]
set -uo pipefail

program=$(readlink -f "$1")
starts=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
SMOKE_SCREEN=1024x768x24
smoke_session "$0" "$@"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
report=$work/report.jsonl
record=$work/update-requests.txt
: >"$report"
: >"$record"
needs_tools openbox xdotool xwininfo xprop python3
smoke_diagnostics() { report_diagnostics; save_screen "$work/updater-start-failure.png"; }

start_openbox
python3 "$here/update_server.py" "$record" >"$work/update-server.out" 2>"$work/update-server.log" &
started+=("$!")
wait_for 30 test -s "$work/update-server.out" || fail "the update host did not start"
port=$(head -1 "$work/update-server.out")

# Whether the updater is on the screen, no panel is, and no window of the
# panel lies above the updater in the window manager's stacking order.
updater_on_top() {
  local updater stacking
  updater=$(viewable_windows "Pelu Update" | head -1)
  [[ -n "$updater" ]] || return 1
  unmapped Pelu || return 1
  stacking=$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null) || return 1
  [[ "$stacking" == *"$(printf '0x%x' "$updater")"* ]]
}

for start in $(seq "$starts"); do
  : >"$report"
  rm -f "$XDG_CONFIG_HOME"/com.morvanta.pelu/logs/pelu.*.log
  PELU_SMOKE_REPORT=$report PELU_SMOKE_BACKEND="http://127.0.0.1:$port" "$program" >"$work/app-$start.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
  wait_for 120 mapped "Pelu Update" || fail "start $start: the updater did not open"
  # The panel's page has asked to be shown (or been left hidden) by now or
  # does so later; either way the state the user is left with is the same.
  wait_for 120 log_has "main window \(shown at the page's request\|left hidden: the updater is open\)" ||
    fail "start $start: the panel's page never asked to be shown"
  wait_for 60 updater_on_top || fail "start $start: the panel covers the updater"
  if log_has "left hidden: the updater is open"; then order="the updater first"; else order="the panel first"; fi
  grep -q "app-updates/latest.json" "$record" || fail "start $start: the update host was not asked"
  echo "ok: start $start: the updater is shown above the hidden panel ($order)"
  quit_program
done
echo "ok: at every start with an update the updater stays above the panel"
exit 0
