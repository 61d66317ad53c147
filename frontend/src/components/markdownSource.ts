// How MarkdownView hands a model's answer to the Markdown parser. The parser
// pairs emphasis, code, link and markup delimiters over a whole block of
// lines at a cost that grows with the square of their number, and it nests a
// container (quote, list item) in a recursion per level, so an answer made of
// long runs of `*`, `_`, backticks, brackets, `<` or `>` would hold the page
// for seconds or overflow its stack. One linear pass takes such text apart
// before the parse: a block (the lines of one paragraph, list item, heading
// or table row) holding more delimiters of one kind than any real answer does
// is drawn as written, without the parser, and a line's container markers
// past a fixed depth are escaped, so they show as written too. The parser's
// time also grows with the text and its delimiters, so only the first
// MAX_MARKDOWN_CHARS (more than a model's longest answer) are parsed, up to
// the block where the delimiters seen pass MAX_PARSED_DELIMITER_RUNS, and the
// rest is drawn as written. Any ordinary answer, fenced code included, reaches
// the parser whole and unchanged.
import { cutText } from "../lib/text";

/** Delimiter runs of one kind in one block (a paragraph, list item, heading or table row) beyond which it is drawn as written. */
export const MAX_DELIMITER_RUNS = 200;

/** Delimiter runs in all the parsed blocks (several times an ordinary answer's) beyond which the rest is drawn as written. */
export const MAX_PARSED_DELIMITER_RUNS = 2000;

/** Container markers (`>`, list markers) opened on one line beyond which they are drawn as written. */
export const MAX_CONTAINER_DEPTH = 16;

/** The length of text parsed as Markdown (a 4096-token answer is about 16 K characters at most). */
export const MAX_MARKDOWN_CHARS = 20 * 1024;

type Kind = "emphasis" | "code" | "label" | "html";

const KINDS: Record<string, Kind> = { "*": "emphasis", _: "emphasis", "~": "emphasis", "`": "code", "[": "label", "]": "label", "<": "html" };

