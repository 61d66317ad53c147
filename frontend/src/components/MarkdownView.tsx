// Explanations and suggestions drawn as Markdown with the GitHub-flavoured
// extensions, in the interface's own element map. Raw HTML stays text,
// "__syn__" links are synonym tooltips, other links open only in the default
// browser (http and https), and images are drawn as their alternative text:
// an AI answer never makes the page fetch anything. The text reaches the
// parser through markdownParts, which keeps any answer's drawing quick, and
// a long word or address breaks anywhere rather than leave its box.
import { useMemo, type MouseEvent, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openUrl } from "../shell";
import { markdownParts } from "./markdownSource";

export const SYNONYM_ADDRESSES = new Set(["__syn__", "#syn", "__syn"]);

/** Whether a link address may be opened in the default browser. */
export const isWebAddress = (href: string | undefined) => /^https?:/i.test(href ?? "");

function openLink(e: MouseEvent, href: string | undefined) {
  e.preventDefault();
  if (href && isWebAddress(href)) openUrl(href).catch(() => undefined);
}

const heading = "font-bold uppercase tracking-widest first:mt-0";

const components: Components = {
  h1: ({ children }) => <h1 className={`${heading} mt-3 mb-1.5 text-[11px] text-indigo-400/80`}>{children}</h1>,
  h2: ({ children }) => <h2 className={`${heading} mt-3 mb-1 text-[10px] text-indigo-400/80`}>{children}</h2>,
  h3: ({ children }) => <h3 className={`${heading} mt-2.5 mb-1 text-[10px] text-indigo-400/70`}>{children}</h3>,
  h4: ({ children }) => <h4 className={`${heading} mt-2 mb-1 text-[9px] text-slate-400`}>{children}</h4>,
  h5: ({ children }) => <h5 className={`${heading} mt-2 mb-1 text-[9px] text-slate-400`}>{children}</h5>,
  h6: ({ children }) => <h6 className={`${heading} text-[9px] text-slate-500`}>{children}</h6>,
  p: ({ children }) => <p className="mb-2 text-[13px] leading-relaxed text-slate-300">{children}</p>,
  strong: ({ children }) => <strong className="font-bold text-slate-50">{children}</strong>,
  em: ({ children }) => <em className="italic text-slate-400">{children}</em>,
  ul: ({ children }) => <ul className="mb-2 list-disc space-y-0.5 pl-4 text-[13px] marker:text-indigo-400/60">{children}</ul>,
  ol: ({ children }) => <ol className="mb-2 list-decimal space-y-0.5 pl-4 text-[13px] marker:text-indigo-400/60">{children}</ol>,
  blockquote: ({ children }) => (
    <blockquote className="my-2 border-l-2 border-indigo-400/30 pl-2 italic text-slate-400">{children}</blockquote>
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
    <div className="mb-2 overflow-x-auto">
      <table className="w-full border-collapse text-xs">{children}</table>
    </div>
  ),
  thead: ({ children }) => <thead className="bg-indigo-500/10">{children}</thead>,
  th: ({ children }) => <th className="border border-slate-700 px-2 py-1 text-left font-bold">{children}</th>,
  td: ({ children }) => <td className="border border-slate-700 px-2 py-1">{children}</td>,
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

const remarkPlugins = [remarkGfm];

export function MarkdownView({ text, className = "" }: { text?: string | null; className?: string }): ReactNode {
  // Parsed once per text, not on every drawing of the panel around it.
  const rendered = useMemo(
    () =>
      markdownParts(text ?? "").map((part, i) =>
        part.kind === "markdown" ? (
          <ReactMarkdown key={i} remarkPlugins={remarkPlugins} components={components}>
            {part.text}
          </ReactMarkdown>
        ) : (
          <p key={i} className="mb-2 whitespace-pre-wrap text-[13px] leading-relaxed text-slate-300">
            {part.text}
          </p>
        ),
      ),
    [text],
  );
  return <div className={`selectable wrap-anywhere ${className}`.trim()}>{rendered}</div>;
}
