// Explanations and suggestions drawn as Markdown with the GitHub-flavoured
// extensions, in the interface's own element map. Raw HTML stays text,
// "__syn__" links are synonym tooltips, other links open only in the default
// browser (http and https), and images are drawn as their alternative text:
// an AI answer never makes the page fetch anything. The text is parsed by
// readMarkdown, which bounds what the tree it draws can cost, in a worker of
// the page under READ_DEADLINE_MS, so that no answer holds the page; an
// answer the worker has not read by then is drawn as written. Where the page
// has no workers the same reading runs in place, under the same deadline
// (checked between the stretches it parses; what it has not reached by then
// is drawn as written), and its filter keeps each stretch's parse linear in
// its length. Table cells keep their words whole and a few characters of
// width in every script (a wide table scrolls sideways); elsewhere a long word
// or address breaks anywhere rather than leave its box. The answer may be in
// any language: where its language is known, the whole answer takes that
// language's direction; otherwise every paragraph, heading, item and cell
// takes its direction from its own text, and a list, quote or table from all
// of its text (so their descendants set none of their own: the browser would
// skip them when it looks for that text).
import { createContext, useContext, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { defaultUrlTransform, type Components } from "react-markdown";
import type { Root } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import { visit } from "unist-util-visit";
import { languageLayout } from "../lib/languages";
import { openUrl } from "../shell";
import { asWritten, readMarkdown, type MarkdownReading } from "./markdownTree";
import "./richText.css";

export const SYNONYM_ADDRESSES = new Set(["__syn__", "#syn", "__syn"]);

/** Whether a link address may be opened in the default browser. */
export const isWebAddress = (href: string | undefined) => /^https?:/i.test(href ?? "");

function openLink(e: MouseEvent, href: string | undefined) {
  e.preventDefault();
  if (href && isWebAddress(href)) openUrl(href).catch(() => undefined);
}

const heading = "font-bold uppercase tracking-widest first:mt-0";

/** Whether the answer's language is known: its lists, quotes and tables then take its direction, not their text's. */
const KnownLanguage = createContext(false);
/** The dir of a list, quote or table: its text's, unless the answer's language is known. */
const useGroupDirection = () => (useContext(KnownLanguage) ? undefined : "auto");

export const components: Components = {
  h1: ({ children }) => <h1 className={`own-direction ${heading} mt-3 mb-1.5 text-[11px] text-indigo-400/80`}>{children}</h1>,
  h2: ({ children }) => <h2 className={`own-direction ${heading} mt-3 mb-1 text-[10px] text-indigo-400/80`}>{children}</h2>,
  h3: ({ children }) => <h3 className={`own-direction ${heading} mt-2.5 mb-1 text-[10px] text-indigo-400/70`}>{children}</h3>,
  h4: ({ children }) => <h4 className={`own-direction ${heading} mt-2 mb-1 text-[9px] text-slate-400`}>{children}</h4>,
  h5: ({ children }) => <h5 className={`own-direction ${heading} mt-2 mb-1 text-[9px] text-slate-400`}>{children}</h5>,
  h6: ({ children }) => <h6 className={`own-direction ${heading} text-[9px] text-slate-500`}>{children}</h6>,
  p: ({ children }) => <p className="own-direction mb-2 text-[13px] leading-relaxed text-slate-300">{children}</p>,
  li: ({ className, children }) => (
    <li className={`own-direction ${className ?? ""}`.trim()}>
      {children}
    </li>
  ),
  strong: ({ children }) => <strong className="font-bold text-slate-50">{children}</strong>,
  em: ({ children }) => <em className="italic text-slate-400">{children}</em>,
  ul: ({ children }) => <ul dir={useGroupDirection()} className="mb-2 list-disc space-y-0.5 ps-4 text-[13px] marker:text-indigo-400/60">{children}</ul>,
  ol: ({ children }) => <ol dir={useGroupDirection()} className="mb-2 list-decimal space-y-0.5 ps-4 text-[13px] marker:text-indigo-400/60">{children}</ol>,
  blockquote: ({ children }) => (
    <blockquote dir={useGroupDirection()} className="my-2 border-s-2 border-indigo-400/30 ps-2 italic text-slate-400">{children}</blockquote>
  ),
  hr: () => <hr className="my-3 border-slate-800" />,
  code: ({ className, children }) =>
    className?.startsWith("language-") ? (
      <code className={`${className} font-mono text-[11px]`}>{children}</code>
    ) : (
      <code className="rounded bg-slate-800 px-1 py-0.5 font-mono text-[11px] text-slate-200">{children}</code>
    ),
  pre: ({ children }) => <pre className="mb-2 overflow-x-auto rounded-lg border border-slate-700 bg-slate-950 p-2">{children}</pre>,
  table: ({ children }) => (
    <div className="markdown-table mb-2" data-table="">
      <table dir={useGroupDirection()} className="w-full border-collapse text-xs">{children}</table>
    </div>
  ),
  thead: ({ children }) => <thead className="bg-indigo-500/10">{children}</thead>,
  th: ({ children }) => (
    <th className="border border-slate-700 px-2 py-1 text-start font-bold">
      <div className="own-direction markdown-cell">{children}</div>
    </th>
  ),
  td: ({ children }) => (
    <td className="border border-slate-700 px-2 py-1">
      <div className="own-direction markdown-cell">{children}</div>
    </td>
  ),
  a: ({ href, title, children }) =>
    href && SYNONYM_ADDRESSES.has(href) ? (
      <span title={title ?? undefined} className="cursor-help text-indigo-300 underline decoration-dotted decoration-indigo-400 hover:text-indigo-200">
        {children}
      </span>
    ) : (
      <a href={href} title={title ?? undefined} className="text-indigo-400 underline" onClick={(e) => openLink(e, href)}>
        {children}
      </a>
    ),
  img: ({ alt }) => <span data-image-alt="">{alt ?? ""}</span>,
};

/** How long a worker may take to read an answer before it is drawn as written. */
export const READ_DEADLINE_MS = 4000;

export const AS_WRITTEN_NOTE = "Part of this answer is shown as written: it is too large to lay out.";

/** The page's tree as the Markdown library draws it: raw HTML as text, addresses made safe, the element map applied. */
function drawTree(tree: Root, key: number): ReactNode {
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children[index] = { type: "text", value: node.value };
      return index;
    }
    if (node.type === "element") {
      for (const [name, tags] of Object.entries(urlAttributes)) {
        if (Object.hasOwn(node.properties, name) && (tags === null || tags.includes(node.tagName))) {
          node.properties[name] = defaultUrlTransform(String(node.properties[name] || ""));
        }
      }
    }
  });
  return (
    <Fragment key={key}>
      {toJsxRuntime(tree, { Fragment, components, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true })}
    </Fragment>
  );
}

