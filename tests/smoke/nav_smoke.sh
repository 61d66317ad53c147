#!/usr/bin/env bash
# Smoke test of the windows' navigation rule, under an Xvfb and a session bus
# of its own: a window keeps showing the program's own page whatever tries to
# take it elsewhere (the page's scripts setting the location, a form, a
# refresh, window.open, a script's link click, a link or a file dragged from
# another program and dropped on the window), and a loopback web site standing
# for the foreign page is never asked for anything. Text dropped into a text
# field of the page still arrives. Usage: nav_smoke.sh <program> <drag source>
set -uo pipefail

program=$(readlink -f "$1")
drag_source=$(readlink -f "$2")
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
hits=$work/site-requests.txt
: >"$report"
: >"$feed"
: >"$hits"
needs_tools xdotool xwininfo
smoke_diagnostics() {
  echo "--- report"; tail -30 "$report" | cut -c1-300
  echo "--- requests to the foreign site"; cat "$hits"
}
report_has() { grep -q -- "$1" "$report"; }
app_log_has() { grep -qF -- "$1" "$work/app.log"; }
site_untouched() { [[ ! -s "$hits" ]] || fail "the foreign site was asked for: $(tr '\n' ' ' <"$hits")"; }

python3 "$here/foreign_site.py" "$hits" >"$work/site.port" 2>"$work/site.log" &
started+=("$!")
wait_for 30 test -s "$work/site.port" || fail "the loopback site did not start"
site=http://127.0.0.1:$(head -1 "$work/site.port")

PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 90 report_has '"label":"main","kind":"loaded"' || fail "the main page did not load"

# run_script <script>: the main page runs it (through the page's command
# feed); returns once the page has run it.
scripts=0
run_script() {
  scripts=$((scripts + 1))
  send_command "$(python3 -c 'import json, sys; print(json.dumps({"script": sys.argv[1]}))' "$1")"
  wait_for 90 bash -c "[[ \$(grep -cE '\"kind\":\"script-(ran|failed)\"' '$report') -ge $scripts ]]" ||
    fail "the page did not run: $1"
}
# refused <uri>: the shell refused a navigation to it.
refused() { wait_for 60 app_log_has "navigation to $1 refused" || fail "no refusal of the navigation to $1"; }

# 1. Navigations the page's scripts start.
run_script "location.href = '$site/location'"
refused "$site/location"
run_script "location.replace('$site/replace')"
refused "$site/replace"
run_script "const f = document.createElement('form'); f.method = 'post'; f.action = '$site/form';
            document.body.appendChild(f); f.submit();"
refused "$site/form"
run_script "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=$site/refresh';
            document.head.appendChild(m);"
refused "$site/refresh"
run_script "const a = document.createElement('a'); a.href = '$site/click'; document.body.appendChild(a); a.click();"
refused "$site/click"
run_script "window.__PELU__.invoke('__pelu_smoke_report', { kind: 'opened', data: { got: window.open('$site/open') !== null } });"
wait_for 30 report_has '"kind":"opened"' || fail "window.open did not come back"
report_has '"kind":"opened","visible":false,"data":{"got":false}' || fail "window.open opened a window"
site_untouched
echo "ok: script navigations, a form, a refresh, a link click and window.open are refused"

# 2. Drops from another program on the shown window. A field over the whole
#    page tells what reaches it.
timeout 60 "$program" "pelu://show" >"$work/second.log" 2>&1 || fail "the second start failed"
wait_for 60 main_window_mapped || fail "the main window was not shown"
run_script "const field = document.createElement('textarea'); field.id = 'drop-field';
            field.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;font-size:20px';
            document.body.appendChild(field);
            field.addEventListener('input', () => window.__PELU__.invoke('__pelu_smoke_report',
              { kind: 'field', data: { value: field.value } }));"

# drag <kind> <data>: drags it from the drag source onto the middle of the
# main window with XTest, until the source tells that a drag ended.
drag() {
  local kind=$1 data=$2 window x y width height
  "$drag_source" "$kind" "$data" >"$work/drag-$kind.log" 2>&1 &
  local source_pid=$!
  started+=("$source_pid")
  wait_for 30 mapped "Drag Source" || fail "the drag source did not appear"
  window=$(viewable_pelu_windows | head -1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  x=$((X + WIDTH / 2)) y=$((Y + HEIGHT / 2))
  for _ in 1 2 3 4 5; do
    xdotool mousemove 150 60 sleep 0.3 mousedown 1 sleep 0.3 mousemove 170 70 sleep 0.2 mousemove 220 90 sleep 0.2 \
      mousemove $((x - 40)) $((y - 20)) sleep 0.5 mousemove "$x" "$y" sleep 0.5 mousemove $((x + 5)) $((y + 5)) \
      sleep 0.5 mouseup 1
    wait_for 20 grep -q drag-end "$work/drag-$kind.log" && break
  done
  grep -q drag-end "$work/drag-$kind.log" || fail "no $kind drag could be made"
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
}

drag text "dropped text"
wait_for 60 report_has '"kind":"field","visible":true,"data":{"value":"dropped text"}' ||
  fail "text dropped into the page's field did not arrive"
echo "ok: text dropped into a text field arrives"

drag link "$site/dropped-link"
wait_for 60 app_log_has "dragged link or file refused" || fail "the dropped link was not refused"
drag file "file:///etc/hostname"
[[ $(grep -c "dragged link or file refused" "$work/app.log") -ge 2 ]] || fail "the dropped file was not refused"
report_has "dropped-link" && fail "the dropped link reached the page"
run_script "window.__PELU__.invoke('__pelu_smoke_report', { kind: 'still-here', data: { url: location.href } });"
wait_for 30 report_has '"kind":"still-here"' || fail "the page did not answer after the drops"
report_has '"kind":"still-here","visible":true,"data":{"url":"pelu-app://localhost/' || fail "the window left its page"
[[ $(grep -c '"label":"main","kind":"loaded"' "$report") -eq 1 ]] || fail "the main window loaded another page"
site_untouched
echo "ok: a dropped link and a dropped file are refused; the window stays on its page"

quit_program
echo "ok: Quit"

# 3. A window whose dragDropEnabled is off leaves drops to its web view: the
#    navigation a dropped link starts there is refused as well.
: >"$report"
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed "$program" --no-drag-drop >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 90 report_has '"label":"main","kind":"loaded"' || fail "the main page did not load (drag and drop off)"
timeout 60 "$program" "pelu://show" >"$work/second.log" 2>&1 || fail "the second start failed"
wait_for 60 main_window_mapped || fail "the main window was not shown (drag and drop off)"
drag link "$site/dropped-on-the-page"
refused "$site/dropped-on-the-page"
app_log_has "dragged link or file refused" && fail "the shell took a drop with dragDropEnabled off"
site_untouched
echo "ok: with dragDropEnabled off, a dropped link's navigation is refused"
quit_program
exit 0
