#!/usr/bin/env bash
# Smoke test of the secondary windows' pages as WebKitGTK draws them in the
# real program, under an Xvfb (1280x1024, the settings window is 820 high)
# with a window manager and a session bus of its own. Each window is checked
# through its page's watch reports (shown, its key elements there, nothing
# sticking out sideways) and photographed into the screenshot folder:
#   0. the main panel as it starts (screens-panel.png).
#   1. settings: every card, at the top and scrolled three times
#      (screens-settings-1..4.png); the scroll moves the cards.
#   Settings and history close through their own buttons.
#   2. history with six entries added through add_to_local_history and a
#      seventh whose texts are a 400-character address, kept inside its card
#      (screens-history.png); its saved insight, made to cost the page (a
#      header of thousands of columns over thousands of rows, then thousands
#      of stars around a word), draws and the window keeps answering
#      (screens-history-insight.png); after a delete with the bin, Escape
#      hides the window. Three of the entries' insights: two whose Markdown
#      the parser reads otherwise than they look, in front of tables that
#      pad thousands of rows to thousands of columns, draw and the window
#      answers; the third's tables keep the words of their cells whole and
#      the wider scrolls sideways (screens-history-tables.png).
#   3. the updater, whose check cannot reach the (unreachable) update host:
#      its error state and line (screens-updater.png).
# Usage: screens_smoke.sh <program> <screenshot folder>
set -uo pipefail

program=$(readlink -f "$1")
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=smoke_lib.sh
source "$here/smoke_lib.sh"
SMOKE_SCREEN=1280x1024x24
smoke_session "$0" "$program" "$out"

# ---------------------------------------------------------------------------
# Inside the session bus.
work=$SMOKE_WORK
rm -f "$out/screens-failure.png"  # a failed run's picture
report=$work/report.jsonl
feed=$work/commands.jsonl
: >"$report"
: >"$feed"
needs_tools openbox xdotool xwininfo xprop import python3
smoke_diagnostics() {
  report_diagnostics
  save_screen "$out/screens-failure.png"
}
# shot <title> <file>: a picture of the mapped window <title>.
shot() {
  wait_for 30 first_viewable "$1" || fail "$1 is not shown for $2"
  import -window "$window_id" "$out/$2" || fail "no screenshot $2"
}
# close_with <title> <label> <button>: a click on the page's own button closes the window.
close_with() {
  local x y
  read -r x y < <(query button "$2" "$3") || fail "the page $2 shows no button $3"
  wait_for 30 first_viewable "$1" || fail "$1 is not shown"
  xdotool mousemove --window "$window_id" "$x" "$y" click 1
  wait_for 30 gone "$1" || fail "$3 did not close $1"
}

start_openbox

PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed \
  PELU_SMOKE_WATCH='[data-screen], [data-testid], [data-entry], [data-table], [aria-busy], th, td, section, button, img' \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 log_has "main window shown at the page's request" || fail "the page never asked to show the main window"
wait_for 60 grep -q '"label":"main","kind":"reply"' "$report" || fail "the main page made no bridge round trip"

# 1. Settings, all its cards, scrolled.
cards=("Kalm Identity" "Translation" "Insights & Suggestions" "Translation Style" "Kalm Vision" "Voice"
       "System & Shortcuts")
# The panel stays on top of the windows it opens: its page puts it away first,
# as its minimise button does.
expect 60 "the main page lacks its screen or overflows" layout main GhostWindow Settings History
sleep 2
shot Pelu screens-panel.png
run_command hide_window '{}'
wait_for 30 unmapped Pelu || fail "hide_window did not put the panel away"
run_command open_settings '{}'
wait_for 60 mapped "Pelu Settings" || fail "the settings window is not shown"
expect 60 "the settings page lacks a card or overflows" layout settings SettingsWindow "${cards[@]}"
sleep 2
shot "Pelu Settings" screens-settings-1.png
wait_for 30 first_viewable "Pelu Settings" || fail "the settings window is not shown"
settings_id=$window_id
first_top=$(query top settings "System & Shortcuts")
for n in 2 3 4; do
  xdotool mousemove --window "$settings_id" 400 500 click --repeat 6 --delay 80 5
  sleep 2
  shot "Pelu Settings" "screens-settings-$n.png"
