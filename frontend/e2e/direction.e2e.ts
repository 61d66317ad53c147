// Every target language of the picker drawn as its readers read it, in the
// built bundle in the real browser: a sentence with a digit and a Latin word
// in each language, in the main panel's translation, its explanation (with a
// 12-column table in each language), History's cards and the keyword
// tooltip; the source field, the search fields and the screen translation's
// boxes with a right-to-left text. What is checked is the layout the browser
// made (where the words and lines are, how wide the cells are, which fonts
// drew the text), not the attributes asked for it.
import { execFileSync } from "node:child_process";
import type { Locator, Page } from "playwright-core";
import { PNG } from "pngjs";
import { expect, test } from "vitest";
import { LANGUAGE_NAMES } from "../src/lib/languages";
import { checkPerFile, drive, nativeEvent, screenTranslateAnswers } from "./harness";
import { OWN_KEYS, STARTUP, historyAnswers } from "./startup";

// Each language of the picker, by its own name in its own script.
const AUTONYMS: Record<string, string> = {
  French: "Français", English: "English", Spanish: "Español", German: "Deutsch", Japanese: "日本語", Chinese: "中文",
  Italian: "Italiano", Portuguese: "Português", Russian: "Русский", Korean: "한국어", Dutch: "Nederlands", Polish: "Polski",
  Turkish: "Türkçe", Swedish: "Svenska", Indonesian: "Indonesia", Hindi: "हिन्दी", Arabic: "العربية", Thai: "ภาษาไทย",
  Vietnamese: "Tiếng Việt", Greek: "Ελληνικά", Swahili: "Kiswahili", Ukrainian: "Українська", Hebrew: "עברית",
  Persian: "فارسی", Romanian: "Română", Czech: "Čeština", Hungarian: "Magyar", Finnish: "Suomi", Danish: "Dansk",
  Norwegian: "Norsk", Malay: "Melayu", Filipino: "Filipino", Bengali: "বাংলা", Tamil: "தமிழ்", Urdu: "اردو",
  Croatian: "Hrvatski", Slovak: "Slovenčina", Bulgarian: "Български", Serbian: "Српски", Lithuanian: "Lietuvių",
  Latvian: "Latviešu", Estonian: "Eesti", Slovenian: "Slovenščina", Icelandic: "Íslenska", Catalan: "Català",
  Hausa: "Hausa", Amharic: "አማርኛ", Zulu: "isiZulu", Afrikaans: "Afrikaans", Burmese: "မြန်မာ", Khmer: "ខ្មែរ",
  Lao: "ລາວ", Mongolian: "Монгол", Nepali: "नेपाली", Sinhala: "සිංහල", Punjabi: "ਪੰਜਾਬੀ", Gujarati: "ગુજરાતી",
  Marathi: "मराठी", Telugu: "తెలుగు", Kannada: "ಕನ್ನಡ", Malayalam: "മലയാളം", Georgian: "ქართული",
  Armenian: "Հայերեն", Azerbaijani: "Azərbaycan", Kazakh: "Қазақша", Uzbek: "Oʻzbek", Albanian: "Shqip",
  Macedonian: "Македонски", Bosnian: "Bosanski", Welsh: "Cymraeg", Irish: "Gaeilge", Maltese: "Malti",
  "Haitian Creole": "Kreyòl", Pashto: "پښتو", Kurdish: "Kurdî", Tajik: "Тоҷикӣ", Turkmen: "Türkmençe",
  Kyrgyz: "Кыргызча", Assamese: "অসমীয়া", Odia: "ଓଡ଼ିଆ", Sindhi: "سنڌي", Cebuano: "Sinugboanon", Javanese: "Jawa",
  Somali: "Soomaali", Xhosa: "isiXhosa", Yoruba: "Yorùbá", Igbo: "Igbo", Basque: "Euskara", Galician: "Galego",
  Corsican: "Corsu", Frisian: "Frysk", Yiddish: "ייִדיש", Esperanto: "Esperanto", Luxembourgish: "Lëtzebuergesch",
  Malagasy: "Malagasy", Maori: "Māori", Samoan: "Sāmoa", Tongan: "faka-Tonga", Fijian: "Vakaviti", Quechua: "Runasimi",
  Aymara: "Aymar", Guarani: "Avañeʼẽ", Tatar: "Татарча", Bashkir: "Башҡорт", Chechen: "Нохчийн", Uyghur: "ئۇيغۇرچە",
  Bhojpuri: "भोजपुरी", Maithili: "मैथिली", Konkani: "कोंकणी", Kashmiri: "کٲشُر", Kinyarwanda: "Ikinyarwanda",
  Kirundi: "Ikirundi", Shona: "chiShona", Sesotho: "Sesotho", Tswana: "Setswana", Lingala: "Lingála", Wolof: "Wolof",
  Bambara: "Bamanankan", Fula: "Pulaar", Chewa: "Chichewa", Bemba: "Ichibemba", Luganda: "Luganda", Tigrinya: "ትግርኛ",
  Breton: "Brezhoneg", Occitan: "Occitan", Sardinian: "Sardu", "Scots Gaelic": "Gàidhlig", Faroese: "Føroyskt",
  Romansh: "Rumantsch", Tibetan: "བོད་སྐད",
};
const RIGHT_TO_LEFT = new Set(["Arabic", "Hebrew", "Persian", "Urdu", "Pashto", "Sindhi", "Uyghur", "Kashmiri", "Yiddish"]);

