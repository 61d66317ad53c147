// Playback generation, the current player, stop and the media events. Owns the
// process-wide state that keeps playbacks one at a time:
//   - the playback generation, a counter that starts at 0 and only grows; every
//     stop and every new playback takes the next value (the first is 1);
//   - the current-player slot with its mutex, holding the player of the latest
//     playback or nothing.
// The mutex is held only inside `stop_playback` and for the exchange in
// `store_player`, never across a wait for the event loop and never while an
// event is emitted. Called by the speak command and by stop_speaking (on the
// event-loop thread); every function is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/speech.h"

namespace pelu::shell {
class App;
}

namespace pelu::tts {

// The current playback generation (one atomic load).
std::uint64_t playback_generation();

// Starts a new generation (advanced before the slot is locked, so it is
// visible while the old player closes), takes the player out of the slot and
// closes it, and returns the new generation. Never fails.
std::uint64_t stop_playback();

// Puts `player`, whose events are tagged `generation`, into the slot, unless
// the generation has moved on since (a stop or a newer request ran while the
// player was being made): then the slot is left alone and false is returned,
// and the caller closes its player without playing it. A player still found
// in the slot is closed.
bool store_player(const std::shared_ptr<platform::SpeechPlayer>& player, std::uint64_t generation);

// The events of a playback of `generation`: "tts-ended" with the generation as
// a bare JSON number, and "tts-error" with {"gen", "message"}, to every
// window. They report their own generation even after it was superseded;
// emit failures are dropped.
void on_media_ended(shell::App& app, std::uint64_t generation);
void on_media_failed(shell::App& app, std::uint64_t generation, const std::string& message);
platform::PlayerEvents playback_events(shell::App& app, std::uint64_t generation);

}  // namespace pelu::tts
