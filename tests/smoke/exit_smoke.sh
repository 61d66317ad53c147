#!/usr/bin/env bash
# The end of the real program leaves none of its processes behind, under an
# Xvfb and a session bus of its own, even while a page is stuck in a script
# at full CPU: the main window and the Settings window are open, the main
# page runs an endless loop, and the program is ended through its tray's Quit
# and by SIGTERM. Each time every process the program had started (its web
# processes among them) is gone within 10 s of the program's end, whoever
# took them over. Usage: exit_smoke.sh <program>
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
needs_tools gdbus pgrep
smoke_diagnostics() {
  report_diagnostics
  echo "--- processes of the test"; ps -o pid=,ppid=,stat=,pcpu=,rss=,comm= -p "$(IFS=,; echo "${started[*]}")"
}
report_has() { grep -q -- "$1" "$report"; }

# A process as "<pid>:<start time>", so that a later process with the same
# id is not taken for it.
start_time() { awk '{ sub(/^.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null; }
# alive <pid>:<start time>: the process still runs (a zombie has ended).
alive() {
  local pid=${1%%:*} stat
  stat=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || return 1
  [[ "$(awk '{ print $20 }' <<<"$stat")" == "${1#*:}" && "${stat%% *}" != Z ]]
}
# The processes the program started, as above.
children_of() {
  local pid at
  for pid in $(pgrep -P "$1"); do
    at=$(start_time "$pid") && echo "$pid:$at"
  done
}
none_alive() {
  local child
  for child in "$@"; do alive "$child" && return 1; done
  return 0
}

version_replies() { grep -c '"data":{"cmd":"plugin:app|version"' "$report"; }
page_is_busy() {
  local tries before
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    before=$(version_replies)
    send_command '{"cmd":"plugin:app|version","args":{}}'
    sleep 3
    (( $(version_replies) == before )) && return 0
  done
  return 1
}

# round <name> <how to end it>
round() {
  local name=$1 end=$2 children web pid
  start_with_feed "$name"
  # Another window with a web process of its own.
  send_command '{"cmd":"open_settings","args":{}}'
  wait_for 90 report_has '"label":"settings","kind":"loaded"' || fail "$name: the Settings window's page did not load"
  web=$(pgrep -c -P "$app_pid" -f WebKitWebProcess)
  (( web >= 2 )) || fail "$name: $web web processes for two windows"
  # The main page loops for ever, a moment after it told that it ran the script.
  send_command '{"script":"setTimeout(() => { for (;;) {} }, 300);"}'
  wait_for 90 report_has '"kind":"script-ran"' || fail "$name: the page did not run the endless loop"
  children=$(children_of "$app_pid")
  # They are this test's to end should it fail.
  for pid in $children; do started+=("${pid%%:*}"); done
  # A busy page takes no more commands: a probe left unanswered for 3 s (one
  # that came before the loop began is answered, and another is sent).
  page_is_busy || fail "$name: the page still answers; it is not busy"
  case "$end" in
    quit) quit_program ;;
    term)
      kill -TERM "$app_pid" || fail "$name: SIGTERM could not be sent"
      wait_for 60 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "$name: SIGTERM did not end the program"
      wait "$app_pid"; local code=$?
      [[ $code -eq 0 ]] || fail "$name: SIGTERM ended the program with status $code"
      ;;
  esac
  # shellcheck disable=SC2086  # one word a process
  wait_for 10 none_alive $children || fail "$name: processes of the program left running 10 s after its end"
  # WebKit's own watchdog ends a web process some seconds after the program
  # has gone; that is too late, and it says so.
  grep -q "didn't exit as expected" "$work/$name.log" && fail "$name: a web process outlived the program"
  grep -q -- "-> reload" "$work/$name.log" && fail "$name: a page was reloaded at the end"
  echo "ok: $name: a busy page's web process and the other $(( $(wc -w <<<"$children") - 1 )) processes of the program end with it"
}

round quit quit
round term term

exit 0
