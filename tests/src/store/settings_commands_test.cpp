// The settings commands as a page invokes them: defaults, type mismatches,
// round trips with their events, the three setter classes on success, on a
// failed open and on a failed save, the effects and the argument errors.
#include <gtest/gtest.h>

#include "store/backend_settings.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "window_flags.h"

namespace pelu::testing {
namespace {

using SettingsCommands = StoreTest;

// Compared as the whole error text, both for commands that refuse to run without a store and for
// the direct readers near the end, so a changed wording in the store must be changed here too.
const char* const kOpenError = "settings store: the settings folder cannot be resolved";

// The getter tests walk one shared table of these rows, so a new getter is covered on an empty
// store, on wrongly typed values and on a failed open by adding a single row.
struct GetterCase {
  const char* command;
  // Its JSON type counts as well as its value: 1.0 must be written as a float, and "{}" is a text
  // that holds JSON, not an object.
  Json fallback;
};

// Every getter with the default it answers on a store without its key.
const std::vector<GetterCase> kGetters = {
    {"get_source_lang", "Auto"},
    {"get_target_lang", "French"},
    {"get_insight_lang", "English"},
    {"get_last_source_lang", nullptr},
    {"get_active_model", "gemini-3-flash-preview"},
    {"get_translation_tone", "natural"},
    {"get_custom_prompt", ""},
    {"get_tts_rate", 1.0},
    {"get_keep_open", false},
    {"get_ghost_always_on_top", true},
    {"get_hardware_acceleration", true},
    {"get_windows_ocr_enabled", false},
    {"get_ocr_high_precision", false},
    {"get_ocr_source_lang", "Auto"},
    {"get_screen_capture_mode", "active-window"},
    {"get_summon_shortcut", "Ctrl+Alt+Z"},
    {"get_snipe_shortcut", "Ctrl+Alt+S"},
    {"get_translate_screen_shortcut", "Ctrl+Alt+T"},
    {"get_byok_enabled", false},
    {"get_byok_provider", ""},
    {"get_byok_models", "{}"},
    {"get_byok_features", ""},
    {"get_byok_for_insights", false},
    {"get_byok_key_validated", "{}"},
    {"get_cached_user", Json{{"name", ""}, {"avatar", ""}, {"email", ""}}},
    {"get_local_history", Json::array()},
    {"get_ticket_history", Json::array()},
};

// The checks are EXPECT and not ASSERT, so one bad row does not stop the loop that calls this; the
// caller's SCOPED_TRACE names the command. Setters answer JSON null on success, which callers pass
// as nullptr. The type is checked apart from the value because JSON numbers compare by value, so
// an integer 1 would equal 1.0.
void expect_answer(const shell::headless::Answer& answer, const Json& expected) {
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, expected);
  // A float default stays a float ("1.0"), a string stays a string.
  EXPECT_EQ(answer.value.type(), expected.type()) << answer.value.dump();
}

TEST_F(SettingsCommands, GettersAnswerTheirDefaultsOnAnEmptyStore) {
  for (const auto& getter : kGetters) {
    SCOPED_TRACE(getter.command);
    expect_answer(invoke(getter.command), getter.fallback);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));  // a getter never writes
}