interface Case {
  language: string;
  word: string;
  sentence: string;
  rtl: boolean;
}
// The sentence starts in the language, so it takes the language's direction.
const CASES: Case[] = LANGUAGE_NAMES.map((language) => {
  const word = AUTONYMS[language];
  return { language, word, sentence: `${word} 3 Pelu ${word}.`, rtl: RIGHT_TO_LEFT.has(language) };
});
const caseOf = (language: string) => CASES.find((c) => c.language === language)!;

/** A 12-column table in the language: a numbered head, one row of its name. */
const table = ({ word }: Case) =>
  [
    `| ${Array.from({ length: 12 }, (_, i) => `${word} ${i + 1}`).join(" | ")} |`,
    `|${"---|".repeat(12)}`,
    `| ${Array(12).fill(word).join(" | ")} |`,
  ].join("\n");

const currentCheck = checkPerFile();

// ---------------------------------------------------------------------------
// Measuring in the page

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}
interface Placed {
  sentence: string;
  /** The box's content area (inside its padding). */
  content: Box;
  /** The first word, the digit and the Latin word of the sentence. */
  word: Box;
  digit: Box;
  latin: Box;
  /** How many lines the sentence takes, and the extent of its line. */
  lines: number;
  line: Box;
}

/**
 * Finds each sentence under the elements `root` matches (a text node holding it whole) and
 * measures where the browser put its words and its line; marks the element
 * holding the sentence with data-probe="i" for the font check.
 */
