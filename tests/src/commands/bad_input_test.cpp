// Bad arguments for every command of the command table. The arguments of each
// command are found by asking it: an empty object names the first required
// key, a value of each JSON type shows which types that key takes, and so on
// to the last key. Then every key gets every kind of bad value with the
// others valid, and the answer must be the argument error naming that key,
// with nothing stored changed. Commands that are not available yet are
// skipped, so the table grows as commands land.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "commands/ai_commands.h"
#include "commands/dispatcher.h"
#include "platform/credentials.h"
#include "store/settings_store.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "window_flags.h"

namespace pelu::commands {
namespace {

// Commands that end or restart the program.
bool leaves_the_program(std::string_view name) { return name == "restart_app"; }

// Optional keys the commands may read (camelCase, as pages send them).
const char* const kOptionalKeys[] = {"tone", "customPrompt", "hazardContext", "byokEnabled", "byokProvider",
                                     "byokApiKey", "byokModel", "model", "label", "text", "mode"};

// One value of each JSON type, in the order they are tried.
std::vector<Json> samples() {
  return {Json("x"), Json(true), Json(7), Json(1.5), Json::array(), Json::object(), Json()};
}

struct App {
  App() {
    app.app().manage(std::make_shared<platform::MemoryCredentialStore>());
    register_ai_service_state(app.app());
    EXPECT_TRUE(app.start().ok());
  }
  shell::headless::Answer invoke(std::string_view command, const Json& args) {
    return app.invoke(std::string(command), args, "main");
  }
  std::string stored() {
    auto store = store::open_settings_store(app.app());
    std::string memory = store.ok() ? (*store)->serialize() : "";
    return memory + "\n--- file ---\n" +
           testing::read_file_text(*app.app().paths().app_config_dir / store::kSettingsFileName);
  }
  testing::HeadlessApp app;
};

// The key an argument error names, or "" when the answer is no such error.
std::string named_key(const shell::headless::Answer& answer, std::string_view command) {
  if (answer.ok || !answer.value.is_string()) return "";
  static const std::regex pattern("^invalid args `([^`]*)` for command `([^`]*)`: ");
  std::smatch match;
  const std::string text = answer.value.get<std::string>();
  if (!std::regex_search(text, match, pattern) || match[2] != std::string(command)) return "";
  return match[1];
}

bool is_missing_key(const shell::headless::Answer& answer) {
  return !answer.ok && answer.value.is_string() &&
         answer.value.get<std::string>().find("missing required key") != std::string::npos;
}

struct Key {
  std::string name;
  bool required;
  std::vector<Json> taken;  // the samples it takes
  std::vector<Json> out_of_range;  // edge integers it refuses (integer keys)
};

struct Signature {
  std::string_view command;
  std::vector<Key> keys;  // required keys in the order the command reads them, then optional ones
  Json valid = Json::object();
};

bool takes_text(const Key& key) {
  for (const auto& sample : key.taken)
    if (sample.is_string()) return true;
  return false;
}

// Integers at the edges of the integer types.
std::vector<Json> edge_integers() {
  return {Json(-1), Json(std::int64_t{1} << 31), Json(std::int64_t{1} << 32),
          Json(std::numeric_limits<std::int64_t>::min()), Json(std::numeric_limits<std::uint64_t>::max())};
}

// Asks the command for its arguments (in a scratch application of its own,
// since a probe that has every key runs the command).
Signature discover(App& scratch, std::string_view command) {
  Signature signature{command, {}, Json::object()};
  for (int guard = 0; guard < 32; ++guard) {
    auto answer = scratch.invoke(command, signature.valid);
    std::string key = named_key(answer, command);
    if (key.empty() || !is_missing_key(answer)) break;
    Key found{key, true, {}, {}};
    for (const auto& sample : samples()) {
      Json args = signature.valid;
      args[key] = sample;
      if (named_key(scratch.invoke(command, args), command) != key) found.taken.push_back(sample);
    }
    if (found.taken.empty()) {
      ADD_FAILURE() << command << ": no value of any type is taken for `" << key << "`";
      break;
    }
    signature.valid[key] = found.taken.front();
    bool integer = false, fraction = false;
    for (const auto& t : found.taken) {
      integer = integer || t.is_number_integer();
      fraction = fraction || t.is_number_float();
    }
    if (integer && !fraction) {
      for (const auto& edge : edge_integers()) {
        Json args = signature.valid;
        args[key] = edge;
        if (named_key(scratch.invoke(command, args), command) == key) found.out_of_range.push_back(edge);
      }
      // No integer type holds all of them.
      EXPECT_FALSE(found.out_of_range.empty()) << command << " `" << key << "`";
    }
    signature.keys.push_back(std::move(found));
  }
  for (const char* key : kOptionalKeys) {
    if (signature.valid.contains(key)) continue;
    Json args = signature.valid;
    args[key] = Json::array({Json::object()});
    if (named_key(scratch.invoke(command, args), command) != key) continue;
    Key found{key, false, {}, {}};
    for (const auto& sample : samples()) {
      Json probe = signature.valid;
      probe[key] = sample;
      if (named_key(scratch.invoke(command, probe), command) != key) found.taken.push_back(sample);
    }
    signature.keys.push_back(std::move(found));
  }
  return signature;
}

// The bad values of a key: every type it does not take, and for the types it
// takes the values no page can mean.
std::vector<std::pair<std::string, Json>> bad_values(const Key& key) {
  std::vector<std::pair<std::string, Json>> bad;
  bool text = false, number = false, integer_only = false, anything = key.taken.size() == samples().size();
  for (const auto& sample : samples()) {
    bool taken = false;
    for (const auto& t : key.taken) taken = taken || t == sample;
    if (!taken) bad.emplace_back("wrong type " + sample.dump(), sample);
    if (taken && sample.is_string()) text = true;
    if (taken && sample.is_number_float()) number = true;
    if (taken && sample.is_number_integer() && !number) integer_only = true;
  }
  integer_only = integer_only && !number;
  const std::string huge(4 << 20, 'a');
  const std::string not_utf8 = "ok \xff\xfe\xc3( end";
  if (!text) bad.emplace_back("huge string", Json(huge));
  if (text || anything) bad.emplace_back("invalid UTF-8", Json(not_utf8));
  if (anything) bad.emplace_back("invalid UTF-8 inside", Json{{"id", "1"}, {"text", not_utf8}});
  if (number) {
    bad.emplace_back("NaN", Json(std::nan("")));
    bad.emplace_back("infinity", Json(std::numeric_limits<double>::infinity()));
    bad.emplace_back("minus infinity", Json(-std::numeric_limits<double>::infinity()));
  }
  if (integer_only) {
    bad.emplace_back("NaN", Json(std::nan("")));
    bad.emplace_back("fraction", Json(0.5));
    bad.emplace_back("beyond 64 bits", Json(1e30));
  }
  for (const auto& edge : key.out_of_range) bad.emplace_back("out of range " + edge.dump(), edge);
  return bad;
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every request that would leave the machine goes to a refusing port.
    test::route_requests_through(test::refused_base_url());
    // As after the setup routine: the page's show_main_window need not wait.
    publish_show_main_on_start(true);
    App scratch;
    for (const auto& entry : command_table()) {
      if (leaves_the_program(entry.name)) continue;
      auto answer = scratch.invoke(entry.name, Json::object());
      if (!answer.ok && answer.value.is_string() &&
          answer.value.get<std::string>().find("is not available yet") != std::string::npos)
        continue;
      signatures_->push_back(discover(scratch, entry.name));
    }
  }
  static inline std::vector<Signature>* signatures_ = new std::vector<Signature>();
};

TEST_F(BadInput, TheArgumentsOfTheCommandsAreFound) {
  ASSERT_FALSE(signatures_->empty());
  auto find = [&](std::string_view name) -> const Signature* {
    for (const auto& s : *signatures_)
      if (s.command == name) return &s;
    return nullptr;
  };
  auto required = [](const Signature& s) {
    std::vector<std::string> names;
    for (const auto& k : s.keys)
      if (k.required) names.push_back(k.name);
    return names;
  };
  // The lists of a few commands, as their pages send them.
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> expected = {
      {"translate_screen_batch",
       {"segments", "targetLang", "sourceLang", "sessionToken", "supabaseUrl", "supabaseAnonKey"}},
      {"translate_text",
       {"text", "sourceLang", "targetLang", "userLang", "sessionToken", "supabaseUrl", "supabaseAnonKey",
        "characterLimit"}},
      {"save_cached_user", {"name", "avatar", "email"}},
      {"update_local_history_entry", {"entryId", "patch"}},
      {"save_tts_rate", {"rate"}},
  };
  for (const auto& [name, keys] : expected) {
    const Signature* s = find(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(required(*s), keys) << name;
  }
}

TEST_F(BadInput, EveryBadValueOfEveryKeyIsRefusedByNameAndChangesNothing) {
  App app;
  std::size_t cases = 0;
  for (const auto& signature : *signatures_) {
    for (const auto& key : signature.keys) {
      std::vector<std::pair<std::string, Json>> values = bad_values(key);
      for (auto& [what, value] : values) {
        Json args = signature.valid;
        args[key.name] = value;
        const std::string before = app.stored();
        auto answer = app.invoke(signature.command, args);
        EXPECT_EQ(named_key(answer, signature.command), key.name)
            << signature.command << " `" << key.name << "` " << what << ": " << answer.value.dump().substr(0, 300);
        EXPECT_EQ(app.stored(), before) << signature.command << " `" << key.name << "` " << what;
        ++cases;
      }
      if (key.required) {
        Json args = signature.valid;
        args.erase(key.name);
        const std::string before = app.stored();
        auto answer = app.invoke(signature.command, args);
        EXPECT_TRUE(is_missing_key(answer) && named_key(answer, signature.command) == key.name)
            << signature.command << " without `" << key.name << "`: " << answer.value.dump();
        EXPECT_EQ(app.stored(), before) << signature.command << " without `" << key.name << "`";
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 100u);
}

TEST_F(BadInput, TheFirstBadArgumentInTheCommandsOrderIsTheOneNamed) {
  App app;
  for (const auto& signature : *signatures_) {
    std::vector<const Key*> required;
    for (const auto& key : signature.keys)
      if (key.required) required.push_back(&key);
    // Each key in turn made bad, every key after it missing as well.
    for (std::size_t i = 0; i < required.size(); ++i) {
      auto bad = bad_values(*required[i]);
      if (bad.empty()) continue;
      Json args = Json::object();
      for (std::size_t j = 0; j < i; ++j) args[required[j]->name] = signature.valid[required[j]->name];
      args[required[i]->name] = bad.front().second;
      auto answer = app.invoke(signature.command, args);
      EXPECT_EQ(named_key(answer, signature.command), required[i]->name)
          << signature.command << ": " << answer.value.dump().substr(0, 300);
    }
  }
}

TEST_F(BadInput, HugeAndOddTextsInTextArgumentsAreAnsweredAndKeepTheFileValid) {
  App app;
  const std::string huge(1 << 20, 'z');
  for (const auto& signature : *signatures_) {
    for (const auto& key : signature.keys) {
      if (!takes_text(key)) continue;
      for (const std::string& text : {huge, std::string("a\0b", 3), std::string("\xF0\x9F\x98\x80 \u202E")}) {
        Json args = signature.valid;
        args[key.name] = text;
        auto answer = app.invoke(signature.command, args);
        // speak_text alone answers its errors as a record with a "kind".
        const bool speech_error = signature.command == "speak_text" && answer.value.is_object() &&
                                  answer.value.contains("kind");
        EXPECT_TRUE(answer.ok || answer.value.is_string() || speech_error)
            << signature.command << " `" << key.name << "`";
      }
    }
  }
  ASSERT_TRUE(store::open_settings_store(app.app.app()).value()->save().ok());
  EXPECT_TRUE(Json::parse(testing::read_file_text(*app.app.app().paths().app_config_dir / store::kSettingsFileName),
                          nullptr, false)
                  .is_object());
}

}  // namespace
}  // namespace pelu::commands
