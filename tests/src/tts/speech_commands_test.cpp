// The speech commands over fake synthesizer and player: generations, the
// events of a playback, overtaken requests and stops between the steps of a
// request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "commands/tts_commands.h"
#include "platform/speech.h"
#include "support/fake_speech.h"
#include "support/headless_app.h"
#include "tts/playback.h"

namespace pelu {
namespace {

using shell::headless::Answer;
using namespace std::chrono_literals;

// The rate is a JSON value, not a double, so a call can send an integer and leave the conversion
// to the command.
Json speak_args(const std::string& text = "Hello there", const std::string& lang = "en-US", Json rate = 1) {
  return {{"text", text}, {"lang", lang}, {"rate", rate}};
}

// Runs the commands against fakes whose gates can hold a request inside synthesis or player
// creation, so a test decides what happens between two steps. The app calls the same fake objects
// that the tests inspect.
struct SpeechCommands : ::testing::Test {
  void SetUp() override {
    app.app().manage<platform::SpeechPlatform>(
        std::make_shared<platform::SpeechPlatform>(platform::SpeechPlatform{synthesizer, media}));
    ASSERT_TRUE(app.start().ok());
    // The generation is process-wide: every expectation is relative to it.
    base = tts::stop_playback();
  }
  void TearDown() override {
    // A test that ends early on a failed ASSERT can leave a request held at a gate. Opening both
    // gates lets it run on before the app goes away.
    synthesizer->synthesis_gate.open();
    media->creation_gate.open();
    tts::stop_playback();  // no player of this test's app stays in the slot
  }

  std::future<Answer> speak_async(Json args = speak_args()) {
    return app.shell->invoke("main", "speak_text", std::move(args));
  }
  // Drains the shell first, so that events still queued are counted, then keeps the payloads in
  // the order the page got them.
  std::vector<Json> events_named(const std::string& name) {
    app.shell->drain();
    std::vector<Json> out;
    for (auto& event : app.shell->page_events("main")) {
      if (event["event"] == name) out.push_back(event["payload"]);
    }
    return out;
  }

  std::shared_ptr<testing::FakeSynthesizer> synthesizer = std::make_shared<testing::FakeSynthesizer>();
  std::shared_ptr<testing::FakeMedia> media = std::make_shared<testing::FakeMedia>();
  testing::HeadlessApp app;
  // The generation answered by the stop in SetUp. The first accepted request or stop of a test
  // answers base + 1, the next one base + 2.
  std::uint64_t base = 0;
};

// Two stops in a process that has spoken nothing: exits 0 when they answer 1 and 2.
[[noreturn]] void stop_twice_and_exit() {
  testing::HeadlessApp fresh;
  // Code 10 means the app did not start, 11 that an answer was wrong; the parent sees only the
  // exit code.
  if (!fresh.start().ok()) std::_Exit(10);
  Answer first = fresh.invoke("stop_speaking", Json::object());
  Answer second = fresh.invoke("stop_speaking", {{"ignored", true}});
  bool as_expected = first.ok && first.value.dump() == "1" && second.ok && second.value.dump() == "2";
  std::_Exit(as_expected ? 0 : 11);
}

TEST(SpeechGeneration, FreshProcessStopAnswersOneThenTwo) {
  // A child process of its own, so that no other test has moved the generation.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The threadsafe style runs the test binary anew for the child, so its generation starts fresh.
  // A plain fork would inherit whatever earlier tests had counted up. The previous style is put
  // back afterwards because the flag is global.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_twice_and_exit(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(SpeechCommands, SpeaksAndReportsEndAndFailureWithItsGeneration) {
  ::testing::internal::CaptureStderr();
  Answer answer = app.invoke("speak_text", speak_args("  Hello there ", "en-US", 2));
  std::string captured = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.dump(), std::to_string(base + 1));
  // A request that plays writes one timing line; overtaken, refused and failed ones write none, as
  // the tests below check.
  EXPECT_EQ(testing::count_timing_lines(captured), 1);
  EXPECT_NE(captured.find("gen=" + std::to_string(base + 1) + " lang=en-US\n"), std::string::npos)
      << captured;

