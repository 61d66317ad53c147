// The ZhipuAI own-key client: chat completions at "/api/paas/v4/chat/completions" on the ZhipuAI API
// host, without temperature. Built by create_byok_provider (mod.h).
#pragma once

#include "ai/chat.h"

namespace pelu::ai {

class ZhipuProvider final : public ByokProvider {
 public:
  using ByokProvider::ByokProvider;

  HttpRequest build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                 bool json_mode) const override;
  Result<std::string> send_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                        bool json_mode) const override;
};

}  // namespace pelu::ai
