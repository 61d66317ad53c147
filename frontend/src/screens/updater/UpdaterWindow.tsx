// The page of the window "updater": checks for a new version through the
// shell's self-update facility, offers it, downloads and installs it with a
// progress bar and relaunches the program. Every check is numbered and only
// the newest one's answer counts; a check asked for while a download or an
// installation runs is ignored, so the progress stays and no second install
// can start.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { checkForUpdate, getVersion, invoke, listen, relaunch, type Update, type UnlistenFn } from "../../shell";
import { errorText } from "../../lib/errors";
import { MinimizeButton, useBlockDevtoolsKeys, useDragHandle } from "../../components/windowChrome";
import { BUSY_STATES, describeUpdateError, formatBytes, nextProgress, type Progress, type UpdaterState } from "./updater";

export const INSTALL_PAUSE_MS = 800;
export const RELAUNCH_PAUSE_MS = 500;

const NO_PROGRESS: Progress = { percent: 0, downloaded: 0, total: 0 };
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

function texts(state: UpdaterState, update: Update | null, appVersion: string, error: string): [string, string] {
  switch (state) {
    case "checking":
      return ["Checking for updates…", "Please wait…"];
    case "ready":
      return ["New Discovery Ready", update ? `Version v${update.version} · Ready to install` : "New version available"];
    case "downloading":
      return ["Updating Pelu", "Downloading update…"];
    case "installing":
      return ["Updating Pelu", "Installing update…"];
    case "relaunching":
      return ["Almost there!", "Relaunching Pelu…"];
    case "upToDate":
      return ["You're up to date", appVersion ? `v${appVersion} is the latest version.` : "Pelu is already at the latest version."];
    case "error":
      return ["Update Failed", error || "An unknown error occurred."];
  }
}

const icon = (d: ReactNode, spin = false) => (
  <svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className={spin ? "animate-spin" : ""} aria-hidden>
    {d}
  </svg>
);

function StateIcon({ state }: { state: UpdaterState }) {
  if (state === "checking" || state === "relaunching") return icon(<path d="M21 12a9 9 0 1 1-9-9" />, true);
  if (state === "downloading" || state === "installing") return icon(<path d="M12 3v12m0 0-5-5m5 5 5-5M4 21h16" />);
  if (state === "error")
    return icon(
      <>
        <circle cx="12" cy="12" r="9" />
        <path d="M12 7v6M12 17h.01" />
      </>,
    );
  return icon(
    <>
      <path d="M21 12a9 9 0 0 1-15.5 6.2L3 16" />
      <path d="M3 12a9 9 0 0 1 15.5-6.2L21 8" />
      <path d="M21 3v5h-5M3 21v-5h5" />
    </>,
  );
}

