// The time the panel takes to draw a model's answer (parse, components and
// the DOM, in jsdom) for ordinary answers and for pathological ones of 4 KB
// to 16 MB, through the explanation view (Markdown, read in place: jsdom has
// no workers) and the translation view. Run by bench/markdown/run; prints
// medians, asserts nothing.
import { JSDOM } from "jsdom";

const dom = new JSDOM("<!doctype html><html><body></body></html>", { pretendToBeVisual: true });
Object.assign(globalThis, {
  window: dom.window,
  document: dom.window.document,
  navigator: dom.window.navigator,
  HTMLElement: dom.window.HTMLElement,
  Node: dom.window.Node,
  MutationObserver: dom.window.MutationObserver,
  requestAnimationFrame: dom.window.requestAnimationFrame.bind(dom.window),
  cancelAnimationFrame: dom.window.cancelAnimationFrame.bind(dom.window),
});

const { createElement } = await import("react");
const { flushSync } = await import("react-dom");
const { createRoot } = await import("react-dom/client");
const { MarkdownView } = await import("../../frontend/src/components/MarkdownView");
const { HighlightedText } = await import("../../frontend/src/components/HighlightedText");

const runs = Number(process.env.RUNS ?? 5);
const KB = 1024;
const fill = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
const table = (columns: number, rows: number, afterDelimiters = "") =>
  `|${"a|".repeat(columns)}\n|${"-|".repeat(columns)}\n${afterDelimiters}${"a\n".repeat(rows)}`;

const ordinary = [
  "## Meaning",
  "",
  "The phrase **to break the ice** means *to start a conversation* in an awkward setting. It is informal.",
  "",
  "- **Register**: informal, spoken",
  "- **Origin**: ships that broke ice so others could pass",
  "",
  "| Word | Translation |",
  "|---|---|",
  "| ice | `glace` |",
  "",
  "> Someone had to break the ice.",
  "",
].join("\n");

