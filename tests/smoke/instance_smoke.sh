#!/usr/bin/env bash
# One running copy per user and settings folder, on the real program under an
# Xvfb and a session bus of its own. Later starts hand their command line
# over to the running copy and exit 0, whatever their runtime folder, with a
# relative XDG_CONFIG_HOME, through a link, a bind mount or a user namespace,
# beside silent and slow peers, and after the settings folder was removed and
# replaced; the running copy's history stays on disk. A start from another
# network namespace ends with a window saying it cannot reach the copy.
# Starts against a stopped copy end saying so, in one window, and the copy
# never acts on them once it resumes. Another user's lock and names (as
# root) stop nothing and hear nothing. A start made while the first copy still starts gets
# its link to the page once. As root, on mounts of their own: a read-only
# settings folder, a full disk at the first start (the change lands soon
# after room comes back) and an exFAT folder on FUSE start and work; a failed
# save reaches the page, and Quit with unsaved changes says so first.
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
needs_tools pgrep python3 xdotool
mounts=()
smoke_diagnostics() {
  report_diagnostics
  local point
  for point in ${mounts[@]+"${mounts[@]}"}; do umount -l "$point" 2>/dev/null; done
  [[ -n "${loop:-}" ]] && losetup -d "$loop" 2>/dev/null
}
report_has() { grep -q -- "$1" "$report"; }
links_of() { grep -c -- "\"event\":\"deep-link-received\",\"payload\":\"$1\"" "$report"; }
copies() { program_copies "$program" | wc -l; }
entry_on_disk() { grep -qF "\"id\": \"$1\"" "${2:-$file}"; }
history_entry() {
  printf '{"entry":{"id":"%s","source_text":"Good morning","translated_text":"Bonjour","target_lang":"French","tone":"natural","model":"smoke","keywords":[],"created_at":"2026-12-17T09:00:00.000Z"}}' "$1"
}
# The first copy holds the lock of the settings folder <folder>.
folder_locked() {
  local inode
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  grep -Eq "FLOCK +ADVISORY +WRITE +$app_pid +[0-9a-f]+:[0-9a-f]+:$inode " /proc/locks
}
# The name the running copy listens on.
copy_name() { grep -Eo "@com\.morvanta\.pelu-sim-$(id -u)-[0-9a-f]{32}\$" /proc/net/unix | head -1 | cut -c2-; }
windows() { xdotool search --name '^Pelu did not start$' 2>/dev/null | wc -l; }
# refused_start <name> <launcher words>...: a start that must end with a
# window saying that the running copy runs where it cannot reach, and run
# no second copy.
refused_start() {
  local name=$1 pid; shift
  "$@" "$program" "pelu://$name" >"$work/$name.log" 2>&1 &
  pid=$!
  started+=("$pid")
  wait_for 60 bash -c "(( \$(xdotool search --name '^Pelu did not start\$' 2>/dev/null | wc -l) == 1 ))" ||
    fail "$name: no window said why it ended: $(tail -3 "$work/$name.log")"
  grep -q "started in a sandbox or another namespace" "$work/$name.log" ||
    fail "$name: the start did not say why: $(tail -3 "$work/$name.log")"
  app_pid=$pid folder_locked "$settings" && fail "$name: the refused start holds the settings folder's lock"
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  (( $(copies) == 1 )) || fail "$name: $(copies) copies run"
  (( $(links_of "pelu://$name") == 0 )) || fail "$name: the link reached the page"
  wait_for 30 bash -c "(( \$(xdotool search --name '^Pelu did not start\$' 2>/dev/null | wc -l) == 0 ))"
}
# later_start <name> [<launcher words>...]: a later start with the link
# pelu://<name>; it must hand over and exit 0, its link reaching the page once.
later_start() {
  local name=$1 code; shift
  timeout 60 "$@" "$program" "pelu://$name" >"$work/$name.log" 2>&1; code=$?
  [[ $code -eq 0 ]] || fail "$name: the later start exited with $code: $(tail -5 "$work/$name.log")"
  wait_for 60 report_has "\"event\":\"deep-link-received\",\"payload\":\"pelu://$name\"" ||
    fail "$name: the running copy did not get the hand-over"
  (( $(links_of "pelu://$name") == 1 )) || fail "$name: the link reached the page $(links_of "pelu://$name") times"
  (( $(copies) == 1 )) || fail "$name: $(copies) copies run"
}
# mount_here <point> <mount arguments...>: mounts and remembers it for the end.
mount_here() {
  local point=$1; shift
  mkdir -p "$point"
  "$@" "$point" 2>"$work/mount.log" || return 1
  mounts+=("$point")
}

