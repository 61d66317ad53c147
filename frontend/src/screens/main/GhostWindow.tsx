// The main panel, the screen of the window "main": input, language and tone
// controls, the translation with its keywords and hazard notice, the insight
// drawer, reading aloud, pinning, the context menu in the flyout window and
// the window sizing itself to its content.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { HighlightedText } from "../../components/HighlightedText";
import {
  CheckIcon,
  ClockIcon,
  CloseIcon,
  CopyIcon,
  EraserIcon,
  FocusIcon,
  GearIcon,
  LightbulbIcon,
  MonitorIcon,
  OctagonAlertIcon,
  PenIcon,
  PinIcon,
  ScrollIcon,
  SparklesIcon,
  SwapIcon,
  TriangleAlertIcon,
} from "../../components/icons";
import { LanguagePicker } from "../../components/LanguagePicker";
import { MarkdownView } from "../../components/MarkdownView";
import { ReadAloudButton, useSpeech } from "../../components/readAloud";
import { MinimizeButton, preventDrag, useBlockDevtoolsKeys, useCopyFeedback, useDocumentKeyDown, useDragHandle, useWindowKeys } from "../../components/windowChrome";
import { LoaderSpinner } from "../../frame/LoaderSpinner";
import { CHARACTER_LIMIT, TRANSLATION_TONES } from "../../lib/ai";
import { showFlyout } from "../../lib/flyout";
import { pickAlternativeLanguage, sameLanguage } from "../../lib/languages";
import { getCurrentWindow, hasShell, invoke } from "../../shell";
import { useAppStore } from "../../store/appStore";
import { drawerHeaderLook, hazardDot, hazardNotice } from "./hazard";
import {
  AutoResizer,
  MENU_WIDTH,
  buildContextMenuItems,
  contextMenuHeight,
  textareaHeight,
  wordCount,
  type MenuSurface,
  type MenuZone,
} from "./panelGeometry";
import { INSIGHT_TITLE, SUGGESTIONS_TITLE, useTranslator } from "./translator";

export const HINT_KEY = "pelu-insight-hint-dismissed";
const OVERFLOW_SHOWN = 200;
const TONE_HINT_WIDTH = 176;
const TONE_HINT_HEIGHT = 86;
const TONE_HINT_GAP = 6;

interface MenuState {
  x: number;
  y: number;
  zone: MenuZone;
  surface: MenuSurface;
  hasSelection: boolean;
  selectedWordCount: number;
  selectedText: string;
  taRange: { start: number; end: number } | null;
}

function readHintDismissed(): boolean {
  try {
    return localStorage.getItem(HINT_KEY) === "1";
  } catch {
    return false;
  }
}

function isMainWindow(): boolean {
  try {
    return hasShell() && getCurrentWindow().label === "main";
  } catch {
    return false;
  }
}

/**
 * The height a scrolling box needs for its content: the content wrapper's own
 * height and the box's vertical padding. The box itself stretches to fill the
 * window, so its own heights tell what the window gives it, not what its
 * content needs.
 */
function naturalHeight(box: HTMLElement, content: HTMLElement): number {
  const style = getComputedStyle(box);
  const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
  return content.offsetHeight + padding;
}

const switchedToast = (chosen: string, alternative: string) => `Can't translate ${chosen} to itself — switched target to ${alternative} instead.`;

/** The "Cancel" button beside a running request's spinner. */
function CancelButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      onMouseDown={preventDrag}
      onClick={onClick}
      className="rounded-md border border-slate-600 px-3 py-1 text-[10px] font-bold text-slate-300 hover:bg-white/10"
    >
      Cancel
    </button>
  );
}

/** A copy button that shows a check mark while its copy feedback lasts. */
function CopyButton({ title, copied, onClick }: { title: string; copied: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onMouseDown={preventDrag}
      onClick={onClick}
      className={`rounded p-1 ${copied ? "text-emerald-400" : "text-slate-500 hover:text-slate-300"}`}
    >
      {copied ? <CheckIcon className="h-3 w-3" /> : <CopyIcon className="h-3 w-3" />}
    </button>
  );
}

