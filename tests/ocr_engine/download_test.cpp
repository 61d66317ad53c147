// The model catalogue and its download against a loopback server that stands
// for the model hub.
#include "ocr_engine/download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "ocr_engine/catalogue.h"
#include "ocr_engine/test_support.h"
#include "support/flood_server.h"
#include "support/small_disk.h"

namespace ocr_engine {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// One request as the hub saw it. Headers go into a map, so a name sent twice keeps one value and
// iteration is in sorted key order, which the exact header check relies on.
struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // without the server's own entries
};

// A model hub on 127.0.0.1: serves files by path, records every request,
// and has a few paths that misbehave.
class FakeHub {
 public:
  // The port is bound before the thread starts, so base() has a real port as soon as the
  // constructor returns. The wait for is_running() matters for teardown too: a stop() that came
  // before the listen loop had started could leave the destructor stuck in join().
  FakeHub() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Release comes first because a handler parked in wait_for_release() keeps its server thread
  // busy, and the listening thread cannot finish until its workers do. Without it the join could
  // take up to the 20 s of that wait.
  ~FakeHub() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Registers or replaces the body for a path. The key is compared with the request path, so it
  // must not hold scheme, host or port; url_path() cuts those off a full URL. The lock is needed
  // because server threads look up files while a test may still be adding them.
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  // Returns a copy made under the lock, so a test can walk it while handlers go on recording.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Lets the stalling handlers go.
  void release() {
    {
      // Set under the same mutex the waiters check it with, so a waiter cannot miss the change
      // between its check and its sleep. Nothing sets the flag back: after one release, later
      // stalls on this hub return at once.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  // The predicate covers spurious wake-ups and a release that came before the wait. The 20 s cap
  // is far above the one-second timeouts of kQuick, so the client gives up first, yet a forgotten
  // release cannot hang the run for good.
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, 20s, [this] { return released_; });
  }

  // Runs on the server's threads. The request is recorded before any path is looked at, so
  // stalled, redirected and unknown paths count in requests() as well. The lock is dropped right
  // after recording, since wait_for_release() takes the same non-recursive mutex.
  void handle(const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen{req.path, {}};
    for (const auto& [key, value] : req.headers) {
      // httplib adds these four to the parsed headers to describe the connection; they were not
      // sent by the client and would break the exact comparison of header names.
      if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
        seen.headers[key] = value;
      }
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
    }
    // Nothing is sent until the handler returns, so the client times out while still waiting for
    // the status line.
    if (req.path == "/stall-head") {
      wait_for_release();
      res.set_content("late", "application/octet-stream");
      return;
    }
    if (req.path == "/stall-body") {
      // The reply announces 1000 bytes, delivers 100 and then stalls. The client therefore has
      // valid headers and part of a body, which places its failure in reading the body and not in
      // sending the request. Returning false ends the response short of its length.
      res.set_content_provider(1000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write(std::string(100, 'x').data(), 100);
        wait_for_release();
        return false;
      });
      return;
    }
    // A success status without a body: it passes the status check, so only the digest can reject
    // it.
    if (req.path == "/no-content") {
      res.status = 204;
      return;
    }
    // Each answer leads back to the same path, so only the client's own redirect limit ends the
    // chain.
    if (req.path == "/loop") {
      res.set_redirect("/loop");
      return;
    }
    if (req.path.rfind("/redirect/", 0) == 0) {
      // /redirect/<n>/<path>: n more hops, then <path>.
      const auto rest = req.path.substr(10);
      const auto slash = rest.find('/');
      // For "/redirect/10/real.onnx" the rest is "10/real.onnx", giving 10 hops and the target
      // "/real.onnx". The next location is "/redirect/9/real.onnx", and "/redirect/1/real.onnx"
      // leads to "/real.onnx", so n counts the redirects in total.
      const int hops = std::stoi(rest.substr(0, slash));
      const std::string target = rest.substr(slash);
      res.set_redirect(hops > 1 ? "/redirect/" + std::to_string(hops - 1) + target : target);
      return;
    }
    // Leaves the loopback host over plain http. The .invalid domain is reserved and never
    // resolves, so even a client that followed the redirect would reach no real server.
    if (req.path == "/to-remote-http") {
      res.set_redirect("http://hub.example.invalid/file");
      return;
    }
    // Same host, but a scheme that is not HTTP.
    if (req.path == "/to-ftp") {
      res.set_redirect("ftp://127.0.0.1/file");
      return;
    }
    // Held until set_content() has copied the body, because the iterator points into files_ and
    // serve() may replace the string meanwhile.
    std::lock_guard lock(mutex_);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards released_, files_ and requests_. It is mutable so that the const requests() can lock
  // it.
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, std::string> files_;
  std::vector<SeenRequest> requests_;
};