export function UpdaterWindow() {
  const [state, setState] = useState<UpdaterState>("checking");
  const [update, setUpdate] = useState<Update | null>(null);
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const [error, setError] = useState("");
  const [appVersion, setAppVersion] = useState("");
  const stateRef = useRef<UpdaterState>("checking");
  const checkGeneration = useRef(0);
  const { DragHandle, preventDrag } = useDragHandle("h-8");
  useBlockDevtoolsKeys();

  const enter = (next: UpdaterState) => {
    stateRef.current = next;
    setState(next);
  };

  const check = useCallback(async () => {
    if (BUSY_STATES.has(stateRef.current)) return;
    const mine = ++checkGeneration.current;
    enter("checking");
    setUpdate(null);
    setProgress(NO_PROGRESS);
    setError("");
    try {
      const found = await checkForUpdate();
      if (mine !== checkGeneration.current || BUSY_STATES.has(stateRef.current)) return;
      setUpdate(found);
      enter(found ? "ready" : "upToDate");
    } catch (failure) {
      if (mine !== checkGeneration.current || BUSY_STATES.has(stateRef.current)) return;
      setError(describeUpdateError(failure));
      enter("error");
    }
  }, []);

  useEffect(() => {
    let torn = false;
    let unlisten: UnlistenFn | null = null;
    getVersion()
      .then((v) => !torn && setAppVersion(typeof v === "string" ? v : ""))
      .catch(() => undefined);
    void check();
    listen("trigger-update-check", () => void check())
      .then((u) => (torn ? u() : (unlisten = u)))
      .catch((e) => console.error("Could not listen to trigger-update-check:", errorText(e)));
    return () => {
      torn = true;
      unlisten?.();
    };
  }, [check]);

  const install = async () => {
    if (!update || stateRef.current !== "ready") return;
    // A check answered after this point must not take the screen back.
    checkGeneration.current++;
    enter("downloading");
    setProgress(NO_PROGRESS);
    try {
      await update.downloadAndInstall((event) => setProgress((p) => nextProgress(p, event)));
      enter("installing");
      await pause(INSTALL_PAUSE_MS);
      enter("relaunching");
      await pause(RELAUNCH_PAUSE_MS);
      await relaunch();
    } catch (failure) {
      setError(describeUpdateError(failure));
      enter("error");
    }
  };

  const close = () => void invoke("close_window").catch(() => undefined);
  const [title, line] = texts(state, update, appVersion, error);
  const busy = BUSY_STATES.has(state);
  const done = state === "installing" || state === "relaunching";
  const tile = state === "error" ? "bg-rose-500/20 text-rose-300" : busy ? "bg-emerald-500/20 text-emerald-300" : "bg-indigo-500/20 text-indigo-300";
  const button = "rounded-xl px-5 py-2 text-xs font-black tracking-widest";

  return (
    <div className="h-full w-full select-none" data-screen="UpdaterWindow" data-state={state}>
      <div className="relative flex h-full w-full flex-col items-center justify-center gap-3 rounded-2xl border border-white/10 bg-slate-950/95 px-8 text-center text-slate-200">
        <DragHandle />
        <MinimizeButton onClick={() => void invoke("minimize_window").catch(() => undefined)} />
        <div className={`flex h-14 w-14 items-center justify-center rounded-2xl ${tile}`}>
          <StateIcon state={state} />
        </div>
        <div>
          <h1 className="text-base font-black text-white">{title}</h1>
          <p className="mt-1 text-xs text-slate-400" data-testid="updater-line">
            {line}
          </p>
        </div>
        {busy && (
          <div className="w-full">
            <div className="relative h-3 w-full overflow-hidden rounded-full bg-white/10" role="progressbar" aria-valuenow={done ? 100 : progress.percent}>
              <div
                className={`h-full rounded-full transition-[width] duration-300 ease-out ${state === "downloading" ? "bg-indigo-500" : "bg-emerald-500"}`}
                style={{ width: `${done ? 100 : progress.percent}%` }}
              />
              <div className="pointer-events-none absolute inset-0 animate-pulse bg-gradient-to-r from-transparent via-white/20 to-transparent [animation-duration:1.5s]" />
            </div>
            <div className="mt-1 flex justify-between text-[10px] text-slate-400" data-testid="updater-progress">
              <span>
                {state === "installing"
                  ? "Finalizing…"
                  : state === "relaunching"
                    ? "Restarting…"
                    : `${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)}`}
              </span>
              <span>{done ? "100%" : `${progress.percent}%`}</span>
            </div>
          </div>
        )}
        <div className="flex gap-2">
          {state === "ready" && (
            <button type="button" onMouseDown={preventDrag} onClick={() => void install()} className={`${button} bg-indigo-500 text-white hover:bg-indigo-400`}>
              UPDATE NOW
            </button>
          )}
          {state === "error" && (
            <button type="button" onMouseDown={preventDrag} onClick={() => void check()} className={`${button} bg-indigo-500 text-white hover:bg-indigo-400`}>
              Retry
            </button>
          )}
          {(state === "upToDate" || state === "error") && (
            <button type="button" onMouseDown={preventDrag} onClick={close} className={`${button} border border-white/10 text-slate-200 hover:bg-white/10`}>
              Close
            </button>
          )}
        </div>
        <div className="absolute bottom-3 text-[9px] font-bold uppercase tracking-[0.3em] text-slate-600">Pelu Auto-Update</div>
      </div>
    </div>
  );
}
