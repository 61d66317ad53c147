// The store's file: format byte for byte, loading of odd files, the delayed
// write, the explicit save, the save at exit and failed saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <thread>

#include "store/settings_store.h"
#include "store_fixture.h"
#include "support/eventually.h"
#include "support/small_disk.h"

namespace pelu::testing {
namespace {

using store::SettingsStore;

// The order of the set calls is the order of the keys in the file. Indentation is two spaces a
// level, empty containers stay on one line, 1.0 keeps its fraction beside the integer 3, é stays
// as UTF-8 instead of an escape, and no newline follows the last brace.
TEST(SettingsFile, WritesTheExactFormat) {
  TempFolder temp;
  auto store = SettingsStore::load(temp.path() / "kalm_focus.json");
  store->set("tts_rate", 1.0);
  store->set("keep_open", true);
  store->set("last_source_lang", nullptr);
  store->set("count", 3);
  store->set("empty_list", Json::array());
  store->set("empty_object", Json::object());
  // An array that mixes an object with a bare number, with two more levels inside, so that the
  // indentation is checked at depth. The inner {"x", "y"} becomes an array of two strings, not a
  // key with a value, as the expected text shows.
  store->set("translation_history",
             Json::array({Json{{"id", "a"}, {"keywords", Json::array({Json{{"word", "é"}, {"synonyms", {"x", "y"}}}})}},
                          2.5}));
  // The value is a string that happens to hold JSON. It must be written as a string with its
  // quotes escaped, not unpacked into an object.
  store->set("byok_models", "{\"groq\":\"m\"}");
  ASSERT_TRUE(store->save().ok());
  const std::string expected =
      "{\n"
      "  \"tts_rate\": 1.0,\n"
      "  \"keep_open\": true,\n"
      "  \"last_source_lang\": null,\n"
      "  \"count\": 3,\n"
      "  \"empty_list\": [],\n"
      "  \"empty_object\": {},\n"
      "  \"translation_history\": [\n"
      "    {\n"
      "      \"id\": \"a\",\n"
      "      \"keywords\": [\n"
      "        {\n"
      "          \"word\": \"é\",\n"
      "          \"synonyms\": [\n"
      "            \"x\",\n"
      "            \"y\"\n"
      "          ]\n"
      "        }\n"
      "      ]\n"
      "    },\n"
      "    2.5\n"
      "  ],\n"
      "  \"byok_models\": \"{\\\"groq\\\":\\\"m\\\"}\"\n"
      "}";
  EXPECT_EQ(read_text(store->file()), expected);
}

// Nothing was set here, so an explicit save writes even when there is no change to write.
TEST(SettingsFile, EmptyStoreIsWrittenAsBraces) {
  TempFolder temp;
  auto store = SettingsStore::load(temp.path() / "deep" / "folder" / "kalm_focus.json");
  ASSERT_TRUE(store->save().ok());  // creates the missing folders
  EXPECT_EQ(read_text(store->file()), "{}");
}

// The store keeps the whole document, not just the keys the program knows. A key that is set again
// keeps its place (target_lang stays second), a new one goes to the end, and 2.0 does not turn
// into 2. The file's own spacing is not kept: the save lays everything out anew.
TEST(SettingsFile, KeepsUnknownKeysAndTheirOrder) {
  TempFolder temp;
  auto file = temp.path() / "kalm_focus.json";
  write_text(file, R"({"zz_unknown": {"b": [1, 2.0], "a": "x"}, "target_lang": "German",   "mm": 7})");
  auto store = SettingsStore::load(file);
  store->set("target_lang", "Dutch");
  store->set("new_key", false);
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(read_text(file),
            "{\n"
            "  \"zz_unknown\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.0\n"
            "    ],\n"
            "    \"a\": \"x\"\n"
            "  },\n"
            "  \"target_lang\": \"Dutch\",\n"
            "  \"mm\": 7,\n"
            "  \"new_key\": false\n"
            "}");
}

TEST(SettingsFile, UnusableFilesGiveAnEmptyStoreAndStayUntilTheFirstWrite) {
  // Two kinds of unusable content: valid JSON that is not an object, such as [] or 42, and text
  // that does not parse. The cut-off {"a": 1 is why the loop asks for "a": nothing read before the
  // break may be left in the store.
  const std::vector<std::string> contents = {"[]", "not json", "", "42", "\"text\"", "{\"a\": 1", "null"};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    TempFolder temp;
    auto file = temp.path() / "kalm_focus.json";
    write_text(file, content);
    auto store = SettingsStore::load(file);
    EXPECT_FALSE(store->get("a").has_value());
    // This has to be checked before the set below, because a set starts the delayed write, which
    // replaces the file.
    EXPECT_EQ(read_text(file), content);
    store->set("source_lang", "Auto");
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(read_text(file), "{\n  \"source_lang\": \"Auto\"\n}");
  }
  TempFolder temp;  // no file at all
  auto store = SettingsStore::load(temp.path() / "kalm_focus.json");
  EXPECT_FALSE(store->get("source_lang").has_value());
  // Loading a missing file must not create it; it appears with the first write.
  EXPECT_FALSE(std::filesystem::exists(store->file()));
}

// An unreadable file that cannot be moved aside does not stop the store: the
// saves replace it, and the log says so once.
TEST(SettingsFile, AnUnreadableFileThatCannotBeMovedAsideIsReplaced) {
  TempFolder temp;
  auto file = temp.path() / "kalm_focus.json";
  write_text(file, "{\"torn\": \"ab");
  // write_text makes the parent folders, so this gives the name a folder with a file in it. A
  // rename of the settings file onto that name then fails.
  write_text(file.string() + store::kUnreadSuffix + "/in-the-way", "x");  // a folder takes the name
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  auto previous = spdlog::default_logger();
  // The logger is swapped before the load, so a note written during either the load or the saves
  // is caught.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("unreadable", sink));
  auto store = SettingsStore::load(file);
  // The second round shows that later saves also go through and do not log the note again.
  for (const char* lang : {"German", "Spanish"}) {
    store->set("target_lang", lang);
    const Status saved = store->save();
    // EXPECT instead of ASSERT inside the loop: an early return would leave the test's logger
    // installed for the tests that follow.
    EXPECT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_text(file), "{\n  \"target_lang\": \"" + std::string(lang) + "\"\n}");
  }
  spdlog::set_default_logger(previous);
  int notes = 0;
  // The comparison adds 1 for a line that has the text and 0 otherwise.
  for (const std::string& line : sink->last_formatted()) notes += line.find("cannot be moved aside") != std::string::npos;
  EXPECT_EQ(notes, 1);
  // The folder that was in the way is still there, and no temporary file lies beside it.
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"kalm_focus.json", "kalm_focus.json.unreadable"}));
}

