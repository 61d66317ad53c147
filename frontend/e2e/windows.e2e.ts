// The settings, history, screen-translate and updater windows driven in the
// built bundle against the fake shell, with a screenshot of each main state
// in build/screenshots/: the settings with a tested own key, the history with
// its entries and a saved insight, the overlay's choice and a translated
// scene over a captured picture, and the updater from its offer to the
// installation, up to date and failed.
import { expect, test } from "vitest";
import { HOSTILE_ANSWER, LONG_ADDRESS, checkPerFile, drive, nativeEvent, openWindow, overrun, screenTranslateAnswers } from "./harness";
import { STARTUP, historyAnswers } from "./startup";

const currentCheck = checkPerFile();



const HISTORY = [
  {
    id: "a1",
    source_text: "The meeting was moved to Thursday afternoon.",
    translated_text: "La réunion a été déplacée à jeudi après-midi.",
    target_lang: "French",
    tone: "natural",
    keywords: [{ word: "réunion", definition: "meeting", synonyms: ["rencontre"] }],
    created_at: "2026-03-02T14:05:00.000Z",
    explanation: "**Déplacée** is the past participle of *déplacer*: here it means *rescheduled*, not *physically moved*.",
  },
  {
    id: "a2",
    source_text: "Guten Morgen",
    translated_text: "Good morning",
    target_lang: "English",
    tone: "natural",
    keywords: [],
    created_at: "2026-03-01T08:30:00.000Z",
  },
  {
    id: "a3",
    source_text: "お疲れ様です",
    translated_text: "Thank you for your hard work",
    target_lang: "English",
    tone: "formal",
    keywords: [],
    created_at: "2026-02-28T18:45:00.000Z",
  },
];

test("settings: every card, and an own key tested and switched on", async () => {
  await drive(
    currentCheck(),
    "settings",
    { width: 900, height: 720 },
    {
      ...STARTUP,
      get_windows_ocr_availability: { available: true, languages: ["en-US", "fr-FR", "de-DE"] },
      save_byok_provider: null,
      save_secure_token: null,
      save_byok_key_validated: null,
      save_byok_models: null,
      save_byok_enabled: null,
      test_byok_key: "API key is valid.",
    },
    async (page, shell, shot) => {
      await page.locator('[data-screen="SettingsWindow"]').waitFor({ timeout: 20_000 });
      await page.getByText("Available — en-US, fr-FR, de-DE").waitFor({ timeout: 20_000 });
      await shell.settled();
      await shot("settings");

      const card = page.getByRole("region", { name: "API Keys (BYOK)" });
      await card.scrollIntoViewIfNeeded();
      await card.getByRole("button", { name: "groq" }).click();
      await card.getByLabel("API Key (groq)").pressSequentially("gsk-page-check-key", { delay: 5 });
      await card.getByLabel("Model ID").fill("llama-3.1-8b-instant");
      await card.getByLabel("Model ID").press("Enter");
      await card.getByRole("button", { name: "Test" }).click();
      await expect.poll(() => card.getByRole("switch", { name: "Use My Own API Keys" }).isEnabled(), { timeout: 20_000 }).toBe(true);
      await card.getByRole("switch", { name: "Use My Own API Keys" }).click();
      await card.getByRole("checkbox", { name: "Translation" }).waitFor({ timeout: 20_000 });
      await shell.settled();
      expect(shell.callsOf("save_secure_token").at(-1)).toEqual({ key: "byok_api_key_groq", value: "gsk-page-check-key" });
      expect(shell.callsOf("test_byok_key").at(-1)).toEqual({ provider: "groq", apiKey: "gsk-page-check-key", model: "llama-3.1-8b-instant" });
      await card.scrollIntoViewIfNeeded();
      await shot("settings-own-key");
    },
  );
});

test("settings: a failed sign-in brings the button back at once", async () => {
  await drive(
    currentCheck(),
    "settings",
    { width: 900, height: 720 },
    {
      ...STARTUP,
      "plugin:opener|open_url": () => {
        throw "no browser to open the page";
      },
    },
    async (page, shell, shot) => {
      await page.locator('[data-screen="SettingsWindow"]').waitFor({ timeout: 20_000 });
      await shell.settled();
      await page.getByRole("button", { name: "Continue with Google" }).click();
      await shell.invoked("plugin:opener|open_url");
      await shell.settled();
      await page.getByRole("button", { name: "Continue with Google" }).waitFor({ timeout: 20_000 });
      expect(await page.getByRole("button", { name: "Continue with Google" }).isEnabled()).toBe(true);
      expect(await page.getByText("Auth...").count()).toBe(0);
      await shot("settings-sign-in-failed");
    },
  );
});