function placeSentences(page: Page, root: string, sentences: string[]): Promise<(Placed | null)[]> {
  return page.evaluate(
    ([rootSelector, wanted]) => {
      const scopes = [...document.querySelectorAll(rootSelector)];
      if (scopes.length === 0) throw new Error(`nothing matches ${rootSelector}`);
      const box = (r: DOMRect) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
      const texts: Text[] = [];
      for (const scope of scopes) {
        const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
      }
      const used = new Set<Text>();
      return wanted.map((sentence, i) => {
        const node = texts.find((t) => !used.has(t) && t.data.includes(sentence));
        if (!node) return null;
        used.add(node);
        node.parentElement!.setAttribute("data-probe", String(i));
        const at = node.data.indexOf(sentence);
        const range = (from: number, to: number) => {
          const r = document.createRange();
          r.setStart(node, at + from);
          r.setEnd(node, at + to);
          return r;
        };
        const word = sentence.indexOf(" 3 Pelu ");
        let block: Element = node.parentElement!;
        while (getComputedStyle(block).display === "inline" && block.parentElement) block = block.parentElement;
        const style = getComputedStyle(block);
        const outer = block.getBoundingClientRect();
        const inset = (side: string) => parseFloat(style.getPropertyValue(`padding-${side}`)) + parseFloat(style.getPropertyValue(`border-${side}-width`));
        const whole = range(0, sentence.length);
        const tops = new Set([...whole.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        const middle = (whole.getBoundingClientRect().top + whole.getBoundingClientRect().bottom) / 2;
        const all = document.createRange();
        all.selectNodeContents(block);
        const onLine = [...all.getClientRects()].filter((r) => r.width > 0 && r.top <= middle && r.bottom >= middle);
        return {
          sentence,
          content: {
            left: outer.left + inset("left"),
            right: outer.right - inset("right"),
            top: outer.top + inset("top"),
            bottom: outer.bottom - inset("bottom"),
          },
          word: box(range(0, word).getBoundingClientRect()),
          digit: box(range(word + 1, word + 2).getBoundingClientRect()),
          latin: box(range(word + 3, word + 7).getBoundingClientRect()),
          lines: tops.size,
          line: {
            left: Math.min(...onLine.map((r) => r.left)),
            right: Math.max(...onLine.map((r) => r.right)),
            top: Math.min(...onLine.map((r) => r.top)),
            bottom: Math.max(...onLine.map((r) => r.bottom)),
          },
        };
      });
    },
    [root, sentences] as const,
  );
}

const SLACK = 1.5;

/** What is wrong with the layout of one case's sentence, or nothing. */
function layoutFaults(c: Case, p: Placed | null): string[] {
  if (!p) return ["not drawn"];
  const faults: string[] = [];
  if (p.lines !== 1) faults.push(`drawn on ${p.lines} lines`);
  // Reading order: first word, digit, Latin word, from the start edge.
  const inOrder = c.rtl
    ? p.word.left >= p.digit.right - SLACK && p.digit.left >= p.latin.right - SLACK
    : p.word.right <= p.digit.left + SLACK && p.digit.right <= p.latin.left + SLACK;
  if (!inOrder) faults.push(`words out of order (word ${p.word.left}–${p.word.right}, digit ${p.digit.left}, Latin ${p.latin.left})`);
  const aligned = c.rtl ? Math.abs(p.content.right - p.line.right) <= SLACK : Math.abs(p.line.left - p.content.left) <= SLACK;
  if (!aligned) faults.push(`line ${p.line.left}–${p.line.right} not at the ${c.rtl ? "right" : "left"} of ${p.content.left}–${p.content.right}`);
  if (p.line.left < p.content.left - SLACK || p.line.right > p.content.right + SLACK) faults.push("line outside its box");
  return faults;
}

// ---------------------------------------------------------------------------
// Fonts: every character drawn by a font that has it

const charsets = new Map<string, [number, number][]>();

/** The code point ranges of the installed font with this PostScript name (or family), from fontconfig. */
function charsetOf(font: { familyName: string; postScriptName?: string }): [number, number][] {
  const key = font.postScriptName || font.familyName;
  let ranges = charsets.get(key);
  if (!ranges) {
    const pattern = font.postScriptName ? `:postscriptname=${font.postScriptName}` : `:family=${font.familyName}`;
    const text = execFileSync("fc-list", ["--format", "%{charset}\n", pattern], { encoding: "utf8" });
    ranges = text
      .split(/\s+/)
      .filter(Boolean)
      .map((r) => r.split("-").map((h) => parseInt(h, 16)))
      .map(([from, to]) => [from, to ?? from] as [number, number]);
    charsets.set(key, ranges);
  }
  return ranges;
}

const INVISIBLE = /[\s\u00ad\u034f\u200b-\u200f\u2060\ufeff]/u;

/**
 * The characters of each probed element (data-probe="i") that no font the
 * browser drew it with has: those are drawn as boxes.
 */
async function missingGlyphs(page: Page, count: number): Promise<string[][]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const out: string[][] = [];
    for (let i = 0; i < count; i++) {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: `[data-probe="${i}"]` });
      if (!nodeId) {
        out.push(["(no element)"]);
        continue;
      }
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      const ranges = fonts.flatMap(charsetOf);
      const text = await page.evaluate((n) => document.querySelector(`[data-probe="${n}"]`)?.textContent ?? "", i);
      const missing = [...new Set([...text])].filter((ch) => {
        const code = ch.codePointAt(0)!;
        return !INVISIBLE.test(ch) && !ranges.some(([from, to]) => code >= from && code <= to);
      });
      out.push(missing.map((ch) => `U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")} (${fonts.map((f) => f.familyName).join(", ")})`));
    }
    return out;
  } finally {
    await cdp.detach();
  }
}

/** Every case's sentence under `root`, checked for direction, alignment, lines and fonts; one fault list for all. */
async function checkSentences(page: Page, root: string, cases: Case[] = CASES): Promise<string[]> {
  await page.evaluate(() => document.querySelectorAll("[data-probe]").forEach((e) => e.removeAttribute("data-probe")));
  const placed = await placeSentences(page, root, cases.map((c) => c.sentence));
  const missing = await missingGlyphs(page, cases.length);
  return cases.flatMap((c, i) => {
    const faults = [...layoutFaults(c, placed[i]), ...(missing[i].length ? [`no glyph for ${missing[i].join(", ")}`] : [])];
    return faults.map((f) => `${root} ${c.language}: ${f}`);
  });
}

