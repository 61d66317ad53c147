// The translation history and the support-ticket history as the pages use
// them: order, caps, matching, patching, removing, clearing and the events.
#include "store/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/text.h"
#include "store_fixture.h"

namespace pelu::testing {
namespace {

using History = StoreTest;

// Entries from this helper differ only in id and created_at, so a test can tell them apart by
// those and compare whole entries against a freshly built one. The default time is shared; tests
// that match by time pass their own.
Json entry(const std::string& id, const std::string& created_at = "2026-01-01T00:00:00.000Z") {
  return Json{{"id", id},         {"source_text", "hola"}, {"translated_text", "hello"}, {"target_lang", "English"},
              {"tone", "natural"}, {"model", "m"},         {"keywords", Json::array()},   {"created_at", created_at}};
}

// Reduces a list to what identifies its elements: an object gives its id, or null when it has
// none, and anything else stands for itself. A null element and an object without an id therefore
// look alike in the result.
Json ids(const Json& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(e.is_object() ? e.value("id", Json()) : e);
  return out;
}

TEST_F(History, AddsNewestFirstAndKeepsAtMostOneHundred) {
  // Ids 0 to 99 fill the list exactly to the cap, so nothing may be dropped yet; the 101st entry
  // further down is the first to push one out, and that is id 0.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(invoke("add_to_local_history", {{"entry", entry(std::to_string(i))}}).ok);
  auto list = invoke("get_local_history").value;
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front()["id"], "99");
  EXPECT_EQ(list.back()["id"], "0");

  ASSERT_TRUE(invoke("add_to_local_history", {{"entry", entry("new")}}).ok);
  list = invoke("get_local_history").value;
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front()["id"], "new");
  EXPECT_EQ(list[1]["id"], "99");
  EXPECT_EQ(list.back()["id"], "1");  // the oldest went
  EXPECT_EQ(list.front(), entry("new"));  // stored as given, members in order
  EXPECT_EQ(take_events(), std::vector<Json>{});  // the page announces a new entry itself
}

// The stored list is newest first, so id 0 is its newest entry. Adding one makes 121, and the cut
// keeps the new entry and ids 0 to 98, dropping 21 at once rather than one for one.
TEST_F(History, AnOverlongStoredHistoryIsCutAtTheNextAdd) {
  Json stored = Json::array();
  for (int i = 0; i < 120; ++i) stored.push_back(entry(std::to_string(i)));
  // The file has to be in place before the first command, because the store reads it on opening
  // and answers from memory afterwards.
  write_text(file(), Json{{"translation_history", stored}}.dump(2));
  EXPECT_EQ(invoke("get_local_history").value.size(), 120u);  // a read applies no cap
  ASSERT_TRUE(invoke("add_to_local_history", {{"entry", entry("new")}}).ok);
  auto list = invoke("get_local_history").value;
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["id"], "new");
  EXPECT_EQ(list[1]["id"], "0");
  EXPECT_EQ(list[99]["id"], "98");
}

