#!/usr/bin/env bash
# The end of the real program, under an Xvfb and a session bus of its own:
# - a logout (SIGTERM, then SIGKILL one second later) while a translation
#   waits on a server that never answers keeps a change whose save had
#   failed: the exit saves before it waits for the work in flight;
# - a second start while the running copy is ending is not lost: it waits
#   and becomes the running copy, round after round, always exactly one;
# - SIGTERM and the tray's Quit end the program while a message box is open
#   (the dialog plug-in's and a page's alert), with status 0 and the save at
#   exit.
# Usage: logout_smoke.sh <program>
set -uo pipefail

program=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
SMOKE_ENV=(PELU_BUILTIN_PAGE=1)
smoke_session "$0" "$@"

# ---------------------------------------------------------------------------
# Inside the session bus (whatever the test started ends with it).
work=$SMOKE_WORK
file=$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json
mkdir -p "$(dirname "$file")"
needs_tools python3 xdotool xwininfo gdbus

# The server that never answers, for requests that stay in flight.
requests=$work/requests.txt
: >"$requests"
python3 "$here/silent_server.py" "$requests" >"$work/silent.out" 2>"$work/silent.log" &
started+=("$!")
wait_for 30 test -s "$work/silent.out" || fail "the silent server did not start"
port=$(head -1 "$work/silent.out")

# Each copy of the program has its own report, command feed and log:
# copy <n> sets report and feed to its files.
copy() { report=$work/report-$1.jsonl; feed=$work/commands-$1.jsonl; }
smoke_diagnostics() {
  report_diagnostics
  echo "--- copies running: $(copies_running | tr '\n' ' ')"
}

# start_copy <n> [args...]: starts copy n with the built-in page, its signals
# as a terminal would leave them; sets app_pid.
start_copy() {
  local n=$1; shift
  copy "$n"
  : >"$report"
  : >"$feed"
  failures_before=$(failures_logged)
  PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_BACKEND="http://127.0.0.1:$port" \
    env --default-signal=INT,HUP,TERM "$program" "$@" >"$work/copy-$n.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
}
page_ready() { grep -q '"label":"main","kind":"reply"' "$report"; }
copies_running() { program_copies "$program"; }
one_copy_running() { [[ $(copies_running | wc -l) -eq 1 ]]; }

# translation_in_flight: asks for a translation, which the silent server holds.
translate='{"cmd":"translate_text","args":{"text":"hello","sourceLang":"English","targetLang":"French",'
translate+='"userLang":"English","characterLimit":5000,"sessionToken":"","supabaseUrl":"https://example.invalid",'
translate+='"supabaseAnonKey":"key"}}'
translation_in_flight() {
  local before
  before=$(wc -l <"$requests")
  send_command "$translate"
  wait_for 60 bash -c "(( \$(wc -l <'$requests') > $before ))" || fail "the translation did not reach the server"
}
block_saves() { rm -rf "$file"; mkdir -p "$file/in-the-way"; }
unblock_saves() { rm -rf "$file"; }
file_holds() { [[ -f "$file" ]] && grep -qF -- "\"target_lang\": \"$1\"" "$file"; }
# The log is shared by the copies: a failure of the current one raises the count.
failures_logged() { program_log | grep -c "settings store: writing $file failed"; }
save_failed() { (( $(failures_logged) > failures_before )); }
ended() { ! kill -0 "$1" 2>/dev/null; }
# ends_with_0 <pid> <what>: waits for the copy to end and checks its status.
ends_with_0() {
  wait_for 60 ended "$1" || fail "$2 did not end the program"
  wait "$1"; local code=$?
  [[ $code -eq 0 ]] || fail "$2 ended the program with status $code"
}

# 1. Logout while a translation is in flight, after a failed save: the save
#    at exit comes before the wait, so SIGKILL one second after SIGTERM finds
#    the value on disk.
for round in 1 2; do
  block_saves
  start_copy "logout-$round"
  wait_for 90 page_ready || fail "logout $round: the page made no bridge round trip"
  run_command save_target_lang "{\"lang\":\"Logout $round\"}"  # answered although the save fails
  wait_for 30 save_failed || fail "logout $round: the save did not fail"
  translation_in_flight
  unblock_saves
  kill -TERM "$app_pid"
  sleep 1
  kill -KILL "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  file_holds "Logout $round" || fail "logout $round: the value is not in the file: $(cat "$file" 2>/dev/null)"
  echo "ok: logout $round with a translation in flight keeps a change whose save had failed"
