// The first filter in front of the Markdown parse (readMarkdown, which
// bounds what the parser's own tree may draw, runs after it). Some shapes
// cost the parser far more than their length: it pairs the emphasis, code,
// link and markup delimiters of one text (a paragraph, a heading, a table
// cell) at a cost that grows with the square of their number, a run of `*`
// or `_` opens as many nested elements as it has characters, it nests a
// container (quote, list item) in a recursion per level, and it looks back
// over the text for every underlined heading. So a line's container markers
// past a fixed depth (the containers its indentation goes on with included)
// are escaped, as are the underlines of headings past MAX_SETEXT_HEADINGS;
// then the parser's own block reading (its first, linear pass, without the
// inline texts) tells which texts it would pair delimiters in, and a text
// holding more delimiter characters of one kind than any real answer does
// is drawn as written, without the parser (in a table, with the table's
// rows after it); the stretches between are read again, as the parse will
// read them apart. Code keeps its lines as written. Only the first MAX_MARKDOWN_CHARS (more than a model's
// longest answer) are parsed; the rest is drawn as written. Whatever this
// filter draws as written, or escapes, is reported, so that the answer
// carries the note; any ordinary answer reaches the parser whole and
// unchanged.
import { parse, preprocess } from "micromark";
import { gfm } from "micromark-extension-gfm";
import { subtokenize } from "micromark-util-subtokenize";
import type { Event, Token } from "micromark-util-types";
import { cutText } from "../lib/text";

/** Delimiter characters of one kind in one text the parser reads inline (a paragraph, heading or table cell) beyond which it is drawn as written. */
export const MAX_DELIMITERS = 500;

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

/** Adds the delimiter characters of each kind in text[from, to) to `counts` (an escaped one is text). */
function countDelimiters(text: string, from: number, to: number, counts: Record<Kind, number>) {
  for (let i = from; i < to; i++) {
    const char = text[i];
    if (char === "\\" && i + 1 < to && isAsciiPunctuation(text[i + 1])) {
      i++;
      continue;
    }
    const kind = KINDS[char];
    if (kind) counts[kind]++;
  }
}

/** A line the parser takes as blank (only spaces and tabs: other blanks are text to it). */
const isBlankLine = (line: string) => /^[ \t]*$/.test(line);

const SETEXT_UNDERLINE = /^(?:=+|-+)[ \t]*$/;

/** The line without its indentation, quote markers and trailing blanks. */
const bareLine = (line: string) => line.replace(/^[ \t>]+/, "").trimEnd();

/**
 * The lines (at the even indexes of `pieces`, their endings between) with
 * the container markers past MAX_CONTAINER_DEPTH and the underlines past
 * MAX_SETEXT_HEADINGS escaped, in code blocks too: the parser's own reading
 * of code comes after, on this text.
 */
function escapeLines(pieces: string[]): string[] {
  const escaped = [...pieces];
  let open = 0; // the most containers that can be open after the line before
  let afterBlank = true; // a line after a blank one never goes on with a paragraph lazily
  let underlines = 0;
  for (let i = 0; i < pieces.length; i += 2) {
    if (isBlankLine(pieces[i])) {
      afterBlank = true;
      continue;
    }
    const start = readLineStart(pieces[i], open);
    // Past the budget, an underline below a paragraph's line is escaped, so it shows as written.
    if (!afterBlank && SETEXT_UNDERLINE.test(bareLine(start.line)) && ++underlines > MAX_SETEXT_HEADINGS) {
      const at = start.line.length - start.line.replace(/^[ \t>]+/, "").length;
      start.line = `${start.line.slice(0, at)}\\${start.line.slice(at)}`;
    }
    // A line that goes on with a paragraph lazily leaves the containers around it open.
    open = afterBlank ? start.depth : Math.max(open, start.depth);
    afterBlank = false;
    escaped[i] = start.line;
  }
  return escaped;
}

/** What the parser's block reading finds in a text, by line (0 for its first). */
interface BlockReading {
  /** The lines of code and markup blocks, which the parser takes as they are. */
  code: Set<number>;
  /** The lines of the texts holding more than MAX_DELIMITERS of a kind, and of the tables' rows after such a cell. */
  crowded: Set<number>;
}

const CODE_BLOCKS = new Set(["codeFenced", "codeIndented", "htmlFlow"]);

/** The parser's options, as the Markdown library's GitHub-flavoured step gives them. */
const PARSE_OPTIONS = { extensions: [gfm()] };

const addLines = (lines: Set<number>, from: number, to: number) => {
  for (let line = from; line <= to; line++) lines.add(line);
};

