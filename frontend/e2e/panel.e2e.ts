// The main panel driven end to end in the built bundle: type a text,
// Translate, see the translation with its highlighted keywords and hazard
// notice, open Explain in the drawer, open the target-language list (drawn by
// the flyout window's own page); a screenshot of each state in
// build/screenshots/. The fake shell resizes the viewport as the shell would
// resize the window.
import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import { HOSTILE_ANSWER, LONG_ADDRESS, checkPerFile, drive, overrun, type Answer, type FakeShell } from "./harness";
import { OWN_KEYS, STARTUP } from "./startup";

const TRANSLATION = {
  translation: "Ce pot-de-vin n'est qu'un petit cadeau entre amis.",
  detected_source_lang: "English",
  hazard_level: "medium",
  hazard_reason: "« Pot-de-vin » means a bribe: in a business e-mail it reads as an accusation.",
  keywords: [
    { word: "pot-de-vin", definition: "a bribe (literally: a jug of wine)", synonyms: ["bakchich", "dessous-de-table"] },
    { word: "cadeau", definition: "gift", synonyms: ["présent"] },
  ],
};

const EXPLANATION = {
  explanation:
    "### Why it sounds off\n\n**Pot-de-vin** is an idiom for a *bribe*.\n\n| French | Register |\n|---|---|\n| pot-de-vin | pejorative |\n| cadeau | neutral |\n\n- Prefer *petit présent* in a business context.",
  keywords: TRANSLATION.keywords,
};

const PANEL: typeof STARTUP = {
  ...OWN_KEYS,
  translate_text: JSON.stringify(TRANSLATION),
  explain_text: JSON.stringify(EXPLANATION),
  show_flyout: null,
  hide_flyout: null,
};

const currentCheck = checkPerFile();

type Size = { width: number; height: number };

/**
 * Drives the panel over the fake shell with `answers` laid over PANEL, the
 * viewport resized as the shell resizes the window (each size asked for kept
 * in `sizes`), from the moment it is shown.
 */
async function drivePanel(
  answers: Record<string, Answer>,
  steps: (page: Page, shell: FakeShell, shot: (name: string) => Promise<unknown>, sizes: Size[]) => Promise<void>,
) {
  const sizes: Size[] = [];
  const withResize = (page: Page) => ({
    ...PANEL,
    "plugin:window|inner_size": () => page.viewportSize(),
    "plugin:window|set_size": async (args: Record<string, unknown>) => {
      const size = (args.value as { Logical: Size }).Logical;
      sizes.push(size);
      await page.setViewportSize({ width: Math.round(size.width), height: Math.round(size.height) });
      return null;
    },
    ...answers,
  });
  await drive(currentCheck(), "main", { width: 520, height: 500 }, withResize, async (page, shell, shot) => {
    await page.locator('[data-screen="GhostWindow"]').waitFor({ timeout: 20_000 });
    await shell.invoked("show_main_window");
    await shell.settled();
    await steps(page, shell, shot, sizes);
  });
}

