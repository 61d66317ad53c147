#!/usr/bin/env bash
# What the real program tells of changes it could not save, and what it
# keeps for its page, under an Xvfb and a session bus of its own:
# - a settings notice, then a history entry that is not saved: a second
#   notice names the history (one notice per kind of data lost);
# - a link handed over right after the web processes were killed reaches the
#   reloaded page once, and its start ends 0;
# - the display's connection dropped: the program ends at once, and what it
#   could not save is on standard error;
# - as root, on a full disk (tmpfs): one SIGTERM ends the program within
#   seconds, with what was lost on standard error, and no box waits for an
#   answer; the Quit box closes by itself once room comes back and the
#   change lands, and the program ends.
# Usage: loss_smoke.sh <program>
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
file=$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json
mkdir -p "$(dirname "$file")"
needs_tools pgrep gdbus xdotool xkill
mounts=()
smoke_diagnostics() {
  report_diagnostics
  local point
  [[ -n "${keeper:-}" ]] && kill "$keeper" 2>/dev/null
  for point in ${mounts[@]+"${mounts[@]}"}; do umount -l "$point" 2>/dev/null; done
}
report_has() { grep -q -- "$1" "$report"; }
notices() { grep -c '"event":"settings-save-failed"' "$report"; }
links_of() { grep -c -- "\"event\":\"deep-link-received\",\"payload\":\"$1\"" "$report"; }
ended() { ! kill -0 "$1" 2>/dev/null; }
history_entry() {
  printf '{"entry":{"id":"%s","source_text":"Good morning","translated_text":"Bonjour","target_lang":"French","tone":"natural","model":"smoke","keywords":[],"created_at":"2026-12-17T09:00:00.000Z"}}' "$1"
}

# 1. A settings notice, then a history entry whose save fails the same way:
#    the second notice names the history; more of either tells nothing new.
rm -rf "$file"; mkdir -p "$file/in-the-way"
start_with_feed kinds
run_command save_target_lang '{"lang":"Kept"}'
wait_for 30 report_has '"event":"settings-save-failed","payload":{"message":"Your settings could not be saved' ||
  fail "the failed settings save was not told"
run_command add_to_local_history "$(history_entry after-settings)"
wait_for 30 report_has '"event":"settings-save-failed","payload":{"message":"Your settings and history could not be saved' ||
  fail "the history entry that was not saved was not told: $(grep '"event":"settings-save-failed"' "$report" | cut -c1-300)"
run_command save_target_lang '{"lang":"Again"}'
run_command add_to_local_history "$(history_entry another)"
sleep 2
(( $(notices) == 2 )) || fail "$(notices) notices: $(grep '"event":"settings-save-failed"' "$report" | cut -c1-300)"
grep '"event":"settings-save-failed"' "$report" | grep -qF "\"paths\":[\"$(dirname "$file")\"]" ||
  fail "the notice does not name its folder: $(grep '"event":"settings-save-failed"' "$report" | head -1 | cut -c1-300)"
rm -rf "$file"
quit_program
grep -qF '"id": "another"' "$file" || fail "the save at exit did not write the change once the way was free"
echo "ok: a settings notice, then a history entry not saved: a second notice names the history, and no more"

# 2. The web processes killed (a crash), and at once a start with a link:
#    the start hands over and ends 0, and the reloaded page gets the link
#    once.
start_with_feed crash
loads=$(grep -c '"kind":"loaded"' "$report")
web=$(pgrep -P "$app_pid" -f WebKitWebProcess)
[[ -n "$web" ]] || fail "the program has no web process"
for pid in $web; do kill -KILL "$pid"; done
timeout 60 "$program" "pelu://after-crash" >"$work/after-crash.log" 2>&1; code=$?
[[ $code -eq 0 ]] || fail "the start after the crash exited with $code: $(tail -5 "$work/after-crash.log")"
wait_for 60 bash -c "(( \$(grep -c '\"kind\":\"loaded\"' '$report') > $loads ))" || fail "the page was not loaded again"
wait_for 60 report_has '"payload":"pelu://after-crash"' || fail "the link handed over after the crash never reached the page"
sleep 2
(( $(links_of "pelu://after-crash") == 1 )) || fail "the link reached the page $(links_of "pelu://after-crash") times"
grep -q "web process crashed" "$work/crash.log" || fail "the crash was not logged: $(tail -5 "$work/crash.log")"
quit_program
echo "ok: a link handed over right after the web processes were killed reaches the reloaded page once"

