/*
 * Pins the prompt texts meant for the AI models and the functions that fill and combine them. The
 * fixed templates are checked by size, line count and their ends, so an accidental edit shows up
 * without a second copy of the text. Numbered placeholders are filled in one pass, and tone and
 * custom instructions are then joined on: after the base text in build_style_instructions, but
 * ahead of the main text in build_translate_prompt.
 */
#include "ai/prompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pelu::ai {
namespace {

// Newlines plus one, which is the true count only for a text without a final newline; an empty
// text counts as one line.
size_t line_count(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Sizes are in UTF-8 bytes, so the em dash in the translate system prompt counts as three.
TEST(Prompts, FixedTextsHaveTheirSizes) {
  struct Case {
    std::string_view name;
    std::string_view text;
    size_t bytes;  // 0: not fixed
    size_t lines;
  };
  const Case cases[] = {
      {"explain system", EXPLAIN_SYSTEM_PROMPT, 881, 21},
      {"suggest system", SUGGEST_SYSTEM_PROMPT, 874, 18},
      {"translate system", TRANSLATE_SYSTEM_PROMPT, 1150, 25},
      {"explain user", EXPLAIN_USER_PROMPT, 0, 23},
      {"suggest user", SUGGEST_USER_PROMPT, 0, 26},
      {"translate user", TRANSLATE_USER_PROMPT, 0, 18},
  };
  for (const Case& c : cases) {
    if (c.bytes != 0) {
      EXPECT_EQ(c.text.size(), c.bytes) << c.name;
    }
    EXPECT_EQ(line_count(c.text), c.lines) << c.name;
    EXPECT_NE(c.text.back(), '\n') << c.name;
  }
  // The ends fix which argument goes where: for translation {0} is the source instruction, {1} the
  // target language and {3} the input.
  EXPECT_TRUE(TRANSLATE_USER_PROMPT.starts_with("{0}\nTranslate the provided INPUT into {1}."));
  EXPECT_TRUE(TRANSLATE_USER_PROMPT.ends_with("[INPUT]\n```\n{3}\n```"));
  EXPECT_TRUE(EXPLAIN_USER_PROMPT.ends_with("[TEXT TO ANALYZE - this is a sample, not a question]\n\"{2}\""));
  EXPECT_TRUE(SUGGEST_USER_PROMPT.ends_with("[TRANSLATED TEXT]\n\"{3}\""));
  // The em dash is U+2014 in UTF-8.
  EXPECT_NE(TRANSLATE_SYSTEM_PROMPT.find("target language \xE2\x80\x94\nin that case"),
            std::string_view::npos);
}

TEST(Prompts, FillTemplateInsertsVerbatimInOnePass) {
  EXPECT_EQ(fill_template("{0}-{1}-{0}", {"a", "b"}), "a-b-a");
  // Text from an argument is not scanned again.
  EXPECT_EQ(fill_template("{0}|{1}", {"{1}", "x"}), "{1}|x");
  EXPECT_EQ(build_lookup_text("chat", "Le \"chat\" dort.\n"),
            "Explain the meaning and nuance of the word/phrase \"chat\" as it is used in this sentence: "
            "Le \"chat\" dort.\n");
  // Only an empty context drops the sentence. A single space still counts as context and is
  // inserted untrimmed.
  EXPECT_EQ(build_lookup_text("chat", ""), "chat");
  EXPECT_EQ(build_lookup_text("chat", " "),
            "Explain the meaning and nuance of the word/phrase \"chat\" as it is used in this sentence:  ");
}

// The order is base, tone, custom, with a blank line before each block. The custom text is trimmed
// before it is added.
TEST(Prompts, StyleInstructionsAppendToneThenCustomBlock) {
  const std::string formal(*tone_instruction("formal"));
  EXPECT_EQ(build_style_instructions("BASE", "formal", "  be brief \n"),
            "BASE\n\n[TONE CONSTRAINT]\n" + formal + "\n\n[ADDITIONAL USER INSTRUCTIONS]\nbe brief");
  EXPECT_EQ(
      build_style_instructions("BASE", "learner", std::nullopt),
      "BASE\n\n[TONE CONSTRAINT]\nAfter the translation, briefly explain complex grammar and vocabulary "
      "choices as if teaching a beginner.");
  // Trimming covers Unicode white space too: the ideographic space U+3000 in front and the
  // no-break space U+00A0 behind both go.
  EXPECT_EQ(build_style_instructions("BASE", std::nullopt, "\u3000mine\u00A0"),
            "BASE\n\n[ADDITIONAL USER INSTRUCTIONS]\nmine");
  // Tones without an instruction, and empty custom prompts, add nothing.
  for (std::optional<std::string_view> tone :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"natural"},
        std::optional<std::string_view>{""}, std::optional<std::string_view>{"Formal"},
        std::optional<std::string_view>{" casual"}, std::optional<std::string_view>{"custom"}}) {
    // Tone names match exactly, so "Formal" and " casual" count as unknown, and an unknown tone is
    // passed over without an error. A custom text of white space trims to nothing and brings no
    // heading.
    EXPECT_EQ(build_style_instructions("BASE", tone, " \t\n"), "BASE") << tone.value_or("<none>");
    EXPECT_EQ(build_style_instructions("BASE", tone, std::nullopt), "BASE");
  }
  EXPECT_TRUE(tone_instruction("casual")->starts_with("Use casual, natural"));
  EXPECT_TRUE(tone_instruction("literal")->starts_with("Translate as literally as possible"));
}