# 1. The first copy, with a history entry on disk.
start_with_feed first
run_command add_to_local_history "$(history_entry first-copy)"
wait_for 30 entry_on_disk first-copy || fail "the first copy's history entry is not on disk"

# 2. Later starts from other sessions and folders: each hands over and exits 0.
mkdir -p "$work/other-run" "$work/elsewhere" && chmod 700 "$work/other-run"
later_start no-runtime-folder env -u XDG_RUNTIME_DIR
later_start another-runtime-folder env XDG_RUNTIME_DIR="$work/other-run"
later_start an-unusable-runtime-folder env XDG_RUNTIME_DIR=/nonexistent
later_start home-alone env -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR
later_start relative-config env -C "$work/elsewhere" XDG_CONFIG_HOME=.config
entry_on_disk first-copy || fail "the first copy's history entry is gone"
echo "ok: later starts from other sessions and a relative XDG_CONFIG_HOME hand over to the running copy"

# 2b. The same folder by other names and from other namespaces: through a
#     link and a bind mount (as root) it is the same copy; from a user
#     namespace the same user hands over; from another network namespace the
#     start cannot reach the copy, says so in a window and runs no copy.
ln -s "$XDG_CONFIG_HOME" "$work/dotfiles"
later_start through-a-link env XDG_CONFIG_HOME="$work/dotfiles"
later_start settings-through-a-link env XDG_CONFIG_HOME="$work/linked" \
  bash -c 'mkdir -p "$XDG_CONFIG_HOME" && ln -sfn "$0" "$XDG_CONFIG_HOME/com.morvanta.pelu" && exec "$@"' "$settings"
if [[ $(id -u) -eq 0 ]] && mount_here "$work/bound" mount --bind "$XDG_CONFIG_HOME"; then
  later_start through-a-bind-mount env XDG_CONFIG_HOME="$work/bound"
  umount "$work/bound"
  echo "ok: the settings folder through a link and a bind mount is the running copy's"
else
  echo "ok: the settings folder through a link is the running copy's (not root, no bind mount tried)"
fi
if unshare -r true 2>/dev/null; then
  later_start from-a-user-namespace unshare -r
  refused_start from-user-and-network-namespaces unshare -rn
  [[ $(id -u) -eq 0 ]] && refused_start from-a-network-namespace unshare -n
  echo "ok: a start from a user namespace hands over; from another network namespace it says it cannot reach the copy"
else
  echo "note: no user namespaces here, starts through unshare are not tried"
fi
entry_on_disk first-copy || fail "the first copy's history entry is gone"

# 2c. Peers that send nothing, or a byte every 4 s, delay no later start.
name=$(copy_name)
[[ -n "$name" ]] || fail "the running copy listens on no name"
python3 - "$name" >"$work/peers.log" 2>&1 <<'PEERS' &
import socket, sys, time
def peer():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("\0" + sys.argv[1])
    return s
silent = [peer() for _ in range(3)]
dribbling = peer()
print("connected", flush=True)
while True:
    try:
        dribbling.send(b"/")
    except OSError:
        dribbling = peer()
    time.sleep(4)
PEERS
peers=$!
started+=("$peers")
wait_for 30 grep -q connected "$work/peers.log" || fail "the peers did not connect: $(cat "$work/peers.log")"
later_start beside-slow-peers
later_start beside-slow-peers-again
kill "$peers"; wait "$peers" 2>/dev/null
echo "ok: silent and dribbling peers delay no later start"

# 3. The settings folder removed and replaced (a restore from a backup):
#    later starts still find the running copy, which saves into the new one.
mv "$settings" "$work/settings-backup"
cp -a "$work/settings-backup" "$settings"
later_start replaced-folder
rm -rf "$settings"
later_start removed-folder
run_command add_to_local_history "$(history_entry after-removal)"
wait_for 30 entry_on_disk after-removal || fail "the running copy did not save into the new settings folder"
echo "ok: with the settings folder removed or replaced, later starts hand over and the copy saves anew"

# 4. Ten starts against a stopped copy: each ends saying that the running
#    copy does not respond, in one window for all of them; the copy, resumed,
#    acts on none of them.
first_log=$work/first.log
kill -STOP "$app_pid"
stopped=()
for i in $(seq 10); do
  timeout 120 "$program" "pelu://stopped-$i" >"$work/stopped-$i.log" 2>&1 &
  stopped+=("$!")
