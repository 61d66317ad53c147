#!/usr/bin/env bash
# Measures the history window of the real program under an Xvfb and a session
# bus of its own, for a stored history of 100 entries of each kind:
#   ordinary    one-line source and translation;
#   multi-line  a translation (and source) of 364 short lines, 4,000 characters;
#   near-cut    a source of 50,000 characters and a translation and a saved
#               explanation just under the longest the store keeps.
# For each: the time from open_history to the page's report of its 100 cards,
# and the resident memory (VmRSS) of the native process (also before the
# window opened) and of its web and network processes 3 s later. Figures are printed, never asserted.
# Usage: history_window.sh <program>
set -uo pipefail

program=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tests/smoke/smoke_lib.sh
source "$here/../../tests/smoke/smoke_lib.sh"
smoke_session "$0" "$program"

work=$SMOKE_WORK
report=$work/report.jsonl
feed=$work/commands.jsonl
settings=$XDG_CONFIG_HOME/com.morvanta.pelu
mkdir -p "$settings"
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# The resident memory of the process's descendants, in KiB.
descendants_kb() {
  local total=0 child
  for child in $(pgrep -P "$1"); do total=$(( total + $(rss_kb "$child") + $(descendants_kb "$child") )); done
  echo "$total"
}

for kind in ordinary multi-line near-cut; do
  python3 - "$kind" >"$settings/kalm_focus.json" <<'EOF'
import json, sys
kind = sys.argv[1]
lines = "\n".join(f"ligne {i}" for i in range(364))
# The longest text a member keeps: 17 chunks of 65,536 code points.
near = ("une ligne de la traduction\n" * 42_000)[: 17 * 65_536 - 1_000]
entries = []
for i in range(100):
    entry = {"id": f"e{i}", "source_text": f"Good morning number {i}", "translated_text": f"Bonjour numéro {i}",
             "target_lang": "French", "tone": "natural", "model": "bench", "keywords": [],
             "created_at": f"2026-12-01T09:{i // 60:02d}:{i % 60:02d}.000Z"}
    if kind == "multi-line":
        entry["source_text"] = entry["translated_text"] = lines
    elif kind == "near-cut":
        entry["source_text"] = ("a line of the source\n" * 2_500)[:50_000]
        entry["translated_text"] = near
        entry["explanation"] = near
    entries.append(entry)
print(json.dumps({"translation_history": entries}))
EOF
  : >"$report"
  : >"$feed"
  PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_WATCH='[data-entry]' \
    "$program" >"$work/$kind.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
  wait_for 120 grep -q '"label":"main","kind":"reply"' "$report" || fail "$kind: the main page made no round trip"
  sleep 3
  before=$(( $(rss_kb "$app_pid") / 1024 ))
  t0=$(date +%s%N)
  send_command '{"cmd":"open_history","args":{}}'
  wait_for 300 query count history entry 100 >/dev/null || fail "$kind: the history did not list its 100 cards"
  t1=$(date +%s%N)
  sleep 3
  echo "$kind: open_history -> 100 cards $(( (t1 - t0) / 1000000 )) ms;" \
    "resident memory: native $(( $(rss_kb "$app_pid") / 1024 )) MiB ($before MiB before), web and network processes" \
    "$(( $(descendants_kb "$app_pid") / 1024 )) MiB"
  kill -TERM "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  started=()
done