TEST(SettingsFile, ReadsAnyLayoutOfAnObject) {
  TempFolder temp;
  auto file = temp.path() / "kalm_focus.json";
  // Newlines, a tab and spaces in odd places: reading must not depend on the layout the store
  // itself writes.
  write_text(file, "\n\t{ \"tts_rate\" :1.5,\"keep_open\":\n true }\n\n");
  auto store = SettingsStore::load(file);
  EXPECT_EQ(store->get("tts_rate"), Json(1.5));
  EXPECT_EQ(store->get("keep_open"), Json(true));
}

TEST(SettingsFile, ABurstOfSetsGivesOneDelayedWrite) {
  TempFolder temp;
  // A delay long beside the burst: a busy machine pausing the loop for a
  // whole delay would otherwise split the burst into two writes.
  auto store = SettingsStore::load(temp.path() / "kalm_focus.json", std::chrono::seconds(2));
  for (int i = 0; i < 50; ++i) store->set("n", i);
  EXPECT_EQ(store->write_count(), 0u);  // nothing is written while sets keep coming
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  // The single write holds the last value of the burst, 49, so the content is taken when the write
  // happens and not when the first set asked for it.
  EXPECT_EQ(read_text(store->file()), "{\n  \"n\": 49\n}");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(store->write_count(), 1u);
}

