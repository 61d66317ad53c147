/*
 * Keeps one speech player current by pairing a counter with a locked slot. stop_playback raises
 * the counter, then empties the slot; a new playback takes its number there, and store_player
 * accepts its player only while that number is still the current one.
 */
#include "tts/playback.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/json.h"
#include "shell/shell.h"

namespace pelu::tts {
namespace {

std::atomic<std::uint64_t> g_playback_generation{0};

struct CurrentPlayer {
  std::mutex mutex;
  std::shared_ptr<platform::SpeechPlayer> player;
};

// Never destroyed: a player may outlive the objects torn down at exit.
CurrentPlayer& current_player() {
  static auto* slot = new CurrentPlayer;
  return *slot;
}

}  // namespace

std::uint64_t playback_generation() {
  return g_playback_generation.load(std::memory_order_relaxed);
}

std::uint64_t stop_playback() {
  std::uint64_t generation = g_playback_generation.fetch_add(1, std::memory_order_relaxed) + 1;
  auto& slot = current_player();
  std::lock_guard lock(slot.mutex);
  if (auto player = std::exchange(slot.player, nullptr)) player->close();
  return generation;
}

bool store_player(const std::shared_ptr<platform::SpeechPlayer>& player, std::uint64_t generation) {
  auto& slot = current_player();
  std::lock_guard lock(slot.mutex);
  // The comparison must stay under the lock. A stop that has already emptied the slot is seen
  // here: a player made for 4 is refused once the counter is 5. A stop still waiting for the lock
  // closes the player stored now.
  if (playback_generation() != generation) return false;
  if (auto displaced = std::exchange(slot.player, player)) displaced->close();
  return true;
}

void on_media_ended(shell::App& app, std::uint64_t generation) {
  (void)app.emit("tts-ended", Json(generation));
}

void on_media_failed(shell::App& app, std::uint64_t generation, const std::string& message) {
  Json payload = Json::object();
  payload["gen"] = generation;
  payload["message"] = message;
  (void)app.emit("tts-error", payload);
}

platform::PlayerEvents playback_events(shell::App& app, std::uint64_t generation) {
  return {[&app, generation] { on_media_ended(app, generation); },
          [&app, generation](const std::string& message) { on_media_failed(app, generation, message); }};
}

}  // namespace pelu::tts
