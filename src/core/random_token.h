// Unguessable names: tokens drawn from the kernel's random source. Any thread.
#pragma once

#include <string>

namespace pelu {

// 32 hex digits (16 random bytes). Aborts when the kernel gives no
// randomness: a guessable token is never handed out.
std::string random_token();

}  // namespace pelu