test("the panel translates, explains and opens the language list", async () => {
  let flyout: Record<string, unknown> = {};
  await drivePanel({}, async (page, shell, shot, sizes) => {
    await page.getByLabel("Text to translate").fill("This bribe is just a small gift between friends.");
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    await page.getByTestId("hazard-notice").waitFor({ timeout: 20_000 });
    await expect.poll(() => page.locator("[data-keyword]").allTextContents()).toEqual(["pot-de-vin", "cadeau"]);
    await page.locator('[data-keyword="pot-de-vin"]').hover();
    await page.getByRole("tooltip").waitFor();
    await shell.settled();
    await shot("panel-translated");

    await page.getByRole("button", { name: "Explain" }).click();
    await page.getByRole("complementary", { name: "Kalm insight" }).getByRole("table").waitFor({ timeout: 20_000 });
    await shell.settled();
    await expect.poll(() => page.viewportSize()?.width).toBe(880);
    await shot("panel-explain");

    await page.getByRole("button", { name: "French" }).click();
    await shell.invoked("show_flyout");
    await shell.settled();
    await shot("panel-language-list-open");

    const [translate] = shell.callsOf("translate_text");
    expect(translate).toMatchObject({ text: "This bribe is just a small gift between friends.", targetLang: "French", byokEnabled: true });
    expect(shell.callsOf("explain_text")[0]).toMatchObject({ hazardContext: TRANSLATION.hazard_reason });
    [flyout] = shell.callsOf("show_flyout");
    expect(flyout).toMatchObject({ width: 190, height: 300, payload: { kind: "language-list", current: "French" } });
    expect(sizes.at(-1)?.width).toBe(880);
  });

  // The flyout window's own page draws the request the panel sent.
  await drive(currentCheck(), "flyout", { width: 190, height: 300 }, { ...STARTUP, get_flyout_content: flyout.payload }, async (page, shell, shot) => {
    await page.getByPlaceholder("Search...").waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("flyout-language-list");
    expect(await page.getByRole("option", { name: "French" }).count()).toBe(2);
  });
}, 240_000);

test("the panel's height follows its content, and a 20-character tone label keeps the tone row on one line", async () => {
  const LONG = "Ce texte est assez long pour remplir plusieurs lignes du panneau. ".repeat(8).trim();
  const label = "Très poli, très bref"; // the custom tone field's 20 characters
  const answers = {
    get_translation_tone: "custom",
    get_custom_prompt: label,
    translate_text: (args: Record<string, unknown>) =>
      JSON.stringify({ ...TRANSLATION, hazard_level: "safe", translation: String(args.text).startsWith("long") ? LONG : "Deux mots." }),
  };
  await drivePanel(answers, async (page, shell, shot) => {
    const size = () => page.viewportSize() ?? { width: 0, height: 0 };
    const translate = async (text: string, shown: string) => {
      await page.getByLabel("Text to translate").fill(text);
      await page.getByRole("button", { name: "Translate", exact: true }).click();
      await page.getByText(shown).first().waitFor({ timeout: 20_000 });
      await shell.settled();
    };
    const drawer = page.getByRole("complementary", { name: "Kalm insight" });
    // The tone row: one line, under the output box and over the footer.
    const tones = page.getByRole("button", { pressed: true }).filter({ hasText: label });
    await tones.waitFor({ timeout: 20_000 });
    const row = tones.locator("..");
    const boxes = await row.getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getBoundingClientRect().top));
    expect(new Set(boxes).size, `tone buttons at ${boxes}`).toBe(1);
    const rowBox = await row.evaluate((el) => el.getBoundingClientRect().toJSON());
    const outputBox = await page.locator('[data-surface="output"]').locator("..").evaluate((el) => el.getBoundingClientRect().toJSON());
    expect(outputBox.bottom).toBeLessThanOrEqual(rowBox.top);
    await shot("panel-tone-long-label");

    await translate("two words", "Deux mots.");
    const start = size();
    await shot("panel-size-short");
    await translate("long text to translate", LONG.slice(0, 30));
    const long = size();
    expect(long.height).toBeGreaterThan(start.height);
    await shot("panel-size-long");

    const seen: Array<[string, number, number]> = [];
    const record = async (name: string) => {
      await shell.settled();
      seen.push([name, size().width, size().height]);
    };
    for (const round of [1, 2]) {
      await page.getByRole("button", { name: "Explain" }).click();
      await drawer.getByRole("table").waitFor({ timeout: 20_000 });
      await record(`drawer open (${round})`);
      if (round === 1) await shot("panel-size-drawer");
      await page.getByLabel("Close insight").click();
      await drawer.waitFor({ state: "detached" });
      await record(`drawer closed (${round})`);
    }
    await translate("two words again", "Deux mots.");
    await record("short again");
    await shot("panel-size-short-again");
    const drawerOpen = seen[0][2];
    expect(seen, JSON.stringify({ start, long, seen })).toEqual([
      ["drawer open (1)", 880, drawerOpen],
      ["drawer closed (1)", 520, long.height],
      ["drawer open (2)", 880, drawerOpen],
      ["drawer closed (2)", 520, long.height],
      ["short again", 520, start.height],
    ]);
  });
}, 240_000);