// A value is not converted to the type its getter expects: "true" does not become a boolean, 1
// does not count as true, and "1.5" is no rate although 1.5 would be in range. A stored null gives
// the default just like a missing key.
TEST_F(SettingsCommands, StoredValuesOfAnotherTypeGiveTheDefaultAndStayStored) {
  // Strings where booleans, numbers and lists are expected, and numbers where strings are.
  Json stored = {
      {"source_lang", 1},          {"target_lang", false},       {"insight_lang", Json::array()},
      {"last_source_lang", 5},     {"active_model", nullptr},    {"translation_tone", Json::object()},
      {"custom_prompt", 2.5},      {"tts_rate", "1.5"},          {"keep_open", "true"},
      {"ghost_always_on_top", 0},  {"hardware_acceleration", "false"}, {"windows_ocr_enabled", 1},
      {"ocr_high_precision", "yes"}, {"ocr_source_lang", true},  {"screen_capture_mode", 3},
      {"summon_shortcut", 42},     {"snipe_shortcut", nullptr},  {"translate_screen_shortcut", Json::array()},
      {"byok_enabled", "true"},    {"byok_provider", 7},         {"byok_models", Json::object({{"groq", "m"}})},
      {"byok_features", false},    {"byok_for_insights", 1},     {"byok_key_validated", Json::object()},
      {"cached_user_name", 1},     {"cached_user_avatar", true}, {"cached_user_email", nullptr},
      {"translation_history", "not a list"}, {"support_tickets", Json::object({{"id", "t"}})},
  };
  // The text is kept so that the file can be compared byte for byte after the getters have run.
  const std::string content = stored.dump(2);
  write_text(file(), content);
  for (const auto& getter : kGetters) {
    SCOPED_TRACE(getter.command);
    expect_answer(invoke(getter.command), getter.fallback);
  }
  // Falling back to a default must not repair the file: the odd values stay as they were written.
  EXPECT_EQ(read_text(file()), content);
}

