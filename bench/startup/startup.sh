#!/usr/bin/env bash
# Measures, over several runs under an Xvfb and a session bus of its own:
#  - process start -> first bridge call from the page (the page's first
#    invoke reaching the native side, seen through the smoke report hook);
#  - resident memory (VmRSS) of the native process after 5 s idle, and of its
#    web processes.
# Usage: startup.sh <program> [runs]
set -uo pipefail
program=$(readlink -f "$1")
runs=${2:-5}

if [[ "${BENCH_INNER:-}" != 1 ]]; then
  work=$(mktemp -d /tmp/pelu-bench.XXXXXX)
  xvfb_pid=
  trap '[[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
  env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY=":$(head -1 "$work/display")" \
      LANG=C.UTF-8 NO_AT_BRIDGE=1 BENCH_INNER=1 BENCH_WORK="$work" \
      timeout -k 5 300 dbus-run-session --config-file="$(dirname "$0")/../../tests/smoke/session-bus.conf" -- bash "$0" "$program" "$runs" 2> >(grep -v dbus-daemon >&2)
  exit $?
fi

work=$BENCH_WORK
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
first_ms=()
for run in $(seq "$runs"); do
  report=$work/report-$run.jsonl
  : >"$report"
  t0=$(date +%s%N)
  PELU_SMOKE_REPORT=$report "$program" --minimized >"$work/app-$run.log" 2>&1 &
  pid=$!
  for _ in $(seq 6000); do [[ -s "$report" ]] && break; sleep 0.005; done
  t1=$(date +%s%N)
  [[ -s "$report" ]] || { echo "run $run: no bridge call within 30 s"; kill -9 "$pid"; exit 1; }
  first_ms+=($(( (t1 - t0) / 1000000 )))
  if [[ $run -eq $runs ]]; then
    sleep 5
    native=$(rss_kb "$pid")
    web=0
    for child in $(pgrep -P "$pid"); do web=$(( web + $(rss_kb "$child") )); done
  fi
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  sleep 0.5
done
sorted=($(printf '%s\n' "${first_ms[@]}" | sort -n))
echo "start -> first bridge call (ms), $runs runs: ${first_ms[*]}; median ${sorted[$(( runs / 2 ))]}"
echo "idle resident memory after 5 s: native process $(( native / 1024 )) MiB; its web/network processes $(( web / 1024 )) MiB"
