// The cloud refinement of a snip against a loopback server standing for the
// hosted backend.
#include <gtest/gtest.h>
#include "ai/ocr/screen_translate.h"
#include "commands/snip_command.h"
#include "platform/credentials.h"
#include "platform/machine_id.h"
#include "store/backend_settings.h"
#include "store/settings_store.h"
#include "support/capture_test_app.h"
#include "support/loopback_server.h"

namespace pelu::commands::capture {
namespace {

using testing::HeadlessApp;

// Each pixel is four bytes, and the first steps by 40 from 0 to 200, so all six pixels differ and
// still fit in 8 bits. A PNG that swapped or dropped pixels would not compare equal to this
// capture.
ocr::CaptureImage small_capture() {
  ocr::CaptureImage image{3, 2, {}};
  for (int i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {std::uint8_t(40 * i), 7, 200, 255});
  return image;
}

// server_ is declared before app_, so the app is destroyed first, while the server it may still
// talk to exists.
class SnipRefinement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests also call SetUp in mid-run to get a second app. The store of the old app has to be
    // forgotten while app_ still points at it, because its config directory is read from there; on
    // the first call app_ is null.
    if (app_) store::forget_settings_store(*app_->app().paths().app_config_dir);
    app_ = std::make_unique<HeadlessApp>([](shell::App& app) -> Status {
      app.manage<platform::CredentialStore>(std::make_shared<platform::MemoryCredentialStore>());
      return {};
    });
    ASSERT_TRUE(app_->start().ok());
  }
  void TearDown() override { store::forget_settings_store(*app_->app().paths().app_config_dir); }

  // A missing backend_url leaves the backend settings unwritten, which is the unconfigured case. A
  // failed ASSERT here only leaves this helper, and the calling test goes on.
  void configure(bool high_precision, std::optional<std::string> backend_url) {
    auto store = store::open_settings_store(app_->app());
    ASSERT_TRUE(store.ok());
    (*store)->set("ocr_high_precision", high_precision);
    if (backend_url) store::save_backend_settings(app_->app(), *backend_url, "anon-key", "session-token");
  }

  // Refines a result whose text is `local`; the text afterwards and the lines written.
  std::pair<std::string, std::string> refine(std::string local = "local text") {
    // The 1.5 and the single segment are markers: refine checks after the call that both are as
    // they were, so full_text is the one part of the result a refinement may replace.
    OcrSnipResult result{local, {}, 1.5};
    ocr::OcrSegment kept_line;
    kept_line.text = local;
    result.segments.push_back(kept_line);
    ::testing::internal::CaptureStderr();
    // The result is changed in place. Stderr is captured around just this call, so the returned
    // text holds what the refinement itself wrote.
    refine_snip_result(app_->app(), small_capture(), result);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.scale_factor, 1.5);
    return {result.full_text, err};
  }

  test::LoopbackServer server_;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(SnipRefinement, SendsThePngAndTakesANonEmptyTextAnswer) {
  configure(true, server_.base_url());
  server_.answer(200, R"({"result":"  Proxy text\n"})");
  // The local text is an error message here, which shows that a failed local reading is still sent
  // for refinement and replaced. The answer is taken as it came, with its leading spaces and final
  // newline.
  auto [text, err] = refine("OCR Error: run_image: boom");
  EXPECT_EQ(text, "  Proxy text\n");
  EXPECT_EQ(err.find("[ocr-cloud]"), std::string::npos) << err;

  ASSERT_EQ(server_.request_count(), 1u);
  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/functions/v1/ai-proxy");
  EXPECT_EQ(request.header("apikey"), "anon-key");
  EXPECT_EQ(request.header("Authorization"), "Bearer session-token");
  const Json body = Json::parse(request.body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The comparison includes the order of the keys. The list is not alphabetical, so a Json type
  // that sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "text", "image_base64", "modelId", "isJson", "hardware_id"}));
  EXPECT_EQ(body["action"], "ocr");
  EXPECT_EQ(body["text"], "");
  EXPECT_EQ(body["modelId"], "PRO");
  EXPECT_EQ(body["isJson"], false);
  EXPECT_EQ(body["hardware_id"], platform::get_machine_id());

  // The image is the capture as PNG at full size.
  const auto image = testing::decode_png(testing::decode_base64(body["image_base64"].get<std::string>()));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.pixels, small_capture().pixels);
}