TEST_F(SettingsCommands, TtsRateIsAnsweredOnlyWithinItsRange) {
  struct Case {
    Json stored;
    // Being a double, it makes expect_answer demand a float, so a stored integer 2 has to be
    // answered as 2.0.
    double answered;
  };
  const std::vector<Case> cases = {{3, 1.0},   {2, 2.0},     {0.5, 0.5},  {2.0, 2.0},   {0.49, 1.0},
                                   {2.01, 1.0}, {-1, 1.0},   {1.25, 1.25}, {"1.5", 1.0}, {nullptr, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    // Set directly in the store, because save_tts_rate would clamp the number or reject the string
    // before it got there.
    opened_store()->set("tts_rate", c.stored);
    expect_answer(invoke("get_tts_rate"), c.answered);
  }
}

// One setter with its getter, the key both use and the event that announces the change. It has
// room for a single key and value, so the cached user, which spans three keys, has its own test.
struct RoundTrip {
  const char* save;
  // The argument names are part of the contract with the page: a setter finds its value under
  // "lang", "enabled", "rate" and so on.
  Json args;
  const char* get;
  const char* key;
  Json value;          // what the getter answers and the file holds
  const char* event;   // nullptr: no event
};

// Several values are odd on purpose of the check: an empty model, a tone with outer spaces, a
// shortcut "Nonsense+++" and broken JSON text must come back unchanged, since these setters
// neither trim nor validate. An empty text that was stored is answered as such and does not bring
// back the default. The values differ from the getter defaults except for byok_features, where the
// key in the file tells a stored empty text from a missing one.
const std::vector<RoundTrip> kRoundTrips = {
    {"save_source_lang", {{"lang", "Japanese"}}, "get_source_lang", "source_lang", "Japanese", nullptr},
    {"save_target_lang", {{"lang", "German"}}, "get_target_lang", "target_lang", "German", "settings-update"},
    {"save_insight_lang", {{"lang", "Polish"}}, "get_insight_lang", "insight_lang", "Polish", "insight-lang-update"},
    {"save_last_source_lang", {{"lang", "Korean"}}, "get_last_source_lang", "last_source_lang", "Korean", nullptr},
    {"save_active_model", {{"model", ""}}, "get_active_model", "active_model", "", "model-update"},
    {"save_translation_tone", {{"tone", " Formal "}}, "get_translation_tone", "translation_tone", " Formal ",
     "tone-update"},
    {"save_custom_prompt", {{"prompt", std::string(20000, 'p')}}, "get_custom_prompt", "custom_prompt",
     std::string(20000, 'p'), "custom-prompt-update"},
    {"save_tts_rate", {{"rate", 1.25}}, "get_tts_rate", "tts_rate", 1.25, "tts-rate-update"},
    {"save_keep_open", {{"enabled", true}}, "get_keep_open", "keep_open", true, "keep-open-update"},
    {"save_ghost_always_on_top", {{"enabled", false}}, "get_ghost_always_on_top", "ghost_always_on_top", false,
     "ghost-always-on-top-update"},
    {"save_hardware_acceleration", {{"enabled", false}}, "get_hardware_acceleration", "hardware_acceleration", false,
     "hardware-acceleration-update"},
    {"save_windows_ocr_enabled", {{"enabled", true}}, "get_windows_ocr_enabled", "windows_ocr_enabled", true,
     "windows-ocr-update"},
    {"save_ocr_high_precision", {{"enabled", true}}, "get_ocr_high_precision", "ocr_high_precision", true,
     "ocr-high-precision-update"},
    {"save_ocr_source_lang", {{"lang", "Thai"}}, "get_ocr_source_lang", "ocr_source_lang", "Thai", nullptr},
    {"save_screen_capture_mode", {{"mode", "whole-desk"}}, "get_screen_capture_mode", "screen_capture_mode",
     "whole-desk", nullptr},
    {"save_summon_shortcut", {{"shortcut", ""}}, "get_summon_shortcut", "summon_shortcut", "", nullptr},
    {"save_snipe_shortcut", {{"shortcut", "Nonsense+++"}}, "get_snipe_shortcut", "snipe_shortcut", "Nonsense+++",
     nullptr},
    {"save_translate_screen_shortcut", {{"shortcut", "Ctrl+Shift+T"}}, "get_translate_screen_shortcut",
     "translate_screen_shortcut", "Ctrl+Shift+T", nullptr},
    {"save_byok_enabled", {{"enabled", true}}, "get_byok_enabled", "byok_enabled", true, "byok-update"},
    {"save_byok_provider", {{"provider", "groq"}}, "get_byok_provider", "byok_provider", "groq",
     "byok-provider-update"},
    {"save_byok_models", {{"models", "{not json"}}, "get_byok_models", "byok_models", "{not json", nullptr},
    {"save_byok_features", {{"features", ""}}, "get_byok_features", "byok_features", "", "byok-features-update"},
    {"save_byok_for_insights", {{"enabled", true}}, "get_byok_for_insights", "byok_for_insights", true,
     "byok-for-insights-update"},
    {"save_byok_key_validated", {{"validated", "{\"groq\":true}"}}, "get_byok_key_validated", "byok_key_validated",
     "{\"groq\":true}", nullptr},
};

TEST_F(SettingsCommands, SettersStoreSaveAndAnnounceTheirValue) {
  for (const auto& trip : kRoundTrips) {
    SCOPED_TRACE(trip.save);
    // Drains what earlier rows or the start may have left, so that the comparison below sees the
    // events of this setter alone.
    take_events();
    expect_answer(invoke(trip.save, trip.args), nullptr);
    std::vector<Json> expected_events;
    // The payload is the bare value, not an object around it. Comparing whole lists also catches a
    // second event, or one from a setter that should be silent.
    if (trip.event) expected_events.push_back(Json{{"event", trip.event}, {"payload", trip.value}});
    EXPECT_EQ(take_events(), expected_events);
    expect_answer(invoke(trip.get), trip.value);
    // Saved explicitly: the file already holds the value.
    EXPECT_EQ(Json::parse(read_text(file()))[trip.key], trip.value);
  }
}

// The setter pulls a rate to the nearest end of 0.5 to 2.0 and uses that one number everywhere:
// for 5, the event carries 2.0 and the getter answers 2.0. For -3 both give 0.5.
TEST_F(SettingsCommands, TtsRateIsClampedBeforeItIsStoredAndSent) {
  struct Case {
    Json given;
    double clamped;
  };
  for (const auto& c : std::vector<Case>{{5, 2.0}, {0.1, 0.5}, {1.25, 1.25}, {0.5, 0.5}, {-3, 0.5}, {2, 2.0}}) {
    SCOPED_TRACE(c.given.dump());
    take_events();
    expect_answer(invoke("save_tts_rate", {{"rate", c.given}}), nullptr);
    EXPECT_EQ(take_events(), (std::vector<Json>{Json{{"event", "tts-rate-update"}, {"payload", c.clamped}}}));
    expect_answer(invoke("get_tts_rate"), c.clamped);
  }
  // The last row passed the integer 2, so finding "2.0" in the text shows that the rate is written
  // as a float whatever number type the page sent.
  EXPECT_NE(read_text(file()).find("\"tts_rate\": 2.0"), std::string::npos);
}

// Setters by class, with the argument that makes them succeed.
struct SetterCase {
  // Rows run one after the other against the same store, so a value set by one row is still there
  // for the rows and checks that follow.
  const char* command;
  Json args;
  // Strict setters report a failed open and a failed save, and then send no event. Lenient ones
  // answer success and send their event in both cases. OpenStrict ones report a failed open but
  // answer success when just the save fails.
  enum { Strict, Lenient, OpenStrict } kind;
  // The start of the error text; the store's own message follows it. A Strict row must have one,
  // because the test builds a std::string from it, which a null pointer does not allow.
  const char* persist_failure;  // Strict
  // Null when the setter announces nothing.
  const char* event;
  // Compared only when the row has an event; in rows without one it has no effect. For
  // save_tts_rate it is the clamped rate, so the given 9 is announced as 2.0.
  Json payload;
};

// The switches are given values that would show an effect: keep_open turns true while the tests
// first set the process flag to false, and ghost_always_on_top turns false against its default of
// true. A new setter needs a row here to have its failure behaviour checked.
const std::vector<SetterCase> kSetters = {
    {"save_source_lang", {{"lang", "x"}}, SetterCase::Lenient, nullptr, nullptr, "x"},
    {"save_target_lang", {{"lang", "x"}}, SetterCase::Lenient, nullptr, "settings-update", "x"},
    {"save_insight_lang", {{"lang", "x"}}, SetterCase::Lenient, nullptr, "insight-lang-update", "x"},
    {"save_last_source_lang", {{"lang", "x"}}, SetterCase::Strict, "Failed to persist last_source_lang: ", nullptr,
     "x"},
    {"save_active_model", {{"model", "x"}}, SetterCase::Lenient, nullptr, "model-update", "x"},
    {"save_translation_tone", {{"tone", "x"}}, SetterCase::Lenient, nullptr, "tone-update", "x"},
    {"save_custom_prompt", {{"prompt", "x"}}, SetterCase::Lenient, nullptr, "custom-prompt-update", "x"},
    {"save_tts_rate", {{"rate", 9}}, SetterCase::Lenient, nullptr, "tts-rate-update", 2.0},
    {"save_cached_user", {{"name", "n"}, {"avatar", "a"}, {"email", "e"}}, SetterCase::OpenStrict, nullptr, nullptr,
     nullptr},
    {"clear_cached_user", Json::object(), SetterCase::OpenStrict, nullptr, nullptr, nullptr},
    {"save_keep_open", {{"enabled", true}}, SetterCase::Strict, "Failed to persist keep_open: ", "keep-open-update",
     true},
    {"save_ghost_always_on_top", {{"enabled", false}}, SetterCase::Strict, "Failed to persist ghost_always_on_top: ",
     "ghost-always-on-top-update", false},
    {"save_hardware_acceleration", {{"enabled", false}}, SetterCase::Strict,
     "Failed to persist hardware_acceleration: ", "hardware-acceleration-update", false},
    {"save_windows_ocr_enabled", {{"enabled", true}}, SetterCase::Lenient, nullptr, "windows-ocr-update", true},
    {"save_ocr_high_precision", {{"enabled", true}}, SetterCase::Lenient, nullptr, "ocr-high-precision-update", true},
    {"save_ocr_source_lang", {{"lang", "x"}}, SetterCase::Strict, "Failed to persist ocr source lang: ", nullptr, "x"},
    {"save_screen_capture_mode", {{"mode", "x"}}, SetterCase::Strict, "Failed to persist screen capture mode: ",
     nullptr, "x"},
    {"save_summon_shortcut", {{"shortcut", "x"}}, SetterCase::Strict, "Failed to persist summon shortcut: ", nullptr,
     "x"},
    {"save_snipe_shortcut", {{"shortcut", "x"}}, SetterCase::Strict, "Failed to persist snipe shortcut: ", nullptr,
     "x"},
    {"save_translate_screen_shortcut", {{"shortcut", "x"}}, SetterCase::Strict,
     "Failed to persist translate_screen shortcut: ", nullptr, "x"},
    {"save_byok_enabled", {{"enabled", true}}, SetterCase::Lenient, nullptr, "byok-update", true},
    {"save_byok_provider", {{"provider", "x"}}, SetterCase::Lenient, nullptr, "byok-provider-update", "x"},
    {"save_byok_models", {{"models", "x"}}, SetterCase::Lenient, nullptr, nullptr, "x"},
    {"save_byok_features", {{"features", "x"}}, SetterCase::Lenient, nullptr, "byok-features-update", "x"},
    {"save_byok_for_insights", {{"enabled", true}}, SetterCase::Lenient, nullptr, "byok-for-insights-update", true},
    {"save_byok_key_validated", {{"validated", "x"}}, SetterCase::OpenStrict, nullptr, nullptr, "x"},
};

// Gives the events expected when the setter gets as far as announcing: one entry, or an empty list
// for a row without an event.
std::vector<Json> events_of(const SetterCase& setter) {
  if (!setter.event) return {};
  return {Json{{"event", setter.event}, {"payload", setter.payload}}};
}

// Shows how the three setter classes and the getters part ways when there is no store at all.
// Strict and OpenStrict behave alike here, as both need the open to succeed.
TEST_F(SettingsCommands, WhenTheStoreCannotBeOpened) {
  start(std::nullopt);
  // The flag belongs to the process and not to the shell, so an earlier test may have left it
  // true. Starting from false gives the check at the end a meaning.
  KEEP_OPEN = false;
  for (const auto& setter : kSetters) {
    SCOPED_TRACE(setter.command);
    take_events();
    auto answer = invoke(setter.command, setter.args);
    if (setter.kind == SetterCase::Lenient) {
      // Nothing stored, but the event goes out and the command succeeds.
      expect_answer(answer, nullptr);
      EXPECT_EQ(take_events(), events_of(setter));
    } else {
      // The open error comes through bare; the "Failed to persist" prefix belongs to failed saves.
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, kOpenError);
      EXPECT_EQ(take_events(), std::vector<Json>{});
    }
  }
  for (const auto& getter : kGetters) {
    SCOPED_TRACE(getter.command);
    auto answer = invoke(getter.command);
    // Held as a std::string so that the comparisons below compare text and not pointers.
    std::string name = getter.command;
    // These three answer their default when the store cannot be opened, while the other getters
    // pass the error on to the page. A getter that changes sides must be moved in or out of this
    // condition.
    if (name == "get_keep_open" || name == "get_ghost_always_on_top" || name == "get_hardware_acceleration") {
      expect_answer(answer, getter.fallback);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, kOpenError);
    }
  }
  // The keep_open row asked for true and failed, so neither the flag nor the window may have been
  // touched.
  EXPECT_FALSE(KEEP_OPEN.load());
  EXPECT_TRUE(shell_->records_of("window.set_always_on_top").empty());
}