TEST(SettingsFile, AChangeInPlaceCountsAsASetOnlyWhenItSaysSo) {
  TempFolder temp;
  auto store = SettingsStore::load(temp.path() / "kalm_focus.json", std::chrono::milliseconds(10));
  store->set("list", Json::array({1}));
  // Waiting for the first write gives a known count of 1, so that the changes below are the ones
  // that bring it to 2.
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  // A change that answers false: nothing is written, and an absent key stays absent.
  EXPECT_FALSE(store->change("absent", [](Json&) { return false; }));
  // The list holds one element, so 1 > 5 answers false. change() hands the function's answer back
  // to its caller.
  EXPECT_FALSE(store->change("list", [](Json& list) { return list.size() > 5; }));
  EXPECT_TRUE(store->change("list", [](Json& list) {
    list.push_back(2);
    return true;
  }));
  // For an absent key the function gets a value to fill in, and the key is added because the
  // answer is true.
  EXPECT_TRUE(store->change("new", [](Json& value) {
    value = "made";
    return true;
  }));
  ASSERT_TRUE(eventually([&] { return store->write_count() == 2; }));
  // Comparing the whole document also shows that "absent" was not added by the change that
  // answered false.
  EXPECT_EQ(Json::parse(read_text(store->file())), Json({{"list", {1, 2}}, {"new", "made"}}));
  // A read sees the value in place, and nothing for an absent key.
  EXPECT_EQ(store->read("list", [](const Json* list) { return list ? list->size() : 0; }), 2u);
  // The function is called for an absent key too, with a null pointer, so a reader has to test the
  // pointer before using it.
  EXPECT_TRUE(store->read("absent", [](const Json* value) { return value == nullptr; }));
}

TEST(SettingsFile, AnExplicitSaveMakesThePendingDelayedWriteUnneeded) {
  TempFolder temp;
  auto store = SettingsStore::load(temp.path() / "kalm_focus.json");
  store->set("a", 1);
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(store->write_count(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A delayed write that still went ahead after the save would make this 2.
  EXPECT_EQ(store->write_count(), 1u);
  EXPECT_EQ(read_text(store->file()), "{\n  \"a\": 1\n}");
}

TEST(SettingsFile, AFailedSaveKeepsTheValueAndLeavesNoTemporaryFile) {
  TempFolder temp;
  auto file = temp.path() / "kalm_focus.json";
  std::filesystem::create_directories(file);  // a folder where the file should be
  auto store = SettingsStore::load(file);
  store->set("keep_open", true);
  Status failed = store->save();
  ASSERT_FALSE(failed.ok());
  // The error text is the step that failed followed by the system's message. The system refuses to
  // rename a plain file over a folder, so the failure comes at the last step, after the new
  // content was written elsewhere.
  EXPECT_EQ(failed.error(), "replace settings file: Is a directory");
  EXPECT_EQ(store->get("keep_open"), Json(true));
  // The only name left is the folder made above, so the failed save removed its temporary file.
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"kalm_focus.json"});

  std::filesystem::remove(file);
  // There is no new set before this save: the value kept in memory since the failure is what gets
  // written.
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(read_text(file), "{\n  \"keep_open\": true\n}");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"kalm_focus.json"});
}

