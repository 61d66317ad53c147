// The updater window's pure parts: the short message of an update failure,
// byte counts for the progress line, and the progress of a download.
import { errorText } from "../../lib/errors";
import type { DownloadEvent } from "../../shell";

export type UpdaterState = "checking" | "ready" | "upToDate" | "downloading" | "installing" | "relaunching" | "error";

export const ERROR_TEXT_LIMIT = 120;

const RULES: Array<[string[], string]> = [
  [["Network", "network", "fetch", "connect"], "Network error. Check your connection and try again."],
  [["403", "401", "Unauthorized"], "Update server access denied. Try again later."],
  [["404", "Not Found"], "Update file not found on server. Try again later."],
  [["signature", "verify"], "Update signature verification failed. Contact support."],
  [["JSON", "parse", "deserializ"], "Update manifest is malformed. Try again later."],
];

/** The message shown for an update failure. */
export function describeUpdateError(failure: unknown): string {
  const text = errorText(failure);
  for (const [words, message] of RULES) if (words.some((w) => text.includes(w))) return message;
  return text.length > ERROR_TEXT_LIMIT ? text.slice(0, ERROR_TEXT_LIMIT) + "…" : text;
}

/** "0 B", "512 KB", "12.4 MB". */
export function formatBytes(n: number): string {
  if (!n) return "0 B";
  const mb = n / 1_048_576;
  if (mb >= 1) return `${mb.toFixed(1)} MB`;
  return `${Math.round(n / 1024)} KB`;
}

export interface Progress {
  percent: number;
  downloaded: number;
  total: number;
}

/** The progress after one download event. */
export function nextProgress(p: Progress, event: DownloadEvent): Progress {
  switch (event.event) {
    case "Started":
      return { ...p, total: event.data?.contentLength ?? 0 };
    case "Progress": {
      const downloaded = p.downloaded + (event.data?.chunkLength ?? 0);
      const percent = p.total > 0 ? Math.min(100, Math.round((downloaded / p.total) * 100)) : p.percent;
      return { ...p, downloaded, percent };
    }
    case "Finished":
      return { ...p, percent: 100 };
    default:
      return p;
  }
}

/** States in which a new check must not replace what is on screen. */
export const BUSY_STATES: ReadonlySet<UpdaterState> = new Set(["downloading", "installing", "relaunching"]);
