// The page of the window "history": the translations made on this computer,
// newest first, with search, copy, delete, and a drawer that shows an
// entry's explanation or alternative phrasings, from the entry itself or by a
// new AI request whose answer is saved into the entry. Only the newest drawer
// request counts (drawerGeneration); nothing cancels a native request. The
// window holds the entries' previews (a few lines of each text, as its cards
// show them, clamped) and reads an entry whole from the store when it is
// opened, copied or searched beyond its preview. A card's actions show under
// the pointer and while one of them has the keyboard's focus.
import { useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { invoke } from "../../shell";
import { CHARACTER_LIMIT, requestExplanation, requestSuggestions } from "../../lib/ai";
import { stripAcrossLanguages } from "../../lib/aiAnswers";
import { classifyError, errorText, redactSecrets } from "../../lib/errors";
import { isCut, isFilled, type HistoryEntry, type HistoryPreview } from "../../lib/historyEntry";
import { CloseIcon, CopyIcon } from "../../frame/icons";
import { LoaderSpinner } from "../../frame/LoaderSpinner";
import { useAppStore } from "../../store/appStore";
import { HighlightedText } from "../../components/HighlightedText";
import { MarkdownView } from "../../components/MarkdownView";
import { useBlockDevtoolsKeys, useCopyFeedback, useDocumentKeys, useDragHandle } from "../../components/windowChrome";

export type DrawerField = "explanation" | "suggestions";

export interface HistoryDrawer {
  entryId: string;
  field: DrawerField;
  text: string;
  loading: boolean;
  /** The language the text is written in, where it is known (a picker name). */
  language?: string | null;
}

export const DRAWER_ACTIONS: Record<DrawerField, { label: string; title: string }> = {
  explanation: { label: "Explain", title: "Kalm Insight" },
  suggestions: { label: "Suggestions", title: "Kalm Suggestions" },
};

/** The key that names an entry in the list, the drawer and the store's requests. */
export const entryKey = (entry: HistoryEntry | HistoryPreview) => entry.id || entry.created_at;

/** Whether the entry's source or translation holds the query (lower-cased, as filterHistory compares). */
const holds = (entry: HistoryEntry | HistoryPreview, q: string) =>
  (entry.source_text ?? "").toLowerCase().includes(q) || (entry.translated_text ?? "").toLowerCase().includes(q);

/** The entries a query lists: all for a blank query, else those containing it in any letter case. */
export function filterHistory<T extends HistoryEntry | HistoryPreview>(entries: readonly T[], query: string): T[] {
  if (!query.trim()) return [...entries];
  const q = query.toLowerCase();
  return entries.filter((e) => holds(e, q));
}

/** The entry whole: the store's, when its preview leaves out a member the caller needs. */
async function wholeEntry(entry: HistoryPreview, needsSaved = false): Promise<HistoryEntry | null> {
  if (entry.preview.cut.length === 0 && !needsSaved) return entry;
  try {
    const whole = await invoke<HistoryEntry | null>("get_local_history_entry", { entryId: entryKey(entry) });
    return whole && typeof whole === "object" ? whole : null;
  } catch {
    return null;
  }
}

/**
 * The entries a query lists. A preview that holds the query, or shows its
 * entry's texts whole, answers at once; the other entries are read whole
 * from the store one at a time, for the newest query only.
 */
function useSearch(history: HistoryPreview[], query: string): HistoryPreview[] {
  const [found, setFound] = useState<{ query: string; keys: ReadonlySet<string> }>({ query: "", keys: new Set() });
  useEffect(() => {
    if (!query.trim()) return;
    const q = query.toLowerCase();
    const unread = history.filter((e) => !holds(e, q) && (isCut(e, "source_text") || isCut(e, "translated_text")));
    if (unread.length === 0) return;
    let current = true;
    const keys = new Set<string>();
    const timer = setTimeout(async () => {
      for (const entry of unread) {
        const whole = await wholeEntry(entry);
        if (!current) return;
        if (whole && holds(whole, q)) {
          keys.add(entryKey(entry));
          setFound({ query, keys: new Set(keys) });
        }
      }
    }, SEARCH_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [history, query]);
  return useMemo(() => {
    if (!query.trim()) return history;
    const q = query.toLowerCase();
    return history.filter((e) => holds(e, q) || (found.query === query && found.keys.has(entryKey(e))));
  }, [history, query, found]);
}

/** How long typing pauses before the entries beyond their previews are searched. */
const SEARCH_PAUSE_MS = 150;

/** A preview's text as its card shows it: "…" after a text the preview cuts. */
const shown = (entry: HistoryPreview, member: "source_text" | "translated_text") =>
  `${entry[member] ?? ""}${isCut(entry, member) ? "…" : ""}`;

const clockTime = (iso: string) => new Date(iso).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });

const SparklesIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
    <path d="M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8z" />
    <path d="M19 15l.9 2.1L22 18l-2.1.9L19 21l-.9-2.1L16 18l2.1-.9z" />
  </svg>
);
const BulbIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
    <path d="M9 18h6M10 22h4" />
    <path d="M12 2a7 7 0 0 0-4 12.7V17h8v-2.3A7 7 0 0 0 12 2z" />
  </svg>
);
const BinIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
    <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14" />
  </svg>
);
const CheckIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.5" aria-hidden>
    <path d="M5 12l5 5L20 7" />
  </svg>
);
const FIELD_ICON: Record<DrawerField, () => ReactElement> = { explanation: SparklesIcon, suggestions: BulbIcon };