test("history: entries, a search, and a saved insight in the drawer", async () => {
  await drive(currentCheck(), "history", { width: 450, height: 600 }, { ...STARTUP, ...historyAnswers(HISTORY) }, async (page, shell, shot) => {
    await page.locator('[data-entry="a3"]').waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("history");
    await page.locator('[data-entry="a1"]').hover();
    await page.locator('[data-entry="a1"]').getByRole("button", { name: "Explain" }).click();
    await page.getByRole("complementary", { name: "Kalm Insight" }).waitFor({ timeout: 20_000 });
    await shell.settled();
    expect(shell.callsOf("explain_text")).toEqual([]);
    await shot("history-insight");
    await page.getByRole("button", { name: "Close insight" }).click();
    await page.getByLabel("Search").fill("morgen");
    await expect.poll(() => page.locator("[data-entry]").count()).toBe(1);
    await shot("history-search");
  });
});

test("history: an unbroken address stays inside its card, a hostile insight draws, Escape after a delete hides", async () => {
  const entries = [
    { ...HISTORY[0], id: "u1", source_text: LONG_ADDRESS, translated_text: LONG_ADDRESS, keywords: [], explanation: HOSTILE_ANSWER },
    ...HISTORY.slice(1),
  ];
  const answers = { ...STARTUP, ...historyAnswers(entries), remove_from_local_history: null, hide_window: null };
  await drive(currentCheck(), "history", { width: 450, height: 600 }, answers, async (page, shell, shot) => {
    const card = page.locator('[data-entry="u1"]');
    await card.waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("history-long-address");
    expect((await overrun(card.getByText(LONG_ADDRESS.slice(0, 30)).first(), "[data-entry]")).right).toBe(0);
    expect(await overrun(card.locator("xpath=../.."), '[data-screen="HistoryWindow"]')).toEqual({ scroll: 0, right: 0 });

    await card.hover();
    await card.getByRole("button", { name: "Explain" }).click();
    const drawer = page.getByRole("complementary", { name: "Kalm Insight" });
    await drawer.getByText("word").waitFor({ timeout: 30_000 });
    await shell.settled();
    await shot("history-hostile-insight");
    expect(await drawer.locator("th, td").count()).toBeLessThanOrEqual(2048);
    await page.getByRole("button", { name: "Close insight" }).click();
    await drawer.waitFor({ state: "detached", timeout: 10_000 });

    const a2 = page.locator('[data-entry="a2"]');
    await a2.hover();
    await a2.getByRole("button", { name: "Delete this entry" }).click();
    await a2.waitFor({ state: "detached", timeout: 10_000 });
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => shell.callsOf("hide_window").length).toBe(1);
  });
});

// 100 translations of 364 short lines (4,000 characters) and 100 near the
// longest the store keeps: each card draws a few lines, and the list holds
// previews; an entry is read whole only when it is opened or copied.
const MULTI_LINE = Array.from({ length: 364 }, (_, i) => `ligne ${i}`).join("\n");
const NEAR_CUT = "une ligne de la traduction\n".repeat(40_000);
const HEAVY_HISTORY = [
  ...Array.from({ length: 100 }, (_, i) => ({ ...HISTORY[1], id: `m${i}`, source_text: MULTI_LINE, translated_text: MULTI_LINE })),
  ...Array.from({ length: 100 }, (_, i) => ({ ...HISTORY[1], id: `n${i}`, source_text: "a line\n".repeat(7000), translated_text: NEAR_CUT, explanation: NEAR_CUT })),
];