std::string url_path(const std::string& url) {
  const auto host_start = url.find("//") + 2;
  return url.substr(url.find('/', host_start));
}

// The file name is "model.onnx" whatever the path, so tests look for dir / "model.onnx" even when
// the URL ends differently. Without a digest argument the asset has none, which changes how a file
// already present is treated.
ModelAsset asset_at(const FakeHub& hub, const std::string& path, std::optional<std::string> sha256 = std::nullopt) {
  return {"test model", "model.onnx", hub.base() + path, std::move(sha256), ModelAssetKind::Det};
}

// One-second timeouts make the stalling paths fail fast. The last value is the redirect limit on
// which the expected counts for "/loop" and "/redirect/11" rest.
const DownloadOptions kQuick{1000ms, 1000ms, 10};

// Fixed literals are needed here because the other tests build their expected digests with
// sha256_hex itself, so a wrong result would cancel out there. They also pin the form: lowercase
// hex with no prefix.
TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(VerifyModelSha256Test, ComparesExactly) {
  TempDir dir;
  const auto file = dir / "f.bin";
  testing::write_file(file, "abc");
  const std::string good = sha256_hex("abc");
  EXPECT_TRUE(verify_model_sha256(file, good).ok());

  // The cast to unsigned char is required, as toupper() is undefined for negative char values.
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The comparison does no case folding and no trimming, and a digest short of one character is
  // not accepted as a partial match. The message quotes the expected value as it was given, blanks
  // included.
  for (const std::string& wrong : {upper, " " + good, good + " ", good.substr(1)}) {
    auto result = verify_model_sha256(file, wrong);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().alternate(),
              "sha256 mismatch for " + file.string() + ": expected " + wrong + ", got " + good);
  }
  testing::write_file(file, "");
  EXPECT_TRUE(verify_model_sha256(file, sha256_hex("")).ok());  // an empty file is hashed like any other

  testing::make_unreadable_file(dir / "unreadable");
  // Each cause is the system's own text for the error, so the three rows tell apart a path that is
  // a folder, one that does not exist and one whose read fails after a successful open.
  const std::pair<std::filesystem::path, std::string> unreadable_files[] = {
      {dir.path(), "Is a directory"},
      {dir / "missing", "No such file or directory"},
      {dir / "unreadable", "Input/output error"},  // opens, and the read fails
  };
  for (const auto& [unreadable, cause] : unreadable_files) {
    auto result = verify_model_sha256(unreadable, good);
    ASSERT_FALSE(result.ok());
    // plain() gives the outermost message alone, while alternate() joins the whole chain with ":
    // ". The chain of two is that message and the system cause.
    EXPECT_EQ(result.error().plain(), "failed to read model file " + unreadable.string());
    EXPECT_EQ(result.error().alternate(), "failed to read model file " + unreadable.string() + ": " + cause);
    EXPECT_EQ(result.error().chain().size(), 2u);
  }
}

