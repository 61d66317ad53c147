// The real speech platform: espeak-ng voices and synthesis, GStreamer
// playback into a fake sink (there is no sound device), and the speech
// commands over both.
#ifdef PELU_HAVE_DESKTOP
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/espeak_synthesizer.h"
#include "platform/linux/gstreamer_player.h"
#include "support/fake_speech.h"
#include "support/headless_app.h"
#include "tts/playback.h"
#include "tts/voice_selection.h"

namespace pelu::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Picks a voice the way the app does: find_voice_for_language returns an index into the list of
// languages, which has the same order as the voices.
std::optional<std::string> voice_for(const std::vector<VoiceLanguage>& voices, const std::string& tag) {
  std::vector<std::string> languages;
  for (const auto& voice : voices) languages.push_back(voice.language);
  auto found = tts::find_voice_for_language(languages, tag);
  if (!found) return std::nullopt;
  return voices[*found].voice_id;
}

TEST(EspeakSynthesizer, VoicesByLanguage) {
  auto voices = make_espeak_synthesizer()->voice_languages();
  ASSERT_TRUE(voices.ok()) << voices.error().description;
  EXPECT_EQ(voice_for(*voices, "en-US"), "gmw/en-US");
  auto french = voice_for(*voices, "fr-FR");
  ASSERT_TRUE(french);
  // Only the start of the id is compared, since more than one French voice can match.
  EXPECT_EQ(french->rfind("roa/fr", 0), 0u) << *french;
  // No voice for a language gives nothing rather than a voice of some other language.
  EXPECT_EQ(voice_for(*voices, "km-KH"), std::nullopt);
}

TEST(EspeakSynthesizer, WholeTextToWavAtTheRequestedRate) {
  auto synthesizer = make_espeak_synthesizer();
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  auto normal = synthesizer->synthesize("gmw/en-US", 1.0, text);
  ASSERT_TRUE(normal.ok()) << normal.error().description;
  // 44 bytes of WAV header, then 22050 bytes, which is 11025 samples or half a second at 22050 Hz.
  ASSERT_GT(normal->size(), 44u + 22050u);  // more than half a second of 16-bit samples
  EXPECT_EQ(normal->substr(0, 4), "RIFF");
  EXPECT_EQ(normal->substr(8, 8), "WAVEfmt ");
  auto fast = synthesizer->synthesize("gmw/en-US", 6.0, text);
  ASSERT_TRUE(fast.ok());
  // Rate 6.0 is 450 words per minute against 175 at rate 1.0, about 2.6 times as fast, so less
  // than half the size is a bound with some room.
  EXPECT_LT(fast->size() * 2, normal->size());

  // Markup is read as text, not obeyed: the break of a markup mode would add
  // ten seconds of silence.
  auto marked = synthesizer->synthesize("gmw/en-US", 1.0, "a <break time=\"10s\"/> b");
  ASSERT_TRUE(marked.ok());
  // Ten seconds of 16-bit samples at 22050 Hz are 441000 bytes; an obeyed break alone would reach
  // that.
  EXPECT_LT(marked->size(), 44u + 2u * 22050u * 10u);

  auto missing = synthesizer->synthesize("no/such-voice", 1.0, text);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().code, 0u);
  EXPECT_FALSE(missing.error().description.empty());
}

TEST(EspeakSynthesizer, RateToWordsPerMinute) {
  // The values lie on two straight lines that meet at rate 1.0, rounded to the nearest whole
  // number. 0.75 is halfway from 80 to 175, 127.5, giving 128; 3.5 is halfway from 175 to 450,
  // 312.5, giving 313.
  const std::pair<double, int> cases[] = {{0.5, 80}, {0.75, 128}, {1.0, 175}, {3.5, 313}, {6.0, 450}};
  for (auto [rate, wpm] : cases) EXPECT_EQ(espeak_words_per_minute(rate), wpm) << rate;
}

