// The speech commands. speak_text (asynchronous, on a worker) reads a text
// aloud and answers its playback generation, or a `SpeakError` object;
// stop_speaking (synchronous, on the event-loop thread) stops the playback and
// answers the new generation. Listed in command_table.cpp.
#pragma once

#include "commands/dispatcher.h"

namespace pelu::commands::speech {

Answer speak_text(Call& call);
Answer stop_speaking(Call& call);

}  // namespace pelu::commands::speech
