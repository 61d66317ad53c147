// The page of the window "settings": one scrolling column of cards (two from
// medium width) over every setting of the program. Controls only read store
// fields and call store actions; the page itself invokes close_window and
// restart_app and uses the shell's start-with-the-system entry and version.
import { useEffect, useRef, useState } from "react";
import { autostart, getVersion, invoke } from "../../shell";
import { TRANSLATION_TONES } from "../../lib/ai";
import { errorText } from "../../lib/errors";
import { submitFeedback, type FeedbackType } from "../../lib/feedback";
import { pickAlternativeLanguage, sameLanguage } from "../../lib/languages";
import { TicketList } from "../../components/TicketList";
import { useAppStore, type WindowsOcrAvailability } from "../../store/appStore";
import { LanguagePicker } from "../../components/LanguagePicker";
import { MinimizeButton, preventDrag, useBlockDevtoolsKeys, useDocumentKeys, useDragHandle } from "../../components/windowChrome";
import { ByokCard } from "./ByokCard";
import { Card, Row, Switch } from "./parts";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { useWriteThrough } from "./writeThrough";

export const WINDOWS_OCR_PACKS_SHOWN = 8;
export const CUSTOM_TONE_LIMIT = 20;
export const AUTO_SAVED_MS = 2000;
export const SIGN_IN_WAIT_MS = 60_000;
export const FALLBACK_VERSION = "0.1.0";
export const WINDOWS_OCR_HINT =
  'No Windows OCR pack installed — add one from Windows Settings › Time & language › Language (search "Optional language features › Optical character recognition" for the language you read).';

export type WindowsOcrDisplay =
  | { kind: "probing" }
  | { kind: "available"; packsLabel: string }
  | { kind: "missing"; hint: string };

/** What the availability line of the fast OCR engine shows. */
export function describeWindowsOcrAvailability(reply: WindowsOcrAvailability | null): WindowsOcrDisplay {
  if (!reply) return { kind: "probing" };
  const languages = Array.isArray(reply.languages) ? reply.languages : [];
  if (reply.available === true && languages.length > 0) {
    const shown = languages.slice(0, WINDOWS_OCR_PACKS_SHOWN).join(", ");
    const more = languages.length - WINDOWS_OCR_PACKS_SHOWN;
    return { kind: "available", packsLabel: more > 0 ? `${shown} +${more}` : shown };
  }
  return { kind: "missing", hint: WINDOWS_OCR_HINT };
}

/** Whether the hardware-acceleration switch applies to this web view (a desktop build that honours it). */
export function showsHardwareAcceleration(userAgent: string): boolean {
  const ua = userAgent.toLowerCase();
  return ua.includes("windows") || ua.includes("linux");
}

const FEEDBACK_TYPES: FeedbackType[] = ["Bug", "Idea", "Question"];

function Spinner() {
  return <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden />;
}

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 48 48" aria-hidden>
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.7 1.2 9.2 3.6l6.9-6.9C35.9 2.4 30.3 0 24 0 14.6 0 6.6 5.4 2.6 13.3l8 6.2C12.5 13.6 17.8 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.7 6c4.5-4.2 6.9-10.3 6.9-17.7z" />
      <path fill="#FBBC05" d="M10.6 28.5c-.5-1.4-.8-2.9-.8-4.5s.3-3.1.8-4.5l-8-6.2C1 16.5 0 20.1 0 24s1 7.5 2.6 10.7l8-6.2z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.7-6c-2.2 1.5-5 2.3-8.2 2.3-6.2 0-11.5-4.1-13.4-9.8l-8 6.2C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