// The bound counts characters, not bytes, and holds for each member separately. Text past it is
// cut and gets the note, a keyword list loses whole keywords, and another oversized structure
// becomes null. Elements that are no objects stay in the list.
TEST_F(History, EntriesLongerThanTheProgramWritesAreCutAsTheListIsRead) {
  const std::size_t bound = commands::history::kLongestEntryText;
  const std::string note(ai::kAnswerCutNote);
  const std::string wide = "\xE8\xAA\x9E";  // three bytes
  std::string wide_text;
  // At three bytes a character this text is 3 * (bound + 5) bytes long. A cut by bytes would keep
  // only about a third of the allowed characters and could split one of them.
  for (std::size_t i = 0; i < bound + 5; ++i) wide_text += wide;

  // Two members exactly at the bound: together they are twice as long, yet the entry must come
  // back unchanged, which shows that the bound is not on the entry's total.
  Json at_bound = entry("at-bound");
  at_bound["translated_text"] = std::string(bound, 't');
  at_bound["explanation"] = std::string(bound, 'e');
  Json long_translation = entry("long-translation");
  long_translation["translated_text"] = std::string(2 * bound, 't');
  Json long_wide = entry("long-wide");
  long_wide["source_text"] = wide_text;
  Json many_keywords = entry("many-keywords");
  Json keyword{{"word", std::string(99, 'k')}, {"definition", "d"}, {"synonyms", Json::array()}};
  // A keyword takes 141 characters as compact JSON, so bound / 100 of them come to about 1.4 times
  // the bound. By that measure roughly 70 percent fit, which is why the checks below ask for fewer
  // than all but more than half.
  for (std::size_t i = 0; i < bound / 100; ++i) many_keywords["keywords"].push_back(keyword);
  Json odd = entry("odd");
  // The overlong string sits inside an object, one character past the bound. Such a value has no
  // text of its own to shorten, so the whole member reads as null and the rest of the entry is
  // kept.
  odd["extra"] = Json{{"deep", std::string(bound + 1, 'x')}};
  const Json stored = Json::array({entry("plain"), at_bound, long_translation, long_wide, many_keywords, odd,
                                   std::string(bound + 1, 's'), 7});
  write_text(file(), Json{{"translation_history", stored}}.dump());

  const Json list = invoke("get_local_history").value;
  ASSERT_EQ(list.size(), stored.size());
  EXPECT_EQ(list[0].dump(), stored[0].dump());  // within the bound: byte for byte
  EXPECT_EQ(list[1].dump(), stored[1].dump());
  EXPECT_EQ(list[7], 7);

  Json expected = long_translation;
  expected["translated_text"] = std::string(bound, 't') + note;
  EXPECT_EQ(list[2].dump(), expected.dump());

  const std::string& source = list[3]["source_text"].get_ref<const std::string&>();
  // The size is in bytes: bound characters of three bytes each, then the note.
  EXPECT_EQ(source.size(), bound * wide.size() + note.size());  // cut between characters
  EXPECT_TRUE(source.ends_with(wide + note));

  // Whole keywords while they fit, the rest dropped; the other members stay.
  const Json& keywords = list[4]["keywords"];
  ASSERT_TRUE(keywords.is_array());
  EXPECT_LT(keywords.size(), many_keywords["keywords"].size());
  EXPECT_GT(keywords.size(), many_keywords["keywords"].size() / 2);
  for (const auto& k : keywords) EXPECT_EQ(k, keyword);
  EXPECT_EQ(list[4]["id"], "many-keywords");
  EXPECT_EQ(list[4]["created_at"], many_keywords["created_at"]);

  EXPECT_TRUE(list[5]["extra"].is_null());
  EXPECT_EQ(list[5]["id"], "odd");
  // A bare string in the list is cut like a member's text, while the number after it passes
  // through.
  EXPECT_EQ(list[6], std::string(bound, 's') + note);

  // The same bound follows from the program's own limits.
  EXPECT_EQ(bound, ai::max_chunk_count(commands::history::kLongestSourceText, ai::CHUNK_TOKEN_BUDGET) *
                       ai::kAiAnswerLimit);
}

// Ids 0 to 50 are 51 tickets, one over the cap of 50, so only id 0 is gone.
TEST_F(History, TicketsKeepAtMostFiftyAndAreNeverRead) {
  for (int i = 0; i < 51; ++i) {
    Json ticket{{"id", std::to_string(i)}, {"createdAt", "t"}, {"type", "Bug"}, {"messageExcerpt", "m"},
                {"githubIssueUrl", "u"}};
    ASSERT_TRUE(invoke("add_ticket_history_entry", {{"entry", ticket}}).ok);
  }
  auto list = invoke("get_ticket_history").value;
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front()["id"], "50");
  EXPECT_EQ(list.back()["id"], "1");
  // Tickets live under a key of their own and do not show up among the translations.
  EXPECT_EQ(invoke("get_local_history").value, Json::array());
}

