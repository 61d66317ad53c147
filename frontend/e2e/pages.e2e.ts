// The built bundle in a real browser, once per window label: the page loads
// under the shell's security policy with a fake shell behind the bridge,
// renders the label's screen, runs its start-up to the end without a console
// error, a page error or a command the shell does not have, and leaves a
// screenshot in build/screenshots/ (PELU_SCREENSHOT_DIR).
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { chromium, type Browser } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import {
  CHROMIUM,
  CHROMIUM_ARGS,
  ROOT,
  basePolicy,
  ensureBundle,
  installFakeShell,
  requireChromium,
  servePages,
  type Answer,
  type PageServer,
} from "./harness";

const SHOTS = resolve(process.env.PELU_SCREENSHOT_DIR || join(ROOT, "build/screenshots"));
const BACKEND_URL = process.env.VITE_BACKEND_URL || "https://pelu-backend.invalid";
const WELCOME_TOAST = "Kalm System Active";

// label, the screen it shows, its window size
const WINDOWS: [string, string, { width: number; height: number }][] = [
  ["main", "GhostWindow", { width: 520, height: 500 }],
  ["flyout", "FlyoutWindow", { width: 420, height: 320 }],
  ["sniper", "SnipeOverlay", { width: 1280, height: 720 }],
  ["screen-translate", "ScreenTranslateOverlay", { width: 1280, height: 720 }],
  ["history", "HistoryWindow", { width: 900, height: 640 }],
  ["settings", "SettingsWindow", { width: 900, height: 640 }],
  ["updater", "UpdaterWindow", { width: 480, height: 360 }],
];

// What the shell answers at start-up on a fresh profile with some history.
const HISTORY = [
  {
    id: "6d1c2f0e-3b7a-4c59-9f4e-2a8b1c0d9e71",
    source_text: "Guten Morgen",
    translated_text: "Good morning",
    target_lang: "English",
    tone: "natural",
    model: "BASIC",
    keywords: [],
    created_at: "2026-03-01T08:30:00.000Z",
  },
];
const STARTUP: Record<string, Answer> = {
  "plugin:app|version": "0.3.6",
  "plugin:updater|check": null,
  "plugin:window|scale_factor": 1,
  "plugin:window|inner_size": { width: 520, height: 500 },
  "plugin:window|outer_position": { x: 100, y: 100 },
  "plugin:window|set_size": null,
  show_main_window: null,
  get_source_lang: "Auto",
  get_target_lang: "French",
  get_insight_lang: "English",
  get_active_model: "BASIC",
  get_summon_shortcut: "Ctrl+Alt+Z",
  get_snipe_shortcut: "Ctrl+Alt+S",
  get_translate_screen_shortcut: "Ctrl+Alt+T",
  get_screen_capture_mode: "active-window",
  get_cached_user: { name: "", avatar: "", email: "" },
  get_local_history: HISTORY,
  get_hardware_id: "4f9a0c1e7b2d4e6f8a1b3c5d7e9f0a2b",
  get_translation_tone: "natural",
  get_custom_prompt: "",
  get_byok_enabled: false,
  get_byok_provider: "",
  get_secure_token: "",
  get_byok_models: "{}",
  get_byok_features: "",
  get_byok_for_insights: false,
  get_keep_open: false,
  get_hardware_acceleration: true,
  get_ocr_high_precision: false,
  get_byok_key_validated: "{}",
  get_ghost_always_on_top: true,
  get_last_source_lang: null,
  get_windows_ocr_enabled: false,
  get_tts_rate: 1,
  get_windows_ocr_availability: { available: false, languages: [] },
};

/** ["a", "a", "b"] -> ["a ×2", "b"] */
function runs(names: string[]): string[] {
  const out: { name: string; count: number }[] = [];
  for (const name of names) {
    const last = out[out.length - 1];
    if (last?.name === name) last.count++;
    else out.push({ name, count: 1 });
  }
  return out.map((r) => (r.count > 1 ? `${r.name} ×${r.count}` : r.name));
}

let browser: Browser;
let server: PageServer;

beforeAll(async () => {
  requireChromium();
  await ensureBundle();
  server = await servePages(basePolicy(BACKEND_URL));
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  mkdirSync(SHOTS, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

test.each(WINDOWS)("window %s shows %s", async (label, screen, viewport) => {
  const context = await browser.newContext({ viewport, serviceWorkers: "block" });
  const problems: string[] = [];
  await context.route(
    (url) => url.origin !== server.origin,
    (route) => {
      problems.push(`request outside the page server: ${route.request().url()}`);
      return route.abort();
    },
  );
  try {
    const page = await context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(`console error: ${m.text()}`);
    });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => problems.push(`failed request: ${r.url()} (${r.failure()?.errorText})`));
    const shell = await installFakeShell(page, label, STARTUP);
    const report = () =>
      [
        `unknown commands: ${JSON.stringify(shell.unknown)}`,
        ...problems,
        `commands: ${runs(shell.calls.map((c) => c.cmd)).join(", ")}`,
      ].join("\n");

    try {
      await page.goto(`${server.origin}/index.html`);
      await page.locator(`[data-screen="${screen}"]`).waitFor({ timeout: 20_000 });
      if (label === "main") {
        await shell.invoked("show_main_window");
        await page.getByRole("status").filter({ hasText: WELCOME_TOAST }).waitFor({ timeout: 20_000 });
      }
      await shell.settled();
      await page.screenshot({ path: join(SHOTS, `${label}.png`) });
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : String(error)}\n${report()}`);
    }

    expect(shell.unknown, report()).toEqual([]);
    expect(problems, report()).toEqual([]);
    expect(await page.locator("[data-screen]").count(), "one screen").toBe(1);
    if (label === "main") expect(shell.callsOf("show_main_window")).toHaveLength(1);
    else expect(shell.callsOf("show_main_window")).toHaveLength(0);
  } finally {
    await context.close();
  }
});