/** The faults of each case's 12-column table in the box `root`, in the order of the cases. */
function tableFaults(page: Page, root: string, cases: Case[]): Promise<string[]> {
  return page.evaluate(
    ([rootSelector, all]) => {
      const box = document.querySelector(rootSelector)!;
      const edge = box.getBoundingClientRect();
      const words = new Intl.Segmenter(undefined, { granularity: "word" });
      const wrappers = [...box.querySelectorAll(".markdown-table")];
      return all.flatMap(({ language, rtl }, t) => {
        const wrapper = wrappers[t];
        if (!wrapper) return [`${language}: no table`];
        const faults: string[] = [];
        if (wrapper.scrollWidth <= wrapper.clientWidth) faults.push("does not scroll sideways");
        const outer = wrapper.getBoundingClientRect();
        if (outer.left < edge.left - 1 || outer.right > edge.right + 1) faults.push(`runs out of its box (${outer.left}–${outer.right} in ${edge.left}–${edge.right})`);
        const cells = [...wrapper.querySelectorAll<HTMLElement>(".markdown-cell")];
        if (cells.length !== 24) faults.push(`${cells.length} cells`);
        const [first, second] = cells.map((c) => c.closest("th, td")!.getBoundingClientRect());
        if (rtl ? first.left <= second.left : first.left >= second.left) faults.push("columns in the wrong order");
        for (const cell of cells) {
          const text = cell.textContent ?? "";
          const em = parseFloat(getComputedStyle(cell).fontSize);
          const width = cell.getBoundingClientRect().width;
          const range = document.createRange();
          range.selectNodeContents(cell);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          const lines = new Set(rects.map((r) => Math.round(r.top))).size;
          const wordCount = [...words.segment(text)].filter((s) => s.isWordLike).length;
          // Squeezed: wrapped though narrower than a few characters, or a word broken over lines.
          if (lines > 1 && width < 2 * em) faults.push(`cell "${text}" ${width.toFixed(1)} px wide at ${em} px, on ${lines} lines`);
          if (lines > wordCount) faults.push(`cell "${text}" on ${lines} lines for ${wordCount} words`);
          const inner = cell.getBoundingClientRect();
          const start = rtl ? inner.right - Math.max(...rects.map((r) => r.right)) : Math.min(...rects.map((r) => r.left)) - inner.left;
          if (Math.abs(start) > 1.5) faults.push(`cell "${text}" not at its ${rtl ? "right" : "left"}`);
        }
        return [...new Set(faults)].map((f) => `${language}: ${f}`);
      });
    },
    [root, cases.map(({ language, rtl }) => ({ language, rtl }))] as const,
  );
}

/** The horizontal extent of the ink of each line band of an element's screenshot (light text on a dark box). */
async function inkPerLine(element: Locator, lineHeight: number, lines: number): Promise<{ from: number; to: number; width: number }[]> {
  const png = PNG.sync.read(await element.screenshot());
  return Array.from({ length: lines }, (_, line) => {
    let from = Infinity;
    let to = -Infinity;
    const y0 = Math.round(line * lineHeight);
    const y1 = Math.min(png.height, Math.round((line + 1) * lineHeight));
    for (let y = y0; y < y1; y++) {
      for (let x = 0; x < png.width; x++) {
        const at = (y * png.width + x) * 4;
        if (png.data[at] + png.data[at + 1] + png.data[at + 2] > 3 * 150) {
          from = Math.min(from, x);
          to = Math.max(to, x + 1);
        }
      }
    }
    return { from, to, width: png.width };
  });
}

// ---------------------------------------------------------------------------
// The windows

// A word of the translation with its tooltip: a Hebrew meaning for an Arabic word.
const KEYWORD = { word: "مرحبا", definition: caseOf("Hebrew").sentence, synonyms: ["أهلا", "سلام"] };

test("the table of languages is the picker's", () => {
  expect(Object.keys(AUTONYMS).sort()).toEqual([...LANGUAGE_NAMES].sort());
});

// The explanations hold the cases in groups, as one answer holds no more
// tables than a model's longest one.
const GROUP = 20;
// A translation or an answer is in one language and takes its direction: the
// cases go in groups of one direction, each answered in a language of it.
const LEFT_TO_RIGHT_CASES = CASES.filter((c) => !c.rtl);
const RIGHT_TO_LEFT_CASES = CASES.filter((c) => c.rtl);
const groupsOf = (cases: Case[]) => Array.from({ length: Math.ceil(cases.length / GROUP) }, (_, g) => cases.slice(g * GROUP, (g + 1) * GROUP));
const GROUPS = [...groupsOf(LEFT_TO_RIGHT_CASES), ...groupsOf(RIGHT_TO_LEFT_CASES)];
/** The language a group of cases is answered in. */
const languageOf = (cases: Case[]) => (cases[0].rtl ? "Arabic" : "English");

