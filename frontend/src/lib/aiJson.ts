// Lenient reading of a model's answer text: reasoning blocks and code fences
// are dropped and the first JSON object in the text is taken. Used by the AI
// call layer and by the rich-text renderer for raw answers.

/** A leading run of two or more "{" becomes one, a trailing run of "}" likewise. */
export function collapseBraceRuns(text: string): string {
  return text.replace(/^\{(?:\s*\{)+/, "{").replace(/(?:\}\s*)+\}$/, "}");
}

type JsonObject = Record<string, unknown>;

function parseObject(text: string): JsonObject | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : null;
  } catch {
    return null;
  }
}

/**
 * Parses `text` as a JSON object as it is, and only when that fails with its
 * doubled outer braces collapsed (so a valid object whose last member is an
 * object, ending in "}}", is read unchanged).
 */
export function parseObjectLeniently(text: string): JsonObject | null {
  return parseObject(text) ?? parseObject(collapseBraceRuns(text));
}

/** The object from the first "{" through the last "}" of `text`, or null. */
function candidate(text: string): JsonObject | null {
  const first = text.indexOf("{");
  const last = text.lastIndexOf("}");
  if (first < 0 || last < first) return null;
  return parseObjectLeniently(text.slice(first, last + 1));
}

/** Drops reasoning blocks and Markdown code-fence markers. */
function cleanAnswer(text: string): string {
  return text
    .replace(/<think>[\s\S]*?<\/think>/gi, "")
    .replace(/<reasoning>[\s\S]*?<\/reasoning>/gi, "")
    .replace(/```(?:json)?/gi, "");
}

/** The first JSON object found in a model answer, or null. */
export function parseAiJson(text: unknown): JsonObject | null {
  if (typeof text !== "string" || text === "") return null;
  const cleaned = cleanAnswer(text);
  const whole = candidate(cleaned);
  if (whole) return whole;
  for (let at = cleaned.indexOf("{"); at >= 0; at = cleaned.indexOf("{", at + 1)) {
    const found = candidate(cleaned.slice(at));
    if (found) return found;
  }
  return null;
}
