// Languages as the interface names them (English names; "Auto" stands for a
// detected source), the speech locale of each, and the rules that keep a
// translation from going into its own language.

/** The names the user can choose from, in display order. */
export const LANGUAGE_NAMES: readonly string[] = [
  "French", "English", "Spanish", "German", "Japanese", "Chinese", "Italian", "Portuguese", "Russian", "Korean",
  "Dutch", "Polish", "Turkish", "Swedish", "Indonesian", "Hindi", "Arabic", "Thai", "Vietnamese", "Greek", "Swahili",
  "Ukrainian", "Hebrew", "Persian", "Romanian", "Czech", "Hungarian", "Finnish", "Danish", "Norwegian", "Malay",
  "Filipino", "Bengali", "Tamil", "Urdu", "Croatian", "Slovak", "Bulgarian", "Serbian", "Lithuanian", "Latvian",
  "Estonian", "Slovenian", "Icelandic", "Catalan", "Hausa", "Amharic", "Zulu", "Afrikaans", "Burmese", "Khmer",
  "Lao", "Mongolian", "Nepali", "Sinhala", "Punjabi", "Gujarati", "Marathi", "Telugu", "Kannada", "Malayalam",
  "Georgian", "Armenian", "Azerbaijani", "Kazakh", "Uzbek", "Albanian", "Macedonian", "Bosnian", "Welsh", "Irish",
  "Maltese", "Haitian Creole", "Pashto", "Kurdish", "Tajik", "Turkmen", "Kyrgyz", "Assamese", "Odia", "Sindhi",
  "Cebuano", "Javanese", "Somali", "Xhosa", "Yoruba", "Igbo", "Basque", "Galician", "Corsican", "Frisian", "Yiddish",
  "Esperanto", "Luxembourgish", "Malagasy", "Maori", "Samoan", "Tongan", "Fijian", "Quechua", "Aymara", "Guarani",
  "Tatar", "Bashkir", "Chechen", "Uyghur", "Bhojpuri", "Maithili", "Konkani", "Kashmiri", "Kinyarwanda", "Kirundi",
  "Shona", "Sesotho", "Tswana", "Lingala", "Wolof", "Bambara", "Fula", "Chewa", "Bemba", "Luganda", "Tigrinya",
  "Breton", "Occitan", "Sardinian", "Scots Gaelic", "Faroese", "Romansh", "Tibetan",
];

/** Normalised language name (lower case, blanks as "_") to its speech locale tag. */
export const SPEECH_LOCALES: Readonly<Record<string, string>> = {
  afrikaans: "af-ZA", albanian: "sq-AL", amharic: "am-ET", arabic: "ar-SA", armenian: "hy-AM", assamese: "as-IN",
  azerbaijani: "az-AZ", aymara: "ay-PE", bambara: "bm-ML", basque: "eu-ES", bashkir: "ba-RU", bengali: "bn-BD",
  bemba: "bem-ZM", bhojpuri: "bho-IN", bosnian: "bs-BA", breton: "br-FR", bulgarian: "bg-BG", burmese: "my-MM",
  catalan: "ca-ES", cebuano: "ceb-PH", chechen: "ce-RU", chewa: "ny-MW", chinese: "zh-CN", corsican: "co-FR",
  croatian: "hr-HR", czech: "cs-CZ", danish: "da-DK", dutch: "nl-NL", english: "en-US", esperanto: "eo",
  estonian: "et-EE", faroese: "fo-FO", filipino: "fil-PH", finnish: "fi-FI", fijian: "fj-FJ", french: "fr-FR",
  frisian: "fy-NL", fula: "ff-Latn", galician: "gl-ES", georgian: "ka-GE", german: "de-DE", greek: "el-GR",
  guarani: "gn-PY", gujarati: "gu-IN", haitian_creole: "ht-HT", hausa: "ha-Latn-NG", hebrew: "he-IL", hindi: "hi-IN",
  hungarian: "hu-HU", icelandic: "is-IS", igbo: "ig-NG", indonesian: "id-ID", irish: "ga-IE", italian: "it-IT",
  japanese: "ja-JP", javanese: "jv-ID", kannada: "kn-IN", kashmiri: "ks-IN", kazakh: "kk-KZ", khmer: "km-KH",
  kinyarwanda: "rw-RW", kirundi: "rn-BI", konkani: "kok-IN", korean: "ko-KR", kurdish: "ku-TR", kyrgyz: "ky-KG",
  lao: "lo-LA", latvian: "lv-LV", lingala: "ln-CD", lithuanian: "lt-LT", luganda: "lg-UG", luxembourgish: "lb-LU",
  macedonian: "mk-MK", maithili: "mai-IN", malagasy: "mg-MG", malay: "ms-MY", malayalam: "ml-IN", maltese: "mt-MT",
  maori: "mi-NZ", marathi: "mr-IN", mongolian: "mn-MN", nepali: "ne-NP", norwegian: "nb-NO", occitan: "oc-FR",
  odia: "or-IN", pashto: "ps-AF", persian: "fa-IR", polish: "pl-PL", portuguese: "pt-BR", punjabi: "pa-IN",
  quechua: "qu-PE", romansh: "rm-CH", romanian: "ro-RO", russian: "ru-RU", samoan: "sm-WS", sardinian: "sc-IT",
  scots_gaelic: "gd-GB", serbian: "sr-RS", sesotho: "st-ZA", shona: "sn-ZW", sindhi: "sd-PK", sinhala: "si-LK",
  slovak: "sk-SK", slovenian: "sl-SI", somali: "so-SO", spanish: "es-ES", swahili: "sw-KE", swedish: "sv-SE",
  tajik: "tg-TJ", tamil: "ta-IN", tatar: "tt-RU", telugu: "te-IN", thai: "th-TH", tibetan: "bo-CN",
  tigrinya: "ti-ER", tongan: "to-TO", turkish: "tr-TR", turkmen: "tk-TM", tswana: "tn-BW", ukrainian: "uk-UA",
  urdu: "ur-PK", uyghur: "ug-CN", uzbek: "uz-UZ", vietnamese: "vi-VN", welsh: "cy-GB", wolof: "wo-SN",
  xhosa: "xh-ZA", yiddish: "yi", yoruba: "yo-NG", zulu: "zu-ZA", "chinese_(simplified)": "zh-Hans-CN",
  "chinese_(traditional)": "zh-Hant-TW",
};

