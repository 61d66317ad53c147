// Own API keys ("bring your own key"): the providers, the AI features and
// which of them may use the user's own key.

export const BYOK_PROVIDERS = ["groq", "gemini", "openrouter", "zhipu", "mistral", "deepseek", "openai"] as const;
export type ByokProvider = (typeof BYOK_PROVIDERS)[number];

/** The credential-store key of a provider's own key. */
export const byokKeyName = (provider: string) => `byok_api_key_${provider}`;

export interface FeatureRow {
  id: string;
  label: string;
  byokAllowed: boolean;
  byokDefault: boolean;
}

export const featureTable: FeatureRow[] = [
  { id: "translation", label: "Translation", byokAllowed: true, byokDefault: true },
  { id: "insight", label: "Kalm Explain", byokAllowed: true, byokDefault: false },
  { id: "suggest", label: "Kalm Suggestions", byokAllowed: true, byokDefault: false },
  { id: "lookup", label: "Word Lookup", byokAllowed: true, byokDefault: false },
  { id: "ocr", label: "Screen OCR", byokAllowed: false, byokDefault: false },
];

export const byokFeatureDefaults: Record<string, boolean> = Object.fromEntries(
  featureTable.filter((f) => f.byokAllowed).map((f) => [f.id, f.byokDefault]),
);

/** A JSON object text as a map; "" counts as "{}"; anything else that is not an object gives null. */
export function parseJsonObject(text: unknown): Record<string, unknown> | null {
  const source = typeof text === "string" ? (text.trim() === "" ? "{}" : text) : null;
  if (source === null) return null;
  try {
    const value = JSON.parse(source);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}
