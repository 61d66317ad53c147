import { formatSuggestions, normalizeTargetSynonyms, parseLookupResult, stripAcrossLanguages } from "./aiAnswers";
import { parseAiJson } from "./aiJson";
import { detectLanguageCollision, localeForLanguage, pickAlternativeLanguage } from "./languages";
import { cutText } from "./text";

describe("parseAiJson", () => {
  it.each([
    ["prose around the object", 'Sure! Here it is: {"translation":"Bonjour"} Hope it helps.', { translation: "Bonjour" }],
    ["a code fence marked json", '```JSON\n{"translation":"Bonjour"}\n```', { translation: "Bonjour" }],
    ["a think block with braces in it", '<THINK>maybe {"translation":"no"}\n</think>{"translation":"Bonjour"}', { translation: "Bonjour" }],
    ["a reasoning block", '<reasoning>{x}</reasoning>\n{"a":1}', { a: 1 }],
    ["doubled braces", '{{"translation":"Bonjour"}}', { translation: "Bonjour" }],
    ["doubled braces with blanks", '{ {"translation":"Bonjour"} }', { translation: "Bonjour" }],
    ["an object as the last member", '{"translation":"x","meta":{"a":1}}', { translation: "x", meta: { a: 1 } }],
    ["nested objects closing together", '{"a":{"b":{"c":1}}}', { a: { b: { c: 1 } } }],
    ["a stray brace before the object", 'use {braces} like {"translation":"ok"}', { translation: "ok" }],
  ])("reads %s", (_name, text, expected) => {
    expect(parseAiJson(text)).toEqual(expected);
  });

  it.each([[""], [null], [undefined], ["no braces at all"], ["} before {"], ["{not json}"]])("gives null for %j", (text) => {
    expect(parseAiJson(text)).toBeNull();
  });
});

describe("formatSuggestions", () => {
  it("writes each suggestion as a block with synonym links", () => {
    const answer = JSON.stringify({
      suggestions: [
        {
          phrase: "Salut",
          register: "casual",
          meaning: "a greeting",
          synonyms_target: [{ word: " Coucou ", translation: 'say "hi"' }, "Yo", { text: "Hé" }, { translation: "no word" }],
        },
        { phrase: "Bonjour", synonyms_target: [], synonyms: [{ word: "Bonsoir", meaning: "good evening" }] },
      ],
    });
    expect(formatSuggestions(answer)).toBe(
      '### Salut\n*casual*\n\na greeting\n- **Synonyms:** [Coucou](__syn__ "say &quot;hi&quot;"), Yo, Hé' +
        '\n\n### Bonjour\n- **Synonyms:** [Bonsoir](__syn__ "good evening")',
    );
  });

  it.each([["not json at all"], ['{"suggestions":[]}'], ['{"other":1}']])("returns %j unchanged", (text) => {
    expect(formatSuggestions(text)).toBe(text);
  });

  it("normalizes synonym lists", () => {
    expect(normalizeTargetSynonyms(null, ["a", " ", { word: "b", translation: " " }])).toEqual([{ word: "a" }, { word: "b" }]);
  });
});

it("stripAcrossLanguages removes the cross-language lines and closes the gaps", () => {
  expect(stripAcrossLanguages("### A\n\n**Across languages:** x\n\n\n\nB\n")).toBe("### A\n\nB");
  expect(stripAcrossLanguages("nothing here\n\n\n")).toBe("nothing here\n\n\n");
});

describe("parseLookupResult", () => {
  it("takes groups with a phrase", () => {
    const answer = JSON.stringify({
      groups: [
        { phrase: "New York", meaning: "a city", translation: "Nueva York", synonyms: ["NYC"] },
        { phrase: " ", meaning: "dropped" },
        { phrase: "York", meaning: "m".repeat(80) },
      ],
    });
    expect(parseLookupResult(answer, "x")).toEqual([
      { phrase: "New York", data: { meaning: "a city", translation: "Nueva York", synonyms: ["NYC"] } },
      { phrase: "York", data: { meaning: "m".repeat(55), synonyms: [] } },
    ]);
  });

  it("reads a single meaning, then an explanation-shaped answer", () => {
    expect(parseLookupResult('{"groups":[],"translation":"chat"}', "cat")).toEqual([
      { phrase: "cat", data: { meaning: undefined, translation: "chat", synonyms: [] } },
    ]);
    const keywords = [{ synonyms: ["a", "b", "c", "d"] }, { synonyms: ["e", "f", "g"] }];
    expect(parseLookupResult(JSON.stringify({ explanation: "e".repeat(70), keywords }), "cat")).toEqual([
      { phrase: "cat", data: { meaning: "e".repeat(55), synonyms: ["a", "b", "c", "d", "e", "f"] } },
    ]);
    expect(parseLookupResult("{}", "cat")).toEqual([{ phrase: "cat", data: { meaning: "", synonyms: [] } }]);
    expect(parseLookupResult("nothing", "cat")).toEqual([]);
  });
});

describe("languages", () => {
  it("picks an alternative from the recent list, else English or French", () => {
    expect(pickAlternativeLanguage("French", ["french ", "Spanish"])).toBe("Spanish");
    expect(pickAlternativeLanguage("German", ["German"])).toBe("English");
    expect(pickAlternativeLanguage(" english", [])).toBe("French");
  });

  it.each([
    ["French", "Auto", "French", { hasCollision: true, newSourceLang: null, newTargetLang: "English" }],
    ["French", "English", "French", { hasCollision: true, newSourceLang: "French", newTargetLang: "English" }],
    ["french", "French", "French", { hasCollision: true, newSourceLang: null, newTargetLang: "English" }],
    ["German", "Auto", "French", { hasCollision: false }],
  ])("detected %s, source %s, target %s", (detected, source, target, expected) => {
    expect(detectLanguageCollision(detected, source, target, ["French", "English", "Spanish"])).toEqual(expected);
  });

  it.each([
    ["Haitian Creole", "ht-HT"],
    ["  scots    GAELIC ", "gd-GB"],
    ["Chinese (Simplified)", "zh-Hans-CN"],
    ["Esperanto", "eo"],
    ["Hausa", "ha-Latn-NG"],
    ["Auto", null],
    ["Klingon", null],
    ["", null],
    ["constructor", null],
  ])("the speech locale of %j is %j", (name, tag) => {
    expect(localeForLanguage(name)).toBe(tag);
  });
});

it("cutText never ends in half a surrogate pair", () => {
  const prompt = "x".repeat(299) + "😀";
  expect(cutText(prompt, 300)).toBe("x".repeat(299));
  expect(cutText(prompt, 301)).toBe(prompt);
  expect(cutText("abc", 2)).toBe("ab");
  expect(cutText("😀", 1)).toBe("");
});
