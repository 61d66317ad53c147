// The Gemini own-key client: generateContent at
// "/v1beta/models/{model}:generateContent?key={key}" on the Gemini API host,
// model and key percent-encoded. The key travels in the URL, so error texts
// show that URL without its query. Built by create_byok_provider (mod.h).
#pragma once

#include "ai/chat.h"

namespace pelu::ai {

class GeminiProvider final : public ByokProvider {
 public:
  using ByokProvider::ByokProvider;

  HttpRequest build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                 bool json_mode) const override;
  Result<std::string> send_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                        bool json_mode) const override;
};

}  // namespace pelu::ai