function drawReading(reading: MarkdownReading): ReactNode[] {
  const drawn = reading.parts.map((part, i) =>
    part.kind === "tree" ? (
      drawTree(part.tree, i)
    ) : (
      <p key={i} className="own-direction mb-2 whitespace-pre-wrap text-[13px] leading-relaxed text-slate-300">
        {part.text}
      </p>
    ),
  );
  if (reading.cut) {
    drawn.push(
      <p key="note" data-testid="markdown-as-written" className="mb-2 text-[11px] italic text-slate-500">
        {AS_WRITTEN_NOTE}
      </p>,
    );
  }
  return drawn;
}

/** The reading drawn; the text as written if its tree cannot be drawn. */
function drawSafely(reading: MarkdownReading, text: string): ReactNode[] {
  try {
    return drawReading(reading);
  } catch {
    return drawReading(asWritten(text));
  }
}

/** Reads the text in place, where the page has no workers. */
function readInPlace(text: string): MarkdownReading {
  try {
    return readMarkdown(text, performance.now() + READ_DEADLINE_MS);
  } catch {
    return asWritten(text);
  }
}

/** The reading of the text by a worker, or null while it reads; the text as written when the worker fails or passes the deadline. */
function useWorkerReading(text: string, enabled: boolean): { text: string; reading: MarkdownReading } | null {
  const [done, setDone] = useState<{ text: string; reading: MarkdownReading } | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let worker: Worker;
    try {
      worker = new Worker(new URL("./markdown.worker.ts", import.meta.url), { type: "module" });
    } catch {
      setDone({ text, reading: asWritten(text) });
      return;
    }
    const finish = (reading: MarkdownReading) => {
      clearTimeout(deadline);
      worker.terminate();
      setDone({ text, reading });
    };
    const deadline = setTimeout(() => finish(asWritten(text)), READ_DEADLINE_MS);
    worker.onmessage = (e: MessageEvent<MarkdownReading>) => finish(e.data);
    worker.onerror = worker.onmessageerror = () => finish(asWritten(text));
    worker.postMessage(text);
    return () => {
      clearTimeout(deadline);
      worker.terminate();
    };
  }, [text, enabled]);
  return done?.text === text ? done : null;
}

/**
 * The text drawn as Markdown. A reading from the worker arrives after the
 * first drawing: `onDrawn` is called once the answer is drawn, for a window
 * that fits its size to it.
 */
export function MarkdownView({
  text,
  className = "",
  onDrawn,
  language,
}: {
  text?: string | null;
  className?: string;
  onDrawn?: () => void;
  /** The language of the answer (a picker name): it is laid out in that language's direction; without one, each block in that of its own text. */
  language?: string | null;
}): ReactNode {
  const known = languageLayout(language);
  const source = text ?? "";
  const inWorker = typeof Worker !== "undefined";
  const read = useWorkerReading(source, inWorker);
  // Drawn once per text, not on every drawing of the panel around it.
  const rendered = useMemo(
    () => (inWorker ? (read ? drawSafely(read.reading, source) : null) : drawSafely(readInPlace(source), source)),
    [inWorker, read, source],
  );
  const drawnCallback = useRef(onDrawn);
  drawnCallback.current = onDrawn;
  useEffect(() => {
    if (rendered !== null) drawnCallback.current?.();
  }, [rendered]);
  return (
    <div
      lang={known?.lang}
      dir={known?.dir}
      className={`selectable wrap-anywhere ${known ? "known-direction" : ""} ${className}`.replace(/\s+/g, " ").trim()}
      aria-busy={rendered === null || undefined}
    >
      <KnownLanguage.Provider value={known !== null}>{rendered}</KnownLanguage.Provider>
    </div>
  );
}