// Here the store opens and takes the values, but writing the file fails. This is where Strict and
// OpenStrict differ: the first reports the failure, the second answers success.
TEST_F(SettingsCommands, WhenTheSaveFails) {
  block_saves();
  // A direct save yields the store's own message, which the commands are expected to append to
  // their prefix; this way the test need not spell it out.
  std::string store_error = opened_store()->save().error();
  // An empty message would reduce the comparison below to the prefix, so the test stops here in
  // that case.
  ASSERT_FALSE(store_error.empty());
  KEEP_OPEN = false;
  for (const auto& setter : kSetters) {
    SCOPED_TRACE(setter.command);
    take_events();
    auto answer = invoke(setter.command, setter.args);
    if (setter.kind == SetterCase::Strict) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, std::string(setter.persist_failure) + store_error);
      EXPECT_EQ(take_events(), std::vector<Json>{});  // no effect, no event
    } else {
      // Lenient and OpenStrict share this branch. The OpenStrict rows have no event, so events_of
      // gives an empty list for them.
      expect_answer(answer, nullptr);
      EXPECT_EQ(take_events(), events_of(setter));
    }
  }
  // The flag stays false although the store now holds keep_open as true, which shows that the flag
  // is set after a successful save and not when the value is stored.
  EXPECT_FALSE(KEEP_OPEN.load());
  EXPECT_TRUE(shell_->records_of("window.set_always_on_top").empty());
  // The values stay in the store: later gets see them, the next good write keeps them.
  expect_answer(invoke("get_keep_open"), true);
  // This setter answered an error, yet its value can be read back: a failed save does not roll the
  // store back.
  expect_answer(invoke("get_last_source_lang"), "x");
  expect_answer(invoke("get_summon_shortcut"), "x");
  unblock_saves();
  // Saving one setting writes the whole store, so this success also brings the values of the
  // failed saves to disk.
  expect_answer(invoke("save_source_lang", {{"lang", "y"}}), nullptr);
  Json written = Json::parse(read_text(file()));
  EXPECT_EQ(written["keep_open"], true);
  EXPECT_EQ(written["last_source_lang"], "x");
  EXPECT_EQ(written["source_lang"], "y");
}

