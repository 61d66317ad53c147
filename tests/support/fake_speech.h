// Fakes of the speech platform: a synthesizer with a fixed voice list and a
// media layer whose players record play and close and end or fail when a test
// says so. Both have a gate that can hold calls (in synthesis, in player
// creation) until the test lets them go, so a test can run a stop or another
// request at exactly that point.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/speech.h"
#include "support/gate.h"

namespace pelu::testing {

// The lines of captured standard error that are speech timing lines.
inline int count_timing_lines(const std::string& captured) {
  std::istringstream lines(captured);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.rfind("[tts-timing] start-after-", 0) == 0;
  return count;
}

class FakeSynthesizer : public platform::SpeechSynthesizer {
 public:
  struct Request {
    std::string voice_id;
    double rate = 0;
    std::string text;
  };

  std::vector<platform::VoiceLanguage> voices = {
      {"en-us", "voice/en-US"}, {"en-gb", "voice/en-GB"}, {"fr-fr", "voice/fr"}, {"fr", "voice/fr"}};
  std::optional<platform::SpeechPlatformError> voices_error;
  std::optional<platform::SpeechPlatformError> synthesis_error;
  Gate synthesis_gate;

  platform::SpeechResult<std::vector<platform::VoiceLanguage>> voice_languages() override {
    if (voices_error) return Err<platform::SpeechPlatformError>{*voices_error};
    return voices;
  }
  platform::SpeechResult<std::string> synthesize(const std::string& voice_id, double rate,
                                                 const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({voice_id, rate, text});
    }
    synthesis_gate.pass();
    if (synthesis_error) return Err<platform::SpeechPlatformError>{*synthesis_error};
    return "RIFF:" + text;
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
};

class FakePlayer : public platform::SpeechPlayer {
 public:
  FakePlayer(std::string wav, platform::PlayerEvents events)
      : wav(std::move(wav)), events_(std::move(events)) {}

  const std::string wav;
  std::optional<platform::SpeechPlatformError> play_error;

  Result<void, platform::SpeechPlatformError> play() override {
    std::lock_guard lock(mutex_);
    if (play_error) return Err<platform::SpeechPlatformError>{*play_error};
    if (!closed_) played_ = true;
    return {};
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // The player's end or failure, as the platform would raise it.
  void end() { events_.ended(); }
  void fail(const std::string& message) { events_.failed(message); }

  bool played() {
    std::lock_guard lock(mutex_);
    return played_;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  platform::PlayerEvents events_;
  bool played_ = false;
  bool closed_ = false;
};

class FakeMedia : public platform::SpeechMedia {
 public:
  std::optional<platform::SpeechPlatformError> create_error;
  std::optional<platform::SpeechPlatformError> play_error;  // given to every new player
  // Holds a call after the player is made and before it is handed back.
  Gate creation_gate;

  platform::SpeechResult<std::shared_ptr<platform::SpeechPlayer>> create_player(
      std::string wav, platform::PlayerEvents events) override {
    if (create_error) return Err<platform::SpeechPlatformError>{*create_error};
    auto player = std::make_shared<FakePlayer>(std::move(wav), std::move(events));
    player->play_error = play_error;
    {
      std::lock_guard lock(mutex_);
      players_.push_back(player);
    }
    creation_gate.pass();
    return std::shared_ptr<platform::SpeechPlayer>(player);
  }
  std::vector<std::shared_ptr<FakePlayer>> players() {
    std::lock_guard lock(mutex_);
    return players_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakePlayer>> players_;
};

}  // namespace pelu::testing