done
wait_for 10 bash -c "[[ \$(python3 '$here/report_query.py' '$report' top settings 'System & Shortcuts') != '$first_top' ]]" ||
  fail "scrolling did not move the cards (System & Shortcuts still at $first_top)"
query layout settings SettingsWindow "${cards[@]}" || fail "the scrolled settings page overflows"
close_with "Pelu Settings" settings Done
echo "ok: settings shows its cards and scrolls (screens-settings-1..4.png)"

# 2. History with seven entries.
# Saved explanations whose Markdown the parser reads otherwise than a look at
# the text would (a fence in a list item, a line of an ideographic space after
# a table's delimiter row) in front of a table of 1,000 and 2,000 columns over
# thousands of rows, and one of tables in their ordinary size: the oldest
# entries, at the end of the list.
python3 -c '
import json
def wide(columns, rows, after=""):
    return "|" + "a|" * columns + "\n|" + "-|" * columns + "\n" + after + "a\n" * rows
conjugation = "\n".join([
    "| Infinitive | je | tu | il | nous | vous |", "|---|---|---|---|---|---|",
    "| comprendre | comprends | comprends | comprend | comprenons | comprenez |",
    "| reconnaître | reconnais | reconnais | reconnaît | reconnaissons | reconnaissez |",
    "| apprendre | apprends | apprends | apprend | apprenons | apprenez |"])
participles = "| " + "Participle | " * 10 + "\n|" + "---|" * 10 + "\n| " + "reconnaissant | " * 10
insights = {"smoke-fence": "word\n\n- item\n  ~~~\n" + wide(1000, 2000),
            "smoke-blank": "word\n\n" + wide(2000, 6000, "\u3000\n"),
            "smoke-table": "word\n\n" + conjugation + "\n\n" + participles}
for day, (key, insight) in enumerate(insights.items(), 1):
    print(json.dumps({"entry": {"id": key, "source_text": "Nous comprenons", "translated_text": "We understand",
                                "target_lang": "English", "tone": "natural", "model": "smoke", "keywords": [],
                                "explanation": insight, "created_at": f"2026-12-0{day}T09:00:00.000Z"}}))' >"$work/insights.jsonl"
while read -r entry; do run_command add_to_local_history "$entry"; done <"$work/insights.jsonl"
for i in 1 2 3; do
  run_command add_to_local_history "{\"entry\":{\"id\":\"smoke-$i\",\"source_text\":\"Good morning number $i, how are you today?\",\"translated_text\":\"Bonjour numéro $i, comment allez-vous aujourd'hui ?\",\"target_lang\":\"French\",\"tone\":\"natural\",\"model\":\"smoke\",\"keywords\":[],\"created_at\":\"2026-12-1${i}T09:00:00.000Z\"}}"