# 2b. The display goes away (the server drops the program's connection, as
#     it does when the session's server ends): the program ends at once, and
#     the change it could not save is on standard error.
rm -rf "$file"; mkdir -p "$file/in-the-way"
start_with_feed display
run_command save_target_lang '{"lang":"Lost with the display"}'
wait_for 30 report_has '"event":"settings-save-failed"' || fail "the failed save was not told"
window=$(xdotool search --pid "$app_pid" 2>/dev/null | head -1)
[[ -n "$window" ]] || fail "the program has no window to find its connection by"
xkill -id "$window" >"$work/xkill.log" 2>&1 || fail "xkill failed: $(cat "$work/xkill.log")"
wait_for 30 ended "$app_pid" || fail "the program outlived its display connection by 30 s"
wait "$app_pid"; code=$?
[[ $code -eq 1 ]] || fail "the display's end ended the program with status $code"
grep -q 'These changes are lost when Pelu closes' "$work/display.log" ||
  fail "the loss is not on stderr: $(tail -5 "$work/display.log")"
rm -rf "$file"
echo "ok: the display's end ends the program at once, the loss on stderr"

# 3. A full disk (as root).
if [[ $(id -u) -ne 0 ]]; then
  echo "note: not root, a full disk is not tried"
  exit 0
fi
full=$work/full
mkdir -p "$full"
if ! mount -t tmpfs -o size=8m,mode=0755 tmpfs "$full" 2>"$work/mount.log"; then
  echo "note: no tmpfs mounts here ($(cat "$work/mount.log")), a full disk is not tried"
  exit 0
fi
mounts+=("$full")
export XDG_CONFIG_HOME=$full/.config
file=$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json
# The disk is kept full until room is given back: whatever page the program
# frees (a temporary file it removes) is taken again at once, so no save
# lands before the test frees room.
keeper=""
fill() {
  dd if=/dev/zero of="$full/filler" bs=64k 2>/dev/null; sync
  (while :; do cat /dev/zero >>"$full/filler" 2>/dev/null; sleep 0.05; done) &
  keeper=$!
}
unfill() {
  [[ -n "$keeper" ]] && { kill "$keeper" 2>/dev/null; wait "$keeper" 2>/dev/null; keeper=""; }
  rm -f "$full/filler"
}
lost='These changes are lost when Pelu closes'

# 3a. One SIGTERM with a change not on disk ends the program within
#     seconds: no box waits for an answer, and the loss is on stderr.
start_with_feed full-term
fill
run_command save_target_lang '{"lang":"Never saved"}'
wait_for 30 report_has 'the disk is full' || fail "the failed save on a full disk was not told"
kill -TERM "$app_pid"
sent=$SECONDS
wait_for 30 ended "$app_pid" || fail "one SIGTERM did not end the program within 30 s (a box waits?)"
wait "$app_pid"; code=$?
[[ $code -eq 0 ]] || fail "SIGTERM ended the program with status $code"
grep -q "$lost" "$work/full-term.log" || fail "the loss is not on stderr: $(tail -5 "$work/full-term.log")"
echo "ok: one SIGTERM on a full disk ended the program in $(( SECONDS - sent )) s, the loss on stderr"
unfill

# 3b. Quit with a change not on disk shows the box; room comes back while it
#     is up: the change lands, the box closes by itself and the program ends.
start_with_feed full-quit
fill
run_command save_target_lang '{"lang":"Saved at last"}'
wait_for 30 report_has 'the disk is full' || fail "the failed save on a full disk was not told"
wait_for 60 tray_item_of "$app_pid" >/dev/null || fail "no tray item of the program on the bus"
tray_click "$(tray_item_of "$app_pid")" Quit || fail "the tray's Quit could not be clicked"
wait_for 60 mapped "Pelu: changes not saved" || fail "Quit showed no box of the unsaved changes"
sleep 3
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while the disk was still full"
unfill
freed=$SECONDS
wait_for 30 ended "$app_pid" || fail "the box stayed up 30 s after room came back"
wait "$app_pid"; code=$?
[[ $code -eq 0 ]] || fail "Quit ended the program with status $code"
grep -qF '"target_lang": "Saved at last"' "$file" || fail "the change is not on disk: $(cat "$file" 2>/dev/null)"
grep -q "saved these changes after all" "$work/full-quit.log" ||
  fail "stderr does not take back the loss: $(tail -5 "$work/full-quit.log")"
echo "ok: room freed while the Quit box is up: the change landed and the box closed $(( SECONDS - freed )) s after"

# 3c. Quit, then SIGTERM while the box is up: it closes and the program ends.
start_with_feed full-box-term
fill
run_command save_target_lang '{"lang":"Lost at the box"}'
wait_for 30 report_has 'the disk is full' || fail "the failed save on a full disk was not told"
quit_with_notice
grep -q "$lost" "$work/full-box-term.log" || fail "the loss is not on stderr"
echo "ok: SIGTERM while the Quit box is up ends the program"
unfill
umount "$full" 2>/dev/null || umount -l "$full"
exit 0
