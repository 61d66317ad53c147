// The page's log buffer: its recent console errors, warnings and unhandled
// promise rejections, secrets removed, kept in local storage (shared by the
// windows, which load the same origin) so it survives reloads; and the support
// log text that a support message carries.
import { invoke } from "../shell";
import { errorText, redactSecrets } from "./errors";

export type LogLevel = "error" | "warn" | "unhandledrejection";

export interface LogBufferEntry {
  level: LogLevel;
  message: string;
  timestamp: string;
}

export const LOG_BUFFER_KEY = "pelu_log_buffer";
export const LOG_BUFFER_LIMIT = 200;
export const FRONTEND_LOG_LIMIT = 40 * 1024;

export function loadLogBuffer(): LogBufferEntry[] {
  try {
    const text = localStorage.getItem(LOG_BUFFER_KEY);
    if (!text) return [];
    const value = JSON.parse(text);
    return Array.isArray(value) ? (value as LogBufferEntry[]) : [];
  } catch {
    return [];
  }
}

let buffer: LogBufferEntry[] = loadLogBuffer();

/** The entries in memory, oldest first. */
export function logBuffer(): readonly LogBufferEntry[] {
  return buffer;
}

/** Reloads the buffer from storage (tests; a page does this once at start). */
export function reloadLogBuffer(): void {
  buffer = loadLogBuffer();
}

export function saveLogBuffer(): void {
  try {
    localStorage.setItem(LOG_BUFFER_KEY, JSON.stringify(buffer));
  } catch {
    // Full or missing storage: the page goes on with its in-memory buffer.
  }
}

export function formatLogArgs(args: unknown[]): string {
  return args
    .map((arg) => {
      if (arg instanceof Error) return `${arg.message}\n${arg.stack ?? ""}`;
      if (typeof arg === "string") return arg;
      try {
        const json = JSON.stringify(arg);
        return json === undefined ? String(arg) : json;
      } catch {
        return String(arg);
      }
    })
    .join(" ");
}

export function recordLog(level: LogLevel, text: string): void {
  buffer.push({ level, message: redactSecrets(text), timestamp: new Date().toISOString() });
  if (buffer.length > LOG_BUFFER_LIMIT) buffer = buffer.slice(-LOG_BUFFER_LIMIT);
  saveLogBuffer();
}

let captureInstalled = false;

export function installConsoleCapture(): void {
  if (captureInstalled) return;
  captureInstalled = true;
  const originalError = console.error.bind(console);
  const originalWarn = console.warn.bind(console);
  console.error = (...args: unknown[]) => {
    recordLog("error", formatLogArgs(args));
    originalError(...args);
  };
  console.warn = (...args: unknown[]) => {
    recordLog("warn", formatLogArgs(args));
    originalWarn(...args);
  };
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    recordLog("unhandledrejection", formatLogArgs([event.reason]));
  });
}

export function formatLogBuffer(entries: readonly LogBufferEntry[] = buffer): string {
  return entries.map((e) => `[${e.timestamp}] ${String(e.level).toUpperCase()}: ${e.message}`).join("\n");
}

export const NATIVE_LOG_HEADING = "=== Native app logs ===";
export const FRONTEND_LOG_HEADING = "=== Frontend logs ===";

/** The support log text: the native side's recent logs, then the page's. */
export async function collectSupportLogs(): Promise<string> {
  let native = "";
  try {
    const text = await invoke<string>("read_recent_logs");
    native = typeof text === "string" ? text : errorText(text);
  } catch {
    native = "";
  }
  // The native logs leave the machine with the message: they get the same
  // redaction as the page's own entries.
  const nativeText = redactSecrets(native).trim();
  const pageText = formatLogBuffer().slice(-FRONTEND_LOG_LIMIT).trim();
  return [NATIVE_LOG_HEADING, nativeText || "(none)", FRONTEND_LOG_HEADING, pageText || "(none)"].join("\n");
}
