#!/usr/bin/env bash
# Time from the summon shortcut's key press (sent with XTest) over a window
# with selected text to "ghost-shown" reaching the main page, as the page's
# clock sees it; median of 20 presses, beside the grab's own fixed waits.
# Runs under an Xvfb, a window manager and a session bus of its own.
# Usage: summon.sh <program> <selection window program> [presses]
set -uo pipefail
program=$(readlink -f "$1")
selection_window=$(readlink -f "$2")
presses=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../../tests/smoke/smoke_lib.sh
source "$here/../../tests/smoke/smoke_lib.sh"
smoke_session "$0" "$program" "$selection_window" "$presses"

work=$SMOKE_WORK
report=$work/report.jsonl
: >"$report"
ghosts() { grep -c '"event":"ghost-shown","payload":"bench selection"' "$report" || true; }

openbox --sm-disable >"$work/openbox.log" 2>&1 &
started+=("$!")
wait_for 30 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" || fail "openbox did not start"
"$selection_window" "bench selection" >"$work/selection.log" 2>&1 &
started+=("$!")
PELU_SMOKE_REPORT=$report "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 grep -q '"label":"main","kind":"reply"' "$report" || fail "the main page never reached the native side"
wait_for 30 bash -c "xdotool search --name '^Selection Test$' >/dev/null" || fail "no selection window"
selection_id=$(xdotool search --name '^Selection Test$' | head -1)
sleep 3.5  # past the panel's start-up grace

latencies=()
for press in $(seq "$presses"); do
  xdotool windowactivate --sync "$selection_id" >/dev/null 2>&1
  sleep 0.5  # the panel hides; the field selects its text again
  before=$(ghosts)
  t0=$(date +%s%N)
  xdotool key ctrl+alt+z
  wait_for 30 bash -c "(( \$(grep -c '\"event\":\"ghost-shown\",\"payload\":\"bench selection\"' '$report' || true) > $before ))" ||
    fail "press $press: no ghost-shown with the selection"
  at=$(grep '"event":"ghost-shown","payload":"bench selection"' "$report" | tail -1 | grep -o '"at":[0-9.]*' | cut -d: -f2)
  latencies+=("$(python3 -c "print(round($at - $t0 / 1e6, 1))")")
done
kill "$app_pid" 2>/dev/null
python3 - "${latencies[@]}" <<'PY'
import statistics, sys
values = [float(v) for v in sys.argv[1:]]
print(f"summon key press -> ghost-shown on the page (ms), {len(values)} presses: {' '.join(str(v) for v in values)}")
print(f"median {statistics.median(values):.1f} ms, min {min(values):.1f}, max {max(values):.1f}")
print("the grab's own fixed waits: 40 ms when the first poll finds the copy (10 + 20 + 10), up to 230 ms on a miss;")
print(f"overhead of our code and the platform beyond them: median {statistics.median(values) - 40:.1f} ms")
PY
exit 0