done
started+=("${stopped[@]}")
said_why() { local i; for i in $(seq 10); do grep -q "Pelu is already running, but it does not respond" "$work/stopped-$i.log" || return 1; done; }
wait_for 120 said_why || {
  kill -CONT "$app_pid"; fail "a start against a stopped copy did not say why it ended: $(tail -q -n1 "$work"/stopped-*.log)"
}
wait_for 30 bash -c "(( \$(xdotool search --name '^Pelu did not start\$' 2>/dev/null | wc -l) >= 1 ))" ||
  { kill -CONT "$app_pid"; fail "no window said that the running copy does not respond"; }
(( $(windows) == 1 )) || { kill -CONT "$app_pid"; fail "the starts against a stopped copy showed $(windows) windows"; }
(( $(grep -l "A window already says so" "$work"/stopped-*.log | wc -l) == 9 )) ||
  { kill -CONT "$app_pid"; fail "$(grep -l "A window already says so" "$work"/stopped-*.log | wc -l) starts left it to the window"; }
for pid in "${stopped[@]}"; do kill -TERM "$pid" 2>/dev/null; done
for pid in "${stopped[@]}"; do wait "$pid" 2>/dev/null; done
kill -CONT "$app_pid"
wait_for 60 bash -c "(( \$(grep -c 'hand-over dropped' '$first_log') >= 10 ))" ||
  fail "the resumed copy did not drop the given-up hand-overs: $(grep -c 'hand-over dropped' "$first_log")"
later_start resumed
(( $(grep -c 'pelu://stopped-' "$report") == 0 )) || fail "the resumed copy acted on a start that had given up"
echo "ok: ten starts against a stopped copy showed one window, each said why, and the resumed copy acted on none"
quit_program

# 5. A start while the first copy is still starting: its link waits for the
#    main page and reaches it once; the start exits 0.
: >"$report"
: >"$feed"
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed "$program" >"$work/starting.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 60 folder_locked "$settings" || fail "the first copy holds no lock of the settings folder"
timeout 60 "$program" "pelu://early" >"$work/early.log" 2>&1; code=$?
[[ $code -eq 0 ]] || fail "the start during the first one's start exited with $code: $(tail -5 "$work/early.log")"
report_has '"label":"main","kind":"reply"' && echo "note: the page was up before the early start returned"
wait_for 90 report_has '"payload":"pelu://early"' || fail "the early start's link never reached the page"
wait_for 30 grep -q '"label":"main","kind":"reply"' "$report" || fail "the page made no bridge round trip"
(( $(links_of "pelu://early") == 1 )) || fail "the early link reached the page $(links_of "pelu://early") times"
quit_program
echo "ok: a start while the first copy still starts hands its link over once"

# 6. Settings where the program cannot write or keep a socket (as root).
if [[ $(id -u) -ne 0 ]]; then
  echo "note: not root, read-only, full and FUSE settings folders are not tried"
  exit 0
fi
failure_events() { grep -c '"event":"settings-save-failed"' "$report"; }

# 6a. A read-only settings folder: the program starts, hands over, tells
#     the failed save once, and Quit says that the change is lost.
ro=$work/read-only
mkdir -p "$ro/com.morvanta.pelu"
printf '{"target_lang": "German"}' >"$ro/com.morvanta.pelu/kalm_focus.json"
if mount_here "$ro" mount --bind "$ro" && mount -o remount,bind,ro "$ro"; then
  XDG_CONFIG_HOME=$ro start_with_feed read-only
  XDG_CONFIG_HOME=$ro later_start read-only-later
  run_command get_target_lang '{}' '"German"'
  run_command save_target_lang '{"lang":"Spanish"}'
  wait_for 30 bash -c "(( \$(grep -c '\"event\":\"settings-save-failed\"' '$report') >= 1 ))" ||
    fail "the failed save did not reach the page"
  grep '"event":"settings-save-failed"' "$report" | grep -q "is on a read-only disk" ||
    fail "the page was told: $(grep '"event":"settings-save-failed"' "$report" | head -1)"
  run_command save_target_lang '{"lang":"Italian"}'
  (( $(failure_events) == 1 )) || fail "the page was told $(failure_events) times"
  quit_with_notice
  grep -q "These changes are lost when Pelu closes" "$work/read-only.log" || fail "the lost change was not written out"
  echo "ok: a read-only settings folder starts and hands over; the failed save is told once and at Quit"
else
  echo "note: no bind mounts here ($(cat "$work/mount.log")), a read-only folder is not tried"
fi

