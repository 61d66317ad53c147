/*
 * Holds three texts for web views: a small page, the script that page loads, and a reporting
 * script for pages that carry the `window.__PELU__` bridge. The page shows in two paragraphs
 * whether a command gets an answer and whether an emitted event comes back. The reporting script
 * sends what it observes through the single command `__pelu_smoke_report`, where `kind` says what
 * a message is: "config" and "next" ask the native side for instructions, and the other kinds
 * deliver findings. Both scripts stop early when the bridge is missing, so it has to be in place
 * before they run.
 */
#include "shell/gtk/builtin_page.h"

namespace pelu::shell::gtk {

// The ids "reply" and "event" are the contract with kBuiltinPageScript, which looks the paragraphs
// up by these names; rename them in both places. The script tag stands after the paragraphs
// because a classic script runs as soon as the parser reaches it, and the elements must exist by
// then. The first texts double as a diagnosis: "waiting for the native side…" stays when the
// script does not load or the version call has not settled. The charset line matters because that
// text has a character outside ASCII. The path /pelu-builtin.js has to be answered with the script
// for the page to work.
const char* const kBuiltinPageHtml = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Pelu</title>
<style>
  body { font: 14px sans-serif; margin: 16px; background: #f8fafc; color: #0f172a; }
  p { margin: 6px 0; }
</style>
</head>
<body>
<h1>Pelu</h1>
<p id="reply">waiting for the native side…</p>
<p id="event">no event yet</p>
<script src="/pelu-builtin.js"></script>
</body>
</html>
)html";

// The listener is registered before anything is emitted, so the page can catch its own ping. The
// ping goes out only after the version call succeeds: in window "main" the reply then names the
// version and the window, and the event line becomes event: {"from":"main"}. If the call fails,
// the reply shows the error and the event line keeps "no event yet". The frame's sandbox lacks
// allow-same-origin, which gives it an opaque origin of its own; a report of kind "forged" on the
// native side would mean its post was not dropped. The backslash in the closing script tag keeps
// the text usable inside an inline script.
const char* const kBuiltinPageScript = R"js((function () {
  const bridge = window.__PELU__;
  const show = (id, text) => { document.getElementById(id).textContent = text; };
  if (!bridge) { show("reply", "no bridge"); return; }
  bridge.listen("pelu-page-ping", (e) => show("event", "event: " + JSON.stringify(e.payload)));
  bridge.invoke("plugin:app|version").then(
    (version) => {
      show("reply", "version " + version + " (window " + bridge.label + ")");
      return bridge.invoke("plugin:event|emit", { event: "pelu-page-ping", payload: { from: bridge.label } });
    },
    (error) => show("reply", "error: " + String(error)));
  // A frame of another origin sees the same message handler; the shell must
  // drop what it posts (its posts lack the window's token).
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.style.display = "none";
  frame.srcdoc = "<script>try { window.webkit.messageHandlers.pelu.postMessage(JSON.stringify(" +
    "{ id: 1, cmd: '__pelu_smoke_report', args: { kind: 'forged', data: {} } })); } catch (e) {}<\/script>";
  document.body.appendChild(frame);
})();
)js";