function IdentityCard() {
  const user = useAppStore((s) => s.user);
  const userName = useAppStore((s) => s.userName);
  const userAvatar = useAppStore((s) => s.userAvatar);
  const [signingIn, setSigningIn] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (user && signingIn) setSigningIn(false);
  }, [user, signingIn]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const signIn = async () => {
    if (signingIn) return;
    setSigningIn(true);
    timer.current = setTimeout(() => setSigningIn(false), SIGN_IN_WAIT_MS);
    const stopWaiting = () => {
      setSigningIn(false);
      if (timer.current) clearTimeout(timer.current);
    };
    try {
      // A failed attempt has shown its error: the button comes back at once.
      if (!(await useAppStore.getState().signInWithGoogle())) stopWaiting();
    } catch (error) {
      console.error("Login trigger failed:", errorText(error));
      stopWaiting();
    }
  };

  const email = user?.email ?? "";
  const initial = (userName || email).charAt(0).toUpperCase();
  return (
    <Card title="Kalm Identity">
      {user ? (
        <div className="flex items-center gap-3">
          {userAvatar ? (
            <img src={userAvatar} alt="Avatar" referrerPolicy="no-referrer" className="h-10 w-10 rounded-full" />
          ) : (
            <span className="flex h-10 w-10 items-center justify-center rounded-full bg-indigo-500 text-sm font-black text-white">
              {initial}
            </span>
          )}
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-bold text-slate-100">{userName || "Kalm User"}</div>
            <button
              type="button"
              title={revealed ? undefined : "Show"}
              onClick={() => setRevealed((r) => !r)}
              className={`truncate text-[11px] text-slate-400 ${revealed ? "" : "blur-sm"}`}
              data-testid="user-email"
            >
              {email}
            </button>
          </div>
          <button
            type="button"
            onClick={() => void useAppStore.getState().signOut()}
            className="rounded-lg border border-white/10 px-3 py-1.5 text-xs font-bold text-slate-200 hover:bg-white/10"
          >
            Sign Out
          </button>
        </div>
      ) : (
        <button
          type="button"
          disabled={signingIn}
          onClick={() => void signIn()}
          className="flex items-center justify-center gap-2 rounded-xl bg-white px-4 py-2 text-sm font-bold text-slate-900 disabled:opacity-60"
        >
          {signingIn ? (
            <>
              <Spinner /> Auth...
            </>
          ) : (
            <>
              <GoogleMark /> Continue with Google
            </>
          )}
        </button>
      )}
    </Card>
  );
}

function ToneCard() {
  const tone = useAppStore((s) => s.translationTone);
  const customPrompt = useAppStore((s) => s.customPrompt);
  const prompt = useWriteThrough(customPrompt, (text: string) => useAppStore.getState().setCustomPrompt(text));
  return (
    <Card title="Translation Style" badge="T" wide>
      <div className="text-[10px] font-bold uppercase tracking-widest text-slate-400">Tone</div>
      <div className="flex flex-wrap gap-1.5">
        {TRANSLATION_TONES.map((t) => (
          <button
            key={t}
            type="button"
            aria-pressed={t === tone}
            onClick={() => void useAppStore.getState().setTranslationTone(t)}
            className={`rounded-lg border px-3 py-1 text-[11px] font-bold uppercase ${
              t === tone ? "border-indigo-400 bg-indigo-500/20 text-indigo-100" : "border-white/10 bg-white/5 text-slate-300"
            }`}
          >
            {t}
          </button>
        ))}
      </div>
      {tone === "custom" && (
        <label className="flex flex-col gap-1.5">
          <span className="text-[10px] font-bold uppercase tracking-widest text-slate-400">Custom Tone</span>
          <div className="relative">
            <input
              type="text"
              aria-label="Custom Tone"
              dir="auto"
              maxLength={CUSTOM_TONE_LIMIT}
              value={prompt.value}
              placeholder="e.g. Pirate, Gen-Z..."
              onChange={(e) => prompt.change(e.target.value)}
              className="w-full rounded-lg border border-white/10 bg-black/30 px-3 py-1.5 pr-14 text-xs text-slate-100 outline-none focus:border-indigo-400"
            />
            <span className="absolute right-3 top-1/2 -translate-y-1/2 text-[10px] text-slate-500" data-testid="tone-counter">
              {prompt.value.length}/{CUSTOM_TONE_LIMIT}
            </span>
          </div>
          <span className="text-[10px] text-slate-500">
            * A short custom tone label (max 20 chars), used only when Custom is the selected tone.
          </span>
        </label>
      )}
    </Card>
  );
}