test("history: 200 long entries list as cards of a few lines; Tab reaches and uses a card's actions", async () => {
  const answers = {
    ...STARTUP,
    ...historyAnswers(HEAVY_HISTORY),
    explain_text: JSON.stringify({ explanation: "**Ligne** means line", keywords: [] }),
    update_local_history_entry: null,
    remove_from_local_history: null,
  };
  await drive(currentCheck(), "history", { width: 450, height: 600 }, answers, async (page, shell, shot) => {
    await page.locator('[data-entry="n99"]').waitFor({ state: "attached", timeout: 30_000 });
    await shell.settled();
    await shot("history-heavy");
    const counts = await page.evaluate(() => ({
      all: document.querySelectorAll("*").length,
      card: Math.max(...[...document.querySelectorAll("[data-entry]")].map((c) => c.querySelectorAll("*").length)),
      text: Math.max(...[...document.querySelectorAll("[data-entry]")].map((c) => (c.textContent ?? "").length)),
    }));
    expect(counts.card, "elements of the largest card").toBeLessThanOrEqual(60);
    expect(counts.text, "characters of the largest card").toBeLessThanOrEqual(2 * 600 + 100);
    expect(counts.all).toBeLessThan(200 * 60 + 500);
    expect(shell.callsOf("get_local_history")).toEqual([]);
    expect(shell.callsOf("get_local_history_entry")).toEqual([]);

    // By keyboard alone, the pointer away from the cards: Search, then the
    // first card's actions, shown as each takes the focus.
    await page.mouse.move(440, 5);
    await page.getByLabel("Search").focus();
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        const actions = el?.closest('[data-testid="entry-actions"]');
        return {
          label: el?.getAttribute("aria-label") ?? null,
          entry: el?.closest("[data-entry]")?.getAttribute("data-entry") ?? null,
          shown: actions ? getComputedStyle(actions).opacity === "1" : null,
        };
      });
    const names: unknown[] = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      await expect.poll(async () => (await focused()).shown, { timeout: 10_000 }).not.toBe(false);
      names.push(await focused());
    }
    expect(names).toEqual([
      { label: "Explain", entry: "m0", shown: true },
      { label: "Suggestions", entry: "m0", shown: true },
      { label: "Delete this entry", entry: "m0", shown: true },
      { label: "Copy translation", entry: "m0", shown: true },
      { label: "Explain", entry: "m1", shown: true },
    ]);
    await shot("history-keyboard");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator('[data-entry="m0"] [aria-label="Copy translation"]').getAttribute("title")).toBe("Copied!");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toEqual({ label: "Explain", entry: "m0", shown: true });
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("complementary", { name: "Kalm Insight" });
    await drawer.getByText("means line").waitFor({ timeout: 20_000 });
    expect(shell.callsOf("explain_text")[0]).toMatchObject({ text: MULTI_LINE, targetLang: "English" });
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached", timeout: 10_000 });
    await page.locator('[data-entry="m0"]').getByRole("button", { name: "Delete this entry" }).focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-entry="m0"]').waitFor({ state: "detached", timeout: 10_000 });
    expect(shell.callsOf("remove_from_local_history")).toEqual([{ entryId: "m0" }]);

    // A near-cut entry's saved insight is read whole when it is opened.
    const heavy = page.locator('[data-entry="n0"]');
    await heavy.getByRole("button", { name: "Explain" }).focus();
    await page.keyboard.press("Enter");
    await drawer.waitFor({ timeout: 30_000 });
    // m0's copy and explanation read it whole too: its preview is cut.
    expect(shell.callsOf("get_local_history_entry")).toEqual([{ entryId: "m0" }, { entryId: "m0" }, { entryId: "n0" }]);
    expect(shell.callsOf("explain_text")).toHaveLength(1);
  });
}, 240_000);

// Explanations whose Markdown the parser reads otherwise than a look at the
// text would (a fence in a list item, a line of an ideographic space after a
// table's delimiter row), in front of tables that pad thousands of rows to
// thousands of columns or runs of stars the parser pairs for long, and
// tables that are wider than the drawer.
const wideTable = (columns: number, rows: number, afterDelimiters = "") =>
  `|${"a|".repeat(columns)}\n|${"-|".repeat(columns)}\n${afterDelimiters}${"a\n".repeat(rows)}`;
const MISREAD_ANSWERS = [
  ["m1", `word\n\n- item\n  \`\`\`\n${wideTable(1000, 2000)}`],
  ["m2", `word\n\n- item\n  ~~~\n${wideTable(1000, 2000)}`],
  ["m3", `word\n\n${wideTable(2000, 6000, "\u3000\n")}`],
  ["m4", `word\n\n<div>\n\`\`\`\n\n${wideTable(1000, 2000)}`],
  ["m5", `word\n\n- item\n  ~~~\n${"*".repeat(8192)}word${"*".repeat(8192)}`],
];
const CONJUGATION = [
  "| Infinitive | je | tu | il | nous | vous |",
  "|---|---|---|---|---|---|",
  "| comprendre | comprends | comprends | comprend | comprenons | comprenez |",
  "| reconnaître | reconnais | reconnais | reconnaît | reconnaissons | reconnaissez |",
  "| apprendre | apprends | apprends | apprend | apprenons | apprenez |",
].join("\n");
const WIDE_TABLES = [
  CONJUGATION,
  `| ${"Participle | ".repeat(10)}\n|${"---|".repeat(10)}\n| ${"reconnaissant | ".repeat(10)}`,
  `| Source | Note |\n|---|---|\n| ${"https://example.org/" + "a".repeat(300)} | seen |`,
].join("\n\n");