TEST_F(History, AnyValueIsStoredAndNonListsReadAsEmpty) {
  // Both keys hold the wrong type, a string and an object. Reading answers an empty list for them
  // but does not repair the stored value, as the checks on the store below show.
  write_text(file(), R"({"translation_history": "oops", "support_tickets": {"id": "x"}})");
  EXPECT_EQ(invoke("get_local_history").value, Json::array());
  EXPECT_EQ(invoke("get_ticket_history").value, Json::array());
  // Remove and update find nothing and leave the value as it was.
  ASSERT_TRUE(invoke("remove_from_local_history", {{"entryId", "oops"}}).ok);
  ASSERT_TRUE(invoke("update_local_history_entry", {{"entryId", "oops"}, {"patch", {{"a", 1}}}}).ok);
  EXPECT_EQ(opened_store()->get("translation_history"), Json("oops"));
  EXPECT_EQ(opened_store()->write_count(), 0u);

  // An add replaces the non-list; null, a string and duplicates are stored as given.
  for (const Json& value : {Json(nullptr), Json("plain"), entry("dup"), entry("dup")}) {
    ASSERT_TRUE(invoke("add_to_local_history", {{"entry", value}}).ok);
  }
  // Newest first, so the reverse of the order of adding. The old string is gone, since the first
  // add started a new list in its place, and both duplicates are kept.
  EXPECT_EQ(ids(invoke("get_local_history").value), Json::array({"dup", "dup", "plain", nullptr}));
  ASSERT_TRUE(invoke("remove_from_local_history", {{"entryId", "plain"}}).ok);  // a string element never matches
  EXPECT_EQ(invoke("get_local_history").value.size(), 4u);
}

