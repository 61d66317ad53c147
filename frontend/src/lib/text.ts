// Cutting texts to a length counted in UTF-16 units (as the page counts
// them) without splitting a character: a cut never ends in the first half of
// a surrogate pair, so every text the page sends stays valid Unicode.

/** Whether the UTF-16 unit is the first half of a surrogate pair. */
const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

/** At most `maximum` UTF-16 units of `text`, cut on a character boundary. */
export function cutText(text: string, maximum: number): string {
  if (text.length <= maximum) return text;
  const kept = text.slice(0, Math.max(0, maximum));
  return kept.length > 0 && isHighSurrogate(kept.charCodeAt(kept.length - 1)) ? kept.slice(0, -1) : kept;
}