TEST_F(SnipRefinement, EveryOtherAnswerKeepsTheLocalText) {
  configure(true, server_.base_url());
  struct Case {
    int status;
    std::string reply;
    bool failure_line;
  };
  // A reply that parses as JSON but holds no non-empty string in "result" is dropped silently,
  // even when it is an array. An error status or a body that does not parse also writes the
  // failure line.
  const Case cases[] = {
      {200, R"({"result":""})", false},         {200, R"({})", false},
      {200, R"({"result":null})", false},       {200, R"({"result":{"text":"x"}})", false},
      {200, R"({"result":42})", false},         {200, R"(["not an object"])", false},
      {500, R"({"error":"boom"})", true},       {200, "not json", true},
      {401, R"({"error":"expired"})", true},
  };
  for (const auto& c : cases) {
    server_.answer(c.status, c.reply);
    auto [text, err] = refine();
    EXPECT_EQ(text, "local text") << c.reply;
    const std::string prefix = "[ocr-cloud] refinement failed, keeping local text: ";
    if (c.failure_line) {
      EXPECT_NE(err.find(prefix), std::string::npos) << c.reply << "\n" << err;
    } else {
      EXPECT_EQ(err.find("[ocr-cloud]"), std::string::npos) << c.reply << "\n" << err;
    }
  }
}

TEST_F(SnipRefinement, NothingIsSentWhenOffUnconfiguredOrNotEncrypted) {
  // The backend is configured and would answer "cloud", so the switch alone keeps the request from
  // going out.
  configure(false, server_.base_url());
  server_.answer(200, R"({"result":"cloud"})");
  EXPECT_EQ(refine().first, "local text");
  EXPECT_EQ(server_.request_count(), 0u);

  // A fresh app is needed because the backend address saved above would otherwise still be set.
  // server_ is not replaced, so its count of 0 covers the first part as well.
  SetUp();
  configure(true, std::nullopt);
  auto [text, err] = refine();
  EXPECT_EQ(text, "local text");
  EXPECT_EQ(err, "");
  EXPECT_EQ(server_.request_count(), 0u);

  // The session token and the screenshot go only over https (or to this machine).
  SetUp();
  // Unlike the switched-off and unconfigured cases, a refused address is reported on stderr. The
  // newline in the expected text pins the end of the message.
  configure(true, "http://backend.example");
  auto [insecure_text, insecure_err] = refine();
  EXPECT_EQ(insecure_text, "local text");
  EXPECT_NE(insecure_err.find("[ocr-cloud] refinement failed, keeping local text: Supabase URL must use https.\n"),
            std::string::npos)
      << insecure_err;
}

TEST_F(SnipRefinement, ASnipWithHighPrecisionEmitsTheProxyText) {
  configure(true, server_.base_url());
  server_.answer(200, R"({"result":"Cloud reading"})");
  auto capture = std::make_shared<testing::FakeScreenCapture>();
  app_->app().manage<platform::ScreenCapture>(capture);
  app_->app().manage<ocr::LocalRecognizer>(std::make_shared<ocr::LocalRecognizer>(
      ocr::LocalRecognizer{[](shell::App&, const ocr::CaptureImage&) -> Result<std::vector<ocr::OcrSegment>> {
        ocr::OcrSegment segment;
        segment.text = "Local";
        segment.bbox = {0, 0, 5, 5};
        segment.lineHeight = 5;
        return std::vector<ocr::OcrSegment>{segment};
      }}));
  ASSERT_TRUE(app_->app().get_window("main"));
  auto answer = app_->invoke("process_snipe", {{"x", 10}, {"y", 20}, {"width", 6}, {"height", 7}}, "main");
  ASSERT_TRUE(answer.ok);
  const auto request = Json::parse(server_.last_request().body);
  const auto image = testing::decode_png(testing::decode_base64(request["image_base64"].get<std::string>()));
  EXPECT_EQ(image.width, 6u);
  EXPECT_EQ(image.height, 7u);
  std::optional<Json> result;
  // The loop keeps the last ocr-result event; if none was sent, result stays empty and the
  // assertion below stops the test.
  for (const auto& event : app_->shell->page_events("main")) {
    if (event["event"] == "ocr-result") result = event["payload"];
  }
  ASSERT_TRUE(result);
  // Only the full text comes from the proxy. The segments keep the local reading, so the two may
  // disagree.
  EXPECT_EQ((*result)["full_text"], "Cloud reading");
  EXPECT_EQ((*result)["segments"][0]["text"], "Local");
}

}  // namespace
}  // namespace pelu::commands::capture