test("every language in the panel's translation, its explanation with a 12-column table each, and the keyword tooltip", async () => {
  // Into French the cases written left to right, into Arabic the others (with the keyword).
  const translationInto = (target: unknown) =>
    target === "Arabic" ? [...RIGHT_TO_LEFT_CASES.map((c) => c.sentence), `${KEYWORD.word} بالعالم`].join("\n") : LEFT_TO_RIGHT_CASES.map((c) => c.sentence).join("\n");
  const answers = {
    ...OWN_KEYS,
    translate_text: (args: Record<string, unknown>) =>
      JSON.stringify({ translation: translationInto(args.targetLang), detected_source_lang: "English", hazard_level: "safe", keywords: [KEYWORD] }),
    // The explanation of "group N": each case's sentence, its table, and a list of the sentence.
    explain_text: (args: Record<string, unknown>) => {
      const group = GROUPS[Number(/group (\d+)/.exec(String(args.text))?.[1] ?? 0)];
      return JSON.stringify({ explanation: group.map((c) => `${c.sentence}\n\n${table(c)}\n\n- ${c.sentence}`).join("\n\n"), keywords: [] });
    },
  };
  // The window takes the size the panel asks for, as the shell's does.
  const resizing = (page: Page) => ({
    ...answers,
    "plugin:window|inner_size": () => page.viewportSize(),
    "plugin:window|set_size": async (args: Record<string, unknown>) => {
      const size = (args.value as { Logical: { width: number; height: number } }).Logical;
      await page.setViewportSize({ width: Math.round(size.width), height: Math.round(size.height) });
      return null;
    },
  });
  await drive(currentCheck(), "main", { width: 520, height: 500 }, resizing, async (page, shell, shot) => {
    await page.locator('[data-screen="GhostWindow"]').waitFor({ timeout: 20_000 });
    await shell.invoked("show_main_window");
    await shell.settled();

    // The source field: each line in its own direction, at its own start.
    const source = page.getByLabel("Text to translate");
    await source.fill(`${caseOf("Arabic").sentence}\n${caseOf("English").sentence}`);
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    const output = page.locator('[data-surface="output"]');
    await output.getByText(caseOf("Tibetan").sentence).waitFor({ timeout: 20_000 });
    await shell.settled();
    const faults = await checkSentences(page, '[data-surface="output"]', LEFT_TO_RIGHT_CASES);
    const lineHeight = await source.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
    const padRight = await source.evaluate((el) => parseFloat(getComputedStyle(el).paddingRight));
    const [arabic, english] = await inkPerLine(source, lineHeight, 2);
    expect(arabic.to, "the Arabic line ends at the field's right").toBeGreaterThan(arabic.width - padRight - 4);
    expect(arabic.from, "the Arabic line starts right of the middle").toBeGreaterThan(arabic.width / 2 - padRight);
    expect(english.from, "the English line starts at the field's left").toBeLessThan(4);
    expect(english.to).toBeLessThan(english.width / 2);

    // Into Arabic: the cases written right to left.
    await nativeEvent(page, "settings-update", "Arabic");
    await page.getByRole("button", { name: "Translate", exact: true }).click();
    await output.getByText(caseOf("Yiddish").sentence).waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("direction-panel-translation");
    faults.push(...(await checkSentences(page, '[data-surface="output"]', RIGHT_TO_LEFT_CASES)));

    // The tooltip of the Arabic word, with a Hebrew meaning.
    await output.locator(`[data-keyword="${KEYWORD.word}"]`).hover();
    await page.getByRole("tooltip").waitFor();
    faults.push(...(await checkSentences(page, '[role="tooltip"]', [caseOf("Hebrew")])));
    await page.mouse.move(0, 0);

    const drawer = '[data-surface="insight"]';
    for (const [g, group] of GROUPS.entries()) {
      await nativeEvent(page, "insight-lang-update", languageOf(group));
      await source.fill(`group ${g}`);
      await page.getByRole("button", { name: "Explain" }).click();
      await page.locator(drawer).locator("table").nth(group.length - 1).waitFor({ timeout: 30_000 });
      await shell.settled();
      faults.push(...(await checkSentences(page, drawer, group)));
      faults.push(...(await tableFaults(page, drawer, group)));
      // Each list's item, its indent on the side its language starts from.
      faults.push(...(await checkSentences(page, `${drawer} li`, group)));
      const indents = await page.locator(`${drawer} ul`).evaluateAll((lists) =>
        lists.map((ul) => {
          const [outer, item] = [ul.getBoundingClientRect(), ul.firstElementChild!.getBoundingClientRect()];
          return { left: item.left - outer.left, right: outer.right - item.right };
        }),
      );
      group.forEach((c, i) => {
        const indent = indents[i];
        if (!indent || (c.rtl ? indent.right : indent.left) < 8 || (c.rtl ? indent.left : indent.right) > 1) {
          faults.push(`${c.language}: list indented ${JSON.stringify(indent)}`);
        }
      });
      const chinese = group.findIndex((c) => c.language === "Chinese");
      if (chinese >= 0) {
        await page.locator(drawer).locator("table").nth(chinese).scrollIntoViewIfNeeded();
        await shot("direction-panel-chinese-table");
      }
      const arabicTable = group.findIndex((c) => c.language === "Arabic");
      if (arabicTable >= 0) {
        await page.locator(drawer).locator("table").nth(arabicTable).scrollIntoViewIfNeeded();
        await shot("direction-panel-arabic-table");
      }
      await page.getByLabel("Close insight").click();
      await page.locator(drawer).waitFor({ state: "detached" });
    }
    expect(faults.join("\n"), faults.join("\n")).toBe("");
  });
}, 240_000);