TEST(SettingsFile, ALinkAtThePathStaysAndItsTargetIsReplaced) {
  struct Case {
    // Names the case in the output when a check fails.
    const char* what;
    std::string link;       // where the link at the settings path points
    std::string target;     // the file, under the folder "dotfiles", that gets the content
    std::string content;    // the target's content before the start ("": none)
    std::string moved_aside;  // what "<target>.unreadable" must hold afterwards ("": no such file)
  };
  // The "@" stands for the temporary folder, whose path is not known until the case runs. Relative
  // links start from the folder of the link, hence the "../" to leave "settings".
  const std::vector<Case> cases = {
      {"absolute link", "@/dotfiles/real.json", "real.json", R"({"target_lang": "German"})", ""},
      {"relative link", "../dotfiles/real.json", "real.json", R"({"target_lang": "German"})", ""},
      {"link to a link", "@/dotfiles/first.json", "real.json", R"({"target_lang": "German"})", ""},
      {"link to a file not made yet", "../dotfiles/real.json", "real.json", "", ""},
      {"link to a malformed file", "../dotfiles/real.json", "real.json", "{\"target_lang\": ", "{\"target_lang\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const auto dotfiles = temp.path() / "dotfiles";
    const auto settings = temp.path() / "settings";
    std::filesystem::create_directories(dotfiles);
    std::filesystem::create_directories(settings);
    if (!c.content.empty()) write_text(dotfiles / c.target, c.content);
    // Made in all the cases, so the list of expected names below starts the same way each time,
    // although only "link to a link" goes through it.
    std::filesystem::create_symlink("real.json", dotfiles / "first.json");
    // For example "@/dotfiles/real.json" becomes the temporary folder's path followed by
    // "/dotfiles/real.json". A relative link is used as it stands.
    const std::string link = c.link[0] == '@' ? temp.path().string() + c.link.substr(1) : c.link;
    const auto file = settings / "kalm_focus.json";
    std::filesystem::create_symlink(link, file);

    auto store = SettingsStore::load(file);
    // A malformed target and a target not made yet both give an empty store; they differ in
    // whether something has to be moved aside.
    const bool readable = c.moved_aside.empty() && !c.content.empty();
    EXPECT_EQ(store->get("target_lang"), readable ? std::optional<Json>("German") : std::nullopt);
    store->set("keep_open", true);
    ASSERT_TRUE(store->save().ok());
    ASSERT_TRUE(std::filesystem::is_symlink(file));
    // The link must keep its exact text, so a relative link may not come back as an absolute one.
    EXPECT_EQ(std::filesystem::read_symlink(file), link);
    // The content has to land at the end of the chain. In "link to a link", replacing first.json
    // would leave real.json with its old content and fail here.
    EXPECT_EQ(read_text(dotfiles / c.target), store->serialize());
    EXPECT_EQ(Json::parse(read_text(file))["keep_open"], true);
    std::vector<std::string> expected_names = {"first.json", c.target};
    if (!c.moved_aside.empty()) {
      // The unreadable content is kept beside the target, in "dotfiles", and not beside the link.
      expected_names.push_back(c.target + store::kUnreadSuffix);
      EXPECT_EQ(read_text(dotfiles / (c.target + store::kUnreadSuffix)), c.moved_aside);
    }
    // names_in returns sorted names, so the expected list must be sorted as well.
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names_in(dotfiles), expected_names);  // no temporary file left
    // The folder of the link gains nothing: neither a moved file nor a temporary one stays there.
    EXPECT_EQ(names_in(settings), std::vector<std::string>{"kalm_focus.json"});
  }
}

TEST(SettingsFile, AFifoAtThePathIsNeverWaitedOnAndStays) {
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
  // none does. A plain open in the load would therefore hang the program at its start.
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "a link to a FIFO" : "a FIFO");
    TempFolder temp;
    const auto fifo = temp.path() / (through_link ? "elsewhere" : "kalm_focus.json");
    const auto file = temp.path() / "kalm_focus.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (through_link) std::filesystem::create_symlink(fifo.filename(), file);

    std::atomic<bool> loaded{false};
    std::shared_ptr<SettingsStore> store;
    // Loading runs on its own thread so that a hang becomes a failed check instead of a test that
    // never ends.
    std::thread loader([&] {
      store = SettingsStore::load(file);
      // Set after the store is assigned. The test reads the store only after the join, so the
      // pointer needs no lock.
      loaded = true;
    });
    const bool in_time = eventually([&] { return loaded.load(); });
    // With O_NONBLOCK this open does not wait either. If a reader is blocked, it is released and
    // then sees the end of the data; if there is none, the open fails and closing -1 does nothing.
    if (!in_time) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open go
    // The join must come before the ASSERT: returning from the test with a thread still joinable
    // would end the whole process.
    loader.join();
    ASSERT_TRUE(in_time) << "loading waited on the FIFO";

    EXPECT_EQ(store->serialize(), "{}");
    store->set("keep_open", true);
    Status saved = store->save();
    ASSERT_FALSE(saved.ok());
    // The save refuses the path itself; a rename would have succeeded and put a plain file where
    // the FIFO was.
    EXPECT_EQ(saved.error(), "replace settings file: not a regular file");
    struct stat info {};
    // stat follows links, so in the second round this looks at the FIFO behind the link. The link
    // is checked separately below.
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(std::filesystem::is_symlink(file), through_link);
    // Nothing was moved aside and no temporary file is left.
    EXPECT_EQ(names_in(temp.path()).size(), through_link ? 2u : 1u);
    // The failed save leaves a change that would be tried again. Dropping it keeps a later try
    // from running while the temporary folder is removed.
    store->drop_pending_write();
  }
}