TEST(CatalogueTest, BuiltInBundle) {
  const auto& bundle = ppocrv6_small();
  EXPECT_EQ(bundle.id, "ppocrv6-small");
  EXPECT_EQ(bundle.family, "PP-OCRv6");
  struct Expected {
    const char* display_name;
    const char* file_name;
    const char* path;
    ModelAssetKind kind;
  };
  // The order has to match bundle.assets(), detection, classifier, recognition, dictionary, since
  // the loop pairs both lists by index and uses the same index for settings.sha256.
  const Expected expected[] = {
      {"PP-OCRv6 small detection model", "PP-OCRv6_det_small.onnx",
       "/models/QuillAI/QuillOCR/resolve/v3.9.0/onnx/PP-OCRv6/det/PP-OCRv6_det_small.onnx", ModelAssetKind::Det},
      {"PP-OCRv4 text direction classifier", "ch_ppocr_mobile_v2.0_cls_mobile.onnx",
       "/models/QuillAI/QuillOCR/resolve/v3.9.0/onnx/PP-OCRv4/cls/ch_ppocr_mobile_v2.0_cls_mobile.onnx",
       ModelAssetKind::Cls},
      {"PP-OCRv6 small recognition model", "PP-OCRv6_rec_small.onnx",
       "/models/QuillAI/QuillOCR/resolve/v3.9.0/onnx/PP-OCRv6/rec/PP-OCRv6_rec_small.onnx", ModelAssetKind::Rec},
      {"PP-OCRv6 recognition dictionary", "ppocrv6_dict.txt",
       "/models/QuillAI/QuillOCR/resolve/master/paddle/PP-OCRv6/rec/PP-OCRv6_rec_small/ppocrv6_dict.txt",
       ModelAssetKind::Dict},
  };
  const auto assets = bundle.assets();
  const auto& settings = built_in_catalogue_settings();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(assets[i]->display_name, expected[i].display_name);
    EXPECT_EQ(assets[i]->file_name, expected[i].file_name);
    // The URL is the base address followed directly by a path that starts with '/', so the
    // configured base must not end in one.
    EXPECT_EQ(assets[i]->url, settings.hub_base_url + expected[i].path);
    // rfind with position 0 looks only at the start of the string, which makes this a starts-with
    // test.
    EXPECT_EQ(assets[i]->url.rfind("https://", 0), 0u);
    EXPECT_EQ(assets[i]->kind, expected[i].kind);
    // An empty digest setting means no digest.
    EXPECT_EQ(assets[i]->sha256.has_value(), !settings.sha256[i].empty());
  }
  // These are the tuning values that travel with the bundle, not just its files; a change to one
  // of them in the catalogue has to be made here as well.
  EXPECT_EQ(bundle.det.limit_side_len, 736u);
  EXPECT_EQ(bundle.det.max_candidates, 1000u);
  EXPECT_EQ(bundle.det.min_size, 3u);
  EXPECT_FLOAT_EQ(bundle.det.unclip_ratio, 1.6f);
  EXPECT_EQ(bundle.cls.labels, (std::vector<std::string>{"0", "180"}));
  EXPECT_EQ(bundle.cls.image_shape, (std::array<std::uint64_t, 3>{3, 48, 192}));
  EXPECT_EQ(bundle.rec.image_shape, (std::array<std::uint64_t, 3>{3, 48, 320}));
  EXPECT_EQ(bundle.rec.batch_size, 6u);

  // Digests are given in asset order. The empty second entry turns into nullopt, not into an empty
  // expected digest that no file could match, and the URLs follow the base address passed in.
  const auto with_digests = make_ppocrv6_small({"https://hub.test", {"a", "", "c", "d"}});
  EXPECT_EQ(with_digests.det.asset.sha256, std::optional<std::string>("a"));
  EXPECT_EQ(with_digests.cls.asset.sha256, std::nullopt);
  EXPECT_EQ(with_digests.rec.dict.url.rfind("https://hub.test/models/", 0), 0u);
}