test("history: explanations the parser reads otherwise draw within bounds while the window answers", async () => {
  const entries = [
    ...MISREAD_ANSWERS.map(([id, explanation]) => ({ ...HISTORY[0], id, explanation })),
    { ...HISTORY[0], id: "t1", explanation: WIDE_TABLES },
  ];
  const answers = { ...STARTUP, ...historyAnswers(entries) };
  await drive(currentCheck(), "history", { width: 450, height: 600 }, answers, async (page, shell, shot) => {
    const drawer = page.getByRole("complementary", { name: "Kalm Insight" });
    for (const [id] of MISREAD_ANSWERS) {
      const card = page.locator(`[data-entry="${id}"]`);
      await card.waitFor({ timeout: 20_000 });
      await card.hover();
      await card.getByRole("button", { name: "Explain" }).click();
      await drawer.getByText("word").first().waitFor({ timeout: 30_000 });
      await shell.settled();
      expect(await drawer.locator("th, td").count(), id).toBeLessThanOrEqual(2 * 20 * 1024 + 1024);
      expect(await page.evaluate(() => document.querySelectorAll("*").length), id).toBeLessThan(50_000);
      await page.getByRole("button", { name: "Close insight" }).click();
      await drawer.waitFor({ state: "detached", timeout: 10_000 });
    }

    const card = page.locator('[data-entry="t1"]');
    await card.hover();
    await card.getByRole("button", { name: "Explain" }).click();
    await drawer.locator("table").nth(2).waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("history-conjugation-table");
    const tables = await drawer.locator(".markdown-table").evaluateAll((boxes) =>
      boxes.map((box) => ({
        scrolls: box.scrollWidth > box.clientWidth,
        // A cell whose words were broken spans more lines than it has words.
        broken: [...box.querySelectorAll(".markdown-cell")]
          .filter((cell) => {
            const range = document.createRange();
            range.selectNodeContents(cell);
            return range.getClientRects().length > (cell.textContent ?? "").trim().split(/\s+/).length;
          })
          .map((cell) => cell.textContent),
        widestCell: Math.max(...[...box.querySelectorAll(".markdown-cell")].map((cell) => cell.getBoundingClientRect().width)),
        width: box.clientWidth,
      })),
    );
    expect(tables.map((t) => t.broken)).toEqual([[], [], tables[2].broken]);
    expect(tables[1].scrolls, "a ten-column table scrolls sideways").toBe(true);
    expect(tables[2].widestCell, "an address longer than the box breaks within it").toBeLessThanOrEqual(tables[2].width);
  });
}, 240_000);

// A desktop with some text on it, captured as the overlay would receive it.
const SCENE_LINES = [
  { text: "Quarterly report", x: 120, y: 110, size: 40, weight: 700 },
  { text: "Sales grew in every region this spring.", x: 120, y: 190, size: 26, weight: 400 },
  { text: "The new office opens next month.", x: 120, y: 240, size: 26, weight: 400 },
  { text: "https://example.org/report", x: 120, y: 300, size: 20, weight: 400 },
];
const TRANSLATIONS: Record<string, string> = {
  "Quarterly report": "Rapport trimestriel",
  "Sales grew in every region this spring.": "Les ventes ont progressé dans toutes les régions ce printemps.",
  "The new office opens next month.": "Le nouveau bureau ouvre le mois prochain.",
};

// The captured area of the screen (physical pixels, scale 1).
const CAPTURE = { x: 80, y: 60, w: 900, h: 320 };

