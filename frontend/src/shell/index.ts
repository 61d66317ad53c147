// Our script interface to the native application shell, over the bridge
// object that the shell injects into every page (window.__PELU__):
// commands, events, the current window, link opening, start with the system,
// self-update, the application's version, relaunch and deep links.
//
// Plug-in commands are named "plugin:NAME|CMD" and pass the shell's
// per-window permission table; the system's own commands have plain names.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The object the shell injects; the test double in ./double.ts stands in for it. */
export interface Bridge {
  readonly label: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): () => void;
  /** The window's requests to be told when the page has drawn what it shows now (a request made before included). */
  onDrawRequest?(handler: (request: number) => void): () => void;
  /** Reports a draw request done, with the size its frame was laid out at (the window's size now when not given). */
  drawn?(request: number, size?: DrawnSize): void;
}

/** The size in CSS pixels a frame reported drawn was laid out at. */
export interface DrawnSize {
  width: number;
  height: number;
}

declare global {
  interface Window {
    __PELU__?: Bridge;
  }
}

export type UnlistenFn = () => void;

function bridge(): Bridge {
  const b = typeof window !== "undefined" ? window.__PELU__ : undefined;
  if (!b) throw new Error("The application shell is not available");
  return b;
}

/** Whether the page runs inside the application shell. */
export function hasShell(): boolean {
  return typeof window !== "undefined" && !!window.__PELU__;
}

/** Runs a command; rejects with the command's error value. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(cmd, args ?? {})) as T;
}

/** Listens to an event from the native side or another window. */
export async function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  await b.invoke("plugin:event|listen", { event });
  const remove = b.listen(event, handler as (e: BridgeEvent) => void);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove();
    b.invoke("plugin:event|unlisten", { event }).catch(() => undefined);
  };
}

/**
 * Answers the window's requests to report when the page has drawn what it
 * shows now (a window that is seen only once drawn): `handler` gets each
 * request and a `done` to call once that picture is on the page. Nothing
 * outside the shell.
 */
export function onDrawRequest(handler: (done: (size?: DrawnSize) => void) => void): UnlistenFn {
  const b = typeof window !== "undefined" ? window.__PELU__ : undefined;
  if (!b?.onDrawRequest) return () => undefined;
  return b.onDrawRequest((request) => handler((size) => b.drawn?.(request, size)));
}

/** Listens to the next occurrence of an event only. */
export async function once<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  if (fired) unlisten();
  return unlisten;
}

/**
 * The key under which the shell names the window that emitted an event: it
 * sets it on every object payload a page emits, replacing what the page put
 * there. Events of the native side carry none.
 */
export const EMITTED_BY = "emittedBy";

/** The label of the window that emitted an event, when a page did. */
export function emitterOf(payload: unknown): string | null {
  if (!payload || typeof payload !== "object") return null;
  const label = (payload as Record<string, unknown>)[EMITTED_BY];
  return typeof label === "string" ? label : null;
}

/** An object payload without the shell's emitter stamp (records that are kept, such as history entries). */
export function withoutEmitter<T>(payload: T): T {
  if (!payload || typeof payload !== "object" || !(EMITTED_BY in payload)) return payload;
  const { [EMITTED_BY]: _stamp, ...rest } = payload as Record<string, unknown>;
  return rest as T;
}

/** Sends an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends an event to the window with the label `target`. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}

/** The window that shows this page. */
export interface CurrentWindow {
  readonly label: string;
  scaleFactor(): Promise<number>;
  outerPosition(): Promise<PhysicalPosition>;
  innerSize(): Promise<PhysicalSize>;
  /** Sets the size in logical pixels. */
  setSize(width: number, height: number): Promise<void>;
}

/** The current window; throws when the page runs outside the shell. */
export function getCurrentWindow(): CurrentWindow {
  const b = bridge();
  const label = b.label;
  return {
    label,
    scaleFactor: () => invoke<number>("plugin:window|scale_factor", { label }),
    outerPosition: () => invoke<PhysicalPosition>("plugin:window|outer_position", { label }),
    innerSize: () => invoke<PhysicalSize>("plugin:window|inner_size", { label }),
    setSize: async (width, height) => {
      await invoke("plugin:window|set_size", { label, value: { Logical: { width, height } } });
    },
  };
}

/** Opens a link with the system's default handler (mailto:, tel:, http:, https:). */
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}

/** Start with the system. */
export const autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  enable: async () => {
    await invoke("plugin:autostart|enable");
  },
  disable: async () => {
    await invoke("plugin:autostart|disable");
  },
};

/** An available update as the shell's update check reports it. */
export interface Update {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  /** Downloads, verifies and installs the update; progress as events. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  version: string;
  currentVersion?: string;
  current_version?: string;
  date?: string;
  body?: string;
}

/** Checks the update endpoint; null when there is no update. */
export async function checkForUpdate(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>("plugin:updater|check");
  if (!meta || typeof meta !== "object" || !meta.version) return null;
  return {
    version: meta.version,
    currentVersion: meta.currentVersion ?? meta.current_version ?? "",
    date: meta.date,
    body: meta.body,
    async downloadAndInstall(onEvent) {
      const stop = onEvent ? await listen<DownloadEvent>("updater-download-progress", (e) => onEvent(e.payload)) : null;
      try {
        await invoke("plugin:updater|download_and_install");
      } finally {
        stop?.();
      }
    },
  };
}

/** The application's version as the shell reports it. */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** Restarts the program. */
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}

/** The event carrying URLs opened with the application's scheme. */
export const DEEP_LINK_EVENT = "deep-link://new-url";

/** Calls `handler` with the URLs opened with the application's scheme. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[] | string>(DEEP_LINK_EVENT, (e) => {
    const p = e.payload;
    handler(Array.isArray(p) ? p.map(String) : typeof p === "string" ? [p] : []);
  });
}

/**
 * Shows the page's alerts as native message boxes through the dialog
 * plug-in. Without the shell the browser's own alert stays.
 */
export function routeAlertsToShell(): void {
  if (!hasShell()) return;
  window.alert = (message?: unknown) => {
    invoke("plugin:dialog|message", { title: "Pelu", message: String(message ?? "") }).catch(() => undefined);
  };
}
