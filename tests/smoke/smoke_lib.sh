# Shared parts of the desktop smoke tests, sourced by each of them: a desktop
# session of their own (an Xvfb and a session bus, a fresh HOME and XDG
# folders), bounded waits, failure with diagnostics, and the tray calls that
# end a program cleanly.
#
# A test script calls `smoke_session "$0" "$@"` first. Outside the session it
# starts the Xvfb, runs the same script again inside a session bus with a
# clean environment (SMOKE_INNER=1, SMOKE_WORK=<its folder>; the sanitizers'
# options pass through) and exits with that run's status; it ends the Xvfb
# and removes the folder afterwards.
# The screen is 1280x800 unless SMOKE_SCREEN (WIDTHxHEIGHTxDEPTH) says otherwise.
# Inside the session it returns at once. Extra variables for the inner run go
# in the array SMOKE_ENV (NAME=value) before the call.
# Whatever the run started ends with it, on success as on failure: inside the
# session the processes in the array `started` at the inner script's exit,
# and afterwards every process left in the inner run's process group, whose
# parent may have gone.

smoke_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

smoke_session() {
  local script=$1; shift
  if [[ "${SMOKE_INNER:-}" == 1 ]]; then
    trap 'smoke_end ${started[@]+"${started[@]}"}' EXIT
    smoke_exit_on_signals
    return 0
  fi
  local status display
  smoke_work=$(mktemp -d /tmp/pelu-smoke.XXXXXX)
  local work=$smoke_work
  trap smoke_session_end EXIT
  smoke_exit_on_signals
  # The server says its display once it listens. On a busy machine that can
  # take long, and servers starting at once may race for one display number:
  # it is waited for while it runs, and started again (up to three times) when
  # it ended without a display.
  local try
  for try in 1 2 3; do
    : >"$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 "${SMOKE_SCREEN:-1280x800x24}" -nolisten tcp -noreset >>"$work/xvfb.log" 2>&1 &
    smoke_xvfb=$!
    exec 3>&-
    for _ in $(seq 1200); do
      [[ -s "$work/display" ]] && break
      kill -0 "$smoke_xvfb" 2>/dev/null || break
      sleep 0.1
    done
    [[ -s "$work/display" ]] && break
    kill "$smoke_xvfb" 2>/dev/null; wait "$smoke_xvfb" 2>/dev/null
  done
  [[ -s "$work/display" ]] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  display=":$(head -1 "$work/display")"
  local home=$work/home
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$work/run"
  chmod 700 "$work/run"
  # In the background so that its process id is known: `timeout` makes it the
  # id of a process group that holds everything the run starts.
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
      LANG=C.UTF-8 NO_AT_BRIDGE=1 SMOKE_INNER=1 SMOKE_WORK="$work" ${SMOKE_ENV[@]+"${SMOKE_ENV[@]}"} \
      ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
      ${LSAN_OPTIONS+LSAN_OPTIONS="$LSAN_OPTIONS"} \
      timeout -k 5 420 dbus-run-session --config-file="$smoke_here/session-bus.conf" -- bash "$script" "$@" &
  smoke_run=$!
  wait "$smoke_run"
  status=$?
  if [[ $status -ne 0 ]]; then
    [[ $status -eq 124 || $status -eq 137 ]] && echo "FAIL: the test ran out of time"
    local log
    for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $(basename "$log")"; tail -40 "$log"; }; done
  fi
  exit $status
}