done
long_entry=$(python3 -c '
import json
address = "https://example.org/" + "a1b2c3d4e5" * 38
insight = "|" + "a|" * 2400 + "\n|" + "-|" * 2400 + "\n" + "a\n" * 4000 + "\n" + "*" * 8192 + "word" + "*" * 8192
print(json.dumps({"entry": {"id": "smoke-long", "source_text": address, "translated_text": address, "target_lang": "French",
                            "tone": "natural", "model": "smoke", "keywords": [], "explanation": insight,
                            "created_at": "2026-12-14T09:00:00.000Z"}}))')
run_command add_to_local_history "$long_entry"
run_command open_history '{}'
wait_for 60 mapped "Pelu History" || fail "the history window is not shown"
expect 60 "the history does not show the seven entries" count history entry 7
query layout history HistoryWindow || fail "the history page overflows (the long address leaves its card)"
sleep 2
shot "Pelu History" screens-history.png
echo "ok: history shows the seven entries, the long address inside its card (screens-history.png)"
# card_button <entry> <place>: a click on the card's button at <place> from
# the right (1 copy, 2 delete, 3 suggestions, 4 explain: 26-pixel buttons 4
# apart, 8 inside the card's top right corner), which the pointer over the
# card shows. The page reports no hover, so the place is the card's.
card_button() {
  local x y w h
  read -r x y w h < <(query entry history "$1") || fail "the history shows no entry $1"
  wait_for 30 first_viewable "Pelu History" || fail "the history window is not shown"
  xdotool mousemove --window "$window_id" $(( x + w / 2 )) $(( y + h / 2 ))
  sleep 0.5
  xdotool mousemove --window "$window_id" $(( x + w - 8 - 30 * $2 + 17 )) $(( y + 21 )) click 1
}
# press <button>: a click on the page's visible button.
press() {
  local x y
  wait_for 30 query button history "$1" >/dev/null || fail "the history shows no button $1"
  read -r x y < <(query button history "$1")
  xdotool mousemove --window "$window_id" "$x" "$y" click 1
}
# gone_from_report <button>: the page's last report no longer shows the button.
gone_from_report() { ! query button history "$1" >/dev/null; }
# press_away <button> <failure message>: the button pressed where it rests
# until the page's report no longer shows it. A click the page answered but
# that missed (the button moved after the report the place came from) is
# made again where a fresh report shows the button at rest; a page that
# never reports again fails.
press_away() {
  local try
  for try in 1 2 3; do
    wait_for 30 query resting history "$1" || fail "$2 (the button $1 does not come to rest)"
    press "$1"
    wait_for 20 gone_from_report "$1" && return 0
    echo "note: the button $1 is still shown after press $try"
  done
  fail "$2"
}
card_button smoke-long 4
wait_for 60 query button history "Close insight" >/dev/null || fail "the hostile insight's drawer does not draw"
# The drawer slides in: its button is pressed where it comes to rest, inside the window.
wait_for 30 query resting history "Close insight" || fail "the hostile insight's drawer does not come to rest inside the window"
sleep 2
shot "Pelu History" screens-history-insight.png
press_away "Close insight" "the window does not answer after the hostile insight"
echo "ok: the hostile insight draws and the window answers (screens-history-insight.png)"
card_button smoke-3 2
expect 30 "the deleted entry is still listed" count history entry 6
xdotool windowactivate --sync "$window_id" key --clearmodifiers Escape
wait_for 30 unmapped "Pelu History" || fail "Escape after a delete did not hide the history"
echo "ok: Escape after a delete with the bin hides the history"
run_command open_history '{}'
wait_for 60 mapped "Pelu History" || fail "the history window is not shown again"
# reveal <entry>: the list scrolled until the card <entry> lies inside the window.
reveal() {
  local x y w h
  for _ in $(seq 20); do
    read -r x y w h < <(query entry history "$1") || fail "the history shows no entry $1"
    (( y > 100 && y + h < 560 )) && return 0
    wait_for 30 first_viewable "Pelu History" || fail "the history window is not shown"
    xdotool mousemove --window "$window_id" 225 400 click 5
    sleep 1
  done
  fail "the card $1 does not come into the window"
}
for key in smoke-fence smoke-blank; do
  reveal "$key"
  card_button "$key" 4
  wait_for 60 query button history "Close insight" >/dev/null || fail "the insight of $key does not draw"
  wait_for 30 query resting history "Close insight" || fail "the insight of $key does not come to rest inside the window"
  press_away "Close insight" "the window does not answer after the insight of $key"
done
echo "ok: insights the parser reads otherwise than they look draw and the window answers"
reveal smoke-table
card_button smoke-table 4
expect 60 "the insight's two tables are not drawn as tables" count history table 2
wait_for 30 query resting history "Close insight" || fail "the tables' insight does not come to rest inside the window"
expect 30 "a table's cells break their words or no table scrolls sideways" table-lines history 1
sleep 2
shot "Pelu History" screens-history-tables.png
press "Close insight"
echo "ok: the insight's tables keep their words whole, the wider one scrolls sideways (screens-history-tables.png)"
close_with "Pelu History" history Close
echo "ok: history closes through its own button"

# 3. The updater.
run_command open_updater '{}'
wait_for 60 mapped "Pelu Update" || fail "the updater window is not shown"
expect 120 "the updater did not reach its error state" data updater UpdaterWindow state error
query layout updater UpdaterWindow updater-line || fail "the updater page lacks its line or overflows"
sleep 2
shot "Pelu Update" screens-updater.png
echo "ok: the updater shows its error state (screens-updater.png)"

quit_program
echo "ok: Quit ended the program with 0"
exit 0