test("every language in History's cards, and right-to-left searches in History and the language list", async () => {
  const entries = CASES.map((c, i) => ({
    id: `e${i}`,
    source_text: c.sentence,
    translated_text: c.sentence,
    target_lang: c.language,
    tone: "natural",
    keywords: [],
    created_at: new Date(Date.UTC(2026, 2, 1) - i * 60_000).toISOString(),
  }));
  await drive(currentCheck(), "history", { width: 450, height: 600 }, { ...STARTUP, ...historyAnswers(entries) }, async (page, shell, shot) => {
    await page.locator(`[data-entry="e${CASES.length - 1}"]`).waitFor({ timeout: 20_000 });
    await shell.settled();
    // Each card shows the sentence twice: the source's preview, then the translation's.
    const faults = await checkSentences(page, "ul", CASES.flatMap((c) => [c, c]));
    await page.locator('[data-entry="e16"]').scrollIntoViewIfNeeded();
    await shot("direction-history");
    expect(faults.join("\n"), faults.join("\n")).toBe("");

    const search = page.getByRole("textbox", { name: "Search" });
    await search.fill(caseOf("Hebrew").word);
    await expect.poll(() => page.locator("[data-entry]").count()).toBe(1);
    expect(await search.evaluate((el) => el.matches(":dir(rtl)"))).toBe(true);
    await search.fill("Pelu");
    expect(await search.evaluate((el) => el.matches(":dir(ltr)"))).toBe(true);
  });

  await drive(
    currentCheck(),
    "flyout",
    { width: 190, height: 300 },
    { ...STARTUP, get_flyout_content: { kind: "language-list", current: "French", recent: [] } },
    async (page, shell) => {
      const search = page.getByPlaceholder("Search...");
      await search.waitFor({ timeout: 20_000 });
      await shell.settled();
      await search.fill(caseOf("Persian").word);
      expect(await search.evaluate((el) => el.matches(":dir(rtl)"))).toBe(true);
      // The names of the list are the interface's own: they keep its direction.
      await search.fill("");
      expect(await page.getByRole("option", { name: "Arabic" }).evaluate((el) => el.matches(":dir(ltr)"))).toBe(true);
    },
  );
}, 240_000);

// Translations and answers that begin with a Latin name, in a language
// written right to left and in French: each takes its language's direction,
// whatever letter it begins with, in the panel, its explanation and History.
const LATIN_FIRST = [
  { language: "Arabic", rtl: true, name: "Pelu", word: "هو", text: '"Pelu 2.0" هو مترجم، مع Windows 11؟' },
  { language: "Hebrew", rtl: true, name: "GitHub", word: "הוא", text: '"GitHub" הוא אתר, עם Windows 11?' },
  { language: "French", rtl: false, name: "Pelu", word: "est", text: '"Pelu 2.0" est un outil, avec Windows 11 ?' },
];
type LatinFirst = (typeof LATIN_FIRST)[number];

