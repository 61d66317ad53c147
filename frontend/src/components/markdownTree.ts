// The Markdown parse behind MarkdownView, bounded by the parser's own tree.
// The text goes through the parser MarkdownView's library uses (the
// GitHub-flavoured extensions included), and before the syntax tree becomes
// the page's tree its cost is counted on it: a node for each of its nodes and
// a cell for each cell its tables draw. A table row is drawn with as many
// cells as its header has columns, so a wide header over many short rows
// costs far more than its text; a run of delimiters or markers nests a node
// in the one before. The top-level blocks are drawn in order while the cost
// stays within what a text of the answer's length can spell out
// (DRAWN_NODES_PER_CHAR per character, plus DRAWN_NODES_BASE) and no block
// nests deeper than MAX_TREE_DEPTH; from the first block past either bound
// on, the answer is drawn as written. A parse that fails (a stack overflow)
// draws the answer as written too, and so does a reading past its deadline,
// from the stretch it had reached. The text first passes markdownParts,
// which draws the texts the parser would take far longer over than their
// length as written. Whatever is drawn as written carries the note.
import type { Root as HastRoot } from "hast";
import type { Nodes as MdastNodes, Root as MdastRoot } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { markdownParts } from "./markdownSource";

/** The nodes and cells a tree may draw for each character of the answer's Markdown text. */
export const DRAWN_NODES_PER_CHAR = 2;

/** The nodes and cells any answer's tree may draw, beyond those its length allows. */
export const DRAWN_NODES_BASE = 1024;

/** How deep the syntax tree may nest (a node in a node) before the block holding it is drawn as written. */
export const MAX_TREE_DEPTH = 64;

/** A stretch of an answer: the page's tree of its Markdown, or its text drawn as written. */
export type DrawnPart = { kind: "tree"; tree: HastRoot } | { kind: "plain"; text: string };

export interface MarkdownReading {
  parts: DrawnPart[];
  /** Whether part of the answer is drawn as written (or its markers escaped), which the note then says. */
  cut: boolean;
}

/** The answer drawn as written (when its parse failed or took too long). */
export const asWritten = (text: string): MarkdownReading => ({ parts: [{ kind: "plain", text }], cut: true });

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).freeze();

/** What a block costs to draw: its nodes and its tables' cells, and how deep it nests. */
export function blockCost(block: MdastNodes): { cost: number; depth: number } {
  let cost = 0;
  let depth = 0;
  const stack: Array<[MdastNodes, number]> = [[block, 1]];
  for (let next = stack.pop(); next; next = stack.pop()) {
    const [node, level] = next;
    cost++;
    depth = Math.max(depth, level);
    // Every row draws one cell per column, those it lacks included.
    if (node.type === "table") for (const row of node.children) cost += Math.max(0, (node.align?.length ?? 0) - row.children.length);
    if ("children" in node) for (const child of node.children) stack.push([child, level + 1]);
  }
  return { cost, depth };
}

/**
 * Parses the answer and turns it into the page's tree, block by block while
 * the blocks stay within the bounds; the rest is drawn as written. Past
 * `deadline` (a time of performance.now()), checked before each stretch
 * parsed, the rest is drawn as written too.
 */
export function readMarkdown(text: string, deadline = Infinity): MarkdownReading {
  const parts: DrawnPart[] = [];
  let cut = false;
  let stopped = false; // from here on, the answer is drawn as written
  const sourceParts = markdownParts(text);
  const markdownLength = sourceParts.reduce((sum, part) => sum + (part.kind === "markdown" ? part.text.length : 0), 0);
  let budget = DRAWN_NODES_PER_CHAR * markdownLength + DRAWN_NODES_BASE;
  const plain = (piece: string) => {
    const last = parts[parts.length - 1];
    if (last?.kind === "plain") last.text += piece;
    else if (piece !== "") parts.push({ kind: "plain", text: piece });
  };
  for (const part of sourceParts) {
    if (part.kind === "plain" || part.escaped) cut = true;
    if (!stopped && part.kind === "markdown" && performance.now() > deadline) stopped = cut = true;
    if (part.kind === "plain" || stopped) {
      plain(part.text);
      continue;
    }
    try {
      const root = processor.parse(part.text) as MdastRoot;
      let kept = 0;
      for (const block of root.children) {
        const { cost, depth } = blockCost(block);
        if (depth > MAX_TREE_DEPTH || cost > budget) break;
        budget -= cost;
        kept++;
      }
      const rest = kept < root.children.length ? (root.children[kept].position?.start.offset ?? 0) : part.text.length;
      if (kept > 0 || rest > 0) {
        root.children.length = kept;
        parts.push({ kind: "tree", tree: processor.runSync(root) as HastRoot });
      }
      if (rest < part.text.length) {
        stopped = cut = true;
        plain(part.text.slice(rest));
      }
    } catch {
      // A tree too deep for the parser's recursion: the text as written.
      stopped = cut = true;
      plain(part.text);
    }
  }
  return { parts, cut };
}
