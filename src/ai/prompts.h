// The fixed prompt texts of the own-key AI clients and the builders that add
// the user's tone and custom instructions. Pure, no state; used by the
// own-key providers (chat.h) and their tests.
//
// Answer records the prompts demand (snake_case JSON keys):
//   TranslationResult: translation, detected_source_lang, hazard_score (0-10),
//     hazard_reason (text or null), keywords [Keyword]
//   Keyword: word, definition, synonyms [text]
//   ExplanationResult: explanation (Markdown), keywords [Keyword]
//   SuggestionList: suggestions [Suggestion]
//   Suggestion: phrase, meaning, register, synonyms_target [TargetSynonym]
//   TargetSynonym: word, translation
// Nothing here parses an answer: the providers return it as text.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pelu::ai {

extern const std::string_view EXPLAIN_SYSTEM_PROMPT;    // 881 bytes
extern const std::string_view SUGGEST_SYSTEM_PROMPT;    // 874 bytes
extern const std::string_view TRANSLATE_SYSTEM_PROMPT;  // 1150 bytes
// Templates: {0}..{3} are replaced by the arguments, verbatim.
extern const std::string_view EXPLAIN_USER_PROMPT;  // {0} user language, {1} target language, {2} text
extern const std::string_view
    SUGGEST_USER_PROMPT;  // {0} user, {1} target, {2} source text, {3} translated text
extern const std::string_view
    TRANSLATE_USER_PROMPT;                         // {0} source instruction, {1} target, {2} user, {3} text
extern const std::string_view WORD_LOOKUP_PROMPT;  // {0} word, {1} sentence
extern const std::string_view AUTO_SOURCE_INSTRUCTION;
extern const std::string_view GIVEN_SOURCE_INSTRUCTION;  // {0} source language, {1} target language

// Replaces {0}, {1}, ... of `pattern` by the arguments in one pass: text
// inserted from an argument is never scanned again.
std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> args);

// The instruction of "casual", "formal", "literal" or "learner" (compared byte
// for byte); none for every other value.
std::optional<std::string_view> tone_instruction(std::optional<std::string_view> tone);

// The base prompt, then the tone block and the custom block when they apply.
std::string build_style_instructions(std::string_view base, std::optional<std::string_view> tone,
                                     std::optional<std::string_view> custom_prompt);

// The user prompt of a translation: style blocks (when any), then the main part.
std::string build_translate_prompt(std::string_view text, std::string_view source_lang,
                                   std::string_view target_lang, std::string_view user_lang,
                                   std::optional<std::string_view> tone,
                                   std::optional<std::string_view> custom_prompt);

std::string build_explain_prompt(std::string_view text, std::string_view target_lang,
                                 std::string_view user_lang);
std::string build_suggest_prompt(std::string_view text, std::string_view target_text,
                                 std::string_view target_lang, std::string_view user_lang);

// The text a word lookup explains: the lookup prompt, or the word alone when
// the context sentence is empty.
std::string build_lookup_text(std::string_view word, std::string_view context);

}  // namespace pelu::ai