// Both directions are checked, so a flag that is merely switched on and never off would fail. That
// a failed save leaves it alone is checked in WhenTheSaveFails.
TEST_F(SettingsCommands, KeepOpenSetsTheProcessFlagAfterTheSave) {
  KEEP_OPEN = false;
  expect_answer(invoke("save_keep_open", {{"enabled", true}}), nullptr);
  EXPECT_TRUE(KEEP_OPEN.load());
  // The event reached the page of the window.
  EXPECT_EQ(shell_->page_events("main"), (std::vector<Json>{{{"event", "keep-open-update"}, {"payload", true}}}));
  expect_answer(invoke("save_keep_open", {{"enabled", false}}), nullptr);
  EXPECT_FALSE(KEEP_OPEN.load());
}

TEST_F(SettingsCommands, GhostAlwaysOnTopAsksTheMainWindowThenAnnounces) {
  // Drops the records made while the shell was starting, so that the list below starts with this
  // command.
  shell_->clear_records();
  expect_answer(invoke("save_ghost_always_on_top", {{"enabled", false}}), nullptr);
  std::vector<std::string> order;
  for (const auto& record : shell_->records()) {
    if (record.kind == "window.set_always_on_top") {
      EXPECT_EQ(record.label, "main");
      EXPECT_EQ(record.detail["value"], false);
    }
    // Other kinds of record are skipped, so the comparison fixes just the order and number of
    // these two: one window call, then one event.
    if (record.kind == "window.set_always_on_top" || record.kind == "event") order.push_back(record.kind);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"window.set_always_on_top", "event"}));
  // Besides the recorded call, the window itself must report the new state.
  EXPECT_EQ(shell_->app().get_window("main")->is_always_on_top().value(), false);
}

