// The OpenRouter own-key client: chat completions at "/api/v1/chat/completions"
// on the OpenRouter API host, without temperature, with the product's
// web-site address as "HTTP-Referer" and "X-Title: Pelu". Built by
// create_byok_provider (mod.h).
#pragma once

#include "ai/chat.h"

namespace pelu::ai {

class OpenRouterProvider final : public ByokProvider {
 public:
  OpenRouterProvider(ByokClient client, std::string base_url, std::string referer);

  HttpRequest build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                 bool json_mode) const override;
  Result<std::string> send_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                        bool json_mode) const override;

 private:
  std::string referer_;
};

}  // namespace pelu::ai
