// The translation history record, as the front end creates, matches and
// patches it. The settings store keeps the list (newest first, at most 100).

export interface Keyword {
  word: string;
  definition: string;
  synonyms: string[];
}

export interface HistoryEntry {
  id?: string;
  source_text: string;
  translated_text: string;
  target_lang: string;
  tone?: string;
  model?: string;
  keywords?: Keyword[];
  created_at: string;
  explanation?: string;
  suggestions?: string;
}

export const HISTORY_LIMIT = 100;

/** A new entry, keys in their fixed order. */
export function makeHistoryEntry(fields: {
  sourceText: string;
  translatedText: string;
  targetLang: string;
  tone: string;
  model: string;
  keywords: Keyword[];
  now?: Date;
}): HistoryEntry {
  return {
    id: crypto.randomUUID(),
    source_text: fields.sourceText.trim(),
    translated_text: fields.translatedText,
    target_lang: fields.targetLang,
    tone: fields.tone,
    model: fields.model,
    keywords: fields.keywords,
    created_at: (fields.now ?? new Date()).toISOString(),
  };
}

/** Whether the entry is the one named by `key` (its id, or its time of creation). */
export function entryMatches(entry: HistoryEntry, key: string): boolean {
  return entry.id === key || entry.created_at === key;
}

/**
 * What the history window holds of an entry: the start of its texts and
 * which members are cut or filled (`preview`), as the store's
 * get_local_history_previews makes it; the whole entry is read when the
 * entry is opened, searched or copied.
 */
export interface HistoryPreviewInfo {
  /** The members shown in part, or left out for their length. */
  cut: string[];
  /** The text members whose text is not blank. */
  filled: string[];
}

export type HistoryPreview = Omit<HistoryEntry, "explanation" | "suggestions"> & { preview: HistoryPreviewInfo };

/** Lines and characters of a text a preview keeps (as the store's previews do). */
export const PREVIEW_LINES = 8;
export const PREVIEW_CODE_POINTS = 600;
/** The keywords a preview keeps, in characters of their texts. */
export const PREVIEW_MEMBER_LENGTH = 4096;

/** The first PREVIEW_LINES lines and PREVIEW_CODE_POINTS code points of a text; whether that is all of it. */
export function textStart(text: string): { start: string; all: boolean } {
  let start = "";
  let points = 0;
  let lines = 0;
  for (const char of text) {
    if (points === PREVIEW_CODE_POINTS) break;
    if (char === "\n" && ++lines === PREVIEW_LINES) break;
    start += char;
    points++;
  }
  return { start, all: start.length === text.length };
}

const textLength = (value: unknown): number => {
  if (typeof value === "string") return value.length;
  if (Array.isArray(value)) return value.reduce((sum: number, element) => sum + textLength(element), 1);
  if (value && typeof value === "object") return Object.values(value).reduce((sum: number, v) => sum + textLength(v), 1);
  return 1;
};

/** The preview of a whole entry (or of a patch's members) the page already holds, as the store makes it. */
export function previewOf(entry: Partial<HistoryEntry>): HistoryPreview {
  const cut: string[] = [];
  const filled: string[] = [];
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(entry)) {
    if (typeof value === "string" && value.trim() !== "") filled.push(name);
    if (name === "explanation" || name === "suggestions") continue;
    if ((name === "source_text" || name === "translated_text") && typeof value === "string") {
      const { start, all } = textStart(value);
      out[name] = start;
      if (!all) cut.push(name);
    } else if (name !== "id" && name !== "created_at" && textLength(value) > PREVIEW_MEMBER_LENGTH) {
      cut.push(name);
      let length = 0;
      if (Array.isArray(value)) out[name] = value.filter((k) => (length += textLength(k)) <= PREVIEW_MEMBER_LENGTH);
    } else {
      out[name] = value;
    }
  }
  return { ...(out as Omit<HistoryPreview, "preview">), preview: { cut, filled } };
}

/** A preview overlaid with a patch of whole members: those members as a preview shows them, the others as they were. */
export function patchPreview(preview: HistoryPreview, patch: Partial<HistoryEntry>): HistoryPreview {
  const names = Object.keys(patch);
  const others = (list: string[]) => list.filter((name) => !names.includes(name));
  const { preview: info, ...members } = preview;
  const { preview: patched, ...patchedMembers } = previewOf(patch);
  return {
    ...members,
    ...patchedMembers,
    preview: { cut: [...others(info.cut), ...patched.cut], filled: [...others(info.filled), ...patched.filled] },
  } as HistoryPreview;
}

/** Whether the entry's member holds a text that is not blank. */
export const isFilled = (entry: HistoryPreview, member: string) => entry.preview.filled.includes(member);

/** Whether the preview shows only part of the entry's member. */
export const isCut = (entry: HistoryPreview, member: string) => entry.preview.cut.includes(member);
