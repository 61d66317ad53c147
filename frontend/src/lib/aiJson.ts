// Lenient reading of a model's answer text: reasoning blocks and code fences
// are dropped and the first JSON object in the text is taken. Used by the AI
// call layer and by the rich-text renderer for raw answers.
//
// Every step is linear in the answer's length: the search for the first "{"
// from which an object parses reads the text once with a validator that
// remembers where each container it has seen ends, instead of parsing the
// text again from every "{".

type JsonObject = Record<string, unknown>;

/** White space as a JavaScript pattern's "\s" knows it. */
function isPatternSpace(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

const OPEN = 0x7b; // {
const CLOSE = 0x7d; // }

/** Where a leading run of two or more "{" (blanks allowed between) ends, or `start + 1`. */
function leadingRunEnd(text: string, start: number): number {
  let end = start + 1;
  for (let at = end; at < text.length; at++) {
    const code = text.charCodeAt(at);
    if (code === OPEN) end = at + 1;
    else if (!isPatternSpace(code)) break;
  }
  return end;
}

/** Where a trailing run of two or more "}" ending at `last` starts (blanks allowed between), or `last`. */
function trailingRunStart(text: string, last: number): number {
  let start = last;
  for (let at = last - 1; at >= 0; at--) {
    const code = text.charCodeAt(at);
    if (code === CLOSE) start = at;
    else if (!isPatternSpace(code)) break;
  }
  return start;
}

/** A leading run of two or more "{" becomes one, a trailing run of "}" likewise. */
export function collapseBraceRuns(text: string): string {
  const head = text.charCodeAt(0) === OPEN ? leadingRunEnd(text, 0) : 0;
  const tail = text.charCodeAt(text.length - 1) === CLOSE ? trailingRunStart(text, text.length - 1) : text.length;
  return (head > 1 ? "{" : text.slice(0, head)) + text.slice(head, tail) + (tail < text.length - 1 ? "}" : text.slice(tail));
}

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

// The validator's states: what the rest of an object or array expects at a position.
const OBJECT_FIRST = 0; // a key or "}"
const OBJECT_NEXT = 1; // a key (after ",")
const ARRAY_FIRST = 2; // a value or "]"
const ARRAY_NEXT = 3; // a value (after ",")
const FAILED = -1;

const isJsonSpace = (code: number) => code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
const isDigit = (code: number) => code >= 0x30 && code <= 0x39;
const isHex = (code: number) => isDigit(code) || (code >= 0x41 && code <= 0x46) || (code >= 0x61 && code <= 0x66);

/**
 * Validates JSON text the way JSON.parse reads it. `containerEnd(at, state)`
 * is the position after the "}" or "]" that closes the container whose rest
 * starts at `at` in `state`, or FAILED. Each (position, state) is worked out
 * once, so any number of questions costs one pass over the text: a container
 * that closes is remembered with its end, one that fails with every container
 * around it (which cannot close without it).
 */
class JsonValidator {
  // Per position and state: 0 not known yet, FAILED, else the container's end.
  private readonly memo: Int32Array;

  constructor(private readonly text: string) {
    this.memo = new Int32Array(4 * (text.length + 1));
  }

  private skipSpace(at: number): number {
    while (at < this.text.length && isJsonSpace(this.text.charCodeAt(at))) at++;
    return at;
  }

  /** The position after the string that starts with the quote at `at`, or FAILED. */
  private stringEnd(at: number): number {
    const text = this.text;
    for (let i = at + 1; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code === 0x22) return i + 1;
      if (code < 0x20) return FAILED;
      if (code !== 0x5c) continue;
      const escaped = text.charCodeAt(++i);
      if (escaped === 0x75) {
        for (let k = 1; k <= 4; k++) if (!isHex(text.charCodeAt(i + k))) return FAILED;
        i += 4;
      } else if (!'"\\/bfnrt'.includes(text[i] ?? "x")) {
        return FAILED;
      }
    }
    return FAILED;
  }

  /** The position after the number, literal or string at `at`, or FAILED. */
  private scalarEnd(at: number): number {
    const text = this.text;
    const code = text.charCodeAt(at);
    if (code === 0x22) return this.stringEnd(at);
    for (const word of ["true", "false", "null"]) {
      if (text.startsWith(word, at)) return at + word.length;
    }
    let i = at;
    if (text.charCodeAt(i) === 0x2d) i++;
    if (text.charCodeAt(i) === 0x30) i++;
    else if (isDigit(text.charCodeAt(i))) while (isDigit(text.charCodeAt(i))) i++;
    else return FAILED;
    if (text.charCodeAt(i) === 0x2e) {
      if (!isDigit(text.charCodeAt(++i))) return FAILED;
      while (isDigit(text.charCodeAt(i))) i++;
    }
    if (text.charCodeAt(i) === 0x65 || text.charCodeAt(i) === 0x45) {
      i++;
      if (text.charCodeAt(i) === 0x2b || text.charCodeAt(i) === 0x2d) i++;
      if (!isDigit(text.charCodeAt(i))) return FAILED;
      while (isDigit(text.charCodeAt(i))) i++;
    }
    return i;
  }

  containerEnd(start: number, startState: number): number {
    const { memo, text } = this;
    if (memo[start * 4 + startState] !== 0) return memo[start * 4 + startState];
    // The open containers, innermost last: where each one's states begin in
    // `keys` (the states it passed through) and whether it is an object.
    const keys: number[] = [];
    const frameStart: number[] = [0];
    const frameObject: boolean[] = [startState <= OBJECT_NEXT];
    // Gives the innermost container its end (or FAILED) and closes it.
    const settle = (end: number) => {
      const from = frameStart.pop()!;
      frameObject.pop();
      for (let i = from; i < keys.length; i++) memo[keys[i]] = end;
      keys.length = from;
    };
    let at = start;
    let state = startState;
    for (;;) {
      const key = at * 4 + state;
      // What follows: a container's end (> 0), a scalar that ended at -2 - n, or FAILED.
      let end = memo[key];
      if (end === 0) {
        keys.push(key);
        at = this.skipSpace(at);
        const code = text.charCodeAt(at);
        let valueAt = at;
        if ((state === OBJECT_FIRST && code === CLOSE) || (state === ARRAY_FIRST && code === 0x5d)) {
          end = at + 1;
        } else if (state <= OBJECT_NEXT) {
          // key ":" value
          const keyEnd = code === 0x22 ? this.stringEnd(at) : FAILED;
          valueAt = keyEnd === FAILED ? keyEnd : this.skipSpace(keyEnd);
          if (valueAt === FAILED || text.charCodeAt(valueAt) !== 0x3a) end = FAILED;
          else valueAt = this.skipSpace(valueAt + 1);
        }
        if (end === 0) {
          const valueCode = text.charCodeAt(valueAt);
          if (valueCode === OPEN || valueCode === 0x5b) {
            frameStart.push(keys.length);
            frameObject.push(valueCode === OPEN);
            at = valueAt + 1;
            state = valueCode === OPEN ? OBJECT_FIRST : ARRAY_FIRST;
            continue;
          }
          const valueEnd = this.scalarEnd(valueAt);
          end = valueEnd === FAILED ? FAILED : -2 - valueEnd;
        }
      }
      // Settle what is known, then read on after the value: "," or the close.
      for (;;) {
        if (end === FAILED) {
          while (frameStart.length > 0) settle(FAILED);
          return FAILED;
        }
        let after = -2 - end;
        if (end > 0) {
          settle(end);
          if (frameStart.length === 0) return end;
          after = end;
        }
        const object = frameObject[frameObject.length - 1];
        const next = this.skipSpace(after);
        const code = text.charCodeAt(next);
        if (code === 0x2c) {
          at = next + 1;
          state = object ? OBJECT_NEXT : ARRAY_NEXT;
          break;
        }
        end = code === (object ? CLOSE : 0x5d) ? next + 1 : FAILED;
      }
    }
  }
}

