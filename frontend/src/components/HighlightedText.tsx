// A translation drawn as light rich text: escaped line breaks, pipe tables,
// the two emphasis runs, and the answer's keywords and looked-up phrases
// underlined with their tooltips; past a bound on the elements drawn, the rest
// of a long text is drawn plain. Each line takes its direction from its own
// text, and a table's cells keep a readable width (the table scrolls
// sideways). Used by the main panel and the history window.
import type { ReactNode } from "react";
import { parseObjectLeniently } from "../lib/aiJson";
import type { Keyword } from "../lib/historyEntry";
import { KeywordTooltip, type HighlightData } from "./KeywordTooltip";
import { languageLayout } from "../lib/languages";
import "./richText.css";

export type HighlightDictionary = Map<string, HighlightData>;

export interface HighlightedTextProps {
  text: unknown;
  className?: string;
  keywords?: Keyword[];
  highlights?: Record<string, HighlightData>;
  /** The language of the text (a picker name): it is laid out in that language's direction; without one, each line in that of its first strong letter. */
  language?: string | null;
}

/** Escapes the characters that have a meaning in a pattern, so a phrase matches literally. */
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The text to draw: a raw JSON answer gives its translation (else its explanation). */
export function displayText(value: unknown): string {
  const text = value === undefined || value === null ? "" : String(value);
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return text;
  const parsed = parseObjectLeniently(trimmed);
  if (!parsed) return text;
  if (typeof parsed.translation === "string") return parsed.translation;
  if (typeof parsed.explanation === "string") return parsed.explanation;
  return text;
}