  auto requests = synthesizer->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].voice_id, "voice/en-US");
  EXPECT_EQ(requests[0].rate, 2.0);               // the JSON integer 2
  EXPECT_EQ(requests[0].text, "  Hello there ");  // spoken as sent
  auto players = media->players();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_TRUE(players[0]->played());
  // The fake derives the wav from the text, which tells the tests whose player they are looking
  // at.
  EXPECT_EQ(players[0]->wav, "RIFF:  Hello there ");

  // All three callbacks fire on one player: an end does not silence later failures, and an empty
  // message is still reported.
  players[0]->end();
  players[0]->fail("decoder gone");
  players[0]->fail("");
  EXPECT_EQ(events_named("tts-ended"), std::vector<Json>{Json(base + 1)});
  auto errors = events_named("tts-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].dump(), R"({"gen":)" + std::to_string(base + 1) + R"(,"message":"decoder gone"})");
  EXPECT_EQ(errors[1].dump(), R"({"gen":)" + std::to_string(base + 1) + R"(,"message":""})");

  // A finished player stays in the slot until the next stop closes it.
  EXPECT_FALSE(players[0]->closed());
  Answer stopped = app.invoke("stop_speaking");
  EXPECT_EQ(stopped.value.dump(), std::to_string(base + 2));
  EXPECT_TRUE(players[0]->closed());
  // Late events still carry their own generation.
  players[0]->end();
  EXPECT_EQ(events_named("tts-ended").back(), Json(base + 1));
}

// A request closes the stored player by itself, with no stop in between: the first takes base + 1,
// the second base + 2, so only one player is left open.
TEST_F(SpeechCommands, ANewRequestClosesThePreviousPlayer) {
  ASSERT_TRUE(app.invoke("speak_text", speak_args()).ok);
  Answer second = app.invoke("speak_text", speak_args("Bonjour", "fr-CA"));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value, Json(base + 2));
  auto players = media->players();
  ASSERT_EQ(players.size(), 2u);
  EXPECT_TRUE(players[0]->closed());
  EXPECT_FALSE(players[1]->closed());
  EXPECT_EQ(synthesizer->requests().back().voice_id, "voice/fr");  // primary match
}

// The wait for the first held request fixes the order of the generations: "first" has base + 1
// before "second" takes base + 2. Once the gate opens either may finish first, yet "first" no
// longer matches the current generation and makes no player. Being overtaken is no error; it still
// answers its own number.
TEST_F(SpeechCommands, OverlappingRequestsOnlyTheLatestPlays) {
  synthesizer->synthesis_gate.shut();
  auto first = speak_async(speak_args("first"));
  ASSERT_TRUE(synthesizer->synthesis_gate.wait_for_held(1));
  auto second = speak_async(speak_args("second"));
  ASSERT_TRUE(synthesizer->synthesis_gate.wait_for_held(2));
  ::testing::internal::CaptureStderr();
  synthesizer->synthesis_gate.open();
  // Both answers are awaited before the capture ends, since the timing line is written while the
  // requests run.
  Answer a = first.get(), b = second.get();
  std::string captured = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.value, Json(base + 1));
  EXPECT_EQ(b.value, Json(base + 2));
  EXPECT_EQ(testing::count_timing_lines(captured), 1);
  auto players = media->players();
  ASSERT_EQ(players.size(), 1u);  // the overtaken request made none
  EXPECT_EQ(players[0]->wav, "RIFF:second");
  EXPECT_TRUE(players[0]->played());
  players[0]->end();
  EXPECT_EQ(events_named("tts-ended"), std::vector<Json>{Json(base + 2)});
}