function VisionCard() {
  const ocrHighPrecision = useAppStore((s) => s.ocrHighPrecision);
  const windowsOcrEnabled = useAppStore((s) => s.windowsOcrEnabled);
  const availability = useAppStore((s) => s.windowsOcrAvailability);
  const mode = useAppStore((s) => s.screenCaptureMode);
  const display = describeWindowsOcrAvailability(availability);
  const available = availability?.available === true;
  const store = useAppStore.getState;
  const modes = [
    { value: "active-window", title: "Active Window", line: "Captures only the foreground window." },
    { value: "work-area", title: "Full Screen (no taskbar)", line: "Captures the whole screen, excluding the Windows taskbar." },
  ];
  return (
    <Card title="Kalm Vision" wide>
      <Row title="High-Precision OCR (Cloud)" line="Sends lasso captures to Mistral OCR alongside the local pass.">
        <Switch
          label="High-Precision OCR (Cloud)"
          checked={ocrHighPrecision}
          onChange={() => void store().setOcrHighPrecision(!ocrHighPrecision)}
        />
      </Row>
      <Row
        title="Fast OCR Engine (Native Windows)"
        line={
          <>
            Reads lasso captures with the built-in Windows engine — near-instant on simple screen text. Anything it can't read
            falls back to the precision engine automatically.
            <span className="mt-1 block" data-testid="ocr-availability">
              {display.kind === "probing" && "Detecting installed packs…"}
              {display.kind === "available" && <span className="text-emerald-300">✓ Available — {display.packsLabel}</span>}
              {display.kind === "missing" && <span className="text-amber-300">{display.hint}</span>}
            </span>
          </>
        }
      >
        <Switch
          label="Fast OCR Engine (Native Windows)"
          checked={available && windowsOcrEnabled}
          disabled={!available}
          onChange={() => void store().setWindowsOcrEnabled(!windowsOcrEnabled)}
        />
      </Row>
      <div>
        <div className="text-sm font-semibold text-slate-100">Screen Capture Mode</div>
        <div className="text-[11px] text-slate-400">What "Translate Screen" grabs when triggered.</div>
        <div className="mt-2 grid grid-cols-2 gap-2">
          {modes.map((m) => (
            <button
              key={m.value}
              type="button"
              aria-pressed={m.value === mode}
              onClick={() => void store().setScreenCaptureMode(m.value)}
              className={`rounded-xl border p-3 text-left ${
                m.value === mode ? "border-indigo-400 bg-indigo-500/15" : "border-white/10 bg-white/5"
              }`}
            >
              <div className="text-xs font-bold text-slate-100">{m.title}</div>
              <div className="text-[10px] text-slate-400">{m.line}</div>
            </button>
          ))}
        </div>
      </div>
    </Card>
  );
}

function VoiceCard() {
  const ttsRate = useAppStore((s) => s.ttsRate);
  const rate = useWriteThrough(ttsRate, (r: number) => useAppStore.getState().setTtsRate(r));
  return (
    <Card title="Voice" wide>
      <Row
        title="Reading speed"
        line="Applies to the ghost's read-aloud buttons — offline Windows voices, nothing leaves the machine. New voices are added from Windows Settings › Speech."
      >
        <span className="font-mono text-sm text-indigo-200" data-testid="tts-rate">
          {rate.value.toFixed(2)}×
        </span>
      </Row>
      <input
        type="range"
        aria-label="Reading speed"
        min={0.5}
        max={2}
        step={0.05}
        value={rate.value}
        onChange={(e) => rate.change(Number(e.target.value))}
        className="w-full accent-indigo-500"
      />
    </Card>
  );
}

