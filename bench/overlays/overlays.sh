#!/usr/bin/env bash
# The overlays benchmark, under an Xvfb with openbox and a session bus of its
# own (measured, never asserted). Over several runs in one session:
#  - the sniper: its shortcut -> its drawn picture on the screen (the frames
#    tool's first frame with the dimmed test picture, pictures every 5 ms),
#    and how many frames before it showed neither that nor the screen as it
#    was (a splash, a black or an old frame);
#  - a new Settings window, once: the open_settings command -> its page
#    drawn on the screen (a pixel of its header neither white nor black);
#  - a bare WebKitGTK window: creation -> first paint (bench_bare_window);
#  - the program's start: process start -> the panel's page asking to be
#    shown, and the memory (PSS) of the program and its web and network
#    processes once the overlays are readied, each one's own memory apart;
#  - the process tree's own memory at rest (Pss_Anon + Pss_Shmem of the
#    program and its web and network processes) against a bare WebKitGTK
#    window's at rest in the same run, and their ratio.
# A loaded 2-core setting: BENCH_CPUS=0,1 runs everything under taskset on
# those cores, with BENCH_LOAD spinning processes beside it.
# Usage: overlays.sh <program> <frames tool> <bare window> [runs]
set -uo pipefail
program=$(readlink -f "$1")
frames=$(readlink -f "$2")
bare=$(readlink -f "$3")
runs=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)

if [[ "${BENCH_INNER:-}" != 1 ]]; then
  work=$(mktemp -d /tmp/pelu-bench-overlays.XXXXXX)
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
  pin=()
  if [[ -n "${BENCH_CPUS:-}" ]]; then
    pin=(taskset -c "$BENCH_CPUS")
    for _ in $(seq "${BENCH_LOAD:-0}"); do
      "${pin[@]}" bash -c 'while :; do :; done' &
      pids+=("$!")
    done
  fi
  exec 3>"$work/display"
  "${pin[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=("$!")
  exec 3>&-
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
  env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY=":$(head -1 "$work/display")" \
      LANG=C.UTF-8 NO_AT_BRIDGE=1 BENCH_INNER=1 BENCH_WORK="$work" \
      timeout -k 5 600 "${pin[@]}" dbus-run-session --config-file="$here/../../tests/smoke/session-bus.conf" -- \
      bash "$0" "$program" "$frames" "$bare" "$runs" 2> >(grep -v dbus-daemon >&2)
  exit $?
fi

work=$BENCH_WORK
inner=()
trap 'for p in "${inner[@]}"; do kill "$p" 2>/dev/null; done' EXIT
openbox --sm-disable >/dev/null 2>&1 &
inner+=("$!")
sleep 1
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
pss_kb() { awk '/^Pss:/ {s+=$2} END {print s+0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
own_kb() { awk '/^Pss_(Anon|Shmem):/ {s+=$2} END {print s+0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# tree_own_kb <pid>: own_kb summed over the process and its children.
tree_own_kb() {
  local sum=0 pid
  for pid in "$1" $(pgrep -P "$1"); do sum=$(( sum + $(own_kb "$pid") )); done
  echo "$sum"
}

# The test picture the sniper dims.
convert -size 200x150 xc:'#ff0000' xc:'#00ff00' +append \( -size 200x150 xc:'#0000ff' xc:'#ffff00' +append \) \
  -append "$work/quarters.png"
display -geometry +60+80 -title pelu-quarters -borderwidth 0 "$work/quarters.png" >/dev/null 2>&1 &
inner+=("$!")
sleep 1

report=$work/report.jsonl feed=$work/feed.txt
: >"$report"; : >"$feed"
t0=$(date +%s%N)
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed "$program" >"$work/app.log" 2>&1 &
app=$!
inner+=("$app")
for _ in $(seq 6000); do grep -q "main window shown" "$work/home/.config/com.morvanta.pelu/logs/"* 2>/dev/null && break; sleep 0.005; done
t1=$(date +%s%N)
echo "start: process start -> panel shown at its page's request: $(( (t1 - t0) / 1000000 )) ms"
sleep 8  # the overlays are readied after the panel's page has drawn
total=0 parts=""
for pid in "$app" $(pgrep -P "$app"); do
  total=$(( total + $(pss_kb "$pid") ))
  name=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | awk '{n=split($1, p, "/"); print p[n]}')
  parts+="${parts:+, }${name:-?} $(( $(own_kb "$pid") / 1024 ))"
done
echo "memory (PSS): program and its processes $(( total / 1024 )) MiB; own memory (MiB) by process: $parts"
program_own=$(tree_own_kb "$app")
"$bare" --stay >/dev/null &
bare_pid=$!
inner+=("$bare_pid")
sleep 8  # painted and at rest
bare_own=$(tree_own_kb "$bare_pid")
kill "$bare_pid" 2>/dev/null; wait "$bare_pid" 2>/dev/null
echo "own memory at rest (Pss_Anon + Pss_Shmem): program tree $(( program_own / 1024 )) MiB, bare WebKitGTK window tree $(( bare_own / 1024 )) MiB, ratio $(awk -v a="$program_own" -v b="$bare_own" 'BEGIN {printf "%.2f", b ? a / b : 0}')"

xdotool key super 2>/dev/null  # the panel loses the focus
xdotool search --name pelu-quarters | head -1 | xargs -r xdotool windowactivate 2>/dev/null
sleep 2
sniper=() bare_ms=()
for run in $(seq "$runs"); do
  FRAMES_PERIOD_MS=5 FRAMES_COUNT_OTHERS=1 "$frames" "xdotool key ctrl+alt+s" 60 80 640 37 0.1 "xdotool key Escape" >"$work/frames-$run.txt" 2>&1
  line=$(tail -1 "$work/frames-$run.txt")
  [[ "$line" == ok:* ]] || echo "run $run: $(grep FAIL "$work/frames-$run.txt" | head -1) $(tail -3 "$work/frames-$run.txt" | head -1)"
  sniper+=("$(awk '/drawn from/ {printf "%d", $6 * 1000}' <<<"$line")")
  sleep 1.5
  bare_ms+=("$("$bare")")
  sleep 1
  echo "run $run: sniper ${sniper[-1]} ms ($(grep -o '[0-9]* other frames before' <<<"$line")), bare WebKitGTK window ${bare_ms[-1]} ms"
done
echo "median over $runs runs: sniper $(median "${sniper[@]}") ms, bare WebKitGTK window first paint $(median "${bare_ms[@]}") ms"

# A new Settings window (once: a later opening shows the kept page): the
# command, then the window mapped with its page's dark ground drawn.
t0=$(date +%s%N)
echo '{"cmd":"open_settings","args":{}}' >>"$feed"
for _ in $(seq 6000); do
  id=$(xdotool search --onlyvisible --name '^Pelu Settings$' 2>/dev/null | head -1)
  if [[ -n "$id" ]]; then
    read -r wx wy < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
    pixel=$(import -window root -crop 1x1+$(( wx + 40 ))+$(( wy + 12 )) txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}')
    [[ -n "$pixel" && "$pixel" != "#FFFFFF" && "$pixel" != "#000000" ]] && break
  fi
  sleep 0.005
done
t1=$(date +%s%N)
echo "new settings window: command -> drawn $(( (t1 - t0) / 1000000 )) ms; a bare WebKitGTK window beside it: $("$bare") ms"
