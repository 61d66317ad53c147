#!/usr/bin/env bash
# One running copy per user and settings folder, on the real program under an
# Xvfb and a session bus of its own. Later starts hand their command line
# over to the running copy and exit 0, whatever their runtime folder, with a
# relative XDG_CONFIG_HOME, and after the settings folder was removed and
# replaced; the running copy's history stays on disk. Starts against a
# stopped copy end with a window that says so, and the copy never acts on
# them once it resumes. A start made while the first copy still starts gets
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
# The abstract name a copy holds for the settings folder <folder> is bound.
name_bound() {
  local hash
  hash=$(python3 -c 'import hashlib, sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest()[:32])' "$1")
  grep -q "@com.morvanta.pelu-sim-$(id -u)-$hash" /proc/net/unix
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

# 4. Ten starts against a stopped copy: each ends with a window that says the
#    running copy does not respond; the copy, resumed, acts on none of them.
first_log=$work/first.log
kill -STOP "$app_pid"
stopped=()
for i in $(seq 10); do
  timeout 120 "$program" "pelu://stopped-$i" >"$work/stopped-$i.log" 2>&1 &
  stopped+=("$!")
done
started+=("${stopped[@]}")
wait_for 120 bash -c "(( \$(xdotool search --name '^Pelu did not start\$' 2>/dev/null | wc -l) >= 10 ))" || {
  kill -CONT "$app_pid"; fail "the starts against a stopped copy showed $(xdotool search --name '^Pelu did not start$' | wc -l) windows"
}
for i in $(seq 10); do
  grep -q "Pelu is already running, but it does not respond" "$work/stopped-$i.log" ||
    { kill -CONT "$app_pid"; fail "stopped-$i did not say why it ended: $(tail -3 "$work/stopped-$i.log")"; }
done
for pid in "${stopped[@]}"; do kill -TERM "$pid" 2>/dev/null; done
for pid in "${stopped[@]}"; do wait "$pid" 2>/dev/null; done
kill -CONT "$app_pid"
wait_for 60 bash -c "(( \$(grep -c 'hand-over dropped' '$first_log') >= 10 ))" ||
  fail "the resumed copy did not drop the given-up hand-overs: $(grep -c 'hand-over dropped' "$first_log")"
later_start resumed
(( $(grep -c 'pelu://stopped-' "$report") == 0 )) || fail "the resumed copy acted on a start that had given up"
echo "ok: ten starts against a stopped copy each showed a window, and the resumed copy acted on none"
quit_program

# 5. A start while the first copy is still starting: its link waits for the
#    main page and reaches it once; the start exits 0.
: >"$report"
: >"$feed"
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed "$program" >"$work/starting.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 60 name_bound "$settings" || fail "the first copy bound no name"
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
for point in "${mounts[@]}"; do umount "$point" 2>/dev/null || umount -l "$point"; done
[[ -n "$loop" ]] && losetup -d "$loop"
exit 0