async function captureScene(): Promise<{ image: string; segments: unknown[] }> {
  const { context, page } = await openWindow(currentCheck(), { width: 1280, height: 720 });
  try {
    const lines = SCENE_LINES.map(
      (l, i) =>
        `<div id="l${i}" style="position:absolute;left:${l.x}px;top:${l.y}px;font:${l.weight} ${l.size}px sans-serif;color:#1e293b">${l.text}</div>`,
    ).join("");
    await page.setContent(`<body style="margin:0;background:#f1f5f9">${lines}</body>`);
    const segments = [];
    for (let i = 0; i < SCENE_LINES.length; i++) {
      const box = (await page.locator(`#l${i}`).boundingBox())!;
      segments.push({
        text: SCENE_LINES[i].text,
        bbox: { x: Math.round(box.x), y: Math.round(box.y), w: Math.round(box.width), h: Math.round(box.height) },
        lineHeight: Math.round(box.height),
        confidence: 0.97,
        bg: "#f1f5f9",
        source: "ocr",
      });
    }
    const { x, y, w, h } = CAPTURE;
    const jpeg = await page.screenshot({ type: "jpeg", quality: 85, clip: { x, y, width: w, height: h } });
    return { image: `data:image/jpeg;base64,${jpeg.toString("base64")}`, segments };
  } finally {
    await context.close();
  }
}

test("screen-translate: the choice, then a translated scene over the captured picture", async () => {
  const scene = await captureScene();
  await drive(
    currentCheck(),
    "screen-translate",
    { width: 1280, height: 720 },
    { ...STARTUP, ...screenTranslateAnswers((text) => TRANSLATIONS[text] ?? text) },
    async (page, shell, shot) => {
      await page.getByRole("button", { name: "Whole Screen" }).waitFor({ timeout: 20_000 });
      await shell.settled();
      await shot("screen-translate-choice");
      await page.getByRole("button", { name: "Whole Screen" }).click();
      await shell.invoked("process_screen_translate");
      await nativeEvent(page, "screen-translate-start", {
        scale_factor: 1,
        background_image: scene.image,
        capture_rect: CAPTURE,
      });
      await nativeEvent(page, "screen-translate-segments", { segments: scene.segments, tileIndex: 0, totalTiles: 1, done: true });
      await expect.poll(() => page.locator("[data-segment]").count(), { timeout: 20_000 }).toBe(3);
      await shell.settled();
      const batch = shell.callsOf("translate_screen_batch");
      expect(batch).toHaveLength(1);
      expect((batch[0].segments as string[][]).map(([id]) => id)).toEqual(["0-0", "0-1", "0-2"]);
      await shot("screen-translate-translated");
    },
  );
});

test("updater: offer, download, installation; up to date; failure", async () => {
  let finishDownload: () => void = () => undefined;
  await drive(
    currentCheck(),
    "updater",
    { width: 400, height: 300 },
    {
      ...STARTUP,
      "plugin:app|version": "0.8.9",
      "plugin:updater|check": { version: "0.9.0", currentVersion: "0.8.9" },
      "plugin:updater|download_and_install": () => new Promise((done) => (finishDownload = () => done(null))),
      "plugin:process|restart": null,
    },
    async (page, shell, shot) => {
      await page.getByRole("button", { name: "UPDATE NOW" }).waitFor({ timeout: 20_000 });
      await shell.settled();
      await shot("updater-ready");
      await page.getByRole("button", { name: "UPDATE NOW" }).click();
      await shell.invoked("plugin:updater|download_and_install");
      const MiB = 1_048_576;
      await nativeEvent(page, "updater-download-progress", { event: "Started", data: { contentLength: 24 * MiB } });
      await nativeEvent(page, "updater-download-progress", { event: "Progress", data: { chunkLength: 15 * MiB } });
      await page.getByText("15.0 MB / 24.0 MB").waitFor({ timeout: 20_000 });
      await nativeEvent(page, "trigger-update-check", null);
      await page.waitForTimeout(400);
      await shot("updater-downloading");
      expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
      await nativeEvent(page, "updater-download-progress", { event: "Finished" });
      finishDownload();
      await page.getByText("Finalizing…").waitFor({ timeout: 20_000 });
      await shot("updater-installing");
      await shell.invoked("plugin:process|restart");
    },
  );
  await drive(currentCheck(), "updater", { width: 400, height: 300 }, { ...STARTUP, "plugin:app|version": "0.8.9" }, async (page, shell, shot) => {
    await page.getByText("v0.8.9 is the latest version.").waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("updater-up-to-date");
  });
  await drive(
    currentCheck(),
    "updater",
    { width: 400, height: 300 },
    {
      ...STARTUP,
      "plugin:updater|check": () => {
        throw "error sending request for url (https://updates.invalid/latest.json): connect refused";
      },
    },
    async (page, shell, shot) => {
      await page.getByText("Network error. Check your connection and try again.").waitFor({ timeout: 20_000 });
      await shell.settled();
      await shot("updater-error");
    },
  );
});