TEST_F(History, RemoveDropsEveryMatchByIdOrCreatedAt) {
  // Id "a" matches two entries in different ways: the first by its id, the third, "c", by its
  // created_at. The last two hold a number, a null and an empty string, to show that only equal
  // strings match.
  Json stored = Json::array({entry("a", "t1"), entry("T2", "time-2"), entry("c", "a"), entry("d", "t4"),
                             Json{{"id", 5}, {"created_at", nullptr}}, Json{{"id", ""}}});
  write_text(file(), Json{{"translation_history", stored}}.dump());
  ASSERT_TRUE(invoke("remove_from_local_history", {{"entryId", "a"}}).ok);
  EXPECT_EQ(ids(invoke("get_local_history").value), Json::array({"T2", "d", 5, ""}));
  // One event for the whole call, although two entries went; its payload is the id asked for, not
  // the ids of what was removed.
  EXPECT_EQ(take_events(), (std::vector<Json>{{{"event", "history-removed"}, {"payload", "a"}}}));
  // Both matches leave in a single write. The count starts at zero because the test wrote the file
  // itself, not through the store.
  EXPECT_EQ(opened_store()->write_count(), 1u);

  // No match: no write, no event. Case, digits of a numeric id and trimming never match.
  for (const char* id : {"t2", "5", " d", "missing"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(invoke("remove_from_local_history", {{"entryId", id}}).ok);
  }
  EXPECT_EQ(opened_store()->write_count(), 1u);
  EXPECT_EQ(take_events(), std::vector<Json>{});

  // The empty id matches an entry whose id is the empty string.
  ASSERT_TRUE(invoke("remove_from_local_history", {{"entryId", ""}}).ok);
  // Only the entry with the empty id goes. The null created_at of entry 5 does not count as an
  // empty string.
  EXPECT_EQ(ids(invoke("get_local_history").value), Json::array({"T2", "d", 5}));
}

// Unlike removing, which takes every match, an update stops at the first one. The list is newest
// first, so that is the newest, whether it matched by id or by time.
TEST_F(History, UpdatePatchesTheNewestMatchInPlace) {
  Json older = entry("x", "t-old");
  Json newer = entry("y", "x");  // matches "x" by created_at, and is first
  newer["explanation"] = "old";
  write_text(file(), Json{{"translation_history", Json::array({newer, older})}}.dump());
  Json patch = {{"explanation", "new text"}, {"suggestions", {{"deep", true}}}, {"tone", nullptr}};
  ASSERT_TRUE(invoke("update_local_history_entry", {{"entryId", "x"}, {"patch", patch}}).ok);

  Json expected = newer;
  expected["explanation"] = "new text";  // replaced where it stood
  expected["tone"] = nullptr;            // null is stored, not removed
  expected["suggestions"] = {{"deep", true}};  // appended at the end
  auto list = invoke("get_local_history").value;
  EXPECT_EQ(list[0], expected);
  EXPECT_EQ(list[0].dump(), expected.dump());  // member order too
  EXPECT_EQ(list[1], older);                   // later matches stay as they are
  // The payload is the whole entry after the patch, so a window can redraw it without asking
  // again; a removal sends just the id.
  EXPECT_EQ(take_events(), (std::vector<Json>{{{"event", "history-entry-updated"}, {"payload", expected}}}));

  // An empty patch still counts as a match; no match sends nothing.
  ASSERT_TRUE(invoke("update_local_history_entry", {{"entryId", "y"}, {"patch", Json::object()}}).ok);
  // The entry is found by its own id this time, and since nothing changed the event carries the
  // same entry as before.
  EXPECT_EQ(take_events(), (std::vector<Json>{{{"event", "history-entry-updated"}, {"payload", expected}}}));
  ASSERT_TRUE(invoke("update_local_history_entry", {{"entryId", "Y"}, {"patch", {{"a", 1}}}}).ok);
  EXPECT_EQ(take_events(), std::vector<Json>{});
}

TEST_F(History, APatchThatIsNotAnObjectIsRefusedBeforeTheStore) {
  for (bool openable : {true, false}) {
    // From here on there is no settings folder, so touching the store would answer with the
    // store's own error. Getting the same patch message in both rounds shows that the patch is
    // checked first.
    if (!openable) start(std::nullopt);
    for (const Json& patch : {Json::array(), Json(nullptr), Json("text"), Json(3), Json(true)}) {
      SCOPED_TRACE(patch.dump());
      auto answer = invoke("update_local_history_entry", {{"entryId", "a"}, {"patch", patch}});
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, "patch must be a JSON object");
    }
  }
  // The store still cannot be opened at this point, so the wrong type of entryId is also reported
  // before the store is touched.
  auto answer = invoke("update_local_history_entry", {{"entryId", 5}, {"patch", Json::object()}});
  EXPECT_EQ(answer.value,
            "invalid args `entryId` for command `update_local_history_entry`: invalid type: integer `5`, expected a "
            "string");
}

TEST_F(History, ClearEmptiesOnlyTheTranslationHistory) {
  ASSERT_TRUE(invoke("add_to_local_history", {{"entry", entry("a")}}).ok);
  ASSERT_TRUE(invoke("add_ticket_history_entry", {{"entry", {{"id", "t"}}}}).ok);
  // Discards what the adds may have sent, so that the last check sees only the events of the
  // clear.
  take_events();
  ASSERT_TRUE(invoke("clear_local_history").ok);
  Json written = Json::parse(read_text(file()));
  // The key stays with an empty list instead of being removed, and the file already shows it when
  // the command has answered.
  EXPECT_EQ(written["translation_history"], Json::array());
  EXPECT_EQ(written["support_tickets"], Json::array({{{"id", "t"}}}));
  EXPECT_EQ(take_events(), std::vector<Json>{});
}