TEST(SettingsFile, AFailedWriteIsTriedAgainUntilItSucceeds) {
  TempFolder temp;
  auto file = temp.path() / "kalm_focus.json";
  std::filesystem::create_directories(file);  // a folder where the file should be
  auto store = SettingsStore::load(file);
  store->set("keep_open", true);
  ASSERT_FALSE(store->save().ok());
  // Longer than one retry wait, so at least one try by the timer falls into the time when the
  // folder still blocks the path.
  std::this_thread::sleep_for(store::kSaveRetry + std::chrono::milliseconds(500));
  // Failed tries do not raise the count; it stands for writes that reached the disk.
  EXPECT_EQ(store->write_count(), 0u);  // the tries so far failed too
  std::filesystem::remove(file);        // room again: nothing but the timer writes now
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  EXPECT_EQ(read_text(file), "{\n  \"keep_open\": true\n}");
}

// A failure that clears by itself is tried again at an even pace, so the
// change lands soon after room comes back; a lasting refusal waits longer
// each time.
TEST(SaveRetry, EvenForAFullDiskGrowingForARefusal) {
  using std::chrono::milliseconds;
  // Zero means that no try has been waited for yet.
  const milliseconds first{0};
  struct Case {
    int error_number;
    std::vector<milliseconds> waits;
  } cases[] = {
      {ENOSPC, {store::kSaveRetry, store::kSaveRetry, store::kSaveRetry, store::kSaveRetry}},
      {EDQUOT, {store::kSaveRetry, store::kSaveRetry, store::kSaveRetry}},
      {EROFS, {store::kSaveRetry, store::kSaveRetry * 2, store::kSaveRetry * 4, store::kSaveRetry * 8}},
      {EACCES, {store::kSaveRetry, store::kSaveRetry * 2, store::kSaveRetry * 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_number);
    milliseconds wait = first;
    for (milliseconds expected : c.waits) {
      // Each result is fed back as the previous wait. With kSaveRetry as R, EROFS goes 0, R, 2R,
      // 4R, 8R, while ENOSPC gives R each time.
      wait = store::next_save_retry(c.error_number, wait);
      EXPECT_EQ(wait, expected);
    }
  }
  // The doubling has a ceiling: from the longest wait the next one is the same again.
  EXPECT_EQ(store::next_save_retry(EPERM, store::kSaveRetryLongest), store::kSaveRetryLongest);
}

// What the user reads: what could not be saved, and why.
TEST(SaveFailureText, SaysWhatAndWhy) {
  struct Case {
    // In the rows below the last two flags are history and then settings. They choose the subject
    // of the sentence: one of them, both joined by "and", or "Your changes" when neither is set.
    store::SaveFailure failure;
    // At the exit no later try is left, so the promise to save once there is room gives way to the
    // warning that the changes are lost.
    bool at_exit;
    std::string text;
  } cases[] = {
      {{ENOSPC, "write settings file: No space left on device", "/h/.config/p", true, false}, false,
       "Your history could not be saved: the disk is full. Pelu saves them as soon as there is room again."},
      {{EDQUOT, "", "/h/.config/p", true, true}, false,
       "Your settings and history could not be saved: your disk quota is used up. Pelu saves them as soon as "
       "there is room again."},
      {{EROFS, "", "/h/.config/p", false, true}, false,
       "Your settings could not be saved: the folder /h/.config/p is on a read-only disk."},
      {{EACCES, "", "/h/.config/p", false, true}, false,
       "Your settings could not be saved: Pelu may not write to the folder /h/.config/p."},
      {{EISDIR, "replace settings file: Is a directory", "/h/.config/p", false, false}, false,
       "Your changes could not be saved: writing to /h/.config/p failed (replace settings file: Is a directory)."},
      {{ENOSPC, "", "/h/.config/p", true, false}, true,
       "Your history could not be saved: the disk is full. These changes are lost when Pelu closes."},
  };
  // Errors with a sentence of their own leave out the system's message, which is why it may be
  // empty in those rows. EISDIR has none, so its message is shown in brackets.
  for (const auto& c : cases) EXPECT_EQ(store::save_failure_text(c.failure, "Pelu", c.at_exit), c.text);
}

// A full disk: the save fails and says so once, however often it is tried,
// and the change is written once there is room.
TEST(SettingsFile, AFullDiskIsToldOnceAndWrittenOnceThereIsRoom) {
  SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "needs the right to mount a small disk";
  const auto file = disk.path() / "settings" / "kalm_focus.json";
  // Made while there is still room, so that what fails later is writing the file and not making
  // its folder.
  std::filesystem::create_directories(file.parent_path());
  {
    // The rest of the disk goes to a filler.
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The empty loop runs until a block no longer fits and the stream turns false. The scope then
    // closes the filler before the store starts writing.
    while (filler.write(block.data(), block.size())) {
    }
  }
  auto store = SettingsStore::load(file);
  // The later tries run on another thread while the test sleeps, so a report may arrive at the
  // same time as the test reads the list.
  std::mutex mutex;
  std::vector<store::SaveFailure> told;
  store->report_failures_to([&](const store::SaveFailure& failure) {
    std::lock_guard lock(mutex);
    told.push_back(failure);
  });
  // The text is 8192 bytes, twice the filler's block, so a leftover smaller than one block cannot
  // hold it.
  store->set("translation_history", Json::array({Json{{"id", "a"}, {"text", std::string(8192, 't')}}}));
  const Status saved = store->save();
  ASSERT_FALSE(saved.ok());
  // The failure stays readable from the store until a write succeeds; further down it has to be
  // gone.
  ASSERT_TRUE(store->unsaved_failure());
  EXPECT_EQ(store->unsaved_failure()->error_number, ENOSPC) << saved.error();
  std::this_thread::sleep_for(store::kSaveRetry * 2 + std::chrono::milliseconds(500));  // tried again meanwhile
  {
    std::lock_guard lock(mutex);
    // The wait above covers more than two retry periods, and the later failures must not be
    // reported again.
    ASSERT_EQ(told.size(), 1u);
    // The kind of data follows from the key that was changed: translation_history counts as
    // history, and no other key was set.
    EXPECT_TRUE(told[0].history);
    EXPECT_FALSE(told[0].settings);
  }
  EXPECT_EQ(store->write_count(), 0u);
  std::filesystem::remove(disk.path() / "filler");
  // Nothing is set or saved after the filler is gone, so this write can only come from a retry.
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  EXPECT_FALSE(store->unsaved_failure());
  EXPECT_NE(read_text(file).find("\"id\": \"a\""), std::string::npos);
  store->drop_pending_write();
}

TEST(SettingsFile, TheReplacedFileKeepsItsPermissions) {
  TempFolder temp;
  auto file = temp.path() / "kalm_focus.json";
  write_text(file, "{}");
  // Owner-only access. A save puts a new file in the place of the old one, so the permissions are
  // lost unless they are carried over on purpose.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto store = SettingsStore::load(file);
  store->set("a", 1);
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SettingsFile, AFolderThatCannotBeMadeFailsTheSave) {
  TempFolder temp;
  // A plain file stands where the settings folder would be, so the folder cannot be created.
  // Loading still gives a usable store; the save is the first to fail.
  write_text(temp.path() / "plain-file", "x");
  auto store = SettingsStore::load(temp.path() / "plain-file" / "kalm_focus.json");
  store->set("a", 1);
  Status failed = store->save();
  ASSERT_FALSE(failed.ok());
  // Searching backwards from position 0 tests for a prefix. The rest of the message comes from the
  // system and is left open.
  EXPECT_EQ(failed.error().rfind("create settings folder: ", 0), 0u) << failed.error();
}

TEST(SettingsFile, ConcurrentSettersOfDifferentKeysAllReachTheFile) {
  TempFolder temp;
  auto store = SettingsStore::load(temp.path() / "kalm_focus.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The number is captured by value because t changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        store->set("key_" + std::to_string(t), i);
        // The eight threads save at the same moment, so a save that wrote an older state over a
        // newer one could lose another thread's key. The assertion leaves just this thread's
        // function, not the test.
        ASSERT_TRUE(store->save().ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Json written = Json::parse(read_text(store->file()));
  // Each thread ends with i = 9, so the file must hold eight keys with their last values.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(written["key_" + std::to_string(t)], 9);
}

// The process's store, opened through the application.
using OpenStore = StoreTest;

TEST_F(OpenStore, OneStorePerFolderReadOnce) {
  // Written before the first open, which is the one that reads the file. The fixture forgets the
  // store after each test, so none of this carries over.
  write_text(file(), R"({"target_lang": "German"})");
  auto first = opened_store();
  write_text(file(), R"({"target_lang": "Spanish"})");  // not seen: the file is read once
  auto second = opened_store();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->get("target_lang"), Json("German"));
}

TEST_F(OpenStore, ConcurrentFirstOpensShareOneStore) {
  std::vector<std::thread> threads;
  std::vector<SettingsStore*> seen(8);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes its own slot of a vector that already has its full size, so no lock is
    // needed. Which thread opens first does not matter: all must get the same pointer.
    threads.emplace_back([&, i] { seen[i] = store::open_settings_store(shell_->app()).value().get(); });
  }
  for (auto& thread : threads) thread.join();
  for (auto* store : seen) EXPECT_EQ(store, seen.front());
}

TEST_F(OpenStore, AnUnknownSettingsFolderFailsTheOpen) {
  // Restarts the application without a settings folder. The open must then answer with an error,
  // not fall back to some other folder.
  start(std::nullopt);
  auto opened = store::open_settings_store(shell_->app());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "settings store: the settings folder cannot be resolved");
}

