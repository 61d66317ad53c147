// Load through the headless shell: many invocations in flight at once, and a
// long run of translations whose memory must stay flat.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "commands/ai_commands.h"
#include "runtime/async_runtime.h"
#include "store/history.h"
#include "store/settings_store.h"
#include "support/eventually.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"
#include "support/loopback_server.h"

namespace pelu {
namespace {

constexpr const char* kProxyAnswer = R"({"result":"{\"translation\":\"Bonjour\"}"})";

// Files of the fixture in memory where the machine has such a folder: the
// runs measure the process, not the disk's syncs.
bool files_in_memory() {
  static const bool done = [] {
    if (::access("/dev/shm", W_OK) != 0) return false;
    return ::setenv("TMPDIR", "/dev/shm", 1) == 0;
  }();
  return done;
}

// The server serves as many requests at once as the runs have in flight,
// beside the connections the client keeps open between them.
struct LoadFixture {
  explicit LoadFixture(std::size_t handlers = 64) : server(handlers) {
    server.answer(200, kProxyAnswer);
    commands::register_ai_service_state(app.app());
    EXPECT_TRUE(app.start().ok());
  }
  Json translate_args(int i) const {
    return {{"text", fmt::format("Hello {}", i)},
            {"sourceLang", "Auto"},
            {"targetLang", "French"},
            {"userLang", "English"},
            {"sessionToken", "guest"},
            {"supabaseUrl", server.base_url()},
            {"supabaseAnonKey", "anon"},
            {"characterLimit", 5000}};
  }
  bool in_memory = files_in_memory();
  test::LoopbackServer server;
  testing::HeadlessApp app;
};

// Resident set size of this process in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Load, AThousandInvocationsInFlightAllGetTheirOwnAnswerAndTheFileStaysValid) {
  LoadFixture f;
  constexpr int kCalls = 1000;
  std::vector<std::future<shell::headless::Answer>> answers;
  answers.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    switch (i % 4) {
      case 0: answers.push_back(f.app.shell->invoke("main", "save_target_lang", {{"lang", fmt::format("L{}", i)}})); break;
      case 1: answers.push_back(f.app.shell->invoke("main", "get_target_lang")); break;
      case 2: answers.push_back(f.app.shell->invoke("main", "add_to_local_history", {{"entry", {{"id", std::to_string(i)}}}})); break;
      default: answers.push_back(f.app.shell->invoke("main", "translate_text", f.translate_args(i))); break;
    }
  }
  int lost = 0;
  for (int i = 0; i < kCalls; ++i) {
    if (answers[i].wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ++lost;
      continue;
    }
    auto answer = answers[i].get();
    ASSERT_TRUE(answer.ok) << i << ": " << answer.value.dump();
    switch (i % 4) {
      case 1: EXPECT_TRUE(answer.value.is_string()) << i; break;
      case 3: EXPECT_EQ(answer.value, R"({"translation":"Bonjour"})") << i; break;
      default: EXPECT_TRUE(answer.value.is_null()) << i; break;
    }
  }
  ASSERT_EQ(lost, 0);
  EXPECT_EQ(f.server.request_count(), static_cast<std::size_t>(kCalls / 4));

  auto store = store::open_settings_store(f.app.app());
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->save().ok());
  Json file = Json::parse(testing::read_file_text((*store)->file()), nullptr, false);
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["target_lang"].get<std::string>().front(), 'L');
  const Json& history = file["translation_history"];
  ASSERT_TRUE(history.is_array());
  EXPECT_EQ(history.size(), commands::history::kHistoryCap);
  std::set<std::string> ids;
  for (const auto& entry : history) ids.insert(entry["id"].get<std::string>());
  EXPECT_EQ(ids.size(), history.size());  // no entry lost or doubled by a race
}

bool is_ready(std::future<shell::headless::Answer>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(Load, QuickCommandsAnswerWhileFourTimesAsManyRequestsAsWorkersAreHeld) {
  const std::size_t held = 4 * async_runtime::worker_count();
  LoadFixture f(std::max<std::size_t>(64, held + 16));
  f.server.stall(test::LoopbackServer::Mode::StallBeforeHead, std::chrono::seconds(300));
  std::vector<std::future<shell::headless::Answer>> translations;
  for (std::size_t i = 0; i < held; ++i) {
    translations.push_back(f.app.shell->invoke("main", "translate_text", f.translate_args(static_cast<int>(i))));
  }
  // Every request has reached the server, which holds it: each command waits in its request.
  ASSERT_TRUE(testing::eventually([&] { return f.server.request_count() == held; })) << f.server.request_count();

  std::vector<std::future<shell::headless::Answer>> quick;
  quick.push_back(f.app.shell->invoke("main", "get_target_lang"));
  quick.push_back(f.app.shell->invoke("main", "save_target_lang", {{"lang", "German"}}));
  quick.push_back(f.app.shell->invoke("main", "add_to_local_history", {{"entry", {{"id", "quick"}}}}));
  for (auto& answer : quick) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok);
  }
  // The server released nothing yet.
  for (auto& translation : translations) EXPECT_FALSE(is_ready(translation));
  EXPECT_GT(async_runtime::worker_threads(), held);

  f.server.release();
  for (auto& translation : translations) {
    ASSERT_EQ(translation.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  }
  EXPECT_EQ(f.app.invoke("get_target_lang").value, "German");
}

TEST(Load, TenThousandTranslationsKeepTheResidentSizeFlat) {
  LoadFixture f;
  f.server.keep_requests(1);
  auto run = [&](int from, int to) {
    constexpr int kInFlight = 32;
    for (int start = from; start < to; start += kInFlight) {
      std::vector<std::future<shell::headless::Answer>> batch;
      for (int i = start; i < std::min(to, start + kInFlight); ++i) {
        batch.push_back(f.app.shell->invoke("main", "translate_text", f.translate_args(i)));
      }
      for (auto& answer : batch) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        ASSERT_TRUE(answer.get().ok);
      }
    }
  };
  run(0, 1000);
  const std::size_t after_first = resident_bytes();
  run(1000, 10000);
  const std::size_t at_end = resident_bytes();
  EXPECT_EQ(f.server.request_count(), 10000u);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so only the plain
  // build measures.
  (void)after_first;
  (void)at_end;
#else
  EXPECT_LT(at_end, after_first + (8u << 20)) << "after 1,000: " << after_first << " bytes, after 10,000: " << at_end;
#endif
}

}  // namespace
}  // namespace pelu