const cases: Array<[string, string]> = [
  ["ordinary answer (0.4 KB)", ordinary],
  ["ordinary, 16 KB", fill(`${ordinary}\n`, 16 * KB)],
  ["ordinary, 64 KB", fill(`${ordinary}\n`, 64 * KB)],
  ["*a runs, 64 KB", fill("*a", 64 * KB)],
  ["a* runs, 64 KB", fill("a*", 64 * KB)],
  ["* alone, 64 KB", fill("*", 64 * KB)],
  ["_a runs, 64 KB", fill("_a", 64 * KB)],
  ["~a runs, 64 KB", fill("~a", 64 * KB)],
  ["backticks, 64 KB", fill("`a``", 64 * KB)],
  ["[ brackets, 64 KB", fill("[", 64 * KB)],
  ["[a]( links, 64 KB", fill("[a](", 64 * KB)],
  ["*_~`[ mixed, 64 KB", fill("*_~`[", 64 * KB)],
  ["<!-- <? unclosed, 64 KB", fill("x <!A <?a <!--a", 64 * KB)],
  ["nested >, 64 KB", fill(">", 64 * KB)],
  ["nested - lists, 64 KB", fill("- ", 64 * KB)],
  ["> - nested, 64 KB", fill("> - ", 64 * KB)],
  ["*a per line, 64 KB", fill("*a\n", 64 * KB)],
  ["200 *a per block, 64 KB", fill(`${"*a".repeat(200)}\n\n`, 64 * KB)],
  ["* around a word, 64 KB", `${"*".repeat(32 * KB)}a${"*".repeat(32 * KB - 1)}`],
  ["_ around a word, 64 KB", `${"_".repeat(32 * KB)}a${"_".repeat(32 * KB - 1)}`],
  ["*_ alternating, 64 KB", fill("*_", 64 * KB)],
  ["[[a]] nested, 64 KB", `${"[".repeat(32 * KB)}a${"]".repeat(32 * KB - 1)}`],
  ["wide table, 64 KB", fill(`|${"a|".repeat(3000)}\n|${"-|".repeat(3000)}\n${"a\n".repeat(20000)}`, 64 * KB)],
  ["100-column tables, 64 KB", fill(`|${"a|".repeat(100)}\n|${"-|".repeat(100)}\n${"a\n".repeat(40)}\n`, 64 * KB)],
  ["indented lists, 64 KB", fill(Array.from({ length: 250 }, (_, i) => `${" ".repeat(2 * i)}- a`).join("\n"), 64 * KB)],
  ["underlined headings, 64 KB", fill("a\n---\n\n", 64 * KB)],
  ["hard breaks, 64 KB", fill("a  \n", 64 * KB)],
  // Lines the parser reads otherwise than a look at the text would, in front
  // of a table that pads its rows to its header's columns or of star runs.
  ["ordinary, 8 KB", fill(`${ordinary}\n`, 8 * KB)],
  ["list fence, 1000x2000 table, 8 KB", `- item\n  ~~~\n${table(1000, 2000)}`],
  ["HTML fence, 1000x2000 table, 8 KB", `<div>\n\`\`\`\n\n${table(1000, 2000)}`],
  ["quote fence, 1000x2000 table, 8 KB", `> \`\`\`\n${table(1000, 2000)}`],
  ["table in a list item, 8 KB", `- |${"a|".repeat(1000)}\n  |${"-|".repeat(1000)}\n${"  a\n".repeat(1000)}`],
  ["list fence, star runs, 4 KB", `- item\n  ~~~\n${"*".repeat(2048)}word${"*".repeat(2048)}`],
  ["list fence, star runs, 12 KB", `- item\n  ~~~\n${"*".repeat(6144)}word${"*".repeat(6144)}`],
  ["HTML fence, star runs, 12 KB", `<div>\n\`\`\`\n\n${"*".repeat(6144)}word${"*".repeat(6144)}`],
  ["ordinary, 20 KB", fill(`${ordinary}\n`, 20 * KB)],
  // Long ordinary answers: a vocabulary table of 600 rows, 300 short sections.
  ["600-row table, 17 KB", `| Word | Meaning | Example | Kind |\n|---|---|---|---|\n${"| w1 | word | le mot | n |\n".repeat(600)}`],
  ["300 sections, 19 KB", "## Part 1\n\n- **mot** is *word*: `le mot`\n- **nom** is *noun*\n\n".repeat(300)],
  ["U+3000 line, 2000x6000, 20 KB", table(2000, 6000, "\u3000\n")],
  ["U+00A0 line, 2000x6000, 20 KB", table(2000, 6000, "\u00a0\n")],
  // Answers far longer than a model's, ordinary and hostile.
  ["ordinary, 1 MB", fill(`${ordinary}\n`, 1024 * KB)],
  ["list fence and tables, 1 MB", fill(`- item\n  ~~~\n${table(1000, 2000)}`, 1024 * KB)],
  ["ordinary, 16 MB", fill(`${ordinary}\n`, 16384 * KB)],
  ["U+3000 line and tables, 16 MB", fill(table(2000, 6000, "\u3000\n"), 16384 * KB)],
];

const container = document.createElement("div");
document.body.append(container);

function drawMs(view: "markdown" | "translation", text: string): number {
  const root = createRoot(container);
  const start = performance.now();
  flushSync(() =>
    root.render(view === "markdown" ? createElement(MarkdownView, { text }) : createElement(HighlightedText, { text })),
  );
  const ms = performance.now() - start;
  root.unmount();
  return ms;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

for (let i = 0; i < 3; i++) drawMs("markdown", ordinary); // warm the engine
console.log(`median of ${runs} drawings, ms`);
console.log(`${"answer".padEnd(34)}${"explanation".padStart(12)}${"translation".padStart(12)}`);
// The translation view is timed up to 64 KB: its own bound is another matter.
for (const [name, text] of cases) {
  const markdown: number[] = [];
  const translation: number[] = [];
  for (let i = 0; i < runs; i++) {
    markdown.push(drawMs("markdown", text));
    if (text.length <= 64 * KB) translation.push(drawMs("translation", text));
  }
  const translated = translation.length > 0 ? median(translation).toFixed(1) : "-";
  console.log(`${name.padEnd(34)}${median(markdown).toFixed(1).padStart(12)}${translated.padStart(12)}`);
}
