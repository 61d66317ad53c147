#!/usr/bin/env bash
# The settings file on the real program, under an Xvfb and a session bus of
# its own. A save that failed (a folder stands where the file goes, which
# stops the superuser too) is written by the retry timer once the way is
# free, and by the save at exit when SIGTERM, SIGINT or SIGHUP ends the
# program, which then exits with status 0 as after Quit. A link at the
# settings path is written through and stays; a FIFO there neither holds up
# the start nor is replaced. A save keeps a shared file's access list; in a
# folder that takes no new file it fails, says so and leaves the file whole.
# Usage: store_smoke.sh <program>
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
smoke_diagnostics() { report_diagnostics; }

block_saves() { rm -rf "$file"; mkdir -p "$file/in-the-way"; }
unblock_saves() { rm -rf "$file"; }
file_holds() { [[ -f "$file" ]] && grep -qF -- "\"target_lang\": \"$1\"" "$file"; }
# end_with <signal>: the signal ends the program with status 0.
end_with() {
  kill -s "$1" "$app_pid" || fail "SIG$1 could not be sent"
  wait_for 60 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "SIG$1 did not end the program"
  wait "$app_pid"; local code=$?
  [[ $code -eq 0 ]] || fail "SIG$1 ended the program with status $code"
}

# 1. A failed save is tried again on a timer; after another one SIGTERM ends
#    the program and the save at exit writes the value.
block_saves
start_with_feed term
run_command save_target_lang '{"lang":"Retried"}'  # a lenient setter: success although the save failed
unblock_saves
wait_for 60 file_holds Retried || fail "the failed save was never tried again"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "ok: a failed save is written by the retry once the way is free"
block_saves
run_command save_target_lang '{"lang":"Terminated"}'
unblock_saves
end_with TERM
file_holds Terminated || fail "SIGTERM: the value is not in the file"
echo "ok: SIGTERM after a failed save ends with the save at exit, status 0"

# 2-3. SIGINT and SIGHUP, likewise.
for signal in INT HUP; do
  block_saves
  start_with_feed "$signal"
  run_command save_target_lang "{\"lang\":\"Ended by $signal\"}"
  unblock_saves
  end_with "$signal"
  file_holds "Ended by $signal" || fail "SIG$signal: the value is not in the file"
  echo "ok: SIG$signal after a failed save ends with the save at exit, status 0"
done

# 4. A link at the settings path (a dotfiles folder): read and written
#    through, the link stays.
mkdir -p "$HOME/dotfiles"
printf '{"target_lang": "German", "not_ours": [1]}' >"$HOME/dotfiles/pelu.json"
rm -f "$file"
ln -s "$HOME/dotfiles/pelu.json" "$file"
start_with_feed link
run_command get_target_lang '{}' '"German"'
run_command save_target_lang '{"lang":"Linked"}'
quit_program
[[ -L "$file" && $(readlink "$file") == "$HOME/dotfiles/pelu.json" ]] || fail "the link was replaced"
grep -qF '"target_lang": "Linked"' "$HOME/dotfiles/pelu.json" || fail "the link's target did not get the value"
grep -qF '"not_ours"' "$HOME/dotfiles/pelu.json" || fail "an unknown key was lost"
echo "ok: a link at the settings path is written through and stays"

# 5. A FIFO at the settings path: the start goes on with the defaults, and
#    the FIFO stays where it is; the save that cannot be made is told in the
#    page and at Quit.
rm -f "$file"
mkfifo "$file"
start_with_feed fifo
run_command get_target_lang '{}' '"French"'
run_command save_target_lang '{"lang":"Nowhere"}'
wait_for 30 grep -q '"event":"settings-save-failed","payload":{"message":"Your settings could not be saved' "$report" ||
  fail "the failed save was not told in the page"
quit_with_notice
[[ -p "$file" ]] || fail "the FIFO was replaced"
[[ ! -e "$file.unreadable" ]] || fail "the FIFO was moved aside"
echo "ok: a FIFO at the settings path holds up nothing and stays"

# 6. A private file shared with one user through an access list: a save
#    keeps the list and the mode (a copied mode alone would hand the list's
#    mask to the group).
rm -f "$file"
printf '{"target_lang": "Shared"}' >"$file"
chmod 600 "$file"
if command -v setfacl >/dev/null && setfacl -m u:65534:rw "$file" 2>/dev/null; then
  list=$(getfacl -n "$file" 2>/dev/null)
  start_with_feed acl
  run_command save_target_lang '{"lang":"Still shared"}'
  quit_program
  file_holds "Still shared" || fail "the shared file did not get the value"
  [[ $(getfacl -n "$file" 2>/dev/null) == "$list" ]] ||
    fail "the access list changed: $(getfacl -n "$file" 2>/dev/null | paste -sd ' ') after $(paste -sd ' ' <<<"$list")"
  echo "ok: a save keeps the file's access list and mode"
else
  echo "note: no access lists here, the shared file is not tried"
fi

# 7. A folder that takes no new file (immutable) with a writable file in it:
#    a save fails and a strict setter answers the failure, the file stays
#    whole and nothing is added to the folder; the log tells it once, and
#    once the folder takes files again the value is written.
folder=$(dirname "$file")
smoke_diagnostics() { chattr -i "$folder" 2>/dev/null; report_diagnostics; }
rm -f "$file"
printf '{"target_lang": "Before"}' >"$file"
start_with_feed refused
if chattr +i "$folder" 2>/dev/null; then
  entries=$(ls -A "$folder")
  refusal='"cmd":"save_last_source_lang","ok":false,"value":"Failed to persist last_source_lang: create temporary settings file: Operation not permitted"'
  for round in 1 2; do
    send_command "{\"cmd\":\"save_last_source_lang\",\"args\":{\"lang\":\"Refused $round\"}}"
    wait_for 60 bash -c "(( \$(grep -cF '$refusal' '$report') >= $round ))" ||
      fail "save $round was not answered as failed: $(grep '"cmd":"save_last_source_lang"' "$report" | tail -1)"
  done
  [[ $(cat "$file") == '{"target_lang": "Before"}' ]] || fail "the refused saves changed the file: $(head -c 200 "$file")"
  [[ $(ls -A "$folder") == "$entries" ]] || fail "the refused saves left files: $(ls -A "$folder" | paste -sd ' ')"
  chattr -i "$folder"
  quit_program
  grep -qF '"last_source_lang": "Refused 2"' "$file" || fail "the value was not written once the folder took files"
  notes=$(program_log | grep -c "writing $file failed: create temporary")
  [[ $notes -eq 1 ]] || fail "the log tells $notes times that the save failed"
  echo "ok: a folder that takes no new file fails the save, keeps the file whole, and the log says so once"
else
  quit_program
  echo "note: no immutable folders here, a folder that takes no new file is not tried"
fi