/** The speech locale of a language name, or null ("Auto" and unknown names have none). */
export function localeForLanguage(name: string | null | undefined): string | null {
  const key = (name ?? "").trim().toLowerCase().replace(/\s+/g, "_");
  if (key === "" || key === "auto") return null;
  return Object.prototype.hasOwnProperty.call(SPEECH_LOCALES, key) ? SPEECH_LOCALES[key] : null;
}

/** The scripts written from right to left, as Unicode's script codes name them. */
const RIGHT_TO_LEFT_SCRIPTS = new Set(["Adlm", "Arab", "Hebr", "Mand", "Mend", "Nkoo", "Rohg", "Samr", "Syrc", "Thaa", "Yezi"]);

type LocaleWithTextInfo = Intl.Locale & { getTextInfo?: () => { direction?: string }; textInfo?: { direction?: string } };

/**
 * The language tag and the writing direction of a language name, as the
 * browser's locale data gives them (the direction of the locale's likely
 * script where it has no text information); null for "Auto" and names the
 * picker does not know.
 */
export function languageLayout(name: string | null | undefined): { lang: string; dir: "ltr" | "rtl" } | null {
  const tag = localeForLanguage(name);
  if (!tag) return null;
  try {
    const locale = new Intl.Locale(tag) as LocaleWithTextInfo;
    const info = locale.getTextInfo?.() ?? locale.textInfo;
    const rtl = info?.direction ? info.direction === "rtl" : RIGHT_TO_LEFT_SCRIPTS.has(locale.maximize().script ?? "");
    return { lang: tag, dir: rtl ? "rtl" : "ltr" };
  } catch {
    return null;
  }
}

/** Whether two language names are the same, ignoring case and surrounding blanks. */
export function sameLanguage(a: string | null | undefined, b: string | null | undefined): boolean {
  return (a ?? "").trim().toLowerCase() === (b ?? "").trim().toLowerCase();
}

/** A language other than `language`: the first such recent one, else English (French for English). */
export function pickAlternativeLanguage(language: string, recent: readonly string[]): string {
  const other = recent.find((r) => !sameLanguage(r, language));
  if (other) return other;
  return sameLanguage(language, "English") ? "French" : "English";
}

export type LanguageCollision =
  | { hasCollision: false }
  | { hasCollision: true; newSourceLang: string | null; newTargetLang: string };

/** Whether the detected language is the target, and which languages to switch to then. */
export function detectLanguageCollision(
  detected: string,
  source: string,
  target: string,
  recent: readonly string[],
): LanguageCollision {
  if (!sameLanguage(detected, target)) return { hasCollision: false };
  const keepsSource = source === "Auto" || sameLanguage(source, detected);
  return {
    hasCollision: true,
    newSourceLang: keepsSource ? null : detected,
    newTargetLang: pickAlternativeLanguage(detected, recent),
  };
}
