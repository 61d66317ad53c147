// The Mistral own-key client: chat completions at "/v1/chat/completions" on
// the Mistral API host, without temperature; its error message may also come
// from a top-level "message" or "detail". Built by create_byok_provider (mod.h).
#pragma once

#include "ai/chat.h"

namespace pelu::ai {

class MistralProvider final : public ByokProvider {
 public:
  using ByokProvider::ByokProvider;

  HttpRequest build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                 bool json_mode) const override;
  Result<std::string> send_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                        bool json_mode) const override;
};

}  // namespace pelu::ai
