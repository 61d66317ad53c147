import { classifyError, ERROR_MESSAGES, errorText, isSensitiveText, redactSecrets, truncateText } from "./errors";

describe("classifyError", () => {
  const M = ERROR_MESSAGES;
  it.each([
    ["HTTP 429 from provider", "rate_limit", M.rate_limit, false],
    ["Rate Limit exceeded", "rate_limit", M.rate_limit, false],
    ["status 401", "auth", M.auth, false],
    ["403: Forbidden", "auth", M.auth, false],
    ["JWT expired", "auth", M.auth, false],
    ["TypeError: Failed to fetch", "network", M.network, true],
    ["FAILED TO FETCH", "network", M.network, true],
    ["request timed out", "network", M.network, true],
    ["error sending request", "network", M.network, true],
    ["upstream said 502", "server", M.server, true],
    ["Internal Server Error", "server", M.server, true],
    ["  Session expired. Please sign in again.  ", "auth", M.auth, false],
    ["Something went wrong.", "unknown", M.unknown, true],
    ["The service is temporarily unavailable. Please try again shortly.", "server", M.server, true],
    // Numbers only count standing alone.
    ["code 4290", "server", "code 4290", false],
    ["id_429", "server", "id_429", false],
    ["E5021", "server", "E5021", false],
    // Sensitive or empty texts are never shown.
    ["see https://example.org/x", "unknown", M.unknown, true],
    ["Missing Authorization header", "unknown", M.unknown, true],
    ["token abcdefghijABCDEFGHIJ0123456789abcdefghij", "unknown", M.unknown, true],
    ["bad eyJhbGciOi", "unknown", M.unknown, true],
    ["call to /functions/v1/ai-proxy refused", "unknown", M.unknown, true],
    ["", "unknown", M.unknown, true],
    ["   ", "unknown", M.unknown, true],
    ["Invalid language pair", "server", "Invalid language pair", false],
  ])("%j -> %s", (input, category, message, cta) => {
    expect(classifyError(input)).toEqual({ category, message, showSupportCta: cta });
  });

  it("takes error objects by their message and other values by their JSON text", () => {
    expect(classifyError(new Error("Failed to fetch")).category).toBe("network");
    expect(classifyError({ status: 429 }).category).toBe("rate_limit");
    expect(classifyError(undefined).category).toBe("unknown");
    expect(classifyError(null).category).toBe("unknown");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(classifyError(cyclic)).toEqual({ category: "server", message: "[object Object]", showSupportCta: false });
  });

  it("cuts a long harmless text to 160 characters", () => {
    const text = "word ".repeat(40);
    const result = classifyError(text);
    expect(result.message.length).toBeLessThanOrEqual(160);
    expect(result.message.endsWith("…")).toBe(true);
    expect(result.message).toBe(text.trim().slice(0, 159).trimEnd() + "…");
  });
});

describe("helpers", () => {
  it("errorText", () => {
    expect(errorText("x")).toBe("x");
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText({ a: 1 })).toBe('{"a":1}');
    expect(errorText(undefined)).toBe("");
  });

  it("truncateText never splits a surrogate pair", () => {
    expect(truncateText("short", 10)).toBe("short");
    expect(truncateText("abcd😀xyz", 6)).toBe("abcd…");
    expect(truncateText("abc   defgh", 6)).toBe("abc…");
  });

  it("isSensitiveText", () => {
    expect(isSensitiveText("a".repeat(39))).toBe(false);
    expect(isSensitiveText("a".repeat(40))).toBe(true);
    expect(isSensitiveText("x.supabase.co refused")).toBe(true);
    expect(isSensitiveText("Bearer")).toBe(true);
    expect(isSensitiveText("plain words")).toBe(false);
  });
});

describe("redactSecrets", () => {
  it.each([
    ["failed at https://host/path?key=1 today", "failed at [url] today"],
    ["HTTP://Host/a b", "[url] b"],
    ["Authorization: Bearer abc.def-ghi rest", "Authorization: Bearer [redacted] rest"],
    ["api_key=sk-123 next", "api_key=[redacted] next"],
    ["API-KEY: xyz", "API-KEY: [redacted]"],
    ["apikey xyz", "apikey [redacted]"],
    ["token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc tail", "token [jwt] tail"],
    ["digest " + "a".repeat(40), "digest [token]"],
    ["digest " + "a".repeat(39), "digest " + "a".repeat(39)],
    ["keep  the\twhitespace", "keep  the\twhitespace"],
  ])("%j", (input, output) => {
    expect(redactSecrets(input)).toBe(output);
  });
});

// The seven providers' own-key shapes quoted in their error texts; the native redact_secrets is tested with the
// same table.
describe("redactSecrets with the providers' key shapes", () => {
  const keyPieces = (key: string) => key.split(/[._-]/).filter((piece) => piece.length >= 8);
  it.each([
    [
      "OpenAI",
      "sk-proj-JewM2MsfG7wzAbcg2CPoZwfFv6MIA1UmCkoBYARY_RKHmIRBtrGWo0A9YEHjW-tWtLTPEz0N2X5gU84x2iqjSvZeJzkA",
      "OpenAI API Error (401): Incorrect API key provided: ",
      ". You can find your API key in your account.",
    ],
    ["DeepSeek", "sk-de94a6800cd4d4901193011045eb7206", "DeepSeek API Error (401): Authentication Fails, key '", "' is invalid"],
    [
      "Gemini",
      "AIzaqFbimhVk2cPY-y3omnO34Ip_8vo40WaNhYT",
      "Gemini API Error (400): API key not valid (key=",
      "). Please pass a valid API key.",
    ],
    ["Groq", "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", "Groq API Error (401): Invalid API Key: ", ""],
    ["Mistral", "6Cl3PGPvklc8ODdOJ6UDStdg7touohmS", 'Mistral API Error (401): Unauthorized key "', '", try again'],
    [
      "OpenRouter",
      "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",
      "OpenRouter API Error (401): No auth credentials found for ",
      "",
    ],
    ["ZhipuAI", "968776776f913d408ac927213955ca4e.khx9jbcGzkAafGRz", "ZhipuAI API Error (401): token ", ",expired or invalid"],
  ])("%s", (_provider, key, before, after) => {
    const redacted = redactSecrets(before + key + after);
    for (const piece of keyPieces(key)) expect(redacted).not.toContain(piece);
    expect(redacted).toMatch(/\[(redacted|token)\]/);
  });

  it.each([
    "disk-encryption-configuration-failure",
    "sk-short",
    "id " + "a".repeat(31) + " or " + "7".repeat(33),
    "ok.AIzaShort",
  ])("leaves the near shape %j", (text) => {
    expect(redactSecrets(text)).toBe(text);
  });
});