/** The line (0 for the text's first) a token ends on: one that ends at a line's start ends on the line before. */
const lastLine = (token: Token) => (token.end.column === 1 && token.end.line > token.start.line ? token.end.line - 2 : token.end.line - 1);

/**
 * The parser's block reading of the text: its first pass, which takes the
 * text apart into blocks and the texts it reads inline (linked chunks, one
 * per line), without reading those. It costs a time linear in the text once
 * the markers past the depth and the late underlines are escaped.
 */
function readBlocks(text: string): BlockReading {
  const events: Event[] = parse(PARSE_OPTIONS).document().write(preprocess()(text, undefined, true));
  subtokenize(events);
  const code = new Set<number>();
  const crowded = new Set<number>();
  const tables: Token[] = [];
  for (const [kind, token] of events) {
    if ((token.type as string) === "table") {
      if (kind === "enter") tables.push(token);
      else tables.pop();
      continue;
    }
    if (kind !== "enter") continue;
    if (CODE_BLOCKS.has(token.type)) addLines(code, token.start.line - 1, lastLine(token));
    if (!token.contentType || token.previous) continue;
    const counts: Record<Kind, number> = { emphasis: 0, code: 0, label: 0, html: 0 };
    let last = token;
    for (let chunk: Token | undefined = token; chunk; chunk = chunk.next) {
      countDelimiters(text, chunk.start.offset, chunk.end.offset, counts);
      last = chunk;
    }
    if (Object.values(counts).some((count) => count > MAX_DELIMITERS)) {
      // The rows after a crowded cell would no longer be a table, but one long paragraph.
      const table = tables[tables.length - 1];
      addLines(crowded, token.start.line - 1, lastLine(table ?? last));
    }
  }
  return { code, crowded };
}

/** A stretch of the text, parsed as Markdown or drawn as written. */
export interface MarkdownPart {
  kind: "markdown" | "plain";
  text: string;
  /** Whether some of the Markdown's markers were escaped, so that they show as written. */
  escaped?: boolean;
}

/** Rounds of the block reading over the Markdown stretches left after the crowded texts are taken out. */
const READING_ROUNDS = 4;

/** The text's parts in order (a single Markdown part for any ordinary answer). */
export function markdownParts(text: string): MarkdownPart[] {
  const { markdown, rest } = splitMarkdown(text);
  const pieces = markdown.split(/(\r\n|\r|\n)/); // lines at even indexes, their endings at odd ones
  const escaped = escapeLines(pieces);
  const lines = (pieces.length + 1) / 2;
  const plain = new Set<number>(); // the lines drawn as written
  const code = new Set<number>();
  // The parser reads a stretch after a crowded text without the blocks
  // around it, so it may read it otherwise: each stretch left is read again,
  // and in the last round a stretch still crowded is drawn as written whole.
  let stretches: Array<[number, number]> = [[0, lines]];
  for (let round = 1; stretches.length > 0; round++) {
    const next: Array<[number, number]> = [];
    for (const [from, to] of stretches) {
      let reading: BlockReading;
      try {
        reading = readBlocks(escaped.slice(2 * from, 2 * to - 1).join(""));
      } catch {
        // A text too deep for the parser's recursion.
        reading = { code: new Set(), crowded: new Set(Array.from({ length: to - from }, (_, i) => i)) };
      }
      for (let line = from; line < to; line++) code.delete(line);
      for (const line of reading.code) code.add(from + line);
      if (reading.crowded.size === 0) continue;
      if (round === READING_ROUNDS) reading.crowded = new Set(Array.from({ length: to - from }, (_, i) => i));
      for (const line of reading.crowded) plain.add(from + line);
      // The stretches between the crowded lines, to read again.
      for (let line = from; line < to; ) {
        while (line < to && plain.has(line)) line++;
        const start = line;
        while (line < to && !plain.has(line)) line++;
        if (line > start) next.push([start, line]);
      }
    }
    stretches = next;
  }

  const parts: MarkdownPart[] = [];
  const add = (kind: MarkdownPart["kind"], piece: string, escapes: boolean) => {
    const last = parts[parts.length - 1];
    if (last?.kind === kind) {
      last.text += piece;
      if (escapes) last.escaped = true;
    } else if (piece !== "") {
      parts.push(escapes ? { kind, text: piece, escaped: true } : { kind, text: piece });
    }
  };
  // A line ending belongs with the line before it; code keeps its lines as written.
  pieces.forEach((piece, i) => {
    const line = i >> 1;
    if (plain.has(line)) add("plain", piece, false);
    else if (code.has(line)) add("markdown", piece, false);
    else add("markdown", escaped[i], escaped[i] !== piece);
  });
  if (rest) add("plain", rest, false);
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