export function HistoryWindow() {
  const history = useAppStore((s) => s.history);
  const [query, setQuery] = useState("");
  const [drawer, setDrawer] = useState<HistoryDrawer | null>(null);
  const generation = useRef(0);
  const { copiedId, copy } = useCopyFeedback();
  const { DragHandle, preventDrag } = useDragHandle("h-3");
  useBlockDevtoolsKeys();

  const closeDrawer = () => {
    generation.current++;
    setDrawer(null);
  };
  useDocumentKeys({
    onEscape: () => {
      if (!drawer) return false;
      closeDrawer();
      return true;
    },
  });

  useEffect(() => void useAppStore.getState().loadHistory(), []);
  const listed = useSearch(history, query);

  const openDrawer = async (preview: HistoryPreview, field: DrawerField) => {
    const key = entryKey(preview);
    if (drawer && drawer.entryId === key && drawer.field === field) {
      closeDrawer();
      return;
    }
    // An entry whose preview lacks what the drawer needs is read whole first.
    const reading = ++generation.current;
    const entry = await wholeEntry(preview, isFilled(preview, field));
    if (generation.current !== reading || !entry) return;
    // Phrasings are in the translation's language; a saved explanation in
    // whatever insight language was chosen then, which the entry does not keep.
    const targetLang = typeof entry.target_lang === "string" ? entry.target_lang : null;
    const saved = entry[field];
    if (typeof saved === "string" && saved.trim() !== "") {
      generation.current++;
      setDrawer(
        field === "suggestions"
          ? { entryId: key, field, text: stripAcrossLanguages(saved), loading: false, language: targetLang }
          : { entryId: key, field, text: saved, loading: false },
      );
      return;
    }
    const source = (entry.source_text ?? "").trim();
    const translation = (entry.translated_text ?? "").trim();
    if (!source || (field === "suggestions" && !translation)) return;
    const store = useAppStore.getState();
    if (source.length > CHARACTER_LIMIT) {
      store.addToast(`Character limit exceeded (${CHARACTER_LIMIT} max).`, "error");
      return;
    }
    const mine = ++generation.current;
    const language = field === "suggestions" ? targetLang : store.insightLang || "English";
    setDrawer({ entryId: key, field, text: "", loading: true, language });
    try {
      const text =
        field === "explanation"
          ? (await requestExplanation({ text: source, targetLang: entry.target_lang, tone: entry.tone })).explanation
          : await requestSuggestions({ text: source, targetText: translation, targetLang: entry.target_lang, tone: entry.tone });
      if (generation.current !== mine) return;
      setDrawer({ entryId: key, field, text, loading: false, language });
      void useAppStore.getState().updateHistoryEntry(key, { [field]: text });
    } catch (error) {
      console.error(`History ${field} error:`, redactSecrets(errorText(error)));
      if (generation.current !== mine) return;
      setDrawer(null);
      useAppStore.getState().addToast(classifyError(error).message, "error");
    }
  };

  const loading = drawer?.loading ?? false;

  return (
    <div tabIndex={-1} className="h-full w-full p-0 outline-none" data-screen="HistoryWindow">
      <div className="relative flex h-full w-full flex-col overflow-hidden rounded-2xl border border-white/10 bg-slate-950/95 text-slate-200">
        <DragHandle />
        <header className="px-5 pb-3 pt-5">
          <div className="flex items-start justify-between">
            <div>
              <h1 className="flex items-center gap-2 text-base font-black text-white">
                Kalm History
                <span className="rounded-full bg-emerald-500/15 px-2 py-0.5 text-[9px] font-bold uppercase tracking-widest text-emerald-300">
                  Local Only
                </span>
              </h1>
              <p className="text-[11px] text-slate-400">Your private linguistic journey</p>
            </div>
            <button
              type="button"
              aria-label="Close"
              onMouseDown={preventDrag}
              onClick={() => void invoke("close_window").catch(() => undefined)}
              className="relative z-[60] rounded-md p-1 text-slate-400 hover:bg-white/10 hover:text-white"
            >
              <CloseIcon width={16} height={16} />
            </button>
          </div>
          <div className="relative mt-3">
            <svg className="absolute left-3 top-1/2 -translate-y-1/2 text-slate-500" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
              <circle cx="11" cy="11" r="7" />
              <path d="m21 21-4.3-4.3" />
            </svg>
            <input
              type="text"
              aria-label="Search"
              dir="auto"
              value={query}
              placeholder="Search discoveries..."
              onChange={(e) => setQuery(e.target.value)}
              className="w-full rounded-xl border border-white/10 bg-white/5 py-2 pl-9 pr-9 text-xs text-slate-100 outline-none focus:border-indigo-400"
            />
            {query !== "" && (
              <button
                type="button"
                aria-label="Clear search"
                onMouseDown={preventDrag}
                onClick={() => setQuery("")}
                className="absolute right-3 top-1/2 -translate-y-1/2 text-slate-400 hover:text-white"
              >
                <CloseIcon width={12} height={12} />
              </button>
            )}
          </div>
        </header>

        <div className="flex-1 overflow-y-auto px-5 pb-4">
          {listed.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-12 text-center text-xs text-slate-500 wrap-anywhere" data-testid="history-empty">
              <svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden>
                <path d="M8 21h12a2 2 0 0 0 2-2v-2H10v2a2 2 0 1 1-4 0V5a2 2 0 1 0-4 0v3h4" />
                <path d="M19 17V5a2 2 0 0 0-2-2H4" />
              </svg>
              {query !== "" ? (
                <span>
                  No results found for "<bdi>{query}</bdi>"
                </span>
              ) : (
                <>
                  <span>Your history is a blank page.</span>
                  <span>Start discovering.</span>
                </>
              )}
            </div>
          ) : (
            <ul className="flex flex-col gap-3">
              {listed.map((entry) => {
                const key = entryKey(entry);
                const copied = copiedId === key;
                const open = drawer?.entryId === key;
                const noTranslation = !isFilled(entry, "translated_text");
                return (
                  <li
                    key={key}
                    data-entry={key}
                    className={`group relative min-w-0 rounded-xl border bg-white/5 p-3 wrap-anywhere transition-colors ${
                      copied ? "border-indigo-400" : "border-white/10"
                    }`}
                  >
                    <div className="mb-1 flex items-center justify-between pr-32">
                      <span className="rounded bg-indigo-500/20 px-1.5 py-0.5 text-[9px] font-bold uppercase text-indigo-200">
                        {entry.target_lang}
                      </span>
                    </div>
                    <span className="absolute right-3 top-3 text-[10px] text-slate-500 group-hover:invisible group-focus-within:invisible">
                      {clockTime(entry.created_at)}
                    </span>
                    <p dir="auto" className="own-direction line-clamp-2 text-[11px] italic text-slate-400">"{shown(entry, "source_text")}"</p>
                    <div className="mt-1 text-sm text-slate-100">
                      <HighlightedText className="line-clamp-4" text={shown(entry, "translated_text")} language={typeof entry.target_lang === "string" ? entry.target_lang : null} keywords={entry.keywords ?? []} />
                    </div>
                    {/* Out of sight but in the keyboard's reach: a button's focus shows them all. */}
                    <div
                      className={`absolute right-2 top-2 flex gap-1 ${
                        copied || open
                          ? ""
                          : "pointer-events-none opacity-0 group-hover:pointer-events-auto group-hover:opacity-100 focus-within:pointer-events-auto focus-within:opacity-100"
                      }`}
                      data-testid="entry-actions"
                    >
                      {(Object.keys(DRAWER_ACTIONS) as DrawerField[]).map((field) => {
                        const Icon = FIELD_ICON[field];
                        const { label } = DRAWER_ACTIONS[field];
                        const thisLoading = loading && open && drawer?.field === field;
                        const needsTranslation = field === "suggestions" && noTranslation;
                        const saved = isFilled(entry, field);
                        const active = saved || (open && drawer?.field === field);
                        return (
                          <button
                            key={field}
                            type="button"
                            aria-label={label}
                            title={needsTranslation ? `${label} needs a translation` : label}
                            disabled={needsTranslation || (loading && !thisLoading)}
                            onMouseDown={preventDrag}
                            onClick={() => void openDrawer(entry, field)}
                            className={`rounded-md p-1.5 disabled:opacity-30 ${
                              active ? "bg-indigo-500/30 text-indigo-100" : "bg-slate-800 text-slate-300 hover:text-white"
                            }`}
                          >
                            <Icon />
                          </button>
                        );
                      })}
                      <button
                        type="button"
                        aria-label="Delete this entry"
                        title="Delete this entry"
                        disabled={loading}
                        onMouseDown={preventDrag}
                        onClick={() => void useAppStore.getState().removeHistoryEntry(key)}
                        className="rounded-md bg-slate-800 p-1.5 text-slate-300 hover:text-rose-300 disabled:opacity-30"
                      >
                        <BinIcon />
                      </button>
                      <button
                        type="button"
                        aria-label="Copy translation"
                        title={copied ? "Copied!" : "Copy translation"}
                        disabled={loading}
                        onMouseDown={preventDrag}
                        onClick={() =>
                          copy(
                            isCut(entry, "translated_text")
                              ? wholeEntry(entry).then((whole) => whole?.translated_text ?? "")
                              : (entry.translated_text ?? ""),
                            key,
                          )
                        }
                        className={`rounded-md bg-slate-800 p-1.5 disabled:opacity-30 ${copied ? "text-emerald-300" : "text-slate-300 hover:text-white"}`}
                      >
                        {copied ? <CheckIcon /> : <CopyIcon width={14} height={14} />}
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
          <div className="py-4 text-center text-[9px] font-bold uppercase tracking-[0.3em] text-slate-600">End of Transmission</div>
        </div>

        {drawer && (
          <aside
            aria-label={DRAWER_ACTIONS[drawer.field].title}
            className="absolute inset-x-0 bottom-0 z-40 flex max-h-[60%] flex-col rounded-t-2xl border-t border-white/10 bg-slate-900 shadow-2xl motion-safe:animate-[drawer-up_260ms_ease-out]"
          >
            <div className="flex items-center gap-2 border-b border-white/10 px-4 py-2">
              <span className="text-indigo-300">{FIELD_ICON[drawer.field]()}</span>
              <span className="flex-1 text-xs font-black uppercase tracking-widest text-slate-100">{DRAWER_ACTIONS[drawer.field].title}</span>
              {!drawer.loading && drawer.text !== "" && (
                <button
                  type="button"
                  aria-label="Copy insight"
                  title="Copy insight"
                  onMouseDown={preventDrag}
                  onClick={() => copy(drawer.text, `drawer-${drawer.entryId}`)}
                  className={`rounded-md p-1 ${copiedId === `drawer-${drawer.entryId}` ? "text-emerald-300" : "text-slate-400 hover:text-white"}`}
                >
                  {copiedId === `drawer-${drawer.entryId}` ? <CheckIcon /> : <CopyIcon width={14} height={14} />}
                </button>
              )}
              <button
                type="button"
                aria-label="Close insight"
                onMouseDown={preventDrag}
                onClick={closeDrawer}
                className="rounded-md p-1 text-slate-400 hover:text-white"
              >
                <CloseIcon width={14} height={14} />
              </button>
            </div>
            <div className="selectable min-h-[120px] overflow-y-auto px-4 py-3 text-sm text-slate-200">
              {drawer.loading ? (
                <div className="flex justify-center py-6">
                  <LoaderSpinner />
                </div>
              ) : (
                <MarkdownView text={drawer.text} language={drawer.language} />
              )}
            </div>
          </aside>
        )}
      </div>
    </div>
  );
}
