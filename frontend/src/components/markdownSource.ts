// The cheap first filter in front of the Markdown parser (readMarkdown, which
// bounds what the parser's own tree may draw, runs after it). The parser
// pairs emphasis, code, link and markup delimiters over a whole block of
// lines at a cost that grows with the square of their number, a run of `*` or
// `_` opens as many nested elements as it has characters, it nests a
// container (quote, list item) in a recursion per level, and its GitHub table
// step draws every row with as many cells as the table has columns. So an
// answer made of long runs of delimiters, or of a header with thousands of
// columns over thousands of short rows, would hold the page for seconds, eat
// its memory or overflow its stack. One linear pass takes such text apart
// before the parse: a block (the lines of one paragraph, list item, heading
// or table row) holding more delimiter characters of one kind than any real
// answer does is drawn as written, without the parser; a line's container
// markers past a fixed depth (the containers its indentation goes on with
// included) are escaped, so they show as written too, as are the underlines
// of headings past MAX_SETEXT_HEADINGS; and the tables' rows are drawn as
// tables only while their cells (columns times rows, over the whole answer)
// stay within MAX_TABLE_CELLS, the rest of a table as written. The parser's
// time also grows with the text and its delimiters, so only the first
// MAX_MARKDOWN_CHARS (more than a model's longest answer) are parsed, up to
// the block where the delimiters seen pass MAX_PARSED_DELIMITERS, and the
// rest is drawn as written. Any ordinary answer, fenced code included,
// reaches the parser whole and unchanged.
import { cutText } from "../lib/text";

/** Delimiter characters of one kind in one block (a paragraph, list item, heading or table row) beyond which it is drawn as written. */
export const MAX_DELIMITERS = 500;

/** Delimiter characters in all the parsed blocks (several times an ordinary answer's) beyond which the rest is drawn as written. */
export const MAX_PARSED_DELIMITERS = 4000;

/** Table cells (each row counts as many as its table has columns) in all the answer's tables beyond which the rest of a table is drawn as written. */
export const MAX_TABLE_CELLS = 2048;

/** Containers (quotes, list items) a line may be inside, those its indentation goes on with included, beyond which its markers are drawn as written. */
export const MAX_CONTAINER_DEPTH = 16;

/** Underlined (setext) headings beyond which an underline is drawn as written: the parser looks back over the whole text for each. */
export const MAX_SETEXT_HEADINGS = 100;

/** The length of text parsed as Markdown (a 4096-token answer is about 16 K characters at most). */
export const MAX_MARKDOWN_CHARS = 20 * 1024;

type Kind = "emphasis" | "code" | "label" | "html";

const KINDS: Record<string, Kind> = { "*": "emphasis", _: "emphasis", "~": "emphasis", "`": "code", "[": "label", "]": "label", "<": "html" };