/** Lower-cased phrase to its tooltip data: keywords first, highlights laid over them. */
export function buildDictionary(keywords: Keyword[] = [], highlights: Record<string, HighlightData> = {}): HighlightDictionary {
  const dict: HighlightDictionary = new Map();
  for (const k of keywords) {
    if (!k || typeof k.word !== "string") continue;
    const phrase = k.word.replace(/`/g, "").trim();
    if (phrase) dict.set(phrase.toLowerCase(), { definition: k.definition, synonyms: k.synonyms });
  }
  for (const [phrase, data] of Object.entries(highlights)) {
    const key = phrase.toLowerCase();
    dict.set(key, { ...(dict.get(key) ?? {}), ...data });
  }
  return dict;
}

/** The phrases, longest first (a stable sort keeps equal lengths in order). */
export const sortedPhrases = (dict: HighlightDictionary) => [...dict.keys()].sort((a, b) => b.length - a.length);

/** The pattern that finds the phrases (one group), or null when there are none. */
export function phrasePattern(phrases: string[]): RegExp | null {
  return phrases.length === 0 ? null : new RegExp(`(${phrases.map(escapeRegExp).join("|")})`, "gi");
}

/**
 * Counts the elements a drawing makes, so a long text stops being drawn rich
 * at `limit`: past it no more tooltips are made (the line is drawn plain).
 */
export interface ElementCount {
  elements: number;
  limit: number;
}

const unbounded = (): ElementCount => ({ elements: 0, limit: Infinity });

export function highlightKeywords(
  text: string,
  dict: HighlightDictionary,
  pattern: RegExp | null,
  keyBase = "",
  count: ElementCount = unbounded(),
): ReactNode[] {
  if (!pattern) return [text];
  return text.split(pattern).map((piece, i) => {
    const data = dict.get(piece.toLowerCase());
    if (!data || ++count.elements > count.limit) return piece;
    return <KeywordTooltip key={`${keyBase}k${i}`} word={piece} data={data} />;
  });
}

export function renderInline(
  line: string,
  dict: HighlightDictionary,
  pattern: RegExp | null,
  keyBase = "",
  count: ElementCount = unbounded(),
): ReactNode[] {
  const out: ReactNode[] = [];
  // split() with one group gives: text, inner, text, inner, ...
  line.split(/\*\*(.*?)\*\*/).forEach((piece, i) => {
    const key = `${keyBase}e${i}`;
    if (i % 2 === 1) {
      count.elements++;
      out.push(
        <i key={key} className="font-semibold text-indigo-300">
          {highlightKeywords(piece, dict, pattern, key, count)}
        </i>,
      );
      return;
    }
    piece.split(/\*([^*]+)\*/).forEach((part, j) => {
      const k = `${key}s${j}`;
      if (j % 2 === 1) {
        count.elements++;
        out.push(
          <b key={k} className="font-black text-white">
            {highlightKeywords(part, dict, pattern, k, count)}
          </b>,
        );
      } else if (part !== "*" && part !== "") {
        // One by one: a long line's pieces are too many for one call's arguments.
        for (const node of highlightKeywords(part, dict, pattern, k, count)) out.push(node);
      }
    });
  });
  return out;
}

export function renderPipeTable(rows: string[][], key: string): ReactNode {
  if (rows.length === 0) return null;
  const [header, ...body] = rows;
  return (
    <div key={key} className="markdown-table my-4 rounded-lg border border-slate-700/60">
      <table dir="auto" className="w-full text-[11px]">
        <thead>
          <tr>
            {header.map((cell, i) => (
              <th key={i} className="px-2 py-1.5 text-start font-bold uppercase text-indigo-300">
                <div className="own-direction markdown-cell">
                  {cell}
                </div>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {body.map((row, r) => (
            <tr key={r} className="border-t border-slate-700/40 hover:bg-white/5">
              {row.map((cell, i) => (
                <td key={i} className="px-2 py-1 text-slate-200">
                  <div className="own-direction markdown-cell">
                    {cell}
                  </div>
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const isSeparatorRow = (cells: string[]) => cells.every((c) => /^[:\s-]*$/.test(c));

/**
 * The most elements a text is drawn with. A translation of the longest text
 * the page sends draws in a few thousand at most; from the line that would
 * pass the bound on, the rest of a longer text is one plain run that keeps
 * its line breaks, so drawing stays linear in the text's length.
 */
export const RICH_TEXT_ELEMENT_LIMIT = 10000;

export function renderRichText(
  text: string,
  dict: HighlightDictionary,
  phrases: string[],
  elementLimit = RICH_TEXT_ELEMENT_LIMIT,
): ReactNode[] {
  const lines = text.replace(/\\n/g, "\n").replace(/\\t/g, "\t").split("\n");
  const pattern = phrasePattern(phrases);
  const out: ReactNode[] = [];
  const count: ElementCount = { elements: 0, limit: elementLimit };
  let table: string[][] | null = null;
  const closeTable = (key: string) => {
    if (table) out.push(renderPipeTable(table, key));
    table = null;
  };
  let plainFrom = lines.length;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (line.startsWith("|") && line.endsWith("|")) {
      const cells = line.split("|").map((c) => c.trim()).slice(1, -1);
      if (isSeparatorRow(cells)) continue;
      // A table costs its wrapper, head and body once, then a row and its
      // cells (each with the box that keeps its width).
      const cost = 2 * cells.length + 1 + (table ? 0 : 5);
      if (count.elements + cost > elementLimit) {
        plainFrom = i;
        break;
      }
      count.elements += cost;
      (table ??= []).push(cells);
      continue;
    }
    closeTable(`t${i}`);
    if (line === "") {
      if (count.elements + 1 > elementLimit) {
        plainFrom = i;
        break;
      }
      count.elements++;
      out.push(<div key={`g${i}`} className="h-3" />);
      continue;
    }
    const before = count.elements;
    const inline = renderInline(line, dict, pattern, `l${i}`, count);
    count.elements += 2;
    if (count.elements > elementLimit) {
      count.elements = before;
      plainFrom = i;
      break;
    }
    out.push(<span key={`l${i}`}>{inline}</span>, <br key={`b${i}`} />);
  }
  closeTable("tend");
  if (plainFrom < lines.length) {
    out.push(
      <span key="plain" className="whitespace-pre-wrap" data-plain-rest="">
        {lines.slice(plainFrom).join("\n")}
      </span>,
    );
  }
  return out;
}

export function HighlightedText({ text, className = "", keywords = [], highlights = {}, language }: HighlightedTextProps) {
  const dict = buildDictionary(keywords, highlights);
  const known = languageLayout(language);
  return (
    <div
      lang={known?.lang}
      dir={known?.dir ?? "auto"}
      className={`${known ? "known-direction" : "own-direction"} wrap-anywhere ${className}`.trim()}
    >
      {renderRichText(displayText(text), dict, sortedPhrases(dict))}
    </div>
  );
}
