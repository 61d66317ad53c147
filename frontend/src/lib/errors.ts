// Error messages of the front end: sorting any failure into one of five
// categories with its short message (the same texts the native side
// produces), and removing URLs, keys and tokens from text before it is logged.
import { BACKEND_PROVIDER_DOMAIN } from "./config";
import { cutText } from "./text";

export type ErrorCategory = "rate_limit" | "auth" | "network" | "server" | "unknown";

export interface ClassifiedError {
  category: ErrorCategory;
  message: string;
  showSupportCta: boolean;
}

export const ERROR_MESSAGES: Record<ErrorCategory, string> = {
  rate_limit: "Rate limit reached. Please try again in a moment.",
  auth: "Session expired. Please sign in again.",
  network: "Network error. Check your connection and try again.",
  server: "The service is temporarily unavailable. Please try again shortly.",
  unknown: "Something went wrong.",
};

const SUPPORT_CTA: Record<ErrorCategory, boolean> = {
  rate_limit: false,
  auth: false,
  network: true,
  server: true,
  unknown: true,
};

const CATEGORY_ORDER: ErrorCategory[] = ["rate_limit", "auth", "network", "server", "unknown"];

export const supportHint = " If it persists, contact us via Settings → Support.";

/** The text of any thrown or rejected value. */
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message ?? "";
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return String(value);
  }
}

/** A number standing alone: no letter, digit or underscore touches it. */
const alone = (digits: string) => new RegExp(`(?<![a-z0-9_])${digits}(?![a-z0-9_])`);

const WORD_RULES: Array<[ErrorCategory, (t: string) => boolean]> = [
  ["rate_limit", (t) => t.includes("rate limit") || alone("429").test(t)],
  [
    "auth",
    (t) =>
      ["unauthorized", "forbidden", "jwt", "invalid token"].some((w) => t.includes(w)) ||
      alone("401").test(t) ||
      alone("403").test(t),
  ],
  [
    "network",
    (t) =>
      [
        "network",
        "fetch",
        "timeout",
        "timed out",
        "connection",
        "dns",
        "offline",
        "sending request",
        "error trying to connect",
        "failed to fetch",
      ].some((w) => t.includes(w)),
  ],
  [
    "server",
    (t) =>
      alone("5[0-9][0-9]").test(t) || ["internal server", "service unavailable", "bad gateway"].some((w) => t.includes(w)),
  ],
];

const classified = (category: ErrorCategory): ClassifiedError => ({
  category,
  message: ERROR_MESSAGES[category],
  showSupportCta: SUPPORT_CTA[category],
});

/** Whether a text may carry a URL, a key or a token and must not be shown. */
export function isSensitiveText(text: string): boolean {
  const t = text.toLowerCase();
  const words = ["http://", "https://", "://", "/functions/v1/", "bearer", "authorization", "apikey", "api_key", "eyj"];
  if (BACKEND_PROVIDER_DOMAIN && t.includes(BACKEND_PROVIDER_DOMAIN)) return true;
  return words.some((w) => t.includes(w)) || /[A-Za-z0-9_-]{40,}/.test(text);
}

/** At most `maximum` UTF-16 units; a cut text ends with "…". */
export function truncateText(text: string, maximum: number): string {
  if (text.length <= maximum) return text;
  return cutText(text, maximum - 1).trimEnd() + "…";
}

export function classifyError(error: unknown): ClassifiedError {
  const text = errorText(error);
  const trimmed = text.trim();
  for (const category of CATEGORY_ORDER) {
    if (trimmed === ERROR_MESSAGES[category]) return classified(category);
  }
  const lower = text.toLowerCase();
  for (const [category, matches] of WORD_RULES) {
    if (matches(lower)) return classified(category);
  }
  if (trimmed === "" || isSensitiveText(text)) return classified("unknown");
  return { category: "server", message: truncateText(trimmed, 160), showSupportCta: false };
}

/**
 * Replaces URLs, bearer tokens, API keys, JSON Web Tokens, long tokens and the AI providers' own-key shapes that
 * are shorter than the 40-character rule: "sk-" or "AIza" where a run of token characters begins, with at least 20
 * or 30 more, and a run of exactly 32 letters and digits (with the secret half of an "id.secret" key). The native
 * redaction knows the same shapes.
 */
export function redactSecrets(text: string): string {
  return text
    .replace(/https?:\/\/\S*/gi, "[url]")
    .replace(/(bearer\s+)\S+/gi, "$1[redacted]")
    .replace(/(api[_-]?key\s*[:=]?\s*)\S+/gi, "$1[redacted]")
    .replace(/\beyj[A-Za-z0-9_.-]*/gi, "[jwt]")
    .replace(/[A-Za-z0-9_-]{40,}/g, "[token]")
    .replace(/(?<![A-Za-z0-9_-])(?:sk-[A-Za-z0-9_-]{20,}|AIza[A-Za-z0-9_-]{30,})/g, "[redacted]")
    .replace(/(?<![A-Za-z0-9])[A-Za-z0-9]{32}(?![A-Za-z0-9])(?:\.[A-Za-z0-9_-]+)?/g, "[redacted]");
}