function SystemCard() {
  const s = useAppStore();
  const [launch, setLaunch] = useState(false);
  const [launchBusy, setLaunchBusy] = useState(true);
  const [accelAtFirst, setAccelAtFirst] = useState<boolean | null>(null);
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    let live = true;
    autostart
      .isEnabled()
      .then((on) => live && setLaunch(on === true))
      .catch(() => undefined)
      .finally(() => live && setLaunchBusy(false));
    return () => {
      live = false;
    };
  }, []);

  const toggleLaunch = async () => {
    if (launchBusy) return;
    setLaunchBusy(true);
    const store = useAppStore.getState();
    try {
      if (launch) {
        await autostart.disable();
        store.addToast("Startup launch disabled", "info");
      } else {
        await autostart.enable();
        store.addToast("Startup launch enabled", "success");
      }
      setLaunch((await autostart.isEnabled()) === true);
    } catch (error) {
      console.error("Autostart toggle failed", errorText(error));
      store.addToast("Startup config failed", "error");
    } finally {
      setLaunchBusy(false);
    }
  };

  const toggleAcceleration = () => {
    const next = !s.hardwareAcceleration;
    if (accelAtFirst === null) setAccelAtFirst(s.hardwareAcceleration);
    void s.setHardwareAcceleration(next);
  };

  const restart = async () => {
    setRestarting(true);
    try {
      await invoke("restart_app");
    } catch (error) {
      useAppStore.getState().addToast("Restart failed: " + (errorText(error) || "Unknown error"), "error");
    } finally {
      setRestarting(false);
    }
  };

  const restartNotice = accelAtFirst !== null && s.hardwareAcceleration !== accelAtFirst;
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";

  return (
    <Card title="System & Shortcuts" badge="⌨" wide>
      <div className="grid gap-4 md:grid-cols-3">
        <ShortcutRecorder
          label="Summon Ghost"
          initialValue={s.summonShortcut}
          defaultValue="Ctrl+Alt+Z"
          recorderId="summon"
          onSave={(v) => useAppStore.getState().setSummonShortcut(v)}
        />
        <ShortcutRecorder
          label="Screen Snipe"
          initialValue={s.snipeShortcut}
          defaultValue="Ctrl+Alt+S"
          recorderId="snipe"
          onSave={(v) => useAppStore.getState().setSnipeShortcut(v)}
        />
        <ShortcutRecorder
          label="Translate Screen"
          initialValue={s.translateScreenShortcut}
          defaultValue="Ctrl+Alt+T"
          recorderId="translate-screen"
          onSave={(v) => useAppStore.getState().setTranslateScreenShortcut(v)}
        />
      </div>
      <Row title="Launch on Startup" line="Start Kalm minimized in your tray when Windows begins.">
        <Switch label="Launch on Startup" checked={launch} disabled={launchBusy} pulsing={launchBusy} onChange={() => void toggleLaunch()} />
      </Row>
      <Row title="Keep pelu Open" line="Keep the ghost window visible when you click outside it (disables auto-hide).">
        <Switch label="Keep pelu Open" checked={s.keepGhostOpen} onChange={() => void s.setKeepGhostOpen(!s.keepGhostOpen)} />
      </Row>
      <Row
        title="Always on Top"
        line="Float the ghost above other windows. Turn off to treat it like a normal window — it stays findable via Alt+Tab and the taskbar while open."
      >
        <Switch label="Always on Top" checked={s.ghostAlwaysOnTop} onChange={() => void s.setGhostAlwaysOnTop(!s.ghostAlwaysOnTop)} />
      </Row>
      {showsHardwareAcceleration(ua) && (
        <>
          <Row
            title="Hardware Acceleration"
            line="Uses your graphics card to render the interface. Turn this off if you see flickering or visual glitches. Takes effect after a restart."
          >
            <Switch label="Hardware Acceleration" checked={s.hardwareAcceleration} onChange={toggleAcceleration} />
          </Row>
          {restartNotice && (
            <div role="status" className="flex items-center justify-between gap-3 rounded-xl border border-amber-400/30 bg-amber-500/10 p-3">
              <span className="text-[11px] text-amber-100">
                Restart pelu to apply. Takes a few seconds — your settings and history are safe.
              </span>
              <button
                type="button"
                disabled={restarting}
                onClick={() => void restart()}
                className="shrink-0 rounded-lg bg-amber-400 px-3 py-1 text-xs font-bold text-slate-900 disabled:opacity-60"
              >
                {restarting ? "Restarting..." : "Restart now"}
              </button>
            </div>
          )}
        </>
      )}
      <Row
        title="Software Updates"
        line={s.lastUpdateCheck ? `Last checked: ${new Date(s.lastUpdateCheck).toLocaleString()}` : "Keep Pelu in peak condition."}
      >
        <button
          type="button"
          disabled={s.isCheckingUpdate}
          onClick={() => void s.checkForUpdates(false)}
          className="flex shrink-0 items-center gap-2 rounded-lg border border-white/10 px-3 py-1.5 text-xs font-bold text-slate-200 hover:bg-white/10 disabled:opacity-60"
        >
          {s.isCheckingUpdate ? (
            <>
              <Spinner /> Checking...
            </>
          ) : (
            "Check for Updates"
          )}
        </button>
      </Row>
    </Card>
  );
}