// Gives each test a fresh hub, an empty folder and a complete bundle whose URLs point at that hub.
// Tests then break one thing, and their request counts start from zero.
class EnsureAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* contents[] = {"detection bytes", "classifier bytes", "recognition bytes", "a\nb\n"};
    CatalogueSettings settings{hub.base(), {}};
    // Digests are computed from the very bytes served below, so an untouched bundle verifies. They
    // must be filled in before the bundle is made from the settings.
    for (int i = 0; i < 4; ++i) settings.sha256[i] = sha256_hex(contents[i]);
    bundle = make_ppocrv6_small(settings);
    for (int i = 0; i < 4; ++i) hub.serve(url_path(bundle.assets()[i]->url), contents[i]);
  }

  FakeHub hub;
  TempDir dir;
  ModelBundle bundle;
};

TEST_F(EnsureAssetsTest, DownloadsInOrderWithTheHeadersThenUsesTheCache) {
  // Neither level exists yet, so the call has to create the whole path and not only the last
  // folder.
  const auto cache = dir / "nested" / "models";
  auto result = ensure_model_assets(cache, bundle, false, kQuick);
  ASSERT_TRUE(result.ok()) << result.error().alternate();
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Requests arrive in the order of assets(), one per file, so the downloads run one after the
    // other.
    EXPECT_EQ(requests[i].path, url_path(bundle.assets()[i]->url));
    EXPECT_EQ(requests[i].headers.at("User-Agent"), "Mozilla/5.0 quillocr-dl");
    EXPECT_EQ(requests[i].headers.at("Accept"), "*/*");
    std::vector<std::string> keys;
    for (const auto& [key, value] : requests[i].headers) keys.push_back(key);
    // The list is exact: a header the HTTP client adds on its own, such as Accept-Encoding, fails
    // the test. The keys come sorted out of the map, so the order on the wire does not matter.
    EXPECT_EQ(keys, (std::vector<std::string>{"Accept", "Host", "User-Agent"}));
    EXPECT_EQ(testing::read_file(cache / bundle.assets()[i]->file_name),
              i == 3 ? "a\nb\n" : testing::read_file(cache / bundle.assets()[i]->file_name));
  }
  EXPECT_EQ(testing::read_file(cache / "PP-OCRv6_det_small.onnx"), "detection bytes");

  // Present and matching: no request, online or offline.
  for (bool offline : {false, true}) {
    result = ensure_model_assets(cache, bundle, offline, kQuick);
    EXPECT_TRUE(result.ok()) << result.error().alternate();
  }
  // Still the four requests of the first call. Every asset here has a digest, so the later calls
  // had to accept the files by their content.
  EXPECT_EQ(hub.requests().size(), 4u);
}

TEST_F(EnsureAssetsTest, TamperedFileFailsEveryTimeAndStays) {
  ASSERT_TRUE(ensure_model_assets(dir.path(), bundle, false, kQuick).ok());
  const auto cls_file = dir / "ch_ppocr_mobile_v2.0_cls_mobile.onnx";
  testing::write_file(cls_file, "tampered");
  // The second attempt shows that the first one neither removed the file nor replaced it.
  // Detection is checked first and still matches, so the error names the classifier.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = ensure_model_assets(dir.path(), bundle, false, kQuick);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().alternate(), "failed to prepare PP-OCRv4 text direction classifier: sha256 mismatch for " +
                                              cls_file.string() + ": expected " + *bundle.cls.asset.sha256 +
                                              ", got " + sha256_hex("tampered"));
    EXPECT_EQ(testing::read_file(cls_file), "tampered");
  }
  // All four belong to the initial fill: a mismatch in a file that is already present does not
  // start a download.
  EXPECT_EQ(hub.requests().size(), 4u);
}