done

# 2. Second starts while the running copy ends (its exit waits for a
#    translation in flight): each one waits and becomes the running copy.
#    The start comes at a different moment of the exit each round. On a
#    loaded machine a second start may take longer to reach its hand-over
#    than the exit lasts (its wait is at most 3 s): that round then only
#    shows that one copy runs afterwards, and says so.
start_copy handover-0
wait_for 90 page_ready || fail "the first copy's page made no bridge round trip"
overlapped=0
for round in 1 2 3 4; do
  ending=$app_pid
  translation_in_flight
  kill -TERM "$ending"
  sleep "0.$(( (round - 1) * 3 ))"
  start_copy "handover-$round" "pelu://round-$round"
  ends_with_0 "$ending" "SIGTERM (round $round)"
  wait_for 90 page_ready || fail "round $round: the second start did not become the running copy"
  kill -0 "$app_pid" 2>/dev/null || fail "round $round: the second start ended"
  wait_for 30 one_copy_running || fail "round $round: $(copies_running | wc -l) copies running"
  if grep -q 'the running instance takes no hand-over; waiting for it' "$work/copy-handover-$round.log"; then
    overlapped=$(( overlapped + 1 ))
    echo "ok: round $round: a second start during the exit waited and became the one running copy"
  else
    echo "note: round $round: the exit was over before the second start looked; one copy runs"
  fi
done
echo "ok: $overlapped of 4 second starts came during the exit; each round ended with one copy running"
# The copy that runs takes hand-overs again, and the second start exits 0.
timeout 60 "$program" "pelu://handed" >"$work/handed.log" 2>&1 || fail "a hand-over to the running copy failed: $(cat "$work/handed.log")"
wait_for 60 grep -q '"payload":"pelu://handed"' "$report" || fail "the running copy got no hand-over"
one_copy_running || fail "$(copies_running | wc -l) copies running after a hand-over"
echo "ok: the copy that took over takes hand-overs"

# 3. A message box open: the dialog plug-in's box ended by SIGTERM, a page's
#    alert by Quit. Both exit with status 0 and the save at exit (the saves
#    failed until the end).
box_open() { first_viewable "$1"; }
kill -TERM "$app_pid"
ends_with_0 "$app_pid" "SIGTERM before the boxes"

block_saves
start_copy box-term
wait_for 90 page_ready || fail "box-term: the page made no bridge round trip"
run_command save_target_lang '{"lang":"Box and SIGTERM"}'
wait_for 30 save_failed || fail "box-term: the save did not fail"
send_command '{"cmd":"plugin:dialog|message","args":{"title":"Exit test box","message":"Still open"}}'
wait_for 60 box_open "Exit test box" || fail "the message box did not open"
unblock_saves
kill -TERM "$app_pid"
ends_with_0 "$app_pid" "SIGTERM with a message box open"
file_holds "Box and SIGTERM" || fail "SIGTERM with a box open: the value is not in the file"
echo "ok: SIGTERM with a message box open: status 0 and the save at exit"

block_saves
start_copy box-quit
wait_for 90 page_ready || fail "box-quit: the page made no bridge round trip"
run_command save_target_lang '{"lang":"Alert and Quit"}'
wait_for 30 save_failed || fail "box-quit: the save did not fail"
unmapped Pelu || fail "the main window is shown"
send_command '{"script":"setTimeout(() => alert(\"Still open\"), 0)"}'
wait_for 60 box_open Pelu || fail "the page's alert did not open"
unblock_saves
wait_for 60 tray_item_of "$app_pid" >/dev/null || fail "no tray item of the program on the bus"
tray_click "$(tray_item_of "$app_pid")" Quit || fail "the tray's Quit could not be clicked"
ends_with_0 "$app_pid" "Quit with a page's alert open"
file_holds "Alert and Quit" || fail "Quit with an alert open: the value is not in the file"
echo "ok: Quit with a page's alert open: status 0 and the save at exit"
exit 0
