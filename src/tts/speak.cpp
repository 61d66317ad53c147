#include "tts/speak.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/speech.h"
#include "runtime/async_runtime.h"
#include "shell/shell.h"
#include "tts/playback.h"
#include "tts/voice_selection.h"

namespace pelu::tts {
namespace {

const platform::SpeechPlatformError kNoSpeech{0, "speech is not available in this process"};

}  // namespace

Result<std::uint64_t, SpeakError> speak(shell::App& app, std::string text, std::string lang, double rate) {
  const auto start = std::chrono::steady_clock::now();
  auto speech = app.state<platform::SpeechPlatform>();
  if (!speech || !speech->synthesizer || !speech->media)
    return Err<SpeakError>{speech_platform_error(kNoSpeech)};

  // The voice: every language of every installed voice, in the platform's order.
  std::string voice_id;
  {
    auto voices = speech->synthesizer->voice_languages();
    if (!voices.ok()) return Err<SpeakError>{speech_platform_error(voices.take_error())};
    std::vector<std::string> languages;
    languages.reserve(voices->size());
    for (const auto& voice : *voices) languages.push_back(voice.language);
    auto chosen = find_voice_for_language(languages, lang);
    if (!chosen) return Err<SpeakError>{SpeakError::no_voice_for_language(lang)};
    voice_id = (*voices)[*chosen].voice_id;
  }

  const std::uint64_t generation = stop_playback();

  // The whole text, synthesised before anything plays; the synthesis is never
  // cancelled, an overtaken request only learns of it afterwards.
  auto wav = async_runtime::spawn_blocking([&] {
               return speech->synthesizer->synthesize(voice_id, rate, text);
             }).get();
  if (!wav.ok()) return Err<SpeakError>{speech_platform_error(wav.take_error())};
  if (playback_generation() != generation) return generation;

  auto player = speech->media->create_player(std::move(wav).value(), playback_events(app, generation));
  if (!player.ok()) return Err<SpeakError>{speech_platform_error(player.take_error())};
  // A stop or a newer request that ran while the player was being made has
  // already told the pages that nothing plays: this player never starts.
  if (!store_player(*player, generation)) {
    (*player)->close();
    return generation;
  }
  if (auto played = (*player)->play(); !played.ok())
    return Err<SpeakError>{speech_platform_error(played.take_error())};

  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "[tts-timing] start-after-%lldms gen=%llu lang=%s\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
               static_cast<unsigned long long>(generation), lang.c_str());
  return generation;
}

}  // namespace pelu::tts