# A signal that ends the script runs its exit trap too (bash runs it only on exit).
smoke_exit_on_signals() {
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Outside the session, at exit: what the inner run left, then the Xvfb and the folder.
smoke_session_end() {
  if [[ -n "${smoke_run:-}" ]] && smoke_alive "-$smoke_run"; then
    echo "note: ending what the run left:" \
      "$(ps -e -o pgid=,pid=,args= | awk -v group="$smoke_run" '$1 == group {$1 = ""; print substr($0, 2, 100)}' | paste -sd ';')"
    smoke_end "-$smoke_run"
  fi
  smoke_end "$smoke_xvfb"
  rm -rf "$smoke_work"
}

# smoke_alive <pid | -group>: the child <pid> of this shell, or a process of
# the process group <group>, is there and has not ended (a zombie has).
smoke_alive() {
  ps -e -o pid=,ppid=,pgid=,stat= | awk -v target="$1" -v shell="$$" '
    (target ~ /^-/ ? $3 == substr(target, 2) : $1 == target && $2 == shell) && $4 !~ /^Z/ { found = 1 }
    END { exit !found }'
}

# smoke_end <pid | -group>...: asks each child or group to end (SIGTERM),
# gives them 10 s together, kills what is left (SIGKILL) and collects the
# shell's children.
smoke_end() {
  local target living=() deadline=$(( SECONDS + 10 ))
  for target in "$@"; do smoke_alive "$target" && living+=("$target"); done
  for target in ${living[@]+"${living[@]}"}; do kill -TERM -- "$target" 2>/dev/null; done
  for target in ${living[@]+"${living[@]}"}; do
    while smoke_alive "$target" && (( SECONDS < deadline )); do sleep 0.1; done
    smoke_alive "$target" && kill -KILL -- "$target" 2>/dev/null
  done
  for target in "$@"; do [[ $target == -* ]] || wait "$target" 2>/dev/null; done
  return 0
}

# Inside the session: the processes the test started (ended at its exit,
# whatever the status), and an optional function `smoke_diagnostics` that
# `fail` runs before it ends them.
started=()

fail() {
  echo "FAIL: $*"
  program_state
  declare -F smoke_diagnostics >/dev/null && smoke_diagnostics
  smoke_end ${started[@]+"${started[@]}"}
  exit 1
}

# program_state: for a failed run, what became of the program $app_pid (when
# the test started one): the status it ended with, or the stacks of its
# threads while it still runs (a program that hangs or ended says nothing in
# its own logs).
program_state() {
  [[ -n "${app_pid:-}" ]] || return 0
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "--- the program ($app_pid) still runs; its threads:"
    command -v gdb >/dev/null &&
      timeout 90 gdb -p "$app_pid" -batch -ex 'thread apply all bt 15' 2>/dev/null | grep -E '^(Thread|#)' | head -200
  else
    wait "$app_pid" 2>/dev/null
    local code=$?
    (( code == 127 )) || echo "--- the program ($app_pid) ended with status $code"
  fi
  return 0
}

# wait_for <seconds> <command...>: polls until the command succeeds, for at
# most that many seconds of wall time (a loaded machine makes each try slow).
wait_for() {
  local deadline=$(( SECONDS + $1 )); shift
  while true; do
    "$@" && return 0
    (( SECONDS < deadline )) || return 1
    sleep 0.1
  done
}

# The tray item of the program with process id <pid> on the session bus.
tray_item_of() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-$1-[0-9]*" | head -1
}
# The id of the tray menu entry <label> of the tray item <item>.
tray_menu_id() {
  gdbus call --session --dest "$1" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' |
    grep -o "([0-9]*, {[^}]*'label': <'$2'>" | grep -o '^([0-9]*' | tr -d '('
}
# Clicks the tray menu entry <label> of the tray item <item>.
tray_click() {
  local id
  id=$(tray_menu_id "$1" "$2")
  [[ -n "$id" ]] || return 1
  gdbus call --session --dest "$1" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
    "$id" clicked '<0>' 0 >/dev/null
}

