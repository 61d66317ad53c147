#!/usr/bin/env bash
# Answers of every length on the real program, its real page and a window
# manager (openbox), under an Xvfb and a session bus of its own; the hosted
# AI proxy is the loopback stand-in fake_ai_proxy.py on a free port.
# Usage: answers_smoke.sh <program> <screenshot folder>
#   1. The main panel draws an answer of 3,000 short lines
#      (answers-lines.png); a 2 MB answer is cut where the reply is read and
#      shows as a failed translation (answers-huge.png); a failure whose
#      reply holds 1 MB of URL words with ports shows at once; a translation
#      asked while a slow one loads takes over: its answer shows, the slow
#      request ends in the program (the proxy sees its client go) and its
#      late answer is dropped.
#   2. A history whose file holds an entry of 2 MB of short lines (more than
#      the program writes) opens with the entry's preview in its card and
#      the window answers (answers-history.png).
#   3. Cancels of 70 unknown ids of 3-4 MB each are refused for their
#      length, and the program's memory comes back near where it was.
# The program ends through its tray's Quit with status 0.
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
rm -f "$out/answers-failure.png"  # a failed run's picture
report=$work/report.jsonl
feed=$work/commands.jsonl
record=$work/proxy.jsonl
: >"$report"
: >"$feed"
: >"$record"
needs_tools openbox xdotool xwininfo import python3
smoke_diagnostics() {
  report_diagnostics
  echo "--- proxy requests"; cut -c1-300 "$record"
  save_screen "$out/answers-failure.png"
}

start_openbox
start_ai_proxy