/** What is wrong with the layout of each text under `root`: its side, the order of its name, word, number and question mark. */
function latinFirstFaults(page: Page, root: string, cases: LatinFirst[]): Promise<string[]> {
  return page.evaluate(
    ([rootSelector, all, slack]) => {
      const texts: Text[] = [];
      for (const scope of document.querySelectorAll(rootSelector)) {
        const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
      }
      return all.flatMap(({ language, rtl, name, word, text }) => {
        const node = texts.find((t) => t.data.includes(text));
        if (!node) return [`${rootSelector} ${language}: not drawn`];
        const at = node.data.indexOf(text);
        const box = (piece: string, from = 0) => {
          const r = document.createRange();
          const start = at + text.indexOf(piece, from);
          r.setStart(node, start);
          r.setEnd(node, start + piece.length);
          return r.getBoundingClientRect();
        };
        let block: Element = node.parentElement!;
        while (getComputedStyle(block).display === "inline" && block.parentElement) block = block.parentElement;
        const style = getComputedStyle(block);
        const outer = block.getBoundingClientRect();
        const left = outer.left + parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
        const right = outer.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
        const whole = document.createRange();
        whole.setStart(node, at);
        whole.setEnd(node, at + text.length);
        const rects = [...whole.getClientRects()].filter((r) => r.width > 0);
        const faults: string[] = [];
        if (new Set(rects.map((r) => Math.round(r.top))).size !== 1) faults.push("not on one line");
        const [lineLeft, lineRight] = [Math.min(...rects.map((r) => r.left)), Math.max(...rects.map((r) => r.right))];
        const aligned = rtl ? Math.abs(right - lineRight) <= slack : Math.abs(lineLeft - left) <= slack;
        if (!aligned) faults.push(`line ${lineLeft}–${lineRight} not at the ${rtl ? "right" : "left"} of ${left}–${right}`);
        const [first, second, number, mark] = [box(name), box(word), box("11"), box(text.slice(-1), text.length - 1)];
        // From the start edge: the name, then the language's word; the question mark after the number.
        const ordered = rtl
          ? first.left >= second.right - slack && mark.right <= number.left + slack
          : first.right <= second.left + slack && mark.left >= number.right - slack;
        if (!ordered) faults.push(`runs out of order (name ${first.left}, word ${second.left}, 11 ${number.left}, mark ${mark.left})`);
        if (block.closest("[dir]")?.getAttribute("dir") !== (rtl ? "rtl" : "ltr")) faults.push("no dir of its language");
        return faults.map((f) => `${rootSelector} ${language}: ${f}`);
      });
    },
    [root, LATIN_FIRST.filter((c) => cases.includes(c)), SLACK] as const,
  );
}

test("a translation and an explanation beginning with a Latin name keep their language's direction, in the panel and History", async () => {
  const caseFor = (language: unknown) => LATIN_FIRST.find((c) => c.language === language) ?? LATIN_FIRST[2];
  const answers = {
    ...OWN_KEYS,
    translate_text: (args: Record<string, unknown>) =>
      JSON.stringify({ translation: caseFor(args.targetLang).text, detected_source_lang: "English", hazard_level: "safe", keywords: [] }),
    explain_text: (args: Record<string, unknown>) => JSON.stringify({ explanation: `${caseFor(/in (\w+)/.exec(String(args.text))?.[1]).text}`, keywords: [] }),
  };
  await drive(currentCheck(), "main", { width: 880, height: 500 }, answers, async (page, shell, shot) => {
    await page.locator('[data-screen="GhostWindow"]').waitFor({ timeout: 20_000 });
    await shell.invoked("show_main_window");
    await shell.settled();
    const source = page.getByLabel("Text to translate");
    const faults: string[] = [];
    for (const c of LATIN_FIRST) {
      await nativeEvent(page, "settings-update", c.language);
      await nativeEvent(page, "insight-lang-update", c.language);
      await source.fill(`Is it in ${c.language}?`);
      await page.getByRole("button", { name: "Translate", exact: true }).click();
      await page.locator('[data-surface="output"]').getByText(c.text).waitFor({ timeout: 20_000 });
      await shell.settled();
      faults.push(...(await latinFirstFaults(page, '[data-surface="output"]', [c])));
      await page.getByRole("button", { name: "Explain" }).click();
      await page.locator('[data-surface="insight"]').getByText(c.text).waitFor({ timeout: 20_000 });
      await shell.settled();
      faults.push(...(await latinFirstFaults(page, '[data-surface="insight"]', [c])));
      if (c.language === "Arabic") await shot("direction-latin-first-panel");
      await page.getByLabel("Close insight").click();
      await page.locator('[data-surface="insight"]').waitFor({ state: "detached" });
    }
    expect(faults.join("\n"), faults.join("\n")).toBe("");
  });

  const entries = LATIN_FIRST.map((c, i) => ({
    id: `l${i}`,
    source_text: `Is it in ${c.language}?`,
    translated_text: c.text,
    target_lang: c.language,
    tone: "natural",
    keywords: [],
    created_at: new Date(Date.UTC(2026, 2, 1) - i * 60_000).toISOString(),
  }));
  await drive(currentCheck(), "history", { width: 450, height: 600 }, { ...STARTUP, ...historyAnswers(entries) }, async (page, shell, shot) => {
    await page.locator('[data-entry="l2"]').waitFor({ timeout: 20_000 });
    await shell.settled();
    await shot("direction-latin-first-history");
    const faults = await latinFirstFaults(page, "ul", LATIN_FIRST);
    expect(faults.join("\n"), faults.join("\n")).toBe("");
  });
}, 240_000);