TEST_F(EnsureAssetsTest, StopsAtTheFirstFailingAsset) {
  // The classifier is missing on the hub: detection was fetched, the others
  // are not looked at.
  hub.serve(url_path(bundle.cls.asset.url), "");
  // The hub serves nothing at this path and answers 404. The URL is changed after SetUp, so the
  // other three assets stay available and only the order can keep them from being fetched.
  bundle.cls.asset.url = hub.base() + "/absent/cls.onnx";
  auto result = ensure_model_assets(dir.path(), bundle, false, kQuick);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().plain(), "failed to prepare PP-OCRv4 text direction classifier");
  // Entry 0 of the chain names the asset being prepared; entry 1 is the message of the download
  // below it.
  EXPECT_EQ(result.error().chain()[1].text, "download returned an error for " + bundle.cls.asset.url);
  EXPECT_TRUE(std::filesystem::exists(dir / "PP-OCRv6_det_small.onnx"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ch_ppocr_mobile_v2.0_cls_mobile.onnx"));
  EXPECT_FALSE(std::filesystem::exists(dir / "PP-OCRv6_rec_small.onnx"));
  // One request for detection and one for the 404.
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(EnsureAssetsTest, OfflineWithAMissingFile) {
  // The third argument is the offline switch. The folder is empty, so the first asset in order is
  // the one reported, and the message tells the user both ways out.
  auto result = ensure_model_assets(dir.path(), bundle, true, kQuick);
  ASSERT_FALSE(result.ok());
  const auto target = dir / "PP-OCRv6_det_small.onnx";
  EXPECT_EQ(result.error().alternate(),
            "failed to prepare PP-OCRv6 small detection model: missing model asset PP-OCRv6 small detection model at " +
                target.string() + "; allow downloads or place the file in the model cache");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(EnsureAssetsTest, ModelCacheThatIsAFile) {
  const auto file = dir / "not-a-folder";
  testing::write_file(file, "x");
  auto result = ensure_model_assets(file, bundle, false, kQuick);
  ASSERT_FALSE(result.ok());
  // The failure comes from creating the folder, before any asset is looked at, hence no asset name
  // in the message and no request.
  EXPECT_EQ(result.error().plain(), "failed to create model cache " + file.string());
  EXPECT_TRUE(hub.requests().empty());
}

TEST(FetchModelAssetTest, FailuresOfTheDownload) {
  FakeHub hub;
  struct Case {
    std::string path;
    std::string outer;  // with {url} for the asset's URL
  };
  // The rows fail at different points: an error status, no reply in time, a body that stops, and
  // redirects that are refused. Only the first and third have a message of their own; the rest
  // count as a failed send.
  const Case cases[] = {
      {"/missing.onnx", "download returned an error for {url}"},
      {"/stall-head", "failed to download test model from {url}"},
      {"/stall-body", "failed to read response body for {url}"},
      {"/loop", "failed to download test model from {url}"},
      {"/to-remote-http", "failed to download test model from {url}"},
      {"/to-ftp", "failed to download test model from {url}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto asset = asset_at(hub, c.path, sha256_hex("x"));
    auto result = fetch_model_asset(dir.path(), asset, false, kQuick);
    ASSERT_FALSE(result.ok()) << c.path;
    std::string outer = c.outer;
    // The 5 is the length of "{url}". The message names the asset's own URL even when the failure
    // came after a redirect.
    outer.replace(outer.find("{url}"), 5, asset.url);
    EXPECT_EQ(result.error().plain(), outer) << result.error().alternate();
    // The text of the cause comes from the layers below, so the test only asks that there is one.
    EXPECT_GE(result.error().chain().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / "model.onnx")) << c.path;
  }
  // Must come after the loop: once released, the two stalling paths would answer at once and no
  // longer time out.
  hub.release();
  // The redirect loop was followed ten times, then refused.
  std::size_t loops = 0;
  for (const auto& r : hub.requests()) loops += r.path == "/loop";
  // The first request plus ten followed redirects make 11.
  EXPECT_EQ(loops, 11u);
}

TEST(FetchModelAssetTest, BadUrlsAreSendFailures) {
  TempDir dir;
  // No scheme, an empty host and nothing behind the scheme. None can be sent anywhere, and each is
  // reported in the same words as a connection that failed.
  for (const std::string url : {"not a url", "https:///no-host", "http://"}) {
    ModelAsset asset{"test model", "model.onnx", url, std::nullopt, ModelAssetKind::Det};
    auto result = fetch_model_asset(dir.path(), asset, false, kQuick);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error().plain(), "failed to download test model from " + url);
  }
}

TEST(FetchModelAssetTest, RedirectsWithinTheLimitAreFollowed) {
  FakeHub hub;
  hub.serve("/real.onnx", "payload");
  TempDir dir;
  // Exactly at the limit: ten redirects, then an eleventh request that gets the file.
  const auto asset = asset_at(hub, "/redirect/10/real.onnx", sha256_hex("payload"));
  auto result = fetch_model_asset(dir.path(), asset, false, kQuick);
  ASSERT_TRUE(result.ok()) << result.error().alternate();
  EXPECT_EQ(testing::read_file(dir / "model.onnx"), "payload");

  // A fresh folder is needed, because the asset below has no digest and the "model.onnx" just
  // downloaded would be accepted as present without any request.
  TempDir too_far;
  result = fetch_model_asset(too_far.path(), asset_at(hub, "/redirect/11/real.onnx"), false, kQuick);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().chain()[1].text, "too many redirects (more than 10)");
}

TEST(FetchModelAssetTest, WhatIsWrittenAndKept) {
  FakeHub hub;
  hub.serve("/model.onnx", "good bytes");
  // A download that does not match the digest (a no-content reply, other
  // bytes) writes nothing, so the next call downloads again.
  for (const char* path : {"/no-content", "/model.onnx"}) {
    TempDir dir;
    // The 204 reply is hashed as an empty body and the other as "good bytes"; neither has the
    // digest of "other", so both end in the same kind of message.
    auto result = fetch_model_asset(dir.path(), asset_at(hub, path, sha256_hex("other")), false, kQuick);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().plain().rfind("sha256 mismatch for " + (dir / "model.onnx").string() + ": ", 0), 0u)
        << result.error().alternate();
    // Checks the whole folder, so a leftover partial file would fail the test as well as a
    // finished one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << path;
  }
  {
    // Without a digest a present file is accepted unread, even when empty;
    // a folder at the target counts as present.
    TempDir dir;
    testing::write_file(dir / "model.onnx", "");
    EXPECT_TRUE(fetch_model_asset(dir.path(), asset_at(hub, "/model.onnx"), false, kQuick).ok());
    std::filesystem::create_directory(dir / "folder");
    ModelAsset folder{"test model", "folder", hub.base() + "/model.onnx", std::nullopt, ModelAssetKind::Det};
    EXPECT_TRUE(fetch_model_asset(dir.path(), folder, false, kQuick).ok());
    // With a digest the target has to be read, so the folder that was accepted a moment ago now
    // fails.
    folder.sha256 = sha256_hex("good bytes");
    auto result = fetch_model_asset(dir.path(), folder, false, kQuick);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().plain(), "failed to read model file " + (dir / "folder").string());
  }
  {
    // A folder that cannot be written to.
    if (geteuid() != 0) {
      TempDir dir;
      // Read and search rights remain but no write right, so the folder can be inspected while
      // creating a file in it fails. Root ignores these bits, hence the user check around this
      // block.
      std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      auto result = fetch_model_asset(dir.path(), asset_at(hub, "/model.onnx"), false, kQuick);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().plain(), "failed to create model file " + (dir / "model.onnx").string());
    }
  }
  // Only the downloads above reached the hub: a file that cannot be created
  // is not downloaded.
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST(FetchModelAssetTest, FullDiskLeavesNothingAndTheNextTryDownloadsAgain) {
  // The disk holds 64 KiB and the body has 512 KiB, so the write must run out of space partway.
  pelu::testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small tmpfs";
  FakeHub hub;
  const std::string big(512 * 1024, 'm');
  hub.serve("/big.onnx", big);
  const auto target = disk.path() / "model.onnx";
  // The digest is the right one for the body, which leaves the lack of space as the only reason to
  // fail.
  auto result = fetch_model_asset(disk.path(), asset_at(hub, "/big.onnx", sha256_hex(big)), false, kQuick);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().plain(), "failed to write model file " + target.string());
  EXPECT_EQ(result.error().chain()[1].text, std::error_code(ENOSPC, std::generic_category()).message());
  EXPECT_TRUE(std::filesystem::is_empty(disk.path()));

  // With the model fitting, the next try downloads it again; a partial file
  // an earlier attempt left behind does not count and is replaced.
  testing::write_file(disk.path() / "model.onnx.part", "partial");
  // Replaces the big body under the same path, so the URL stays the same between the attempts.
  hub.serve("/big.onnx", "small model");
  for (bool with_digest : {true, false}) {
    // Removes the result of the previous round, since a present file would be accepted and the
    // round without a digest would download nothing. In the first round there is nothing to
    // remove, which is not an error.
    std::filesystem::remove(target);
    auto asset = asset_at(hub, "/big.onnx");
    if (with_digest) asset.sha256 = sha256_hex("small model");
    result = fetch_model_asset(disk.path(), asset, false, kQuick);
    ASSERT_TRUE(result.ok()) << result.error().alternate();
    EXPECT_EQ(testing::read_file(target), "small model");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(disk.path())) names.push_back(entry.path().filename());
    // One name only: the old partial file is gone and the new download left none of its own.
    EXPECT_EQ(names, std::vector<std::string>{"model.onnx"});
  }
  // The attempt that ran out of space and one download for each of the two rounds.
  EXPECT_EQ(hub.requests().size(), 3u);
}