TEST(GstreamerPlayer, AStreamThatIsNotWavFails) {
  // Hands the message from the player's error callback to the waiting test. A promise takes one
  // value only, so a second error report would throw.
  std::promise<std::string> failed;
  auto media = make_gstreamer_media({"fakesink", {}});
  auto player =
      media->create_player("this is not a wave file at all, only some bytes",
                           {[] {}, [&failed](const std::string& message) { failed.set_value(message); }});
  // Bad data does not fail the creation of the player; the error arrives later through the
  // callback.
  ASSERT_TRUE(player.ok()) << player.error().description;
  (void)(*player)->play();
  auto message = failed.get_future();
  ASSERT_EQ(message.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(message.get().empty());
  (*player)->close();
  (*player)->close();
}

// Runs the speech commands in a headless app over the real synthesizer and GStreamer. Each test
// calls use_sink first, because that call also starts the app and sets base.
struct RealSpeech : ::testing::Test {
  void use_sink(const std::string& sink) {
    shell::App& shell_app = app.app();
    // The platform has to be managed before the app starts. Player jobs go through dispatch to the
    // app's event loop; the captured reference stays valid because the app is a member of the
    // fixture.
    shell_app.manage<SpeechPlatform>(std::make_shared<SpeechPlatform>(SpeechPlatform{
        make_espeak_synthesizer(), make_gstreamer_media({sink, [&shell_app](std::function<void()> job) {
                                                           shell_app.dispatch(std::move(job));
                                                         }})}));
    ASSERT_TRUE(app.start().ok());
    // Each speak or stop call takes the next playback number, and earlier tests in the same
    // process may have used some. Tests therefore compare against base + 1, base + 2 and so on,
    // never against fixed numbers.
    base = tts::stop_playback();
  }
  // Ends a playback that a test left running while the app it reports to still exists.
  void TearDown() override { tts::stop_playback(); }

  // The payloads of `name` once at least one arrived, within a generous bound.
  std::vector<Json> wait_for_event(const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<Json> found;
    // The loop ends after the first pass that finds something, so an event is not collected twice
    // however long the page keeps its list.
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      // Lets the work queued for the event loop run; without it the dispatched player events would
      // not reach the page.
      app.shell->drain();
      for (auto& event : app.shell->page_events("main")) {
        if (event["event"] == name) found.push_back(event["payload"]);
      }
    }
    return found;
  }

  testing::HeadlessApp app;
  std::uint64_t base = 0;
};

TEST_F(RealSpeech, EnglishPlaysToTheEnd) {
  use_sink("fakesink");
  ::testing::internal::CaptureStderr();
  auto answer =
      app.invoke("speak_text", {{"text", "Hello from the speech test."}, {"lang", "en-US"}, {"rate", 1}});
  std::string captured = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The command answers with the number of its playback, and the end event below carries the same
  // number.
  EXPECT_EQ(answer.value, Json(base + 1));
  EXPECT_EQ(testing::count_timing_lines(captured), 1) << captured;
  // Comparing the whole list also catches a second end event seen in the same pass.
  EXPECT_EQ(wait_for_event("tts-ended"), std::vector<Json>{Json(base + 1)});
  for (auto& event : app.shell->page_events("main")) EXPECT_NE(event["event"], "tts-error") << event.dump();
}

TEST_F(RealSpeech, FrenchPlaysAndAMissingVoiceIsRefused) {
  use_sink("fakesink");
  auto french =
      app.invoke("speak_text", {{"text", "Bonjour tout le monde."}, {"lang", "fr-FR"}, {"rate", 1.5}});
  ASSERT_TRUE(french.ok) << french.value.dump();
  EXPECT_EQ(wait_for_event("tts-ended"), std::vector<Json>{Json(base + 1)});
  auto khmer = app.invoke("speak_text", {{"text", "hello"}, {"lang", "km-KH"}, {"rate", 1}});
  EXPECT_FALSE(khmer.ok);
  // The refusal names the language asked for, as a structured value and not as a text message.
  EXPECT_EQ(khmer.value, (Json{{"kind", "noVoiceForLanguage"}, {"lang", "km-KH"}}));
}

// stop_speaking closes the playing pipeline on the event-loop thread; the
// loop goes on answering.
TEST_F(RealSpeech, StopOnTheEventLoopDuringPlayback) {
  // A fakesink without sync takes the data as fast as it comes, and the speech could be over
  // before the stop.
  use_sink("fakesink sync=true");  // plays in real time
  auto answer = app.invoke(
      "speak_text", {{"text", "This sentence takes a few seconds to read out loud at the normal rate."},
                     {"lang", "en-US"},
                     {"rate", 1}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The stop takes a number of its own, one above the playback it ends. The next stop has nothing
  // left to end and still takes another.
  EXPECT_EQ(app.invoke("stop_speaking").value, Json(base + 2));
  EXPECT_EQ(app.invoke("stop_speaking").value, Json(base + 3));
}

}  // namespace
}  // namespace pelu::platform::linux_desktop
#endif