test("an unbroken address stays inside the output box, and a hostile explanation draws while the panel answers", async () => {
  const answers = {
    translate_text: JSON.stringify({ ...TRANSLATION, hazard_level: "safe", translation: LONG_ADDRESS, keywords: [] }),
    explain_text: JSON.stringify({ explanation: HOSTILE_ANSWER, keywords: [] }),
  };
  await drivePanel(answers, async (page, shell, shot) => {
    await page.getByLabel("Text to translate").fill("the address");
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    const output = page.locator('[data-surface="output"]');
    await output.getByText(LONG_ADDRESS.slice(0, 30)).waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("panel-long-address");
    expect((await overrun(output.getByText(LONG_ADDRESS.slice(0, 30)), '[data-surface="output"]')).right).toBe(0);
    expect(await overrun(output, '[data-screen="GhostWindow"]')).toEqual({ scroll: 0, right: 0 });

    await page.getByRole("button", { name: "Explain" }).click();
    const drawer = page.getByRole("complementary", { name: "Kalm insight" });
    await drawer.getByText("word").waitFor({ timeout: 30_000 });
    await shell.settled();
    await shot("panel-hostile-explanation");
    expect(await drawer.locator("th, td").count()).toBeLessThanOrEqual(2048);
    expect(await page.locator('[data-screen="GhostWindow"]').count(), "no error page").toBe(1);
    await page.getByLabel("Close insight").click();
    await drawer.waitFor({ state: "detached", timeout: 10_000 });
  });
}, 240_000);

// Long ordinary explanations, far within what their text may draw: each is
// drawn whole as Markdown, with no part left as written.
const VOCABULARY = `| Word | Meaning | Example | Kind |\n|---|---|---|---|\n${Array.from({ length: 600 }, (_, i) => `| w${i} | word | le mot | n |`).join("\n")}`;
const SECTIONS = Array.from({ length: 300 }, (_, i) => `## Part ${i}\n\n- **mot** is *word*: \`le mot\`\n- **nom** is *noun*\n`).join("\n");

test("a 600-row vocabulary table and an explanation of 300 sections draw whole", async () => {
  const answers = {
    translate_text: JSON.stringify({ ...TRANSLATION, hazard_level: "safe", keywords: [] }),
    explain_text: (args: Record<string, unknown>) =>
      JSON.stringify({ explanation: String(args.text).includes("vocabulary") ? VOCABULARY : SECTIONS, keywords: [] }),
  };
  await drivePanel(answers, async (page, shell, shot) => {
    const drawer = page.getByRole("complementary", { name: "Kalm insight" });
    for (const text of ["the vocabulary", "the sections"]) {
      await page.getByLabel("Text to translate").fill(text);
      await page.getByRole("button", { name: "Translate", exact: true }).click();
      await page.locator('[data-surface="output"]').getByText(TRANSLATION.translation).waitFor({ timeout: 20_000 });
      await page.getByRole("button", { name: "Explain" }).click();
      await drawer.locator(text === "the vocabulary" ? "table" : "h2").first().waitFor({ timeout: 30_000 });
      await shell.settled();
      if (text === "the vocabulary") {
        await shot("panel-vocabulary-table");
        expect(await drawer.locator("table tbody tr").count()).toBe(600);
        expect(await drawer.locator("table tbody tr").last().textContent()).toBe("w599wordle motn");
      } else {
        expect(await drawer.locator("h2").count()).toBe(300);
        expect(await drawer.locator("strong").count()).toBe(600);
      }
      expect(await drawer.getByTestId("markdown-as-written").count(), text).toBe(0);
      await page.getByLabel("Close insight").click();
      await drawer.waitFor({ state: "detached", timeout: 10_000 });
    }
    expect(shell.callsOf("explain_text")).toHaveLength(2);
  });
}, 240_000);