// Rejected reports are swallowed, so reporting cannot disturb the page. Only top-level strings are
// shortened: one of 5000 characters becomes its first 64 plus "... (5000)". The first change arms
// a 300 ms timer and later ones share it; `look` then reports only if the JSON differs from the
// last. With 1000 matches it sends 400 elements and matched 1000. Endless animations do not count
// as moving, or a spinner would keep the flag set. The feed asks again right after a command's
// reply, after 200 ms when idle or after a script, and after 1 s when asking fails. Indirect eval
// runs scripts in global scope.
const char* const kSmokeReportScript = R"js((function () {
  const bridge = window.__PELU__;
  if (!bridge) return;
  const report = (kind, data) => bridge.invoke("__pelu_smoke_report", { kind, data }).catch(() => {});
  report("loaded", { url: String(location.href) });
  const events = ["deep-link-received", "kalm-pulse", "system-memory-pressure", "ghost-shown",
                  "pelu-smoke-ping", "pelu-smoke-event", "flyout-content", "flyout-closed", "snipe-start",
                  "window-open-failed", "ocr-result", "screen-capture-choice-start", "screen-translate-start",
                  "screen-translate-segments", "settings-save-failed"];
  // Long texts (a picture's data URL) are reported by their beginning and length.
  const shorten = (payload) => {
    if (!payload || typeof payload !== "object" || Array.isArray(payload)) return payload;
    const copy = {};
    for (const [key, value] of Object.entries(payload)) {
      copy[key] = typeof value === "string" && value.length > 256 ? value.slice(0, 64) + "... (" + value.length + ")" : value;
    }
    return copy;
  };
  // Each listened to as the program's pages do: the shell keeps some events
  // for a page until it asked to listen.
  for (const name of events) {
    bridge.listen(name, (e) =>
      report("event", { event: e.event, payload: shorten(e.payload), at: performance.timeOrigin + performance.now() }));
    bridge.invoke("plugin:event|listen", { event: name }).catch(() => {});
  }
  // The watched elements, reported again whenever the page changes them.
  const WATCH_LIMIT = 400;
  bridge.invoke("__pelu_smoke_report", { kind: "config", data: null }).then((config) => {
    const selector = config && typeof config.watch === "string" ? config.watch : "";
    if (!selector) return;
    let last = "";
    let timer = null;
    const look = () => {
      timer = null;
      const root = document.documentElement;
      // The colour and size of an element's text are those of its first text's parent.
      const textStyle = (element) => {
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT,
          { acceptNode: (node) => (node.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP) });
        const first = walker.nextNode();
        return getComputedStyle(first && first.parentElement ? first.parentElement : element);
      };
      // At most the first WATCH_LIMIT in the page's order, and how many
      // there are: a drawn table of thousands of cells would make every
      // report megabytes long, and the native side reads each on its main
      // thread (slowly under the sanitizers), holding up the window's input.
      const matched = document.querySelectorAll(selector);
      const elements = Array.from(matched).slice(0, WATCH_LIMIT).map((element) => {
        const box = element.getBoundingClientRect();
        const words = textStyle(element);
        return { tag: element.tagName.toLowerCase(), text: (element.textContent || "").trim().slice(0, 200),
                 value: typeof element.value === "string" ? element.value.slice(0, 200) : null,
                 label: element.getAttribute("aria-label"),
                 clipped: element.scrollWidth > element.clientWidth + 1,
                 loaded: element instanceof HTMLImageElement ? element.complete && element.naturalWidth > 0 : null,
                 data: Object.assign({}, element.dataset), x: Math.round(box.left), y: Math.round(box.top),
                 w: Math.round(box.width), h: Math.round(box.height), color: words.color,
                 background: getComputedStyle(element).backgroundColor, fontSize: words.fontSize,
                 focused: element === document.activeElement, busy: element.getAttribute("aria-busy") === "true" };
      });
      // Whether something still slides or fades (a finite animation or
      // transition runs): the boxes of such a picture are not where they
      // come to rest.
      const moving = document.getAnimations().some((animation) => animation.playState === "running" &&
        Number.isFinite(animation.effect ? animation.effect.getComputedTiming().endTime : Infinity));
      const picture = { elements, matched: matched.length, moving, overflowX: root.scrollWidth - root.clientWidth,
                        overflowY: root.scrollHeight - root.clientHeight,
                        viewport: { w: window.innerWidth, h: window.innerHeight } };
      const text = JSON.stringify(picture);
      if (text === last) return;
      last = text;
      report("watch", picture);
    };
    const later = () => { if (!timer) timer = setTimeout(look, 300); };
    new MutationObserver(later).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    window.addEventListener("resize", later);
    document.addEventListener("scroll", later, true);
    document.addEventListener("load", later, true);
    document.addEventListener("focusin", later, true);
    document.addEventListener("focusout", later, true);
    // An element that slides or fades in is reported where it comes to rest.
    document.addEventListener("transitionend", later, true);
    document.addEventListener("animationend", later, true);
    look();
  }, () => {});
  const started = performance.timeOrigin + performance.now();
  bridge.invoke("plugin:app|version").then(
    (value) => report("reply", { command: "plugin:app|version", ok: true, value, at: started }),
    (value) => report("reply", { command: "plugin:app|version", ok: false, value, at: started }));
  bridge.invoke("plugin:event|emit", { event: "pelu-smoke-ping", payload: { from: bridge.label } }).catch(
    (value) => report("emit-failed", { value }));
  // The command feed (main window only): one command at a time, as the page
  // would invoke it, or a script the page runs ({"script": "..."}).
  if (bridge.label === "main") {
    const next = () => bridge.invoke("__pelu_smoke_report", { kind: "next", data: null }).then((command) => {
      if (command && typeof command.script === "string") {
        try {
          (0, eval)(command.script);
          report("script-ran", { url: String(location.href) });
        } catch (error) {
          report("script-failed", { value: String(error) });
        }
        return setTimeout(next, 200);
      }
      if (!command || typeof command.cmd !== "string") return setTimeout(next, 200);
      return bridge.invoke(command.cmd, command.args || {}).then(
        (value) => report("command-reply", { cmd: command.cmd, ok: true, value }),
        (value) => report("command-reply", { cmd: command.cmd, ok: false, value })).then(next);
    }, () => setTimeout(next, 1000));
    next();
  }
})();
)js";

}  // namespace pelu::shell::gtk
