#!/usr/bin/env bash
# Smoke test of the window layer on the real program, under an Xvfb with a
# window manager (openbox) and a session bus of its own.
# Usage: window_smoke.sh <program> <selection window program> <screenshot folder>
#   1. Ctrl+Alt+Z, sent with XTest over a window whose text is selected, shows
#      the panel ("main") with that text ("ghost-shown"); a screenshot of the
#      panel goes to the screenshot folder (windows-summon.png).
#   2. A click into another window hides the panel.
#   3. Ctrl+Alt+Z with nothing selected: "ghost-shown" carries "" and the
#      user's clipboard text is back afterwards.
#   4. "settings" and "history" open on their commands and close through the
#      window manager.
#   5. The flyout, asked for near the screen's corner, appears inside it,
#      moved back until its edges meet the screen's (190x300 at 1090, 500);
#      after it has shown the context menu, letters typed into it reach the
#      language list's search field.
#   6. Ctrl+Alt+S opens the sniper overlay.
#   7. restart_app writes the settings and starts the program anew.
# The program ends through its tray's Quit with status 0.
set -uo pipefail

program=$(readlink -f "$1")
selection_window=$(readlink -f "$2")
out=$(mkdir -p "${3:-.}" && cd "${3:-.}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
smoke_session "$0" "$program" "$selection_window" "$out"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
report=$work/report.jsonl
feed=$work/commands.jsonl
: >"$report"
: >"$feed"
needs_tools openbox xdotool xwininfo xprop xclip import
smoke_diagnostics() {
  report_diagnostics
  save_screen "$out/windows-screen.png"
}
report_has() { grep -q -- "$1" "$report"; }

start_selection_window() {  # start_selection_window <text>
  [[ -n "${selection_pid:-}" ]] && kill "$selection_pid" 2>/dev/null && wait "$selection_pid" 2>/dev/null
  "$selection_window" "$1" >"$work/selection.log" 2>&1 &
  selection_pid=$!
  started+=("$selection_pid")
  wait_for 30 first_viewable "Selection Test" || fail "the selection window did not appear"
  selection_id=$window_id
  xdotool windowactivate --sync "$selection_id" >/dev/null 2>&1
  # The window manager's word and the X input focus: the copy keys go where
  # the input focus is.
  wait_for 20 has_focus "$selection_id" || fail "the selection window does not get the focus"
}
# Presses the summon shortcut and lets go of Z only. The grab releases the
# modifiers itself before it sends its Ctrl+C; a key-up of ours arriving late,
# between its Ctrl and its C, would spoil the copy. end_summon lets go of the
# modifiers once the grab is over.
summon() { xdotool keydown ctrl+alt+z keyup z; }
end_summon() { xdotool keyup ctrl+alt; }
# The panel is mapped and holds the focus; sets panel to its id.
panel_focused() { first_viewable Pelu && panel=$window_id && has_focus "$panel"; }

# The window manager.
start_openbox

# The program, with its page's command feed.
PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_WATCH='input, [role=menuitem]' \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 log_has "main window shown at the page's request" || fail "the page never asked to show the main window"
wait_for 60 report_has '"label":"main","kind":"reply"' || fail "the main page made no bridge round trip"
# The panel hides on focus loss only once the start-up grace is over.
sleep 3.5

# 1. Summon over a selection. The panel is still up and may just have lost the
#    focus to the selection window; the shortcut goes at once, while the
#    panel's focus-loss check may still be waiting: the summon's show wins.
start_selection_window "picked words"
summon
wait_for 60 report_has '"event":"ghost-shown","payload":"picked words"' ||
  fail "no ghost-shown with the selected text"
end_summon
wait_for 30 panel_focused || fail "the panel is not shown and focused after the summon"
sleep 1  # let the page draw the text
import -window "$panel" "$out/windows-summon.png" 2>"$work/import.log" || fail "no screenshot of the panel"
echo "ok: Ctrl+Alt+Z over a selection shows the panel with it (screenshot: $out/windows-summon.png)"

# 2. A click into another window hides the panel.
wait_for 20 panel_focused || fail "the panel did not keep the focus"
xdotool mousemove --window "$selection_id" 200 40 click 1
wait_for 30 unmapped Pelu || fail "the panel stayed after a click into another window"
echo "ok: a click into another window hides the panel"

# 3. Nothing selected: the user's clipboard comes back.
start_selection_window ""
printf 'user clipboard text' | xclip -selection clipboard
wait_for 10 bash -c "[[ \$(xclip -o -selection clipboard 2>/dev/null) == 'user clipboard text' ]]" ||
  fail "xclip did not take the clipboard"
summon
wait_for 60 report_has '"event":"ghost-shown","payload":""' || fail "no ghost-shown with the empty text"
end_summon
wait_for 30 bash -c "[[ \$(xclip -o -selection clipboard 2>/dev/null) == 'user clipboard text' ]]" ||
  fail "the clipboard holds '$(xclip -o -selection clipboard 2>/dev/null)' after a miss"
echo "ok: with nothing selected ghost-shown carries \"\" and the clipboard text is back"

# 4. Settings and history open and close.
for pair in "open_settings:Pelu Settings" "open_history:Pelu History"; do
  cmd=${pair%%:*} title=${pair#*:}
  send_command "{\"cmd\":\"$cmd\",\"args\":{}}"
  wait_for 60 command_replied "$cmd" || fail "$cmd did not answer"
  wait_for 60 first_viewable "$title" || fail "$title is not shown after $cmd"
  xdotool windowactivate --sync "$window_id" key --clearmodifiers alt+F4
  wait_for 30 gone "$title" || fail "$title did not close"
  echo "ok: $cmd opens '$title' and the window manager closes it"
done

# 5. The flyout near the corner stays inside the 1280x800 screen.
send_command '{"cmd":"show_flyout","args":{"x":1200,"y":700,"width":190,"height":300,"payload":{"smoke":true}}}'
wait_for 60 command_replied show_flyout || fail "show_flyout did not answer"
flyout_geometry() {  # "x y width height" of the program's mapped window 300 high
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xwininfo -id "$w" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /^  Width:/ {w=$2}
                             /^  Height:/ {h=$2} END {if (h == 300) print x, y, w, h}'
  done | head -1
}
flyout_shown() { [[ -n "$(flyout_geometry)" ]]; }
wait_for 30 flyout_shown || fail "no flyout window 300 pixels high"
sleep 1  # the window manager may still move it
read -r fx fy fw fh < <(flyout_geometry)
echo "flyout window: ${fw}x${fh} at ($fx, $fy)"
(( fx >= 0 && fy >= 0 && fx + fw <= 1280 && fy + fh <= 800 )) || fail "the flyout at ($fx, $fy) sticks out of the screen"
[[ "$fx $fy $fw" == "1090 500 190" ]] || fail "the flyout is ${fw}x${fh} at ($fx, $fy), not 190x300 at (1090, 500)"
echo "ok: the flyout asked for at (1200, 700) stands inside the screen at ($fx, $fy)"
send_command '{"cmd":"hide_flyout","args":{}}'
wait_for 60 command_replied hide_flyout || fail "hide_flyout did not answer"

# 5b. After the context menu, the language list's search field takes the
#     keyboard: the menu, then the list, then letters typed into the flyout.
replies() { grep -c "\"kind\":\"command-reply\",[^}]*\"data\":{\"cmd\":\"$1\",\"ok\":true" "$report" || true; }
replied_again() { (( $(replies "$1") > $2 )); }
flyout_window() {  # the id of the program's mapped window 300 high
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xwininfo -id "$w" | grep -q '^  Height: 300$' && { echo "$w"; return; }
  done
}
flyout_focused() { local w; w=$(flyout_window); [[ -n "$w" ]] && has_focus "$w"; }
query() { "$here/report_query.py" "$report" "$@" >/dev/null; }
for word in port germ span; do
  n=$(replies show_flyout)
  send_command '{"cmd":"show_flyout","args":{"x":400,"y":200,"width":190,"height":300,"payload":{"kind":"menu","reqId":"m-'"$word"'","items":[{"label":"Copy","icon":"copy","action":"copy"}],"showSettings":true}}}'
  wait_for 60 replied_again show_flyout "$n" || fail "show_flyout (menu) did not answer"
  wait_for 30 query button flyout Copy || fail "the flyout does not draw the menu"
  n=$(replies hide_flyout)
  send_command '{"cmd":"hide_flyout","args":{}}'
  wait_for 60 replied_again hide_flyout "$n" || fail "hide_flyout did not answer"
  n=$(replies show_flyout)
  send_command '{"cmd":"show_flyout","args":{"x":400,"y":200,"width":190,"height":300,"payload":{"kind":"language-list","reqId":"l-'"$word"'","current":"French","recent":[]}}}'
  wait_for 60 replied_again show_flyout "$n" || fail "show_flyout (language list) did not answer"
  wait_for 30 flyout_focused || fail "the flyout does not hold the focus after show_flyout"
  wait_for 30 query focused flyout || fail "the flyout's page does not put the focus in the search field"
  xdotool type --delay 60 "$word"
  wait_for 30 query field flyout "$word" || fail "'$word' typed after the menu did not reach the search field"
  n=$(replies hide_flyout)
  send_command '{"cmd":"hide_flyout","args":{}}'
  wait_for 60 replied_again hide_flyout "$n" || fail "hide_flyout did not answer"
done
echo "ok: after the menu, letters typed into the flyout reach the language list's search field (3 of 3)"

# 6. Ctrl+Alt+S opens the sniper overlay.
xdotool key ctrl+alt+s
wait_for 60 mapped "Pelu Sniper" || fail "Ctrl+Alt+S did not open the sniper overlay"
echo "ok: Ctrl+Alt+S opens the sniper overlay"

# 7. A restart: the old process writes its settings and lets go of the
#    single-instance socket before the program starts anew (in place).
send_command '{"cmd":"save_keep_open","args":{"enabled":true}}'
wait_for 60 command_replied save_keep_open || fail "save_keep_open did not answer"
send_command '{"cmd":"restart_app","args":{}}'
main_loads() { grep -c '"label":"main","kind":"loaded"' "$report" || true; }
restarted() { (( $(main_loads) >= 2 )); }
wait_for 120 restarted ||
  fail "the program did not come back after restart_app"
kill -0 "$app_pid" 2>/dev/null || fail "the restarted program is not the same process"
grep -q '"keep_open": *true' "$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json" ||
  fail "the settings were not written before the restart"
grep -q 'single instance' "$work/app.log" && fail "the restarted program met its own single-instance socket"
echo "ok: restart_app comes back with the settings written and the single-instance socket free"

item=""
wait_for 60 bash -c "[[ -n \"\$($(declare -f tray_item_of); tray_item_of $app_pid)\" ]]" || fail "no tray item"
item=$(tray_item_of "$app_pid")
tray_click "$item" Quit || fail "the tray's Quit could not be clicked"
wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Quit did not end the program"
wait "$app_pid"; code=$?
[[ $code -eq 0 ]] || fail "Quit ended the program with code $code"
echo "ok: Quit ended the program with 0"
exit 0