export function GhostWindow() {
  const [listenHere] = useState(isMainWindow);
  const t = useTranslator(listenHere);
  const speech = useSpeech();
  const { copiedId, copy } = useCopyFeedback();
  const { DragHandle } = useDragHandle("h-6");
  useBlockDevtoolsKeys();

  const targetLang = useAppStore((s) => s.targetLang);
  const insightLang = useAppStore((s) => s.insightLang);
  const sourceLang = useAppStore((s) => s.sourceLang);
  const recentTargetLangs = useAppStore((s) => s.recentTargetLangs);
  const lastSourceLang = useAppStore((s) => s.lastSourceLang);
  const summonShortcut = useAppStore((s) => s.summonShortcut);
  const isSavingHistory = useAppStore((s) => s.isSavingHistory);
  const translationTone = useAppStore((s) => s.translationTone);
  const customPrompt = useAppStore((s) => s.customPrompt);
  const keepGhostOpen = useAppStore((s) => s.keepGhostOpen);
  const animated = useAppStore((s) => s.hardwareAcceleration);
  const store = useAppStore.getState;

  const [isPinned, setIsPinned] = useState(false);
  const [hintDismissed, setHintDismissed] = useState(readHintDismissed);
  const [overDrawer, setOverDrawer] = useState(false);
  const [online, setOnline] = useState(() => (typeof navigator === "undefined" ? true : navigator.onLine !== false));
  const [, setMenuState] = useState<MenuState | null>(null);
  const menuToken = useRef(0);

  const inputSectionRef = useRef<HTMLDivElement>(null);
  const outputSectionRef = useRef<HTMLDivElement>(null);
  const resultRef = useRef<HTMLDivElement>(null);
  const drawerRef = useRef<HTMLElement>(null);
  const drawerHeaderRef = useRef<HTMLDivElement>(null);
  const drawerBodyRef = useRef<HTMLDivElement>(null);
  const drawerContentRef = useRef<HTMLDivElement>(null);
  const resultContentRef = useRef<HTMLDivElement>(null);
  const explainRef = useRef<HTMLButtonElement>(null);
  const resizer = useRef(new AutoResizer());

  const translating = t.isLoading && t.loadingType === "translate";
  const inputBlank = t.inputText.trim() === "";
  const overflow = t.inputText.length > CHARACTER_LIMIT ? t.inputText.slice(CHARACTER_LIMIT) : "";
  const inputSpeechLang = t.detectedSourceLang || (sourceLang !== "Auto" ? sourceLang : "") || "English";
  const pinnedShown = isPinned || keepGhostOpen;

  // Pin flag and network state.
  useEffect(() => {
    invoke<boolean>("get_sticky_state")
      .then((v) => setIsPinned(v === true))
      .catch(() => undefined);
    const up = () => setOnline(true);
    const down = () => setOnline(false);
    window.addEventListener("online", up);
    window.addEventListener("offline", down);
    return () => {
      window.removeEventListener("online", up);
      window.removeEventListener("offline", down);
    };
  }, []);

  // Text-area height, measured again when the window's size changes: a page
  // laid out while its window had no size yet measured a field of no width,
  // whose every word wrapped onto a line of its own.
  useLayoutEffect(() => {
    const ta = t.textareaRef.current;
    if (!ta) return;
    const fit = () => {
      ta.style.height = "auto";
      ta.style.height = `${textareaHeight(ta.scrollHeight)}px`;
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [t.inputText, t.textareaRef]);

  // A resize that changed the width (the drawer opened or closed) wraps the
  // content anew: measure it again once the window has its new width.
  const [rewrapped, setRewrapped] = useState(0);
  useEffect(() => {
    if (!listenHere) return;
    const onResize = () => {
      if (!resizer.current.widthChanging) return;
      resizer.current.widthChanging = false;
      setRewrapped((n) => n + 1);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [listenHere]);

  // Window auto-resize, one animation frame after each change.
  useEffect(() => {
    if (!listenHere) return;
    const frame = requestAnimationFrame(() => {
      const root = t.mainRef.current;
      const input = inputSectionRef.current;
      const output = outputSectionRef.current;
      const content = t.showInsight ? drawerBodyRef.current : resultRef.current;
      const inner = t.showInsight ? drawerContentRef.current : resultContentRef.current;
      if (!root || !input || !output || !content || !inner) return;
      void resizer.current.apply(
        {
          // The root fills the window: its whole height is the window's inner height.
          rootHeight: root.offsetHeight,
          inputHeight: input.offsetHeight,
          outputHeight: output.offsetHeight,
          contentHeight: naturalHeight(content, inner),
          drawerHeaderHeight: t.showInsight ? (drawerHeaderRef.current?.offsetHeight ?? 0) : 0,
          drawerOpen: t.showInsight,
        },
        getCurrentWindow(),
      );
    });
    return () => cancelAnimationFrame(frame);
  }, [listenHere, t.inputText, t.translation, t.insightText, t.showInsight, t.mainRef, rewrapped]);

  // Focus follows the drawer.
  const drawerWasOpen = useRef(false);
  useEffect(() => {
    if (t.showInsight && !drawerWasOpen.current) drawerRef.current?.focus();
    if (!t.showInsight && drawerWasOpen.current && document.activeElement === document.body) {
      const explain = explainRef.current;
      if (explain && !explain.disabled) explain.focus();
      else t.mainRef.current?.focus();
    }
    drawerWasOpen.current = t.showInsight;
  }, [t.showInsight, t.mainRef]);

  const translateIfAny = (targetOverride?: string) => {
    if (t.inputText.trim() !== "") void t.handleTranslate(t.inputText, targetOverride);
  };

  // ---- language controls

  const onSourceChosen = async (chosen: string) => {
    const target = store().targetLang;
    if (sameLanguage(chosen, target)) {
      const alternative = pickAlternativeLanguage(chosen, store().recentTargetLangs);
      store().addToast(switchedToast(chosen, alternative), "info");
      await store().setSourceLang(chosen);
      await store().setTargetLang(alternative);
      translateIfAny(alternative);
    } else {
      await store().setSourceLang(chosen);
      translateIfAny();
    }
  };

  const onAuto = async () => {
    const s = store();
    if (s.sourceLang !== "Auto") {
      await s.setSourceLang("Auto");
      return translateIfAny();
    }
    if (!s.lastSourceLang) return;
    const next = sameLanguage(s.lastSourceLang, s.targetLang) ? pickAlternativeLanguage(s.lastSourceLang, s.recentTargetLangs) : s.lastSourceLang;
    await s.setSourceLang(next);
    translateIfAny();
  };

  const onSwap = async () => {
    const { sourceLang: oldSource, targetLang: oldTarget } = store();
    if (oldSource === "Auto") return;
    await store().setSourceLang(oldTarget);
    await store().setTargetLang(oldSource);
    translateIfAny(oldSource);
  };

  const onTargetChosen = async (chosen: string) => {
    const s = store();
    let target = chosen;
    if (s.sourceLang !== "Auto" && sameLanguage(chosen, s.sourceLang)) {
      target = pickAlternativeLanguage(chosen, s.recentTargetLangs);
      s.addToast(switchedToast(chosen, target), "info");
    }
    await store().setTargetLang(target);
    translateIfAny(target);
  };

  const onTone = async (tone: string, button: HTMLButtonElement) => {
    await store().setTranslationTone(tone);
    translateIfAny();
    if (tone !== "custom") return;
    const rect = button.getBoundingClientRect();
    try {
      const answer = await showFlyout(
        {
          clientX: rect.left + rect.width / 2 - TONE_HINT_WIDTH / 2,
          clientY: rect.top - TONE_HINT_GAP,
          width: TONE_HINT_WIDTH,
          height: TONE_HINT_HEIGHT,
          placement: "above",
        },
        { kind: "tone-hint" },
      );
      if (answer === "open-settings") await invoke("open_settings");
    } catch (error) {
      console.error("Tone hint failed:", error);
    }
  };

  const onPin = async () => {
    try {
      setIsPinned((await invoke<boolean>("toggle_sticky")) === true);
    } catch (error) {
      console.error("Toggle sticky failed:", error);
    }
  };

  const hidePanel = () => {
    setIsPinned(false);
    invoke("hide_window").catch(() => undefined);
  };

  // ---- keys

  const { handleKeyDown: windowKeys } = useWindowKeys({
    onEscape: () => {
      if (t.showInsight && t.isLoading) {
        t.cancelTranslation();
        t.setShowInsight(false);
        return true;
      }
      if (t.showInsight) {
        t.setShowInsight(false);
        return true;
      }
      if (t.isLoading) {
        t.cancelTranslation();
        return true;
      }
      setIsPinned(false);
      return false;
    },
    onEnter: () => void t.handleTranslate(t.inputText),
  });

  useDocumentKeyDown((e) => {
    if (e.ctrlKey && !e.altKey && !e.shiftKey && (e.key === "l" || e.key === "L")) {
      e.preventDefault();
      if (document.activeElement === t.textareaRef.current && !inputBlank) void speech.speak("source", t.inputText, inputSpeechLang);
      else if (t.translation) void speech.speak("translation", t.translation, targetLang);
      return;
    }
    if (e.key === "Backspace" && t.inputText === "") {
      t.setTranslation("");
      t.setInsightText("");
      t.setInsightTitle("");
      t.setKeywords([]);
      t.setHazardLevel("safe");
      t.setError(null);
      t.setDetectedSourceLang(null);
    }
    windowKeys(e);
  });

  // ---- context menu

  const onContextMenu = async (e: ReactMouseEvent<HTMLElement>) => {
    e.preventDefault();
    const target = e.target as HTMLElement;
    const zoneEl = target.closest<HTMLElement>("[data-zone]");
    const surfaceEl = target.closest<HTMLElement>("[data-surface]");
    const zone: MenuZone = zoneEl?.dataset.zone === "input" ? "input" : "result";
    const surface: MenuSurface = surfaceEl?.dataset.surface === "insight" ? "insight" : "output";
    const ta = t.textareaRef.current;
    let selectedText = "";
    let taRange: MenuState["taRange"] = null;
    if (zone === "input" && ta && ta.selectionEnd > ta.selectionStart) {
      selectedText = t.inputText.slice(ta.selectionStart, ta.selectionEnd);
      taRange = { start: ta.selectionStart, end: ta.selectionEnd };
    } else {
      selectedText = window.getSelection()?.toString() ?? "";
    }
    const hasSelection = selectedText.trim() !== "";
    const menu: MenuState = {
      x: e.clientX,
      y: e.clientY,
      zone,
      surface,
      hasSelection,
      selectedWordCount: wordCount(selectedText),
      selectedText,
      taRange,
    };
    setMenuState(menu);
    const token = ++menuToken.current;
    const items = buildContextMenuItems(zone, surface, hasSelection, menu.selectedWordCount);
    let action: unknown = null;
    try {
      action = await showFlyout(
        { clientX: menu.x, clientY: menu.y, width: MENU_WIDTH, height: contextMenuHeight(items.length) },
        { kind: "menu", items, showSettings: true },
      );
    } catch (error) {
      console.error("Context menu failed:", error);
    }
    if (token !== menuToken.current) return;
    await runMenuAction(action, menu);
    setMenuState(null);
  };

  const runMenuAction = async (action: unknown, menu: MenuState) => {
    const clipboard = navigator.clipboard;
    if (action === "copy") {
      await clipboard?.writeText(menu.selectedText).catch(() => undefined);
    } else if (action === "paste") {
      const text = await clipboard?.readText().catch(() => "");
      if (text) t.setInputText(t.inputText + text);
    } else if (action === "cut" && menu.taRange) {
      await clipboard?.writeText(menu.selectedText).catch(() => undefined);
      const current = t.inputText;
      t.setInputText(current.slice(0, menu.taRange.start) + current.slice(menu.taRange.end));
    } else if (action === "insight" && menu.hasSelection && menu.zone === "result") {
      await t.lookupSelection(menu.selectedText, t.translation);
    } else if (action === "settings") {
      await invoke("open_settings").catch(() => undefined);
    }
  };

  const dismissHint = () => {
    setHintDismissed(true);
    try {
      localStorage.setItem(HINT_KEY, "1");
    } catch {
      // Shown again after a reload; nothing else depends on it.
    }
  };

  // ---- drawing

  const notice = hazardNotice(t.hazardLevel);
  const dot = hazardDot(t.hazardLevel, animated);
  const isInsightTitle = t.insightTitle === INSIGHT_TITLE;
  const headerLook = drawerHeaderLook(t.hazardLevel, isInsightTitle);
  const insightLoading = t.isLoading && t.loadingType !== "translate";
  const showHint = !hintDismissed && overDrawer && t.insightText !== "" && !t.isLoading;
  const suggestionsDisabled = t.isLoading || inputBlank || !t.translation || t.hazardLevel === "high" || !t.translationMatchesInput;
  const translateLabel = translating ? "Cancel" : t.isLoading ? "Wait..." : t.isFromCache ? "Refine" : "Translate";
  const duration = animated ? "duration-500" : "duration-150";
  const shortcutParts = summonShortcut.split("+");

  const titleButton = (right: string, title: string, onClick: () => void, Icon: typeof GearIcon) => (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={`absolute top-3 z-[60] rounded p-1 text-slate-500 hover:bg-white/10 hover:text-slate-200 ${right}`}
      onMouseDown={preventDrag}
      onClick={onClick}
    >
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
  const command = (cmd: string) => () => void invoke(cmd).catch(() => undefined);

  return (
    <main
      ref={t.mainRef}
      tabIndex={0}
      data-gpu={animated ? "on" : "off"}
      data-screen="GhostWindow"
      onContextMenu={(e) => void onContextMenu(e)}
      className={`relative flex h-full w-full flex-col overflow-hidden rounded-2xl border border-slate-700/70 bg-[#0f172a] p-6 text-slate-100 outline-none transition-shadow ${duration} ${
        animated ? "shadow-2xl shadow-black/60" : "shadow-md"
      } ${t.isPulsing ? (animated ? "ring-4 ring-indigo-500/50" : "ring-2 ring-indigo-500/50") : ""}`}
    >
      <DragHandle />

      {/* Logo and the summon shortcut */}
      <div className="relative z-[55] -mt-3 mb-2 flex items-center gap-3">
        <img src="/Pelu-1.png" alt="pelu-logo" className="w-16 select-none" draggable={false} />
        <div className="flex items-center gap-0.5 text-[9px] font-bold text-slate-500">
          {shortcutParts.map((part, i) => (
            <span key={`${part}-${i}`} className="flex items-center gap-0.5">
              {i > 0 && <span>+</span>}
              <kbd className="rounded border border-slate-700 bg-slate-800/80 px-1 py-px font-mono text-slate-300">{part}</kbd>
            </span>
          ))}
        </div>
      </div>

      <MinimizeButton preventDrag={preventDrag} onClick={hidePanel} />
      {titleButton("right-[36px]", "Settings", command("open_settings"), GearIcon)}
      {titleButton("right-[68px]", "History", command("open_history"), ClockIcon)}
      {titleButton("right-[104px]", "Screen Snipe (Ctrl + Alt + S)", command("start_snipe"), FocusIcon)}
      {titleButton("right-[140px]", "Capture Screen (Ctrl + Alt + T)", command("start_screen_capture_choice"), MonitorIcon)}

      {/* Language bar */}
      <div className="relative z-[55] mb-3 flex items-center justify-end gap-2 border-b border-slate-800 pb-2">
        <LanguagePicker variant="ghost" currentLang={sourceLang} recentLangs={recentTargetLangs} onSelect={(l) => void onSourceChosen(l)} preventDrag={preventDrag} />
        <button
          type="button"
          onMouseDown={preventDrag}
          onClick={() => void onAuto()}
          title={
            sourceLang === "Auto"
              ? lastSourceLang
                ? `Auto-detect — press again for ${lastSourceLang}`
                : "Auto-detect source language"
              : "Switch to Auto-detect"
          }
          className={`rounded-full px-2 py-1 text-[10px] font-bold ${sourceLang === "Auto" ? "bg-indigo-500/20 text-indigo-300" : "text-slate-400 hover:bg-white/5"}`}
        >
          Auto
        </button>
        {sourceLang === "Auto" && t.detectedSourceLang && (
          <span title={`Detected: ${t.detectedSourceLang}`} className="animate-[soft-fade-in_150ms_ease-out] text-[10px] text-slate-400" data-testid="detected-lang">
            · {t.detectedSourceLang}
          </span>
        )}
        <button
          type="button"
          onMouseDown={preventDrag}
          onClick={() => void onSwap()}
          disabled={sourceLang === "Auto"}
          title={sourceLang === "Auto" ? "Set a source language to swap" : "Swap source & target"}
          className="flex items-center gap-1 rounded-full px-2 py-1 text-[10px] font-bold text-slate-400 hover:bg-white/5 disabled:opacity-40"
        >
          <SwapIcon className="h-3 w-3" />
          SWAP
        </button>
        <LanguagePicker variant="ghost" currentLang={targetLang} recentLangs={recentTargetLangs} onSelect={(l) => void onTargetChosen(l)} preventDrag={preventDrag} />
        <button
          type="button"
          onMouseDown={preventDrag}
          onClick={() => void onPin()}
          disabled={keepGhostOpen}
          aria-pressed={pinnedShown}
          title={keepGhostOpen ? "Kept open (Settings)" : pinnedShown ? "Unpin (auto-hide on outside click)" : "Pin (keep open)"}
          className={`rounded p-1 ${pinnedShown ? "text-indigo-300" : "text-slate-500 hover:text-slate-300"} disabled:cursor-not-allowed`}
        >
          <PinIcon className="h-3 w-3" fill={pinnedShown ? "currentColor" : "none"} />
        </button>
        {isSavingHistory && <span className="text-[9px] text-slate-500">Saving...</span>}
        <span
          data-testid="network-dot"
          title={online ? "Internet Connected" : "Internet Offline - AI Unavailable"}
          className={`h-2 w-2 rounded-full ${online ? "bg-emerald-500" : `bg-rose-500 ${animated ? "animate-pulse" : ""}`}`}
        />
      </div>

      {/* Work area */}
      <div className="flex min-h-0 flex-1 gap-3">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <div ref={inputSectionRef} data-zone="input" className="relative rounded-xl border border-slate-800 bg-slate-900/50 p-3">
            <textarea
              ref={t.textareaRef}
              value={t.inputText}
              onChange={(e) => t.setInputText(e.target.value)}
              placeholder="Select text to translate..."
              aria-label="Text to translate"
              dir="auto"
              className="own-direction block w-full resize-none bg-transparent pr-16 text-sm leading-relaxed text-slate-100 placeholder:text-slate-600 focus:outline-none"
            />
            {overflow && (
              <div className="mt-2 border-t border-rose-500/30 pt-2 text-[11px] wrap-anywhere">
                <span className="font-bold text-rose-400">Limit Exceeded</span>{" "}
                <span dir="auto" className="text-rose-300/70 line-through">
                  {overflow.slice(0, OVERFLOW_SHOWN)}
                  {overflow.length > OVERFLOW_SHOWN && "..."}
                </span>
              </div>
            )}
            <div className="absolute bottom-2 right-2 flex items-center gap-1">
              {!inputBlank && (
                <ReadAloudButton
                  active={speech.speaking === "source"}
                  langName={inputSpeechLang}
                  onClick={() => void speech.speak("source", t.inputText, inputSpeechLang)}
                  preventDrag={preventDrag}
                />
              )}
              {t.inputText !== "" && (
                <button
                  type="button"
                  title="Clear Text"
                  aria-label="Clear Text"
                  onMouseDown={preventDrag}
                  onClick={() => {
                    if (t.isLoading) t.cancelTranslation();
                    t.setInputText("");
                    t.setTranslation("");
                    t.setError(null);
                    t.setDetectedSourceLang(null);
                  }}
                  className="rounded p-1 text-slate-500 hover:text-slate-300"
                >
                  <CloseIcon className="h-3 w-3" />
                </button>
              )}
              {t.inputText.length >= CHARACTER_LIMIT * 0.8 && (
                <span data-testid="char-counter" className={`text-[10px] ${overflow ? "font-bold text-rose-400" : "text-slate-500"}`}>
                  {t.inputText.length}/{CHARACTER_LIMIT}
                </span>
              )}
            </div>
          </div>

          <div ref={outputSectionRef} className="relative flex min-h-[120px] flex-1 flex-col rounded-xl border border-dashed border-slate-700/70">
            {translating && (
              <div
                role="status"
                aria-live="polite"
                className={`absolute inset-0 z-10 flex flex-col items-center justify-center gap-3 rounded-xl bg-slate-950/70 ${animated ? "backdrop-blur-sm" : ""}`}
              >
                <LoaderSpinner />
                <span className="text-[10px] font-black uppercase tracking-widest text-indigo-300">Kalm Translating...</span>
                <CancelButton label="Cancel translation" onClick={t.cancelTranslation} />
              </div>
            )}
            {t.error ? (
              <div className="flex flex-1 flex-col gap-2 p-4 text-sm text-rose-200 wrap-anywhere" data-testid="error-view">
                <div>
                  <span className="font-bold underline">Kalm Error:</span> {t.error}
                </div>
                <div className="flex gap-2">
                  <button
                    type="button"
                    onMouseDown={preventDrag}
                    onClick={() => void t.handleTranslate(t.inputText)}
                    className="rounded-md bg-rose-500/20 px-3 py-1 text-xs font-bold text-rose-100 hover:bg-rose-500/30"
                  >
                    Retry
                  </button>
                  <button type="button" onMouseDown={preventDrag} onClick={command("open_settings")} className="px-2 py-1 text-xs text-slate-400 hover:text-slate-200">
                    Need help? → Support
                  </button>
                </div>
              </div>
            ) : (
              <div
                ref={resultRef}
                data-zone="result"
                data-surface="output"
                className={`selectable group relative flex-1 overflow-y-auto rounded-xl p-4 transition-shadow ${copiedId === "translation" ? "ring-2 ring-indigo-500/40" : ""}`}
              >
                {t.translation && (
                  <div className="absolute right-2 top-2 flex items-center gap-1">
                    <ReadAloudButton
                      className={speech.speaking === "translation" ? "" : "opacity-0 group-hover:opacity-100"}
                      active={speech.speaking === "translation"}
                      langName={targetLang}
                      onClick={() => void speech.speak("translation", t.translation, targetLang)}
                      preventDrag={preventDrag}
                    />
                    {inputBlank && (
                      <button type="button" title="Clear result" aria-label="Clear result" onMouseDown={preventDrag} onClick={t.clearOutput} className="rounded p-1 text-slate-500 hover:text-slate-300">
                        <EraserIcon className="h-3 w-3" />
                      </button>
                    )}
                    <CopyButton title="Copy translation" copied={copiedId === "translation"} onClick={() => copy(t.translation, "translation")} />
                  </div>
                )}
                {/* The content at its own height: the panel sizes the window to it. */}
                <div ref={resultContentRef}>
                  {t.translation ? (
                    <>
                      <HighlightedText
                        text={t.translation}
                        language={targetLang}
                        keywords={t.keywords}
                        highlights={t.outputHighlights}
                        className="whitespace-pre-wrap pr-16 text-[15px] leading-relaxed text-slate-100"
                      />
                      {notice && (
                        <div data-testid="hazard-notice" className={`mt-3 flex gap-2 rounded-lg border p-2 text-xs wrap-anywhere ${notice.box}`}>
                          {notice.icon === "octagon" ? <OctagonAlertIcon className="h-4 w-4 shrink-0" /> : <TriangleAlertIcon className="h-4 w-4 shrink-0" />}
                          <div>
                            <div className="font-bold">{notice.title}</div>
                            {t.hazardReason && (
                              <div dir="auto" className={`own-direction ${notice.italic ? "italic" : ""}`}>
                                {t.hazardReason}
                              </div>
                            )}
                          </div>
                        </div>
                      )}
                    </>
                  ) : (
                    <div className="text-sm italic text-slate-600">{t.isPulsing ? "Kalm detected a copy..." : "Insight will appear here..."}</div>
                  )}
                </div>
              </div>
            )}
          </div>
        </div>

        {t.showInsight && (
          <aside
            ref={drawerRef}
            role="complementary"
            aria-label="Kalm insight"
            tabIndex={-1}
            className="flex w-[360px] shrink-0 animate-[insight-drawer-in_300ms_ease-out] flex-col overflow-hidden rounded-xl border border-slate-800 bg-slate-900/70 outline-none"
          >
            <div ref={drawerHeaderRef} className={`flex items-center gap-2 border-b border-slate-800 px-3 py-2 ${headerLook.header}`}>
              {headerLook.icon === "sparkles" ? <SparklesIcon className={`h-3.5 w-3.5 ${headerLook.title}`} /> : <TriangleAlertIcon className={`h-3.5 w-3.5 ${headerLook.title}`} />}
              <span className={`flex-1 text-[11px] uppercase tracking-widest ${headerLook.title}`}>{t.insightTitle}</span>
              {t.insightText && !t.isLoading && (
                <CopyButton title="Copy Insight" copied={copiedId === "insight"} onClick={() => copy(t.insightText, "insight")} />
              )}
              <button type="button" title="Close" aria-label="Close insight" onMouseDown={preventDrag} onClick={() => t.setShowInsight(false)} className="rounded p-1 text-slate-500 hover:text-slate-300">
                <CloseIcon className="h-3 w-3" />
              </button>
            </div>
            <div
              ref={drawerBodyRef}
              data-zone="result"
              data-surface="insight"
              className="selectable relative flex-1 overflow-y-auto p-3"
              onMouseEnter={() => setOverDrawer(true)}
              onMouseLeave={() => setOverDrawer(false)}
              onClick={() => !hintDismissed && dismissHint()}
            >
              <div ref={drawerContentRef}>
                {insightLoading ? (
                  <div className="flex flex-col items-center justify-center gap-3 py-6">
                    <LoaderSpinner />
                    <CancelButton label="Cancel insight" onClick={t.cancelTranslation} />
                  </div>
                ) : (
                  <MarkdownView text={t.insightText} language={insightLang} onDrawn={() => setRewrapped((n) => n + 1)} />
                )}
              </div>
              {showHint && (
                <button
                  type="button"
                  title="Cliquer pour masquer"
                  onMouseDown={preventDrag}
                  onClick={(e) => {
                    e.stopPropagation();
                    dismissHint();
                  }}
                  className="sticky bottom-0 left-full mt-2 block rounded-full bg-indigo-600/90 px-2 py-0.5 text-[9px] text-white shadow"
                >
                  {t.insightTitle === SUGGESTIONS_TITLE
                    ? "Survolez les synonymes pour traduire · cliquez pour masquer"
                    : "Cliquez sur les mots soulignés · survol = aperçu"}{" "}
                  ✕
                </button>
              )}
            </div>
          </aside>
        )}
      </div>

      {/* Tone row: one line whatever the custom label's length; that label gives way. */}
      <div className="mt-3 flex min-w-0 items-center gap-1.5">
        {TRANSLATION_TONES.map((tone) => (
          <button
            key={tone}
            type="button"
            onMouseDown={preventDrag}
            onClick={(e) => void onTone(tone, e.currentTarget)}
            aria-pressed={translationTone === tone}
            className={`flex max-w-[160px] items-center gap-1 rounded-full border px-2 py-0.5 text-[9px] font-bold tracking-wider ${tone === "custom" ? "min-w-0" : "shrink-0"} ${
              translationTone === tone ? "border-amber-500/50 bg-amber-500/15 text-amber-300" : "border-slate-700 text-slate-400 hover:bg-white/5"
            }`}
          >
            {tone === "custom" && <PenIcon className="h-2.5 w-2.5 shrink-0" />}
            <span dir="auto" className="truncate">
              {tone === "custom" && customPrompt.trim() ? customPrompt : tone.toUpperCase()}
            </span>
          </button>
        ))}
      </div>

      {/* Footer */}
      <div className="mt-3 flex items-center justify-between">
        <div className="flex items-center gap-2 text-[9px] font-bold text-slate-600">
          <kbd className="rounded border border-slate-700 px-1">ENTER</kbd> Translate
          <kbd className="rounded border border-slate-700 px-1">ESC</kbd> {t.isLoading ? "Cancel" : "Hide"}
        </div>
        <div className="flex items-end gap-2">
          <button
            type="button"
            onMouseDown={preventDrag}
            onClick={() => void t.handleSuggestions()}
            disabled={suggestionsDisabled}
            title={t.hazardLevel === "high" ? "Disabled for high-risk content" : "Kalm Suggestions"}
            aria-label="Suggestions"
            className={`rounded-lg border p-2 disabled:opacity-40 ${
              t.showInsight && t.insightTitle === SUGGESTIONS_TITLE ? "border-indigo-500/60 bg-indigo-500/20 text-indigo-200" : "border-slate-700 text-slate-300 hover:bg-white/5"
            }`}
          >
            <LightbulbIcon className="h-4 w-4" />
          </button>
          <button
            ref={explainRef}
            type="button"
            onMouseDown={preventDrag}
            onClick={() => void t.handleExplain()}
            disabled={t.isLoading || inputBlank}
            className={`flex items-center gap-1.5 rounded-lg border px-3 py-2 text-xs font-bold disabled:opacity-40 ${
              t.showInsight && isInsightTitle ? "border-indigo-500/60 bg-indigo-500/20 text-indigo-200" : "border-slate-700 text-slate-300 hover:bg-white/5"
            }`}
          >
            {dot ? <span data-testid="hazard-dot" className={`h-2 w-2 rounded-full ${dot}`} /> : <SparklesIcon className="h-3.5 w-3.5" />}
            Explain
          </button>
          <div className="flex flex-col items-center gap-1">
            {t.isFromCache && (
              <span className="flex items-center gap-1 rounded-full bg-slate-800 px-2 py-px text-[9px] font-bold text-slate-400">
                <ScrollIcon className="h-2.5 w-2.5" /> Cached
              </span>
            )}
            <button
              type="button"
              onMouseDown={preventDrag}
              onClick={() => (translating ? t.cancelTranslation() : void t.handleTranslate(t.inputText, undefined, false, t.isFromCache))}
              disabled={!translating && (t.isLoading || inputBlank)}
              className={`min-w-[130px] rounded-lg px-4 py-2 text-xs font-black uppercase tracking-wider text-white transition-colors ${duration} disabled:opacity-40 ${
                translating ? "bg-rose-600 hover:bg-rose-500" : "bg-indigo-600 hover:bg-indigo-500"
              }`}
            >
              {translateLabel}
            </button>
          </div>
        </div>
      </div>
    </main>
  );
}
