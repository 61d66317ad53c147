// The AI provider interface and its own-key factory. An `AiProvider` is held
// through a std::shared_ptr, is immutable after construction and may be called
// from several worker threads at once. Every operation is one blocking request
// on the caller's thread and yields the model's answer text (code fences
// removed, not parsed) or an error text; nothing throws. Implemented by the
// seven own-key providers (chat.h) and SupabaseProxy (supabase_proxy.h);
// called by the translation service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "core/result.h"

namespace pelu::ai {

class AiProvider {
 public:
  virtual ~AiProvider() = default;

  // Asks for a TranslationResult.
  virtual Result<std::string> translate(std::string_view text, std::string_view source_lang,
                                        std::string_view target_lang, std::string_view user_lang,
                                        std::optional<std::string_view> tone,
                                        std::optional<std::string_view> custom_prompt) const = 0;

  // Asks for an ExplanationResult.
  virtual Result<std::string> explain(std::string_view text, std::string_view target_lang,
                                      std::string_view user_lang,
                                      std::optional<std::string_view> hazard_context,
                                      std::optional<std::string_view> tone,
                                      std::optional<std::string_view> custom_prompt) const = 0;

  // Asks for a SuggestionList for a source text and its translation.
  virtual Result<std::string> suggest(std::string_view text, std::string_view target_text,
                                      std::string_view target_lang, std::string_view user_lang,
                                      std::optional<std::string_view> tone,
                                      std::optional<std::string_view> custom_prompt) const = 0;

  // Asks for an ExplanationResult of a word in its sentence. The default runs
  // this object's `explain` with the word-lookup text and no hazard context,
  // tone or custom prompt; the hosted proxy has its own.
  virtual Result<std::string> lookup(std::string_view word, std::string_view context,
                                     std::string_view target_lang, std::string_view user_lang) const;
};

// A new own-key client chosen by the exact provider name: "openai",
// "deepseek", "gemini", "groq", "mistral", "openrouter", "zhipu"; any other
// name (the empty one too) gives the Groq client. It holds copies of the key
// and model as passed and a new client from `build_ai_http_client`. Cannot fail.
std::shared_ptr<AiProvider> create_byok_provider(std::string_view provider, std::string api_key,
                                                 std::string model, const ProviderEndpoints& endpoints = {});

}  // namespace pelu::ai