# The ids of the mapped windows named Pelu (the main window's title).
viewable_pelu_windows() {
  local w
  for w in $(xdotool search --name '^Pelu$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
  done
}
main_window_mapped() { [[ -n $(viewable_pelu_windows) ]]; }

# Ends the program with process id $app_pid through its tray's Quit and
# checks that it exits with status 0.
quit_program() {
  local item
  wait_for 60 tray_item_of "$app_pid" >/dev/null || fail "no tray item of the program on the bus"
  item=$(tray_item_of "$app_pid")
  tray_click "$item" Quit || fail "the tray's Quit could not be clicked"
  wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Quit did not end the program"
  wait "$app_pid"; local code=$?
  [[ $code -eq 0 ]] || fail "Quit ended the program with code $code"
}

# Quit of the program $app_pid with changes that could not be saved: the
# notice that says so shows before the end; SIGTERM closes it (as a
# session's end would), and the exit is 0.
quit_with_notice() {
  local item code
  wait_for 60 tray_item_of "$app_pid" >/dev/null || fail "no tray item of the program on the bus"
  item=$(tray_item_of "$app_pid")
  tray_click "$item" Quit || fail "the tray's Quit could not be clicked"
  wait_for 60 mapped "Pelu: changes not saved" || fail "Quit showed no notice of the unsaved changes"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before the notice was answered"
  kill -TERM "$app_pid"
  wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the notice did not end with SIGTERM"
  wait "$app_pid"; code=$?
  [[ $code -eq 0 ]] || fail "Quit with the notice ended with code $code"
}

# --- Helpers of the tests that run the real program (inside the session).

needs_tools() {  # needs_tools <tool...>: fails unless each is on the PATH
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
  done
}
# program_copies <program>: the process ids of the copies of the program
# that run in this session (its web processes are other programs); another
# test's session may run the same program at the same time.
program_copies() {
  local pid
  for pid in $(pgrep -f -- "$1"); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$1" ]] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "SMOKE_WORK=$SMOKE_WORK" && echo "$pid"
  done
}
program_log() { cat "$XDG_CONFIG_HOME"/com.morvanta.pelu/logs/pelu.*.log 2>/dev/null; }
log_has() { program_log | grep -q -- "$1"; }

# The ids of the mapped windows with the exact title <title>.
viewable_windows() {
  local w
  for w in $(xdotool search --name "^$1\$" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
  done
}
mapped() { [[ -n $(viewable_windows "$1") ]]; }
# first_viewable <title>: sets window_id to a mapped window with that exact
# title; fails while there is none (a window seen mapped once can be between
# maps on the next look, while the window manager takes it in).
first_viewable() { window_id=$(viewable_windows "$1" | head -1); [[ -n $window_id ]]; }
unmapped() { [[ -z $(viewable_windows "$1") ]]; }
gone() { [[ -z $(xdotool search --name "^$1\$" 2>/dev/null) ]]; }

# has_focus <window id>: the window manager made it the active window and
# it holds the keyboard focus.
has_focus() {
  [[ $(xdotool getactivewindow 2>/dev/null) == "$1" && $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]
}
# type_into <label> <window id> <x> <y> <text>: types the text into the text
# field of the page <label> at (x, y) of the window: once the window holds
# the keyboard focus (keys sent before the window manager has given it go to
# the window that had it, and are lost), the field has the page's focus and
# has been emptied; returns once the field holds the text.
type_into() {
  local label=$1 window=$2 x=$3 y=$4 text=$5
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  wait_for 30 has_focus "$window" || fail "the window $window did not get the keyboard focus"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  expect 30 "the text field of the page $label did not take the focus" focused "$label"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 20 "$text"
  expect 30 "the text field of the page $label does not hold \"$text\"" field "$label" "$text"
}

# put_panel_away <window id>: the panel, which hides on focus loss once the
# start-up grace is over, gets the focus and then the window <id> takes it
# (by the window manager: a click into a picture window would open its menu).
put_panel_away() {
  local panel
  panel=$(viewable_windows Pelu | head -1)
  if [[ -n "$panel" ]]; then
    xdotool windowactivate --sync "$panel" >/dev/null 2>&1
    wait_for 20 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $panel ]]" || fail "the panel did not get the focus"
  fi
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  wait_for 30 unmapped Pelu || fail "the panel stayed over the window $1"
}

# The window manager, ended with the test.
start_openbox() {
  openbox --sm-disable >"$SMOKE_WORK/openbox.log" 2>&1 &
  started+=("$!")
  wait_for 30 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" ||
    fail "openbox did not start"
}

# Questions about the smoke report in $report (see report_query.py).
query() { python3 "$smoke_here/report_query.py" "$report" "$@"; }
# expect <seconds> <failure message> <question...>: waits for a yes, quietly;
# on failure the last answer's findings go with the message.
expect() {
  local seconds=$1 message=$2; shift 2
  wait_for "$seconds" query "$@" >/dev/null && return 0
  query "$@"
  fail "$message"
}
# save_screen <file>: a picture of the whole screen, for a failed run.
save_screen() { import -window root "$1" 2>/dev/null && echo "screen saved as $1"; }
# send_command <JSON>: one line of the page's command feed (the file $feed).
send_command() { printf '%s\n' "$1" >>"$feed"; }
# command_replied <cmd>: the report (the file $report) holds a successful reply to it.
command_replied() { grep -q "\"kind\":\"command-reply\",[^}]*\"data\":{\"cmd\":\"$1\",\"ok\":true" "$report"; }
# run_command <cmd> <args JSON> [<expected value JSON>]: sends it and waits for its successful reply.
run_command() {
  local before expected="${3:-}"
  before=$(grep -c "\"data\":{\"cmd\":\"$1\",\"ok\":true" "$report")
  send_command "{\"cmd\":\"$1\",\"args\":$2}"
  wait_for 60 bash -c "(( \$(grep -c '\"data\":{\"cmd\":\"$1\",\"ok\":true' '$report') > $before ))" ||
    fail "$1 did not answer: $(grep "\"cmd\":\"$1\"" "$report" | tail -1)"
  [[ -z "$expected" ]] || grep "\"data\":{\"cmd\":\"$1\",\"ok\":true" "$report" | tail -1 |
    grep -qF "\"value\":$expected}" || fail "$1 answered $(grep "\"cmd\":\"$1\"" "$report" | tail -1)"
}
# start_with_feed <name>: the program $program with the smoke report ($report)
# and the command feed ($feed), both emptied first, its output in <name>.log
# and its signals as a terminal would leave them (a script's background job
# would ignore SIGINT); returns once the main page made a bridge round trip.
start_with_feed() {
  : >"$report"
  : >"$feed"
  PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed \
    env --default-signal=INT,HUP,TERM "$program" >"$SMOKE_WORK/$1.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
  wait_for 90 grep -q '"label":"main","kind":"reply"' "$report" || fail "$1: the page made no bridge round trip"
}
# start_ai_proxy: the loopback stand-in for the hosted AI proxy
# (fake_ai_proxy.py) on a free port, which it puts in $port; it records the
# requests in the file $record.
start_ai_proxy() {
  python3 "$smoke_here/fake_ai_proxy.py" 0 "$record" >"$SMOKE_WORK/proxy.out" 2>"$SMOKE_WORK/proxy.log" &
  started+=("$!")
  wait_for 30 test -s "$SMOKE_WORK/proxy.out" || fail "the stand-in proxy did not start"
  port=$(head -1 "$SMOKE_WORK/proxy.out")
}
# The end of the report (watch lines apart, they are long) and the program log.
report_diagnostics() {
  echo "--- report (without watch lines)"; grep -v '"kind":"watch"' "$report" | tail -30 | cut -c1-400
  echo "--- last watch lines"; grep '"kind":"watch"' "$report" | tail -3 | cut -c1-1500
  echo "--- program log"; program_log | tail -30
}
