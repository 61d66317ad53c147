/*
 * Turns a provider name into a ready own-key client and supplies the default word lookup, which
 * rewrites a lookup as an explanation request so that a provider needs no separate lookup code.
 */
#include "ai/mod.h"

#include "ai/deepseek.h"
#include "ai/gemini.h"
#include "ai/groq.h"
#include "ai/http_client.h"
#include "ai/mistral.h"
#include "ai/openai.h"
#include "ai/openrouter.h"
#include "ai/prompts.h"
#include "ai/zhipu.h"

namespace pelu::ai {

Result<std::string> AiProvider::lookup(std::string_view word, std::string_view context,
                                       std::string_view target_lang, std::string_view user_lang) const {
  const std::string text = build_lookup_text(word, context);
  // The virtual call sends the request of the concrete provider; text must outlive it, since
  // explain takes only a view.
  return explain(text, target_lang, user_lang, std::nullopt, std::nullopt, std::nullopt);
}

std::shared_ptr<AiProvider> create_byok_provider(std::string_view provider, std::string api_key,
                                                 std::string model, const ProviderEndpoints& endpoints) {
  ByokClient client{std::move(api_key), std::move(model), build_ai_http_client()};
  // Each branch that matches returns at once, so client is moved from just once. The comparison is
  // case-sensitive: "OpenAI" matches no branch and ends at the last line.
  if (provider == "openai") return std::make_shared<OpenAiProvider>(std::move(client), endpoints.openai);
  if (provider == "deepseek")
    return std::make_shared<DeepSeekProvider>(std::move(client), endpoints.deepseek);
  if (provider == "gemini") return std::make_shared<GeminiProvider>(std::move(client), endpoints.gemini);
  if (provider == "mistral") return std::make_shared<MistralProvider>(std::move(client), endpoints.mistral);
  if (provider == "zhipu") return std::make_shared<ZhipuProvider>(std::move(client), endpoints.zhipu);
  if (provider == "openrouter") {
    return std::make_shared<OpenRouterProvider>(std::move(client), endpoints.openrouter,
                                                endpoints.openrouter_referer);
  }
  return std::make_shared<GroqProvider>(std::move(client), endpoints.groq);
}

}  // namespace pelu::ai