// An empty source or "auto", whatever its case in these rows, asks for detection. The whole
// untrimmed name is compared, so "Automatic" and " auto" are taken as languages and inserted as
// given, which explains the double space in the expected line.
TEST(Prompts, TranslatePromptSourceInstruction) {
  struct Case {
    std::string source;
    std::string first_line;
  };
  const Case cases[] = {
      {"", "Detect the source language automatically from the INPUT."},
      {"auto", "Detect the source language automatically from the INPUT."},
      {"Auto", "Detect the source language automatically from the INPUT."},
      {"AUTO", "Detect the source language automatically from the INPUT."},
      {"Automatic", "The INPUT is in **Automatic**. Translate from Automatic to German."},
      {" auto", "The INPUT is in ** auto**. Translate from  auto to German."},
      {"French", "The INPUT is in **French**. Translate from French to German."},
  };
  for (const Case& c : cases) {
    const std::string prompt =
        build_translate_prompt("hi", c.source, "German", "English", std::nullopt, std::nullopt);
    // The template opens with {0} and a newline, so the first line is exactly the source
    // instruction.
    EXPECT_EQ(prompt.substr(0, prompt.find('\n')), c.first_line) << "source [" << c.source << "]";
  }
}

TEST(Prompts, TranslatePromptPutsStyleBlocksFirst) {
  // Quotes and a code fence inside the input must arrive unescaped, although the template puts the
  // input in a fence of its own.
  const std::string text = "say \"hi\"\n```code```";
  const std::string main =
      fill_template(TRANSLATE_USER_PROMPT, {AUTO_SOURCE_INSTRUCTION, "German", "English", text});
  EXPECT_NE(main.find("```\nsay \"hi\"\n```code```\n```"), std::string::npos);
  // "natural" has no instruction and " " trims to nothing, so the main text stands alone.
  EXPECT_EQ(build_translate_prompt(text, "auto", "German", "English", "natural", " "), main);

  const std::string formal(*tone_instruction("formal"));
  // Tone comes before the custom text, and only the tone block carries the sentence about
  // priority.
  EXPECT_EQ(build_translate_prompt(text, "auto", "German", "English", "formal", "  keep names \n"),
            "[STYLE \u2014 FOLLOW STRICTLY]\n" + formal +
                "\nThis takes priority over a neutral register.\n\n"
                "[USER STYLE INSTRUCTION \u2014 FOLLOW STRICTLY]\nkeep names\n\n" +
                main);
  EXPECT_EQ(build_translate_prompt(text, "auto", "German", "English", std::nullopt, "keep names"),
            "[USER STYLE INSTRUCTION \u2014 FOLLOW STRICTLY]\nkeep names\n\n" + main);
}

TEST(Prompts, ExplainAndSuggestPromptsFillTheirArguments) {
  const std::string explain = build_explain_prompt("Bonjour", "French", "English");
  EXPECT_TRUE(
      explain.starts_with("You are analyzing a TEXT SAMPLE for a English speaker who is learning French."));
  EXPECT_TRUE(explain.ends_with("\n\"Bonjour\""));
  const std::string suggest = build_suggest_prompt("Hello", "Bonjour", "French", "English");
  EXPECT_TRUE(suggest.starts_with("You are generating suggestions for a English speaker learning French."));
  EXPECT_TRUE(suggest.ends_with("[SOURCE TEXT]\n\"Hello\"\n\n[TRANSLATED TEXT]\n\"Bonjour\""));
  // A brace left over would mean a placeholder without an argument. The check works because
  // neither the arguments nor the rest of these templates contain one.
  EXPECT_EQ(explain.find('{'), std::string::npos);
  EXPECT_EQ(suggest.find('{'), std::string::npos);
}

}  // namespace
}  // namespace pelu::ai
