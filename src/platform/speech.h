// The speech platform: the system synthesizer (installed voices, text to a
// WAV stream in memory) and the media player that plays such a stream. The
// program registers the real ones (platform/linux/) as the managed
// `SpeechPlatform` at start; tests register fakes. Only the speech subsystem
// (src/tts/) calls these interfaces.
//
// Errors are `SpeechPlatformError`s: a 32-bit code and the platform's
// description of it, which the speech subsystem turns into its own error text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace pelu::platform {

struct SpeechPlatformError {
  std::uint32_t code = 0;   // 0 when the platform gave no code
  std::string description;  // UTF-8, may be empty
};

template <class T>
using SpeechResult = Result<T, SpeechPlatformError>;

// One language of an installed voice. A voice that speaks several languages
// has one entry per language, in the voice's own order, all naming it.
struct VoiceLanguage {
  std::string language;  // a language tag, such as "en-us" or "fr"
  std::string voice_id;  // what `synthesize` takes to use the voice
};

class SpeechSynthesizer {
 public:
  virtual ~SpeechSynthesizer() = default;
  // The languages of every installed voice, voices in the platform's order.
  virtual SpeechResult<std::vector<VoiceLanguage>> voice_languages() = 0;
  // Synthesises the whole text (plain text, exactly as given) with the voice
  // at `rate` (1 is the voice's normal speed, 0.5 half of it, up to 6) into a
  // WAV file image. Blocks until done; may be called from any thread.
  virtual SpeechResult<std::string> synthesize(const std::string& voice_id, double rate,
                                               const std::string& text) = 0;
};

// How a playback ends: at the end of the stream, or by a failure with the
// player's message (possibly empty). The player calls these on threads of its
// own choosing; they must not wait for the player. Messages are UTF-8.
struct PlayerEvents {
  std::function<void()> ended;
  std::function<void(const std::string& message)> failed;
};

// One playback of one stream.
class SpeechPlayer {
 public:
  virtual ~SpeechPlayer() = default;
  // Starts playing. A player that was closed stays silent.
  virtual Result<void, SpeechPlatformError> play() = 0;
  // Stops playing and lets the stream go; raises no event once it returned.
  // Never fails, may be called more than once, and never waits for the
  // shell's event loop (it may run on it).
  virtual void close() = 0;
};

class SpeechMedia {
 public:
  virtual ~SpeechMedia() = default;
  // A stopped player of the WAV image with its two events attached.
  virtual SpeechResult<std::shared_ptr<SpeechPlayer>> create_player(std::string wav, PlayerEvents events) = 0;
};

// The managed speech platform; a member that is empty means this process
// cannot speak.
struct SpeechPlatform {
  std::shared_ptr<SpeechSynthesizer> synthesizer;
  std::shared_ptr<SpeechMedia> media;
};

}  // namespace pelu::platform