const isAsciiPunctuation = (char: string) => /^[!-/:-@[-`{-~]$/.test(char);

const isBlank = (char: string | undefined) => char === undefined || char === " " || char === "\t";

/** What a line's start shows: its list item and whether a heading follows its container markers. */
interface LineStart {
  /** The line, with the container marker at `MAX_CONTAINER_DEPTH` escaped so that deeper markers are plain text. */
  line: string;
  /** The line's first list item: one that may interrupt a paragraph (a bullet or "1." with text), any other, or none. */
  item: "interrupting" | "other" | null;
  heading: boolean;
}

function readLineStart(line: string): LineStart {
  let at = 0;
  let item: LineStart["item"] = null;
  for (let depth = 0; ; depth++) {
    while (line[at] === " " || line[at] === "\t") at++;
    let marker = -1; // where the marker's escapable character stands
    let interrupting = false;
    let list = false;
    if (line[at] === ">") {
      marker = at;
    } else if ((line[at] === "-" || line[at] === "+" || line[at] === "*") && isBlank(line[at + 1])) {
      marker = at;
      list = true;
      interrupting = line.slice(at + 1).trim() !== "";
    } else {
      let digits = at;
      while (digits < line.length && digits - at < 10 && line[digits] >= "0" && line[digits] <= "9") digits++;
      if (digits > at && digits - at <= 9 && (line[digits] === "." || line[digits] === ")") && isBlank(line[digits + 1])) {
        marker = digits;
        list = true;
        interrupting = line.slice(at, digits) === "1" && line.slice(digits + 1).trim() !== "";
      }
    }
    if (marker < 0) return { line, item, heading: /^#{1,6}(?:[ \t]|$)/.test(line.slice(at)) };
    if (depth === MAX_CONTAINER_DEPTH) return { line: `${line.slice(0, marker)}\\${line.slice(marker)}`, item: item ?? "other", heading: false };
    if (list && item === null) item = interrupting ? "interrupting" : "other";
    at = marker + 1;
  }
}

/** The delimiter runs of each kind in the lines (a bracket or a "<" counts alone). */
function delimiterRuns(lines: string[]): Record<Kind, number> {
  const runs: Record<Kind, number> = { emphasis: 0, code: 0, label: 0, html: 0 };
  for (const line of lines) {
    for (let i = 0; i < line.length; i++) {
      const char = line[i];
      if (char === "\\" && i + 1 < line.length && isAsciiPunctuation(line[i + 1])) {
        i++;
        continue;
      }
      const kind = KINDS[char];
      if (kind && (kind === "label" || kind === "html" || line[i - 1] !== char || line[i - 2] === "\\")) runs[kind]++;
    }
  }
  return runs;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const DELIMITER_ROW = /^\|?([ \t]*:?-+:?[ \t]*\|)*([ \t]*:?-+:?[ \t]*)?$/;

/** Whether the line is a table's delimiter row ("|---|:-:|"), behind any quote markers. */
const isDelimiterRow = (line: string) => {
  const row = line.replace(/^[ \t>]+/, "").trimEnd();
  return row.includes("-") && DELIMITER_ROW.test(row);
};

/** A stretch of the text, parsed as Markdown or drawn as written. */
export interface MarkdownPart {
  kind: "markdown" | "plain";
  text: string;
}

/** The text's parts in order (a single Markdown part for any ordinary answer). */
export function markdownParts(text: string): MarkdownPart[] {
  const { markdown, rest } = splitMarkdown(text);
  const pieces = markdown.split(/(\r\n|\r|\n)/); // lines at even indexes, their endings at odd ones
  const plain = new Set<number>(); // the lines of crowded blocks
  const source = [...pieces]; // what the parser sees of each piece
  let fence: string | null = null;
  let block: number[] = [];
  let blockStartsItem = false;
  let tableRows = false;
  let parsedRuns = 0;
  let parsedEnd = pieces.length; // from here on everything is drawn as written
  const closeBlock = () => {
    const runs = Object.values(delimiterRuns(block.map((i) => pieces[i])));
    if (runs.some((count) => count > MAX_DELIMITER_RUNS)) {
      for (const i of block) plain.add(i);
    } else if (block.length > 0 && (parsedRuns += runs.reduce((a, b) => a + b, 0)) > MAX_PARSED_DELIMITER_RUNS) {
      parsedEnd = Math.min(parsedEnd, block[0]);
    }
    block = [];
  };
  for (let i = 0; i < pieces.length; i += 2) {
    const line = pieces[i];
    const opening = FENCE.exec(line)?.[1];
    if (fence !== null) {
      if (opening && opening[0] === fence[0] && opening.length >= fence.length && line.trim() === opening) fence = null;
      continue;
    }
    if (opening && !(opening[0] === "`" && line.slice(line.indexOf(opening) + opening.length).includes("`"))) {
      closeBlock();
      tableRows = false;
      fence = opening;
      continue;
    }
    if (line.trim() === "") {
      closeBlock();
      tableRows = false;
      continue;
    }
    const start = readLineStart(line);
    // Where the parser starts a new text: a heading, a list item that may
    // interrupt a paragraph or follows an item, and every row of a table.
    tableRows ||= line.includes("|") && i + 2 < pieces.length && isDelimiterRow(pieces[i + 2]);
    const followsItem = block.length > 0 && blockStartsItem;
    if (tableRows || start.heading || start.item === "interrupting" || (start.item !== null && followsItem)) closeBlock();
    if (block.length === 0) blockStartsItem = start.item !== null;
    source[i] = start.line;
    block.push(i);
  }
  closeBlock();

  const parts: MarkdownPart[] = [];
  const add = (kind: MarkdownPart["kind"], piece: string) => {
    const last = parts[parts.length - 1];
    if (last?.kind === kind) last.text += piece;
    else if (piece !== "") parts.push({ kind, text: piece });
  };
  // A line ending belongs with the line before it.
  pieces.forEach((piece, i) => (i >= parsedEnd || plain.has(i - (i % 2)) ? add("plain", piece) : add("markdown", source[i])));
  if (rest) add("plain", rest);
  return parts.length > 0 ? parts : [{ kind: "markdown", text: "" }];
}

/** The text's Markdown part, ending at a line break within MAX_MARKDOWN_CHARS, and the rest, drawn as written. */
function splitMarkdown(text: string): { markdown: string; rest: string } {
  if (text.length <= MAX_MARKDOWN_CHARS) return { markdown: text, rest: "" };
  const head = cutText(text, MAX_MARKDOWN_CHARS);
  const lineEnd = Math.max(head.lastIndexOf("\n"), head.lastIndexOf("\r"));
  const cut = lineEnd > 0 ? lineEnd + 1 : head.length;
  return { markdown: text.slice(0, cut), rest: text.slice(cut) };
}
