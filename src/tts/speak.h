// The speaking routine of speak_text: chooses an installed voice for the
// request's language, stops whatever plays and takes a new playback
// generation, synthesises the whole text to a WAV stream (on the blocking
// pool: the routine's one wait), and plays it through a new player of the
// managed `platform::SpeechPlatform` unless a stop or a newer request came
// first. Called on a worker thread with a request that passed
// `validate_speak_request`; never on the event-loop thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "tts/speak_request.h"

namespace pelu::shell {
class App;
}

namespace pelu::tts {

// The playback generation of this request, whether it played or was
// overtaken (then nothing played), or the error. After a successful start one
// line "[tts-timing] start-after-{ms}ms gen={G} lang={lang}" goes to standard
// error.
Result<std::uint64_t, SpeakError> speak(shell::App& app, std::string text, std::string lang, double rate);

}  // namespace pelu::tts