// A body beyond the file's limit, endless or just over it, with or without a
// length, is refused as it arrives: nothing is left in the folder and little
// memory is used. A body of just the limit is written whole.
TEST(FetchModelAssetTest, ABodyBeyondTheFilesLimitIsRefusedAsItArrives) {
  // 4 MiB, the 4194304 bytes named in the expected message.
  constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
  pelu::test::FloodServer server("model bytes");
  for (const std::string& road : pelu::test::FloodServer::over(kLimit)) {
    SCOPED_TRACE(road);
    TempDir dir;
    // The last initialiser is the asset's own size limit, which the other tests leave at its
    // default.
    ModelAsset asset{"test model",    "model.onnx",        server.base_url() + road,
                     sha256_hex("x"), ModelAssetKind::Det, kLimit};
    OcrStatus result;
    const std::uint64_t growth = pelu::test::peak_memory_growth([&] {
      // Long timeouts instead of kQuick, so that the size limit ends an endless body and not the
      // clock.
      result = fetch_model_asset(dir.path(), asset, false, DownloadOptions{60s, 60s});
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().alternate(),
              "failed to read response body for " + asset.url + ": response body larger than 4194304 bytes");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The bound is 64 MiB, wide enough for buffers and noise, yet one that collecting an endless
    // body in memory would break.
    EXPECT_LT(growth, 16 * kLimit);
  }
  // The limit is inclusive: a body of exactly 4194304 bytes passes, one byte count above is the
  // refused side tested before.
  for (const std::string& road : pelu::test::FloodServer::at(kLimit)) {
    SCOPED_TRACE(road);
    TempDir dir;
    const std::string body = server.body(kLimit);
    ModelAsset asset{"test model",     "model.onnx",        server.base_url() + road,
                     sha256_hex(body), ModelAssetKind::Det, kLimit};
    auto result = fetch_model_asset(dir.path(), asset, false, DownloadOptions{60s, 60s});
    ASSERT_TRUE(result.ok()) << result.error().alternate();
    EXPECT_EQ(testing::read_file(dir / "model.onnx"), body);
    // The finished model must stand under its final name with no partial file beside it.
    EXPECT_FALSE(std::filesystem::exists(dir / "model.onnx.part"));
  }
  // The catalogue bounds each of its files.
  for (const ModelAsset* asset : ppocrv6_small().assets())
    EXPECT_GT(asset->size_limit, 1024u * 1024) << asset->file_name;
}

}  // namespace
}  // namespace ocr_engine