// The window call is an extra that may have no target: its absence must not turn the command into
// an error or hold back the event and the save.
TEST_F(SettingsCommands, GhostAlwaysOnTopWithoutAMainWindowStillSavesAndAnnounces) {
  start(folder(), /*with_main_window=*/false);
  expect_answer(invoke("save_ghost_always_on_top", {{"enabled", false}}), nullptr);
  EXPECT_EQ(take_events(), (std::vector<Json>{{{"event", "ghost-always-on-top-update"}, {"payload", false}}}));
  EXPECT_EQ(Json::parse(read_text(file()))["ghost_always_on_top"], false);
}

// Arguments are checked before anything is stored or sent. A wrong type and a missing key have
// different wordings, and both name the argument and the command. Texts are not parsed into other
// types, so "true" is no boolean and "1.5" no number.
TEST_F(SettingsCommands, ArgumentErrorsComeBeforeTheStore) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"save_byok_enabled", {{"enabled", "true"}},
       "invalid args `enabled` for command `save_byok_enabled`: invalid type: string \"true\", expected a boolean"},
      {"save_tts_rate", {{"rate", "1.5"}},
       "invalid args `rate` for command `save_tts_rate`: invalid type: string \"1.5\", expected f64"},
      {"save_cached_user", {{"name", "n"}, {"avatar", "a"}},
       "invalid args `email` for command `save_cached_user`: command save_cached_user missing required key email"},
      {"save_byok_models", {{"models", false}},
       "invalid args `models` for command `save_byok_models`: invalid type: boolean `false`, expected a string"},
      {"save_keep_open", Json::object(),
       "invalid args `enabled` for command `save_keep_open`: command save_keep_open missing required key enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    take_events();
    auto answer = invoke(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // The page receives this text as it stands, so it is compared in full.
    EXPECT_EQ(answer.value, c.error);
    EXPECT_EQ(take_events(), std::vector<Json>{});
  }
  // No file appears, even though save_cached_user was given a valid name and avatar: one missing
  // argument rejects the whole call.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// One command fills three keys. Clearing sets them to empty texts and keeps the keys, so
// afterwards the getter answers the same as on an empty store while the file still lists them.
TEST_F(SettingsCommands, CachedUserIsSavedAndClearedToEmptyTexts) {
  expect_answer(invoke("save_cached_user", {{"name", "Ana"}, {"avatar", "https://img/a.png"}, {"email", ""}}),
                nullptr);
  expect_answer(invoke("get_cached_user"), Json{{"name", "Ana"}, {"avatar", "https://img/a.png"}, {"email", ""}});
  expect_answer(invoke("clear_cached_user"), nullptr);
  expect_answer(invoke("get_cached_user"), Json{{"name", ""}, {"avatar", ""}, {"email", ""}});
  // Compared as exact text, which also fixes the two-space indent, the order of the keys and the
  // missing line break at the end.
  EXPECT_EQ(read_text(file()),
            "{\n  \"cached_user_name\": \"\",\n  \"cached_user_avatar\": \"\",\n  \"cached_user_email\": \"\"\n}");
  EXPECT_EQ(take_events(), std::vector<Json>{});
}

// Calls the C++ functions directly, without a page. The get_ functions return a result that
// carries a value or the open error; the read_ functions return a plain bool and use the default
// when the store cannot be opened.
TEST_F(SettingsCommands, DirectReadersFollowTheGetterRule) {
  auto& app = shell_->app();
  EXPECT_EQ(store::get_active_model(app).value(), "gemini-3-flash-preview");
  EXPECT_FALSE(store::read_keep_open(app));
  EXPECT_TRUE(store::read_ghost_always_on_top(app));
  // Called from C++, the setter still announces the value as the command does.
  store::save_ocr_high_precision(app, true);
  EXPECT_EQ(take_events(), (std::vector<Json>{{{"event", "ocr-high-precision-update"}, {"payload", true}}}));
  EXPECT_TRUE(store::get_ocr_high_precision(app).value());
  start(std::nullopt);
  // Taken again from the shell after the restart instead of going on with the reference from
  // above.
  auto& unopenable = shell_->app();
  EXPECT_EQ(store::get_summon_shortcut(unopenable).error(), kOpenError);
  EXPECT_EQ(store::get_windows_ocr_enabled(unopenable).error(), kOpenError);
  EXPECT_FALSE(store::read_keep_open(unopenable));
  EXPECT_TRUE(store::read_hardware_acceleration(unopenable));
}

// ---------------------------------------------------------------------------
// Hosted-backend settings

using BackendSettingsTest = StoreTest;

// The address and the key go to the settings file, the session token to the credential store under
// a fixed pair of names. Loading joins the two sources into one value.
TEST_F(BackendSettingsTest, TheTokenLivesInTheCredentialStoreNeverInTheFile) {
  auto& app = shell_->app();
  EXPECT_FALSE(store::load_backend_settings(app).has_value());
  store::save_backend_settings(app, "https://backend.example", "anon-key", "secret-session-token");
  auto loaded = store::load_backend_settings(app);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->supabase_url, "https://backend.example");
  EXPECT_EQ(loaded->supabase_anon_key, "anon-key");
  EXPECT_EQ(loaded->supabase_session_token, "secret-session-token");
  // Both names must stay as they are, or a token saved earlier would no longer be found.
  EXPECT_EQ(credentials_->get_password("pelu-desktop", "supabase_session_token").value(), "secret-session-token");
  const std::string written = read_text(file());
  // The exact text shows that the file holds these two keys and nothing else.
  EXPECT_EQ(written, "{\n  \"supabase_url\": \"https://backend.example\",\n  \"supabase_anon_key\": \"anon-key\"\n}");
  EXPECT_EQ(written.find("secret-session-token"), std::string::npos);

  // An empty token removes the entry; the settings then carry an empty token.
  store::save_backend_settings(app, "https://backend.example", "anon-key", "");
  // The entry itself is gone, not merely set to an empty text.
  EXPECT_FALSE(credentials_->get_password("pelu-desktop", "supabase_session_token").ok());
  loaded = store::load_backend_settings(app);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->supabase_session_token, "");
  EXPECT_EQ(take_events(), std::vector<Json>{});
}

