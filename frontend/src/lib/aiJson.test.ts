import { collapseBraceRuns, parseAiJson, parseObjectLeniently } from "./aiJson";

// The reading as first written: the candidate of the whole answer, then of
// the text from each "{" on, each parsed anew. Right by construction and
// quadratic; the fast reader must give what it gives.
function referenceParse(text: string): Record<string, unknown> | null {
  const parse = (t: string) => {
    try {
      const v: unknown = JSON.parse(t);
      return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  };
  const collapse = (t: string) => t.replace(/^\{(?:\s*\{)+/, "{").replace(/(?:\}\s*)+\}$/, "}");
  const candidate = (t: string) => {
    const first = t.indexOf("{");
    const last = t.lastIndexOf("}");
    if (first < 0 || last < first) return null;
    const slice = t.slice(first, last + 1);
    return parse(slice) ?? parse(collapse(slice));
  };
  const cleaned = text
    .replace(/<think>[\s\S]*?<\/think>/gi, "")
    .replace(/<reasoning>[\s\S]*?<\/reasoning>/gi, "")
    .replace(/```(?:json)?/gi, "");
  const whole = candidate(cleaned);
  if (whole) return whole;
  for (let at = cleaned.indexOf("{"); at >= 0; at = cleaned.indexOf("{", at + 1)) {
    const found = candidate(cleaned.slice(at));
    if (found) return found;
  }
  return null;
}

/** A small seeded generator, so every run tries the same texts. */
function generator(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

describe("parseAiJson reads as the plain reading does", () => {
  const pieces = ["{", "}", "[", "]", '"', "\\", ":", ",", " ", "\u3000", "\n", "1", "-", ".", "e", "a", "u", "0", "true", "null",
    '"k"', '{"a":', "}}", "{{", "<think>", "</think>", "```json", "\\u00e9", "\t"];

  it("on thousands of generated texts", () => {
    const random = generator(44);
    let objects = 0;
    for (let n = 0; n < 20000; n++) {
      const length = 1 + Math.floor(random() * 14);
      let text = "";
      for (let i = 0; i < length; i++) text += pieces[Math.floor(random() * pieces.length)];
      const expected = referenceParse(text);
      if (expected) objects++;
      expect(parseAiJson(text), JSON.stringify(text)).toEqual(expected);
    }
    expect(objects).toBeGreaterThan(200); // the corpus does reach objects
  });

  it.each([
    ["an object after stray braces", '{ x { {"a":1} }'],
    ["an object inside a string", '{"a":"{\\"b\\":1}"'],
    ["a string that only a later brace opens", '{"a":"}{"b":2}'],
    ["deep arrays", `{"a":${"[".repeat(50)}${"]".repeat(50)}}`],
    ["an escape before the end", '{"a":"\\"}'],
    ["doubled braces around members", '{{ "a": {"b": 1} }}'],
    ["a run with wide blanks", "{\u3000{\"a\":1}\u3000}"],
    ["blanks JSON does not know", '{\u00a0"a":1}'],
    ["numbers of every form", '{"a":[-0.5e+10,0,1E2,-1]} {"b":01}'],
    ["a bad number first", '{"a":1.} {"b":1}'],
    ["literals", '{"a":[true,false,null]}'],
    ["a trailing comma", '{"a":1,} {"b":[1,]} {"c":2}'],
    ["an unclosed think block", '<think>{"a":1} {"b":2}'],
    ["think blocks in any case", '<Think>{"a":1}</THINK>{"b":2}<think>x'],
  ])("on %s", (_name, text) => {
    expect(parseAiJson(text)).toEqual(referenceParse(text));
  });
});

describe("parseAiJson reads huge answers in one pass", () => {
  // 256 K of each shape: the plain reading takes minutes on these.
  const size = 256 * 1024;
  it.each([
    ["a run of {", "{".repeat(size), null],
    ["a run of { then an object", `${"{".repeat(size)}"a":1}`, { a: 1 }],
    ["{ and blanks then an object", `${"{ ".repeat(size / 2)}"a":1} }`, { a: 1 }],
    ["a run of } short of the end", `{"a":${"}".repeat(size)}x}`, null],
    ["a run of } then a late object", `${"}".repeat(size)}{"a":1}`, { a: 1 }],
    ["a run of quotes", `{${'"'.repeat(size)}}`, null],
    ["a run of backslashes", `{"a":"${"\\".repeat(size)}}`, null],
    ["nested open brackets", `{"a":${"[".repeat(size)}}`, null],
    ["nested objects that fail inside", `${'{"a":'.repeat(size / 5)}1]${"}".repeat(size / 5)}`, null],
    ["stray braces before an object", `${"{x ".repeat(size / 3)}{"a":1}`, { a: 1 }],
    ["braces in strings, two readings", `${'{":":",",'.repeat(size / 9)}"z":1} {"ok":true}`, { ok: true }],
    ["unclosed think blocks", `${"<think>".repeat(size / 7)}{"a":1}`, { a: 1 }],
    ["fence markers", `${"```json".repeat(size / 7)}{"a":1}`, { a: 1 }],
  ])("on %s", (_name, text, expected) => {
    expect(parseAiJson(text)).toEqual(expected);
  });

  it("keeps a deep but valid object", () => {
    const depth = 100000;
    const text = `note: ${'{"a":'.repeat(depth)}1${"}".repeat(depth)}`;
    let object = parseAiJson(text);
    for (let i = 0; i < depth - 1; i++) object = object?.a as Record<string, unknown>;
    expect(object).toEqual({ a: 1 });
  });
});

describe("collapseBraceRuns and parseObjectLeniently", () => {
  it.each([
    ["{}", "{}"],
    ["{{}}", "{}"],
    ["{ {\u3000{x} } }", "{x}"],
    ["{x}", "{x}"],
    ["}}}", "}"],
    ["{{{", "{"],
    ["x}} }", "x}"],
    ["", ""],
  ])("collapses %j to %j", (text, expected) => {
    expect(collapseBraceRuns(text)).toBe(expected);
    expect(collapseBraceRuns(text)).toBe(text.replace(/^\{(?:\s*\{)+/, "{").replace(/(?:\}\s*)+\}$/, "}"));
  });

  it("reads a long run of closing braces not at the end in one pass", () => {
    const text = `{"a":1${"}".repeat(256 * 1024)}x}`;
    expect(parseObjectLeniently(text)).toBeNull();
    expect(collapseBraceRuns(text)).toBe(text);
  });
});