// A 1×1 picture for the overlay's backdrop.
const PIXEL = `data:image/png;base64,${PNG.sync.write(Object.assign(new PNG({ width: 1, height: 1 }), { data: Buffer.from([241, 245, 249, 255]) })).toString("base64")}`;

test("a right-to-left box of the screen translation keeps the right edge of the text it covers", async () => {
  const segment = (text: string, x: number, y: number) => ({
    text,
    bbox: { x, y, w: 120, h: 30 },
    lineHeight: 30,
    confidence: 0.97,
    source: "ocr",
  });
  // A short source whose translations need more room than it covers.
  const segments = [segment("Quarterly report", 500, 200), segment("Annual summary", 500, 300)];
  const translations: Record<string, string> = {
    "Quarterly report": `${caseOf("Arabic").sentence} ${caseOf("Arabic").sentence}`,
    "Annual summary": caseOf("English").sentence.repeat(2),
  };
  await drive(
    currentCheck(),
    "screen-translate",
    { width: 1280, height: 720 },
    { ...STARTUP, ...screenTranslateAnswers((text) => translations[text]) },
    async (page, shell, shot) => {
      await page.getByRole("button", { name: "Whole Screen" }).waitFor({ timeout: 20_000 });
      await page.getByRole("button", { name: "Whole Screen" }).click();
      await shell.invoked("process_screen_translate");
      await nativeEvent(page, "screen-translate-start", { scale_factor: 1, background_image: PIXEL, capture_rect: { x: 0, y: 0, w: 1280, h: 720 } });
      await nativeEvent(page, "screen-translate-segments", { segments, tileIndex: 0, totalTiles: 1, done: true });
      await expect.poll(() => page.locator("[data-segment]").count(), { timeout: 20_000 }).toBe(2);
      await shell.settled();
      await shot("direction-screen-translate");
      const placed = await page.locator("[data-segment]").evaluateAll((boxes) =>
        boxes.map((b) => {
          const range = document.createRange();
          range.selectNodeContents(b.firstElementChild!);
          const rects = [...range.getClientRects()];
          const box = b.getBoundingClientRect();
          const pad = parseFloat(getComputedStyle(b).paddingLeft);
          return {
            left: box.left,
            right: box.right,
            pad,
            textLeft: Math.min(...rects.map((r) => r.left)),
            textRight: Math.max(...rects.map((r) => r.right)),
          };
        }),
      );
      const [rtl, ltr] = placed;
      const sourceRight = 500 + 120;
      // The source's right edge plus the box's margin (at most 0.12 of the line height).
      expect(rtl.right).toBeGreaterThanOrEqual(sourceRight);
      expect(rtl.right).toBeLessThanOrEqual(sourceRight + 0.12 * 30 + 0.5);
      expect(rtl.left, "grown to the left").toBeLessThan(500 - 20);
      expect(rtl.textRight).toBeCloseTo(rtl.right - rtl.pad, 0);
      expect(ltr.left).toBeGreaterThanOrEqual(500 - 0.12 * 30 - 0.5);
      expect(ltr.right, "grown to the right").toBeGreaterThan(sourceRight + 20);
      expect(ltr.textLeft).toBeCloseTo(ltr.left + ltr.pad, 0);
    },
  );
}, 240_000);