// A failed save reaches the windows once per kind of data it leaves off the
// disk (settings, history), whatever the error, while the commands answer as
// before; the exit sees the change that is not on disk. After a good write a
// new failure is told again.
TEST_F(OpenStore, AFailedSaveIsToldOncePerKindOfDataLostAndTheExitSeesIt) {
  const Json entry{{"id", "e1"}, {"source_text", "a"}, {"created_at", "2026-01-01T00:00:00.000Z"}};
  // The ending that save_failure_text gives for an error without a sentence of its own, here the
  // refusal to replace a folder by a file.
  const std::string why = ": writing to " + folder().string() + " failed (replace settings file: Is a directory).";
  // Draining first lets queued events arrive. take_events then clears the records, so each call
  // returns what came since the call before, and events of other kinds are left out.
  auto notices = [&] {
    shell_->drain();
    std::vector<Json> told;
    for (const auto& event : take_events()) {
      if (event["event"] == store::kSaveFailedEvent) told.push_back(event["payload"]);
    }
    return told;
  };
  auto notice = [&](const std::string& what) {
    return Json{{"message", what + why}, {"paths", Json::array({folder().string()})}};
  };
  struct Step {
    const char* command;
    Json args;
    std::vector<std::string> told;  // what the notices after the command say
  };
  // The first lost setting is told and the second is not. The history entry adds a new kind, so
  // one notice names both; after that neither a setting nor a history change has anything new to
  // tell.
  const std::vector<Step> steps = {
      {"save_target_lang", {{"lang", "Dutch"}}, {"Your settings could not be saved"}},
      {"save_target_lang", {{"lang", "Greek"}}, {}},
      {"add_to_local_history", {{"entry", entry}}, {"Your settings and history could not be saved"}},
      {"save_target_lang", {{"lang", "Welsh"}}, {}},
      {"remove_from_local_history", {{"entryId", "e1"}}, {}},
  };
  // The second round expects the same notices again, which holds only if the good write at the end
  // of the first has reset what was already told.
  for (int round = 0; round < 2; ++round) {
    // Without this, block_saves could not make a folder in the second round, since a plain file
    // has the name. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(file());  // written in the round before
    block_saves();
    for (const auto& step : steps) {
      EXPECT_TRUE(invoke(step.command, step.args).ok) << step.command;  // answered although the save failed
      std::vector<Json> expected;
      for (const auto& what : step.told) expected.push_back(notice(what));
      EXPECT_EQ(notices(), expected) << "round " << round << ", after " << step.command << " " << step.args.dump();
    }
    auto failure = store::unsaved_settings_failure();
    ASSERT_TRUE(failure);
    // Both kinds are still off the disk, although the last steps sent no notice.
    EXPECT_TRUE(failure->history && failure->settings);
    unblock_saves();
    // No command runs after the unblocking, so the write comes from a retry. A file that is not
    // there yet reads as empty text, which keeps the polling going.
    ASSERT_TRUE(eventually([&] { return read_text(file()).find("\"target_lang\": \"Welsh\"") != std::string::npos; }));
    // Polled as well, because the file may be visible before the store has noted the success. The
    // next round has to start with nothing unsaved.
    EXPECT_TRUE(eventually([] { return !store::unsaved_settings_failure(); }));
  }
}

TEST_F(OpenStore, TheExitSaveWritesWhatWasSetButNotYetWritten) {
  auto store = opened_store();
  store->set("target_lang", "Dutch");
  // The file is read right after this call with no waiting, so the flush must have finished its
  // write when it returns.
  store::flush_settings_store();
  EXPECT_EQ(read_text(file()), "{\n  \"target_lang\": \"Dutch\"\n}");
}

}  // namespace
}  // namespace pelu::testing
