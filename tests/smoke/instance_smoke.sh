#!/usr/bin/env bash
# One running copy per settings folder, on the real program under an Xvfb and
# a session bus of its own. Later starts from sessions whose runtime folder
# is another one, unusable or unset, or that name the settings folder through
# HOME alone, hand their command line over to the running copy and exit 0;
# the running copy's history entry stays on disk. A lock folder that another
# user made first stops a start with the reason (status 101), and no copy
# runs; once the folder is the user's own again the program starts.
# Usage: instance_smoke.sh <program>
set -uo pipefail

program=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
SMOKE_ENV=(PELU_BUILTIN_PAGE=1)
smoke_session "$0" "$@"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
report=$work/report.jsonl
feed=$work/commands.jsonl
settings=$XDG_CONFIG_HOME/com.morvanta.pelu
file=$settings/kalm_focus.json
needs_tools pgrep
smoke_diagnostics() { report_diagnostics; }
report_has() { grep -q -- "$1" "$report"; }
# The running copies of the program (its web processes are other programs).
copies() { pgrep -c -f -- "^$program( |\$)"; }
entry_on_disk() { grep -qF '"id": "first-copy"' "$file"; }

# 1. The first copy, with a history entry on disk.
start_with_feed first
run_command add_to_local_history '{"entry":{"id":"first-copy","source_text":"Good morning","translated_text":"Bonjour","target_lang":"French","tone":"natural","model":"smoke","keywords":[],"created_at":"2026-12-17T09:00:00.000Z"}}'
wait_for 30 entry_on_disk || fail "the first copy's history entry is not on disk"

# 2. Later starts from other sessions: each hands over and exits 0.
mkdir -p "$work/other-run" && chmod 700 "$work/other-run"
starts=(
  "no-runtime-folder env -u XDG_RUNTIME_DIR"
  "another-runtime-folder env XDG_RUNTIME_DIR=$work/other-run"
  "an-unusable-runtime-folder env XDG_RUNTIME_DIR=/nonexistent"
  "home-alone env -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR"
)
for start in "${starts[@]}"; do
  read -r name launcher <<<"$start"
  # shellcheck disable=SC2086  # the launcher is a command and its words
  timeout 60 $launcher "$program" "pelu://$name" >"$work/$name.log" 2>&1; code=$?
  [[ $code -eq 0 ]] || fail "$name: the later start exited with $code: $(tail -5 "$work/$name.log")"
  wait_for 60 report_has "\"event\":\"deep-link-received\",\"payload\":\"pelu://$name\"" ||
    fail "$name: the running copy did not get the hand-over"
  (( $(copies) == 1 )) || fail "$name: $(copies) copies run"
  entry_on_disk || fail "$name: the first copy's history entry is gone"
  echo "ok: a start with $name handed over to the running copy and exited 0"
done
quit_program
entry_on_disk || fail "the history entry is gone after Quit"
echo "ok: the first copy's history entry is on disk after the later starts"

# 3. A lock folder another user made first: the start says why and ends.
if [[ $(id -u) -eq 0 ]]; then
  rm -rf "$settings/instance"
  mkdir -m 700 "$settings/instance"
  chown 65534:65534 "$settings/instance"
  timeout 60 "$program" >"$work/squatted.log" 2>&1; code=$?
  [[ $code -eq 101 ]] || fail "a start with a squatted lock folder exited with $code: $(tail -5 "$work/squatted.log")"
  grep -qF "$settings/instance belongs to another user; not starting a second copy" "$work/squatted.log" ||
    fail "the start did not say why it ended: $(tail -5 "$work/squatted.log")"
  (( $(copies) == 0 )) || fail "a copy runs with a squatted lock folder"
  rm -rf "$settings/instance"
  start_with_feed after-squat
  quit_program
  echo "ok: a lock folder of another user stops the start with its reason; the user's own lets it run"
else
  echo "note: not root, a lock folder of another user is not tried"
fi
exit 0
