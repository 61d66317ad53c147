// Shaping of AI answers into what the screens show: suggestions as Markdown,
// lookup answers as highlight entries, and the removal of the cross-language
// lines from suggestions. Pure functions over answer texts.
import { parseAiJson } from "./aiJson";
import type { Keyword } from "./historyEntry";
import { cutText } from "./text";

/** The most characters of a lookup meaning that are kept. */
export const LOOKUP_MEANING_LENGTH = 55;

/** What a lookup says about one phrase. */
export interface LookupData {
  meaning: unknown;
  translation?: string;
  synonyms: string[];
}

export interface LookupEntry {
  phrase: string;
  data: LookupData;
}

export interface SynonymItem {
  word: string;
  translation?: string;
}

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => v !== null && typeof v === "object" && !Array.isArray(v);
const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const trimmedText = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The synonyms of a suggestion: the target-language list when it has any, else the plain one. */
export function normalizeTargetSynonyms(targetList: unknown, fallbackList: unknown): SynonymItem[] {
  const list = Array.isArray(targetList) && targetList.length > 0 ? targetList : Array.isArray(fallbackList) ? fallbackList : [];
  const items: SynonymItem[] = [];
  for (const element of list) {
    if (typeof element === "string") {
      if (element.trim() !== "") items.push({ word: element.trim() });
    } else if (isObject(element)) {
      const word = trimmedText(element.word) || trimmedText(element.text);
      if (!word) continue;
      const translation = trimmedText(element.translation) || trimmedText(element.meaning);
      items.push(translation ? { word, translation } : { word });
    }
  }
  return items;
}

/** One synonym as Markdown: a "__syn__" link whose title is the translation. */
function synonymMarkdown(item: SynonymItem): string {
  if (!item.translation) return item.word;
  return `[${item.word}](__syn__ "${item.translation.replace(/"/g, "&quot;")}")`;
}

/** The suggestions of an answer as Markdown; a text without a suggestion list unchanged. */
export function formatSuggestions(answer: string): string {
  const parsed = parseAiJson(answer);
  const suggestions = parsed?.suggestions;
  if (!Array.isArray(suggestions) || suggestions.length === 0) return answer;
  const blocks = suggestions.map((s: unknown) => {
    const item = isObject(s) ? s : {};
    let block = "";
    if (item.phrase !== undefined && item.phrase !== null) block += `### ${String(item.phrase)}`;
    if (item.register !== undefined && item.register !== null) block += `\n*${String(item.register)}*`;
    if (item.meaning !== undefined && item.meaning !== null) block += `\n\n${String(item.meaning)}`;
    const synonyms = normalizeTargetSynonyms(item.synonyms_target, item.synonyms);
    if (synonyms.length > 0) block += `\n- **Synonyms:** ${synonyms.map(synonymMarkdown).join(", ")}`;
    return block;
  });
  return blocks.join("\n\n");
}

/** Drops the "Across languages" lines of formatted suggestions. */
export function stripAcrossLanguages(text: string): string {
  if (!text || !text.includes("Across languages")) return text;
  return text
    .split("\n")
    .filter((line) => !line.includes("**Across languages:**"))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

const cutMeaning = (meaning: unknown) => (typeof meaning === "string" ? cutText(meaning, LOOKUP_MEANING_LENGTH) : meaning);
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

function lookupData(source: Json): LookupData {
  const data: LookupData = { meaning: cutMeaning(source.meaning), synonyms: textList(source.synonyms) };
  if (typeof source.translation === "string") data.translation = source.translation;
  return data;
}

/** The phrases a lookup answer explains, with their meaning, translation and synonyms. */
export function parseLookupResult(answer: string, word: string): LookupEntry[] {
  const parsed = parseAiJson(answer);
  if (!parsed) return [];
  if (Array.isArray(parsed.groups)) {
    const entries = parsed.groups
      .filter((g): g is Json => isObject(g) && nonBlank(g.phrase))
      .map((g) => ({ phrase: g.phrase as string, data: lookupData(g) }));
    if (entries.length > 0) return entries;
  }
  if (parsed.meaning !== undefined || parsed.translation !== undefined) {
    return [{ phrase: word, data: lookupData(parsed) }];
  }
  const keywords = Array.isArray(parsed.keywords) ? (parsed.keywords as Partial<Keyword>[]) : [];
  const synonyms = keywords.flatMap((k) => (isObject(k) ? textList(k.synonyms) : [])).slice(0, 6);
  const explanation = parsed.explanation === undefined ? "" : cutMeaning(parsed.explanation);
  return [{ phrase: word, data: { meaning: explanation, synonyms } }];
}