# 6b. A full disk at the first start: the program starts and tells the
#     failed save; once room comes back (after 40 s) the change
#     lands within seconds.
full=$work/full
if mount_here "$full" mount -t tmpfs -o size=8m,mode=0755 tmpfs; then
  dd if=/dev/zero of="$full/filler" bs=64k 2>/dev/null
  XDG_CONFIG_HOME=$full/.config start_with_feed full-disk
  XDG_CONFIG_HOME=$full/.config later_start full-disk-later
  run_command add_to_local_history "$(history_entry while-full)"
  wait_for 30 bash -c "grep '\"event\":\"settings-save-failed\"' '$report' | grep -q 'the disk is full'" ||
    fail "the failed save on a full disk did not reach the page"
  sleep 40  # the disk stays full a while (a growing wait would next try 62 s after the failure)
  rm -f "$full/filler"
  freed=$SECONDS
  wait_for 15 entry_on_disk while-full "$full/.config/com.morvanta.pelu/kalm_focus.json" 2>/dev/null ||
    fail "the change was not on disk 15 s after room came back"
  echo "ok: a full disk at the first start: the program runs, and the change landed $(( SECONDS - freed )) s after room came back"
  quit_program
else
  echo "note: no tmpfs mounts here, a full disk is not tried"
fi

# 6c. An exFAT settings folder on FUSE: no sockets, no modes, no links.
exfat=$work/exfat
loop=""
if [[ -e /dev/fuse ]] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
   truncate -s 16M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 &&
   loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) &&
   mount_here "$exfat" mount.exfat-fuse "$loop" >/dev/null; then
  XDG_CONFIG_HOME=$exfat/.config start_with_feed exfat
  XDG_CONFIG_HOME=$exfat/.config later_start exfat-later
  run_command add_to_local_history "$(history_entry on-exfat)"
  wait_for 30 entry_on_disk on-exfat "$exfat/.config/com.morvanta.pelu/kalm_focus.json" ||
    fail "the history entry did not reach the exFAT folder"
  (( $(failure_events) == 0 )) || fail "a save on exFAT failed: $(grep '"event":"settings-save-failed"' "$report")"
  quit_program
  echo "ok: an exFAT settings folder on FUSE starts, hands over and saves"
else
  echo "note: no FUSE exFAT here (exfat-fuse and exfatprogs, /dev/fuse), an exFAT folder is not tried"
fi

# 6d. Another user holds the lock of the folder holding the settings folder
#     and listens on names like the copy's, with full queues and without:
#     the program starts as the one copy, later starts hand over to it, and
#     the other user gets no byte.
# The system's Python: the one on PATH may lie in a folder of this user.
if id nobody >/dev/null 2>&1 && [[ -x /usr/bin/python3 ]]; then
  chmod 755 "$work" "$work/home" "$XDG_CONFIG_HOME"
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 - "$XDG_CONFIG_HOME" "com.morvanta.pelu-sim-$(id -u)-" \
    >"$work/squatter.log" 2>&1 <<'SQUAT' &
import fcntl, os, signal, socket, sys
folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(folder, fcntl.LOCK_EX | fcntl.LOCK_NB)
held, waiting = [], []
for i in range(16):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("\0" + sys.argv[2] + ("%032x" % i))
    s.listen(0 if i % 2 == 0 else 128)
    held.append(s)
    if i % 2 == 0:
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.connect("\0" + sys.argv[2] + ("%032x" % i))
        waiting.append(c)
def tell(*_):
    got = 0
    for s in held:
        s.setblocking(False)
        try:
            while True:
                c, _ = s.accept()
                c.setblocking(False)
                try: got += len(c.recv(4096))
                except OSError: pass
        except OSError:
            pass
    print("bytes", got, flush=True)
    os._exit(0)
signal.signal(signal.SIGTERM, tell)
print("holding", flush=True)
signal.pause()
SQUAT
  squatter=$!
  started+=("$squatter")
  wait_for 30 grep -q holding "$work/squatter.log" || fail "the other user's process did not start: $(cat "$work/squatter.log")"
  start_with_feed beside-another-user
  later_start beside-another-user-later
  kill -TERM "$squatter"; wait "$squatter" 2>/dev/null
  grep -q "bytes 0" "$work/squatter.log" || fail "the other user got bytes: $(cat "$work/squatter.log")"
  grep -q "is locked by process $squatter of another user" "$work/beside-another-user.log" ||
    fail "the log does not name the other user's lock: $(grep single-instance "$work/beside-another-user.log")"
  quit_program
  echo "ok: another user's lock and names keep the program from nothing and hear nothing"
else
  echo "note: no user nobody or no /usr/bin/python3 here, another user's lock is not tried"
fi
for point in "${mounts[@]}"; do umount "$point" 2>/dev/null || umount -l "$point"; done
[[ -n "$loop" ]] && losetup -d "$loop"
exit 0