# Own keys on (without a key: the program asks the hosted proxy), the panel
# kept open, and a saved history entry of 2 MB of short lines.
mkdir -p "$XDG_CONFIG_HOME/com.morvanta.pelu"
python3 -c '
import json, sys
huge = "Une ligne de traduction.\n" * (2 * 1024 * 1024 // 25)
entry = {"id": "smoke-huge", "source_text": "A line to translate.\n" * 2000, "translated_text": huge,
         "target_lang": "French", "tone": "natural", "model": "smoke", "keywords": [],
         "created_at": "2026-12-14T09:00:00.000Z"}
short = dict(entry, id="smoke-short", source_text="Good night", translated_text="Bonne nuit",
             created_at="2026-12-15T09:00:00.000Z")
json.dump({"byok_enabled": True, "keep_open": True, "translation_history": [short, entry]}, sys.stdout)
' >"$XDG_CONFIG_HOME/com.morvanta.pelu/kalm_focus.json"

PELU_SMOKE_REPORT=$report PELU_SMOKE_COMMANDS=$feed PELU_SMOKE_BACKEND="http://127.0.0.1:$port" \
  PELU_SMOKE_WATCH='[data-screen], [data-testid], [data-entry], button, textarea' \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_for 120 main_window_mapped || fail "the main window was never shown"
window=$(viewable_pelu_windows | head -1)
expect 60 "the panel never drew its page" layout main GhostWindow
sleep 3  # the first drawing of the page

# translate <text>: types into the field (it lies at a fixed place) and, once
# the field holds it, presses Enter.
translate() {
  type_into main "$window" 200 130 "$1"
  xdotool key Return
}
# shows <text>: the panel shows the translation <text>.
shows() { [[ $(query panel-answer "$1") == translation ]]; }
# shows_error <text>: the panel shows its error view, holding <text>.
shows_error() { [[ $(query panel-answer "no translation shows this") == "error: "*"$1"* ]]; }

# 1. The main panel.
translate "lines of text"
wait_for 90 shows "Ligne 0." || fail "3,000 short lines were not drawn: $(query panel-answer "Ligne 0.")"
sleep 2
import -window "$window" "$out/answers-lines.png" || fail "no screenshot of the lines"
echo "ok: the panel draws an answer of 3,000 short lines (answers-lines.png)"
translate "huge text"
wait_for 90 shows_error "was cut" || fail "the 2 MB answer showed: $(query panel-answer "Une ligne.")"
sleep 1
import -window "$window" "$out/answers-huge.png" || fail "no screenshot of the cut answer"
echo "ok: the 2 MB answer shows as a translation cut for its length (answers-huge.png)"
asked=$SECONDS
translate "hostile reply"
wait_for 30 shows_error "Something went wrong." ||
  fail "a failure with a 1 MB reply did not show: $(query panel-answer "no translation shows this")"
echo "ok: a failure with a 1 MB reply of URL words shows $(( SECONDS - asked )) s after Enter"
slow_arrived() { grep -q '"text": "slow words"' "$record"; }
slow_ended() { grep -q '"slow-end"' "$record"; }
translate "slow words"
wait_for 30 slow_arrived || fail "the slow translation was not asked for"
translate "two words"
wait_for 90 shows "Deux mots." || fail "the panel did not answer after the 2 MB answer: $(query panel-answer "Deux mots.")"
echo "ok: the panel answers after the 2 MB answer, and while a slow translation loads"
wait_for 60 slow_ended || fail "the proxy never ended the slow translation"
grep -q '"slow-end": {"client_gone": true}' "$record" || fail "the dropped slow translation was still running"
shows "Deux mots." || fail "the dropped slow answer replaced the new one: $(query panel-answer "Deux mots.")"
echo "ok: the dropped slow translation ended in the program and its answer was not shown"

# 2. The history with its over-long entry.
run_command hide_window '{}'
wait_for 30 unmapped Pelu || fail "hide_window did not put the panel away"
opened=$SECONDS
run_command open_history '{}'
wait_for 60 mapped "Pelu History" || fail "the history window is not shown"
# The two saved entries and the panel's two translations (the cut answer saved none).
expect 60 "the history does not show its four entries" count history entry 4
echo "ok: the history lists its four entries $(( SECONDS - opened )) s after it was asked to open"
query layout history HistoryWindow || fail "the history page overflows"
sleep 2
wait_for 30 first_viewable "Pelu History" || fail "the history window is not shown"
import -window "$window_id" "$out/answers-history.png" || fail "no screenshot of the history"
# The window answers: its own Close button closes it.
read -r x y < <(query button history Close) || fail "the history shows no Close button"
xdotool mousemove --window "$window_id" "$x" "$y" click 1
wait_for 30 gone "Pelu History" || fail "the history did not answer its Close button"
echo "ok: the history opens with the 2 MB entry's preview and answers (answers-history.png)"

# 3. Cancels of 70 unknown ids of 3-4 MB each: each is refused for its
# length, and the program's memory comes back near where it was.
rss_mib() { awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$app_pid/status"; }
sleep 2
before=$(rss_mib)
send_command "$(python3 -c 'import json; print(json.dumps({"script": """
(async () => {
  const bridge = window.__PELU__;
  let refused = 0;
  for (let i = 0; i < 70; i++) {
    const id = String(i).padStart(2, "0") + "x".repeat(3 * 1024 * 1024 + i * 15000);
    await bridge.invoke("cancel_ai_request", { requestId: id }).then(() => {}, (e) => { if (/invalid length/.test(String(e))) refused++; });
  }
  await bridge.invoke("__pelu_smoke_report", { kind: "cancels-done", data: { refused } });
})();
"""}))')"
wait_for 240 grep -q '"kind":"cancels-done"' "$report" || fail "the 70 cancels did not end"
grep -q '"kind":"cancels-done",[^}]*"data":{"refused":70}' "$report" ||
  fail "not every over-long id was refused: $(grep '"kind":"cancels-done"' "$report")"
sleep 3
after=$(rss_mib)
echo "the program's memory: $before MiB before the 70 cancels of 3-4 MB ids, $after MiB after"
(( after - before < 64 )) || fail "the 70 cancels kept $(( after - before )) MiB"
echo "ok: 70 cancels of ids of 3-4 MB are refused and leave the program's memory near where it was"

quit_program
echo "ok: Quit ended the program with 0"
exit 0