// The request takes base + 1 before it synthesizes, so the stop moves on to base + 2 while it is
// held. On release it finds itself overtaken and ends without asking for a player, but still
// answers successfully.
TEST_F(SpeechCommands, StopDuringSynthesisPlaysNothing) {
  synthesizer->synthesis_gate.shut();
  auto speaking = speak_async();
  ASSERT_TRUE(synthesizer->synthesis_gate.wait_for_held(1));
  Answer stopped = app.invoke("stop_speaking");
  EXPECT_EQ(stopped.value, Json(base + 2));
  ::testing::internal::CaptureStderr();
  synthesizer->synthesis_gate.open();
  Answer answer = speaking.get();
  EXPECT_EQ(testing::count_timing_lines(::testing::internal::GetCapturedStderr()), 0);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(base + 1));
  EXPECT_TRUE(media->players().empty());
}

// A stop, or a newer request, that runs after a request's generation check
// and before it stores its player: the request's player never plays.
TEST_F(SpeechCommands, OvertakenWhileItsPlayerIsMadePlaysNothing) {
  for (bool by_new_request : {false, true}) {
    SCOPED_TRACE(by_new_request ? "newer request" : "stop");
    // Each round counts from its own start, since the first one moves the generation and leaves a
    // player behind. If this stop answers n, the held request gets g = n + 1 and whatever
    // overtakes it g + 1.
    std::uint64_t g = tts::stop_playback() + 1;
    std::size_t made = media->players().size();
    media->creation_gate.shut();
    auto speaking = speak_async(speak_args("held"));
    ASSERT_TRUE(media->creation_gate.wait_for_held(1));
    std::future<Answer> newer;
    if (by_new_request) {
      newer = speak_async(speak_args("newer"));
      // With two held, the newer request has also taken its generation and got as far as player
      // creation.
      ASSERT_TRUE(media->creation_gate.wait_for_held(2));
    } else {
      EXPECT_EQ(app.invoke("stop_speaking").value, Json(g + 1));
    }
    ::testing::internal::CaptureStderr();
    media->creation_gate.open();
    Answer answer = speaking.get();
    if (by_new_request) {
      EXPECT_EQ(newer.get().value, Json(g + 1));
    }
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.value, Json(g));

    auto players = media->players();
    ASSERT_EQ(players.size(), made + (by_new_request ? 2 : 1));
    // Both creations are released together, so their order in the list is open and the players are
    // told apart by their wav.
    auto held = players[made]->wav == "RIFF:held" ? players[made] : players[made + 1];
    EXPECT_FALSE(held->played());
    EXPECT_TRUE(held->closed());
    EXPECT_EQ(testing::count_timing_lines(captured), by_new_request ? 1 : 0);
    if (by_new_request) {
      auto played = players[made]->wav == "RIFF:newer" ? players[made] : players[made + 1];
      EXPECT_TRUE(played->played());
      EXPECT_FALSE(played->closed());
    }
  }
}

// The checks come before the generation is taken and the old player closed. After the first call
// at base + 1, four refusals change nothing, so the final stop answers base + 2.
TEST_F(SpeechCommands, RefusedRequestsLeaveThePlaybackAlone) {
  ASSERT_TRUE(app.invoke("speak_text", speak_args()).ok);
  auto playing = media->players().at(0);
  struct Case {
    Json args;
    Json reply;
  };
  // In turn: a text of nothing but blanks, the ideographic space included; a tag with an
  // underscore; a rate beyond the limit; and an allowed language for which no voice is installed.
  const Case cases[] = {
      {speak_args(" \u3000 "), {{"kind", "textEmpty"}}},
      {speak_args("hi", "en_US"), {{"kind", "languageNotAllowed"}, {"lang", "en_US"}}},
      {speak_args("hi", "en", 7), {{"kind", "rateOutOfRange"}, {"rate", 7}}},
      {speak_args("hi", "km-KH"), {{"kind", "noVoiceForLanguage"}, {"lang", "km-KH"}}},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    Answer answer = app.invoke("speak_text", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.reply);
    EXPECT_EQ(answer.value.begin().key(), "kind");
  }
  EXPECT_EQ(testing::count_timing_lines(::testing::internal::GetCapturedStderr()), 0);
  EXPECT_FALSE(playing->closed());
  EXPECT_EQ(app.invoke("stop_speaking").value, Json(base + 2));  // the generation did not move
}

