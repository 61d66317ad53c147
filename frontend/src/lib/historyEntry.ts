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