/**
 * The object parseObjectLeniently reads from `text`'s slice from `start` (a
 * "{") through `last` (a "}"), or null. `head` is where the slice's leading
 * brace run ends and `tail` where its trailing one starts; `validator`
 * answers in place of a parse, so only a slice that reads is parsed.
 */
function candidateAt(text: string, start: number, last: number, head: number, tail: number, validator: JsonValidator): JsonObject | null {
  if (validator.containerEnd(start + 1, OBJECT_FIRST) === last + 1) return parseObject(text.slice(start, last + 1));
  if (head === start + 1 && tail === last) return null; // nothing to collapse
  if (validator.containerEnd(head, OBJECT_FIRST) === tail + 1) return parseObject(`{${text.slice(head, tail + 1)}`);
  return null;
}

/** `text` without the blocks from each `open` to the next `close` after it. */
function dropBlocks(text: string, open: RegExp, close: RegExp): string {
  let kept = "";
  let from = 0;
  for (;;) {
    open.lastIndex = from;
    const start = open.exec(text);
    if (!start) break;
    close.lastIndex = start.index + start[0].length;
    const end = close.exec(text);
    // No close after this open: none after any later open either.
    if (!end) break;
    kept += text.slice(from, start.index);
    from = end.index + end[0].length;
  }
  return kept + text.slice(from);
}

/** Drops reasoning blocks and Markdown code-fence markers. */
function cleanAnswer(text: string): string {
  const withoutThinking = dropBlocks(text, /<think>/gi, /<\/think>/gi);
  return dropBlocks(withoutThinking, /<reasoning>/gi, /<\/reasoning>/gi).replace(/```(?:json)?/gi, "");
}

/** The first JSON object found in a model answer, or null. */
export function parseAiJson(text: unknown): JsonObject | null {
  if (typeof text !== "string" || text === "") return null;
  const cleaned = cleanAnswer(text);
  const last = cleaned.lastIndexOf("}");
  const first = cleaned.indexOf("{");
  if (first < 0 || last < first) return null;
  // The whole answer's candidate first, as most answers are one object.
  const whole = parseObjectLeniently(cleaned.slice(first, last + 1));
  if (whole) return whole;
  const validator = new JsonValidator(cleaned);
  const tail = trailingRunStart(cleaned, last);
  // A "{" inside the brace run of an earlier one ends that same run.
  let head = 0;
  for (let at = first; at >= 0 && at < last; at = cleaned.indexOf("{", at + 1)) {
    if (at >= head) head = leadingRunEnd(cleaned, at);
    const found = candidateAt(cleaned, at, last, head, tail, validator);
    if (found) return found;
  }
  return null;
}