const isAsciiPunctuation = (char: string) => /^[!-/:-@[-`{-~]$/.test(char);

const isBlank = (char: string | undefined) => char === undefined || char === " " || char === "\t";

/** What a line's start shows: its list item, whether a heading follows its container markers, and its depth. */
interface LineStart {
  /** The line, with the container marker at `MAX_CONTAINER_DEPTH` escaped so that deeper markers are plain text. */
  line: string;
  /** The line's first list item: one that may interrupt a paragraph (a bullet or "1." with text), any other, or none. */
  item: "interrupting" | "other" | null;
  heading: boolean;
  /** The most containers the line can be inside (at most `MAX_CONTAINER_DEPTH`). */
  depth: number;
}

/**
 * Reads a line's container markers when at most `open` containers can be
 * open before it. Indentation goes on with open list items (each needs two
 * columns or more of it) and every marker may open one more container.
 */
function readLineStart(line: string, open: number): LineStart {
  let at = 0;
  let item: LineStart["item"] = null;
  let indent = 0; // columns of whitespace before the line's first list marker
  let carried = 0; // the open containers the line may go on with
  for (let depth = 0; ; depth++) {
    for (; line[at] === " " || line[at] === "\t"; at++) if (item === null) indent += line[at] === "\t" ? 4 : 1;
    if (item === null) carried = Math.min(open, Math.floor(indent / 2));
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
    if (marker < 0) return { line, item, heading: /^#{1,6}(?:[ \t]|$)/.test(line.slice(at)), depth: carried + depth };
    if (carried + depth >= MAX_CONTAINER_DEPTH) {
      return { line: `${line.slice(0, marker)}\\${line.slice(marker)}`, item: item ?? "other", heading: false, depth: MAX_CONTAINER_DEPTH };
    }
    if (list && item === null) item = interrupting ? "interrupting" : "other";
    at = marker + 1;
  }
}

/** The delimiter characters of each kind in the lines (an escaped one is text). */
function delimiterCounts(lines: string[]): Record<Kind, number> {
  const counts: Record<Kind, number> = { emphasis: 0, code: 0, label: 0, html: 0 };
  for (const line of lines) {
    for (let i = 0; i < line.length; i++) {
      const char = line[i];
      if (char === "\\" && i + 1 < line.length && isAsciiPunctuation(line[i + 1])) {
        i++;
        continue;
      }
      const kind = KINDS[char];
      if (kind) counts[kind]++;
    }
  }
  return counts;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const DELIMITER_ROW = /^\|?([ \t]*:?-+:?[ \t]*\|)*([ \t]*:?-+:?[ \t]*)?$/;

const SETEXT_UNDERLINE = /^(?:=+|-+)[ \t]*$/;

/** The line without its indentation, quote markers and trailing blanks. */
const bareLine = (line: string) => line.replace(/^[ \t>]+/, "").trimEnd();

/** Whether the line is a table's delimiter row ("|---|:-:|"), behind any quote markers. */
const isDelimiterRow = (line: string) => {
  const row = bareLine(line);
  return row.includes("-") && DELIMITER_ROW.test(row);
};

/** The columns a delimiter row gives its table: one per cell ("---", ":-:"). */
const delimiterRowColumns = (line: string) => bareLine(line).match(/-+/g)?.length ?? 0;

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
  let tableColumns = 0; // the columns of the table the line is in, if any
  let tableCut = false; // whether the rest of that table is drawn as written
  let tableCells = 0; // the cells of the rows drawn as tables so far
  let delimiterRowAt = -1;
  const endTable = () => {
    tableRows = false;
    tableColumns = 0;
    tableCut = false;
  };
  let open = 0; // the most containers that can be open after the line before
  let afterBlank = true; // a line after a blank one never goes on with a paragraph lazily
  let underlines = 0;
  let parsedDelimiters = 0;
  let parsedEnd = pieces.length; // from here on everything is drawn as written
  const closeBlock = () => {
    const counts = Object.values(delimiterCounts(block.map((i) => pieces[i])));
    if (counts.some((count) => count > MAX_DELIMITERS)) {
      for (const i of block) plain.add(i);
    } else if (block.length > 0 && (parsedDelimiters += counts.reduce((a, b) => a + b, 0)) > MAX_PARSED_DELIMITERS) {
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
      endTable();
      open = 0;
      fence = opening;
      continue;
    }
    if (line.trim() === "") {
      closeBlock();
      endTable();
      afterBlank = true;
      continue;
    }
    const start = readLineStart(line, open);
    // Past the budget, an underline below a paragraph's line is escaped, so it shows as written.
    if (block.length > 0 && SETEXT_UNDERLINE.test(bareLine(start.line)) && ++underlines > MAX_SETEXT_HEADINGS) {
      const at = start.line.length - start.line.replace(/^[ \t>]+/, "").length;
      start.line = `${start.line.slice(0, at)}\\${start.line.slice(at)}`;
    }
    // A line that goes on with a paragraph lazily leaves the containers around it open.
    open = afterBlank ? start.depth : Math.max(open, start.depth);
    afterBlank = false;
    // A table goes on to the next blank line; every line of it counts a row
    // of its widest header's columns, the header's delimiter row none.
    const header = line.includes("|") && i + 2 < pieces.length && isDelimiterRow(pieces[i + 2]);
    if (header) {
      tableRows = true;
      tableColumns = Math.max(tableColumns, delimiterRowColumns(pieces[i + 2]));
    }
    if (tableColumns > 0) {
      const cells = i === delimiterRowAt ? 0 : tableColumns;
      tableCut ||= tableCells + cells > MAX_TABLE_CELLS;
      if (tableCut) plain.add(i);
      else tableCells += cells;
    }
    if (header) delimiterRowAt = i + 2;
    // Where the parser starts a new text: a heading, a list item that may
    // interrupt a paragraph or follows an item, and every row of a table.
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