// Loading needs both the address and the key as non-empty texts; an empty text, a number or null
// in either place gives no settings at all.
TEST_F(BackendSettingsTest, IncompleteSettingsLoadAsNothing) {
  auto& app = shell_->app();
  // A token is present from the start, so the rows below show that it cannot make up for a missing
  // address or key.
  ASSERT_TRUE(credentials_->set_password("pelu-desktop", "supabase_session_token", "tok").ok());
  struct Case {
    Json url, key;
    bool present;
  };
  // The last row must stay the complete one: its "u" and "k" remain in the store and are loaded
  // again after the loop.
  const std::vector<Case> cases = {{"", "k", false},      {"u", "", false},     {1, "k", false},
                                   {"u", nullptr, false}, {"u", "k", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.dump() + " " + c.key.dump());
    opened_store()->set("supabase_url", c.url);
    opened_store()->set("supabase_anon_key", c.key);
    EXPECT_EQ(store::load_backend_settings(app).has_value(), c.present);
  }
  // Without a credential store the token reads as empty.
  shell_->app().manage<platform::CredentialStore>(nullptr);
  // A missing token store does not make the settings incomplete; only the token is lost, not the
  // address and key.
  auto loaded = store::load_backend_settings(app);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->supabase_session_token, "");
  start(std::nullopt);
  // This function reports nothing when the store cannot be opened. The checks after it show that
  // no settings can be loaded and that no token entry exists, so a token is not kept without its
  // address and key.
  store::save_backend_settings(shell_->app(), "u", "k", "t");
  EXPECT_FALSE(store::load_backend_settings(shell_->app()).has_value());
  EXPECT_FALSE(credentials_->get_password("pelu-desktop", "supabase_session_token").ok());
}

}  // namespace
}  // namespace pelu::testing