// The commands answer as if saved; the windows are told once.
TEST_F(History, AFailedSaveIsAnsweredAsSavedToldOnceAndTheChangeStays) {
  // Three saves fail from here on, two adds and a removal, but just one notice is expected, and it
  // comes before the removal's event.
  block_saves();
  ASSERT_TRUE(invoke("add_to_local_history", {{"entry", entry("a")}}).ok);
  ASSERT_TRUE(invoke("add_to_local_history", {{"entry", entry("b")}}).ok);
  ASSERT_TRUE(invoke("remove_from_local_history", {{"entryId", "a"}}).ok);
  shell_->drain();
  const std::string told = "Your history could not be saved: writing to " + folder().string() +
                           " failed (replace settings file: Is a directory).";
  const Json notice{{"message", told}, {"paths", Json::array({folder().string()})}};
  EXPECT_EQ(take_events(), (std::vector<Json>{{{"event", store::kSaveFailedEvent}, {"payload", notice}},
                                              {{"event", "history-removed"}, {"payload", "a"}}}));
  // The list in memory reflects all three changes although none of them reached the file.
  EXPECT_EQ(ids(invoke("get_local_history").value), Json::array({"b"}));
}

TEST_F(History, EveryCommandFailsWhenTheStoreCannotBeOpened) {
  start(std::nullopt);
  // The arguments are valid for every command, so the answer can only come from the store and not
  // from an argument check. Commands that change something must not send their event either.
  const std::vector<std::pair<const char*, Json>> calls = {
      {"get_local_history", Json::object()},
      {"add_to_local_history", {{"entry", entry("a")}}},
      {"remove_from_local_history", {{"entryId", "a"}}},
      {"update_local_history_entry", {{"entryId", "a"}, {"patch", Json::object()}}},
      {"clear_local_history", Json::object()},
      {"add_ticket_history_entry", {{"entry", Json::object()}}},
      {"get_ticket_history", Json::object()},
      {"get_local_history_previews", Json::object()},
      {"get_local_history_entry", {{"entryId", "a"}}},
      {"find_in_local_history", {{"text", "a"}, {"targetLang", "French"}, {"tone", "natural"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    auto answer = invoke(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "settings store: the settings folder cannot be resolved");
  }
  EXPECT_EQ(take_events(), std::vector<Json>{});
}

TEST_F(History, PreviewsShowTheStartOfEachEntryWithinTheirBounds) {
  using commands::history::kPreviewCodePoints;
  using commands::history::kPreviewLines;
  using commands::history::kPreviewMemberLength;
  std::string lines;
  for (int i = 0; i < 364; ++i) lines += "short line " + std::to_string(i) + "\n";
  std::string eight;
  // The first kPreviewLines lines of the text above, without a line break after the last one,
  // because a preview ends with its last shown line.
  for (std::size_t i = 0; i < kPreviewLines; ++i)
    eight += "short line " + std::to_string(i) + (i + 1 < kPreviewLines ? "\n" : "");
  // Ten characters below the bound for reading, so the read leaves the text alone and adds no
  // note; whatever is shortened is the preview's doing.
  const std::string near_cut(commands::history::kLongestEntryText - 10, 'w');
  // As compact JSON one of these takes 1044 characters: four come to about 4,200 and five to about
  // 5,200. The last case expects four of five, so the limit for the list has to lie between the
  // two.
  const Json keyword{{"word", "mot"}, {"definition", std::string(1000, 'd')}, {"synonyms", Json::array()}};
  // What a preview says about itself: "cut" names the members shown shortened, "filled" those that
  // hold text in the stored entry. The keywords are not in "filled", not even in the case that has
  // some.
  const Json info = [] {
    return Json{{"cut", Json::array()},
                {"filled", Json::array({"id", "source_text", "translated_text", "target_lang", "tone",
                                        "model", "created_at"})}};
  }();
  struct Case {
    const char* name;
    Json patch;
    Json shown;  // the members that differ from the entry's, in the preview
    Json cut;
    Json filled_more;
  };
  // Two cases are less plain than they look. Insights are left out of the preview, but a filled
  // explanation is still named in "filled", while suggestions of blanks only are not. A
  // translation stored as a raw JSON answer shows its "translation" value, and counts as cut
  // because the rest of the answer is not shown.
  const std::vector<Case> cases = {
      {"an ordinary entry, whole", Json::object(), Json::object(), Json::array(), Json::array()},
      {"a translation of short lines, by its lines",
       {{"translated_text", lines}},
       {{"translated_text", eight}},
       {"translated_text"},
       Json::array()},
      {"texts near the cut, by their code points, and the saved insights left out",
       {{"source_text", near_cut},
        {"translated_text", near_cut},
        {"explanation", near_cut},
        {"suggestions", "  "}},
       {{"source_text", std::string(kPreviewCodePoints, 'w')},
        {"translated_text", std::string(kPreviewCodePoints, 'w')}},
       {"source_text", "translated_text"},
       {"explanation"}},
      {"a raw answer's translation",
       {{"translated_text", Json{{"translation", "Bonjour"}, {"pad", near_cut}}.dump()}},
       {{"translated_text", "Bonjour"}},
       {"translated_text"},
       Json::array()},
      {"the keywords that fit",
       {{"keywords", Json::array({keyword, keyword, keyword, keyword, keyword})}},
       {{"keywords", Json::array({keyword, keyword, keyword, keyword})}},
       {"keywords"},
       Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes its own file. Without dropping the open store, the command would still
    // answer from the entry of the case before.
    store::forget_settings_store(folder());
    Json stored = entry("e");
    for (const auto& member : c.patch.items()) stored[member.key()] = member.value();
    write_text(file(), Json{{"translation_history", Json::array({stored, 7, "text"})}}.dump());
    const Json previews = invoke("get_local_history_previews").value;
    ASSERT_EQ(previews.size(), 1u);  // what is no object is no card
    Json expected = stored;
    // Neither member appears in a preview, whatever it holds; erasing one that the entry lacks
    // does nothing.
    expected.erase("explanation");
    expected.erase("suggestions");
    for (const auto& member : c.shown.items()) expected[member.key()] = member.value();
    Json expected_info = info;
    expected_info["cut"] = c.cut;
    for (const auto& name : c.filled_more) expected_info["filled"].push_back(name);
    expected["preview"] = expected_info;
    // The members' order in "filled" follows the entry's.
    Json filled = previews[0]["preview"]["filled"];
    std::sort(filled.begin(), filled.end());
    std::sort(expected["preview"]["filled"].begin(), expected["preview"]["filled"].end());
    Json got = previews[0];
    got["preview"]["filled"] = filled;
    EXPECT_EQ(got, expected);
    // The ceiling is made of the preview's own limits plus 1 KB for the rest, so it is the same
    // for a short entry and for one with texts near the reading bound.
    EXPECT_LT(previews.dump().size(), kPreviewMemberLength + 4 * kPreviewCodePoints + 1024);
  }
}

TEST_F(History, OneEntryIsReadWholeByItsIdOrTime) {
  Json long_entry = entry("long", "t-long");
  long_entry["explanation"] = std::string(commands::history::kLongestEntryText + 3, 'e');
  // The last one added is at the front of the list and so counts as the newest, whatever its
  // created_at says; times are compared for equality with the id asked for, not for order.
  for (const auto& e : {entry("a", "t-a"), long_entry, entry("a", "t-older")}) {
    ASSERT_TRUE(invoke("add_to_local_history", {{"entry", e}}).ok);
  }
  EXPECT_EQ(invoke("get_local_history_entry", {{"entryId", "a"}}).value["created_at"],
            "t-older");  // the newest
  // The earlier entry "a" is hidden behind the newer one when asked for by id, but its time still
  // reaches it.
  EXPECT_EQ(invoke("get_local_history_entry", {{"entryId", "t-a"}}).value, entry("a", "t-a"));
  // Finding nothing is a successful answer of null, unlike the missing argument at the end, which
  // fails.
  EXPECT_EQ(invoke("get_local_history_entry", {{"entryId", "none"}}).value, Json());
  const Json whole = invoke("get_local_history_entry", {{"entryId", "long"}}).value;
  EXPECT_EQ(text::count_code_points(whole["explanation"].get<std::string>()),
            commands::history::kLongestEntryText +
                text::count_code_points(ai::kAnswerCutNote));  // cut as a read cuts
  EXPECT_FALSE(invoke("get_local_history_entry", Json::object()).ok);
}

// The lookup narrows the history down to candidates. Language and tone must agree, and source
// texts are compared without regard to surrounding blanks or the case of plain ASCII letters. If
// either text has other letters it cannot decide, so the entry is passed on for the page to
// compare.
TEST_F(History, TheCacheLookupFindsTheEntriesThatMayHoldTheText) {
  // Starts from an entry that is French and natural in tone, so each entry below departs from a
  // match only in the members its patch names.
  auto with = [](const char* id, Json patch) {
    Json e = entry(id);
    e["target_lang"] = "French";
    for (const auto& member : patch.items()) e[member.key()] = member.value();
    return e;
  };
  // An empty or null tone counts as natural, but the number 5 does not, and a source text that is
  // no string is not a candidate for any query.
  const std::vector<Json> stored = {
      with("same", {{"source_text", "Hello World"}}),
      with("spaced", {{"source_text", "  hello world \n"}}),
      with("other-text", {{"source_text", "Hello"}}),
      with("other-language", {{"source_text", "hello world"}, {"target_lang", "German"}}),
      with("formal", {{"source_text", "hello world"}, {"tone", "formal"}}),
      with("no-tone", {{"source_text", "hello world"}, {"tone", ""}}),
      with("null-tone", {{"source_text", "hello world"}, {"tone", nullptr}}),
      with("number-tone", {{"source_text", "hello world"}, {"tone", 5}}),
      with("accented", {{"source_text", "h\u00E9llo"}}),
      with("no-source", {{"source_text", 3}}),
  };
  Json list = Json::array();
  for (const auto& e : stored) list.push_back(e);
  list.push_back("not an entry");
  write_text(file(), Json{{"translation_history", list}}.dump());
  struct Case {
    const char* text;
    const char* tone;
    Json ids;
  };
  // The accented entry shows up in every natural search, even for "nothing", because its own text
  // has a letter outside ASCII. In the third case the query has one, so "other-text" joins in
  // although its text differs. Results keep the order of the stored list.
  const std::vector<Case> cases = {
      {" HELLO world", "natural", {"same", "spaced", "no-tone", "null-tone", "accented"}},
      {"hello world", "formal", {"formal"}},
      // The page compares other letters itself.
      {"H\u00C9LLO", "natural", {"same", "spaced", "other-text", "no-tone", "null-tone", "accented"}},
      {"nothing", "natural", {"accented"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json found =
        invoke("find_in_local_history", {{"text", c.text}, {"targetLang", "French"}, {"tone", c.tone}}).value;
    Json got = Json::array();
    for (const auto& preview : found) {
      got.push_back(preview["id"]);
      EXPECT_TRUE(preview.contains("preview"));
    }
    EXPECT_EQ(got, c.ids);
  }
}

// An add reads the list, puts the entry in front and stores the list again. If two of them
// interleaved, one entry would be lost. Forty is well below the cap of 100, so a missing entry
// could not be blamed on the cut.
TEST_F(History, ConcurrentAddsKeepEveryEntry) {
  std::vector<std::future<shell::headless::Answer>> answers;
  // All forty calls are started before the first answer is waited for, which lets them overlap.
  // The order they end up in is left open, so only the number and the distinct ids are checked.
  for (int i = 0; i < 40; ++i) {
    answers.push_back(shell_->invoke("main", "add_to_local_history", {{"entry", entry(std::to_string(i))}}));
  }
  for (auto& answer : answers) ASSERT_TRUE(answer.get().ok);
  auto list = invoke("get_local_history").value;
  EXPECT_EQ(list.size(), 40u);
  std::set<std::string> seen;
  for (const auto& e : list) seen.insert(e["id"].get<std::string>());
  EXPECT_EQ(seen.size(), 40u);
  // The file must hold all forty too: an older version of the list written after a newer one would
  // show up as a smaller count.
  EXPECT_EQ(Json::parse(read_text(file()))["translation_history"].size(), 40u);
}

}  // namespace
}  // namespace pelu::testing