TEST_F(SpeechCommands, ArgumentErrorsAreTheShellsText) {
  struct Case {
    Json args;
    std::string error;
  };
  // These replies are plain strings, not objects with a kind. With every key missing, only `text`
  // is named, so the first faulty argument decides.
  const Case cases[] = {
      {Json::object(),
       "invalid args `text` for command `speak_text`: command speak_text missing required key text"},
      {{{"text", "hi"}, {"rate", 1}},
       "invalid args `lang` for command `speak_text`: command speak_text missing required key lang"},
      {{{"text", "hi"}, {"lang", "en"}, {"rate", "fast"}},
       "invalid args `rate` for command `speak_text`: invalid type: string \"fast\", expected f64"},
      {{{"text", 5}, {"lang", "en"}, {"rate", 1}},
       "invalid args `text` for command `speak_text`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    Answer answer = app.invoke("speak_text", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(c.error));
  }
  EXPECT_TRUE(synthesizer->requests().empty());
}

TEST_F(SpeechCommands, PlatformFailures) {
  // The voice list cannot be read: nothing is stopped.
  synthesizer->voices_error = platform::SpeechPlatformError{0x10000001, "voices unreadable"};
  // The message is followed by the code as eight hexadecimal digits in brackets. With an empty
  // message the code stands alone, without brackets, and a code of 0 is still printed.
  EXPECT_EQ(app.invoke("speak_text", speak_args()).value,
            (Json{{"kind", "synthesisFailed"}, {"message", "voices unreadable (0x10000001)"}}));
  synthesizer->voices_error.reset();

  // Synthesis, player creation: the generation is taken, nothing plays.
  synthesizer->synthesis_error = platform::SpeechPlatformError{0x100006FF, ""};
  EXPECT_EQ(app.invoke("speak_text", speak_args()).value,
            (Json{{"kind", "synthesisFailed"}, {"message", "0x100006FF"}}));
  synthesizer->synthesis_error.reset();
  media->create_error = platform::SpeechPlatformError{0, "no audio pipeline"};
  EXPECT_EQ(app.invoke("speak_text", speak_args()).value["message"], "no audio pipeline (0x00000000)");
  media->create_error.reset();
  EXPECT_TRUE(media->players().empty());

  // Play fails: the player stays in the slot until the next stop.
  media->play_error = platform::SpeechPlatformError{5, "sink unavailable"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.invoke("speak_text", speak_args()).value["message"], "sink unavailable (0x00000005)");
  EXPECT_EQ(testing::count_timing_lines(::testing::internal::GetCapturedStderr()), 0);
  auto failed = media->players().at(0);
  EXPECT_FALSE(failed->closed());
  // The unreadable voice list took no generation; the failed synthesis, creation and play took
  // base + 1 to base + 3, which leaves base + 4 for this stop.
  EXPECT_EQ(app.invoke("stop_speaking").value, Json(base + 4));
  EXPECT_TRUE(failed->closed());
}

// Uses no fixture, because the fixture would register a speech platform. Its absence is answered
// like a platform error with code 0.
TEST(SpeechWithoutPlatform, AnswersSynthesisFailed) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  EXPECT_EQ(app.invoke("speak_text", speak_args()).value,
            (Json{{"kind", "synthesisFailed"},
                  {"message", "speech is not available in this process (0x00000000)"}}));
}

}  // namespace
}  // namespace pelu