function SupportCard() {
  const [open, setOpen] = useState(false);
  const [type, setType] = useState<FeedbackType>("Idea");
  const [message, setMessage] = useState("");
  const [attachLogs, setAttachLogs] = useState(true);
  const [sending, setSending] = useState(false);

  const send = async () => {
    if (!message.trim() || sending) return;
    setSending(true);
    const store = useAppStore.getState();
    try {
      const result = await submitFeedback({ type, message, attachLogs });
      if (!result.success) throw new Error(result.error || "Unknown error occurred");
      setMessage("");
      setOpen(false);
      store.addToast("Feedback sent! Thank you.", "success");
    } catch (error) {
      store.addToast("Error: " + errorText(error), "error");
    } finally {
      setSending(false);
    }
  };

  return (
    <section aria-label="Feedback & Support" className="flex flex-col gap-3 rounded-2xl border border-white/10 bg-slate-900/70 p-4 md:col-span-2">
      <div className="flex items-center justify-between">
        <h2 className="text-xs font-black uppercase tracking-widest text-slate-200">Feedback & Support</h2>
        {!open && (
          <button
            type="button"
            onClick={() => setOpen(true)}
            className="rounded-lg bg-indigo-500 px-3 py-1.5 text-xs font-bold text-white hover:bg-indigo-400"
          >
            Send Message
          </button>
        )}
      </div>
      {open && (
        <div className="flex flex-col gap-2">
          <div className="flex gap-1.5">
            {FEEDBACK_TYPES.map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={t === type}
                onClick={() => setType(t)}
                className={`rounded-lg border px-3 py-1 text-[11px] font-bold ${
                  t === type ? "border-indigo-400 bg-indigo-500/20 text-indigo-100" : "border-white/10 text-slate-300"
                }`}
              >
                {t}
              </button>
            ))}
          </div>
          <textarea
            aria-label="Message"
            dir="auto"
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            placeholder="Tell us what you think, report an issue, or suggest a feature..."
            className="h-24 resize-none rounded-lg border border-white/10 bg-black/30 p-2 text-xs text-slate-100 outline-none focus:border-indigo-400"
          />
          <label className="flex items-center gap-2 text-[11px] text-slate-300">
            <input type="checkbox" checked={attachLogs} onChange={(e) => setAttachLogs(e.target.checked)} />
            Attach my recent logs
          </label>
          <div className="flex justify-end gap-2">
            <button type="button" onClick={() => setOpen(false)} className="rounded-lg px-3 py-1.5 text-xs font-bold text-slate-300">
              Cancel
            </button>
            <button
              type="button"
              disabled={!message.trim() || sending}
              onClick={() => void send()}
              className="flex items-center gap-2 rounded-lg bg-indigo-500 px-3 py-1.5 text-xs font-bold text-white disabled:opacity-50"
            >
              {sending ? (
                <>
                  <Spinner /> Sending...
                </>
              ) : (
                "Send to Dev"
              )}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

export function SettingsWindow() {
  const targetLang = useAppStore((s) => s.targetLang);
  const insightLang = useAppStore((s) => s.insightLang);
  const recent = useAppStore((s) => s.recentTargetLangs);
  const [version, setVersion] = useState(FALLBACK_VERSION);
  const [autoSaved, setAutoSaved] = useState(false);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const { DragHandle } = useDragHandle("h-6");
  useDocumentKeys({});
  useBlockDevtoolsKeys();

  useEffect(() => {
    const store = useAppStore.getState();
    void store.initSettings();
    void store.fetchWindowsOcrAvailability();
    let live = true;
    getVersion()
      .then((v) => live && setVersion(typeof v === "string" && v ? v : FALLBACK_VERSION))
      .catch(() => live && setVersion(FALLBACK_VERSION));
    const pending = timers.current;
    return () => {
      live = false;
      pending.splice(0).forEach(clearTimeout);
    };
  }, []);

  const chooseTarget = async (chosen: string) => {
    const store = useAppStore.getState();
    const source = store.sourceLang;
    if (source !== "Auto" && sameLanguage(chosen, source)) {
      const alternative = pickAlternativeLanguage(chosen, store.recentTargetLangs);
      store.addToast(`Can't translate ${chosen} to itself — switched target to ${alternative} instead.`, "info");
      await store.setTargetLang(alternative);
    } else {
      await store.setTargetLang(chosen);
    }
    setAutoSaved(true);
    timers.current.push(setTimeout(() => setAutoSaved(false), AUTO_SAVED_MS));
  };

  return (
    <div
      tabIndex={-1}
      className="flex h-full w-full flex-col overflow-hidden bg-slate-950 text-slate-200 outline-none"
      data-screen="SettingsWindow"
    >
      <DragHandle />
      <MinimizeButton className="fixed right-3 top-3 z-[60]" />
      <div className="flex-1 overflow-y-auto px-5 pb-4 pt-8">
        <header className="mb-5 flex items-center gap-3">
          <img src="/Pelu-4.png" alt="" className="h-10 w-10" />
          <div className="min-w-0 flex-1">
            <div className="flex items-baseline gap-2">
              <h1 className="text-lg font-black text-white">Settings</h1>
              <span className="font-mono text-[10px] text-slate-500">v{version}</span>
            </div>
            <p className="text-[11px] text-slate-400">Configure your Kalm linguistic environment.</p>
          </div>
          {autoSaved && (
            <span className="flex items-center gap-1 text-[11px] font-bold text-emerald-300" data-testid="auto-saved">
              ✓ Preferences Auto-Saved
            </span>
          )}
        </header>
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <IdentityCard />
          <Card title="Translation" badge="A/あ">
            <div className="text-[10px] font-bold uppercase tracking-widest text-slate-400">Default Target</div>
            <LanguagePicker variant="settings" currentLang={targetLang} recentLangs={recent} preventDrag={preventDrag} onSelect={(l) => void chooseTarget(l)} />
          </Card>
          <Card title="Insights & Suggestions">
            <div className="text-[10px] font-bold uppercase tracking-widest text-slate-400">Communication Language</div>
            <LanguagePicker
              variant="settings"
              currentLang={insightLang}
              recentLangs={recent}
              preventDrag={preventDrag}
              onSelect={(l) => void useAppStore.getState().setInsightLang(l)}
            />
            <p className="text-[10px] text-slate-500">* Used for memory aids and cultural explanations.</p>
          </Card>
          <ToneCard />
          <VisionCard />
          <VoiceCard />
          <ByokCard />
          <SystemCard />
          <SupportCard />
          <div className="md:col-span-2">
            <TicketList />
          </div>
        </div>
      </div>
      <footer className="border-t border-white/10 px-5 py-3">
        <button
          type="button"
          onClick={() => void invoke("close_window").catch(() => undefined)}
          className="w-full rounded-xl bg-indigo-500 py-2 text-sm font-black text-white hover:bg-indigo-400"
        >
          Done
        </button>
      </footer>
    </div>
  );
}
