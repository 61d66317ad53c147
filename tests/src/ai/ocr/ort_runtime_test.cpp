/*
 * Runs download_onnx_runtime against an HTTP server on the loopback address and checks the
 * resulting file, the error text and what is left in the folder. Archives are built in memory, so
 * a test can alter one entry and compute matching digests from the same bytes. The OrtDownload
 * fixture supplies the temporary folder, the server and valid settings; a test installs its reply
 * on the server before it starts the download. Two tests at the end need no server: one checks a
 * library file against a digest, the other looks at the built-in address.
 */
#include "ai/ocr/ort_runtime.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <set>
#include <thread>

#include "ocr_engine/catalogue.h"
#include "support/loopback_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace pelu::ocr {
namespace {

namespace fs = std::filesystem;
using pelu::testing::TempDir;

// One archive member. A non-empty link makes it a symbolic link, and content is then ignored.
struct Entry {
  std::string name;
  std::string content;              // regular file
  std::string link;                 // symbolic link target, when set
};

// A gzip-compressed tar archive in memory.
std::string make_tgz(const std::vector<Entry>& entries) {
  // Receives the compressed bytes through the write callback below. libarchive keeps its address
  // as user data, so it has to stay in place until the archive is closed.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        // Returning the full size tells libarchive that the whole block was consumed; a smaller
        // count would make it call again with the rest, and a negative one would signal an error.
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // The size goes into the tar header, so it must be set before archive_write_header; data
      // beyond the declared size would be cut off.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar stream and the gzip trailer through the callback, so out is
  // complete only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// 300000 bytes exceed the 65536-byte disk of the full-disk test, while a run of one letter
// compresses to very little and keeps the served archives small.
const std::string kLibrary(300000, 'L');

// Builds the folder layout of a release: two links that lead to the versioned file, the real
// library, and a neighbour in lib/ that must not be picked. Passing other library bytes gives an
// archive with the same layout but a different digest.
std::string release_archive(const std::string& library = kLibrary) {
  const std::string dir = "onnxruntime-linux-x64-1.27.0/";
  return make_tgz({
      {dir + "LICENSE", "license text", ""},
      {dir + "include/onnxruntime_c_api.h", "header", ""},
      {dir + "lib/libonnxruntime.so", "", "libonnxruntime.so.1"},
      {dir + "lib/libonnxruntime.so.1", "", "libonnxruntime.so.1.27.0"},
      {dir + "lib/libonnxruntime.so.1.27.0", library, ""},
      {dir + "lib/libonnxruntime_providers_shared.so", "other", ""},
  });
}

// Loopback HTTP server whose reply can be exchanged between downloads. It answers GET on any path
// and counts requests, which lets a test prove that nothing was fetched.
class ArchiveHost {
 public:
  ArchiveHost() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // Counted before the handler is looked up, so a request is recorded even when no reply is
      // installed.
      ++requests_;
      // Held while the handler runs, so serve() cannot replace the function during a call. Content
      // providers set by a handler run later, while the body is sent, and are outside this lock.
      std::lock_guard lock(mutex_);
      if (handler_) handler_(request, response);
    });
    // Binding happens before the thread starts, so port_ is already fixed when url() reads it and
    // the system picks a free port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the server loop is running. After 60000 sleeps of at least 1 ms, a minute or
    // more, the constructor goes on without reporting an error.
    for (int i = 0; i < 60000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ArchiveHost() {
    // Stopping makes listen_after_bind return so that join can finish. The join must come before
    // the members are destroyed: handlers use mutex_ and handler_, and destroying a joinable
    // std::thread ends the process.
    server_.stop();
    thread_.join();
  }
  void serve(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void serve_archive(std::string bytes) {
    // The bytes are captured by value because the handler outlives this call and may answer
    // several requests.
    serve([bytes](const httplib::Request&, httplib::Response& response) {
      response.set_content(bytes, "application/gzip");
    });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kOrtArchivePath; }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::function<void(const httplib::Request&, httplib::Response&)> handler_;
  // Atomic because server threads increment it while the test thread reads it without the mutex.
  std::atomic<int> requests_{0};
};

// With the error_code overload a missing folder gives an empty set instead of an exception. An
// empty result therefore means "no files", whether or not the folder was created.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OrtDownload : public ::testing::Test {
 protected:
  // Settings that succeed when the host serves this archive and it contains this library. Tests
  // then spoil one value, or pass a different library text, to reach a single check.
  OrtDownloadSettings settings_for(const std::string& archive, const std::string& library = kLibrary) {
    OrtDownloadSettings settings;
    settings.archive_url = host.url();
    settings.archive_sha256 = ocr_engine::sha256_hex(archive);
    settings.library_sha256 = ocr_engine::sha256_hex(library);
    settings.connect_timeout = std::chrono::seconds(30);
    settings.total_timeout = std::chrono::seconds(120);
    return settings;
  }
  // The fixture does not create the parent folder; unless a test makes it, that is left to the
  // download.
  fs::path destination() const { return dir.path() / "ocr-v6-models" / "libonnxruntime.so.1"; }

  TempDir dir;
  ArchiveHost host;
};

TEST_F(OrtDownload, GoodArchiveLeavesOnlyTheLibrary) {
  const std::string archive = release_archive();
  host.serve_archive(archive);
  // A partial file of an earlier attempt and an old library are replaced.
  fs::create_directories(destination().parent_path());
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // download starts.
  std::ofstream(dir.path() / "ocr-v6-models" / "libonnxruntime.so.part") << "stale";
  std::ofstream(destination()) << "old";
  auto settings = settings_for(archive);
  settings.archive_sha256 = [&] {  // upper-case digits are accepted
    std::string upper = settings.archive_sha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }();
  auto result = download_onnx_runtime(destination(), settings);
  ASSERT_TRUE(result.ok()) << result.error();
  // The listing also proves that the stale .part file is gone, not just that the library was
  // replaced.
  EXPECT_EQ(listing(destination().parent_path()), std::set<std::string>{"libonnxruntime.so.1"});
  EXPECT_EQ(read_file(destination()), kLibrary);
}

TEST_F(OrtDownload, RedirectsAreFollowed) {
  const std::string archive = release_archive();
  host.serve([archive](const httplib::Request& request, httplib::Response& response) {
    // The first request uses the archive path and is sent on to /moved; only the second one gets
    // the bytes, so success requires following the redirect.
    if (request.path == "/moved") {
      response.set_content(archive, "application/gzip");
    } else {
      response.set_redirect("/moved");
    }
  });
  auto result = download_onnx_runtime(destination(), settings_for(archive));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(destination()), kLibrary);
}

TEST_F(OrtDownload, ErrorTextsOfTheStages) {
  const std::string archive = release_archive();
  // One set of settings serves all cases: the digests are those of the good archive, so a reply
  // with any other complete body must end in a digest mismatch.
  const auto settings = settings_for(archive);
  struct Case {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> reply;
    std::string expected_prefix;
  };
  const std::string tampered = release_archive(std::string(300000, 'X'));
  const std::string digest = ocr_engine::sha256_hex(archive);
  // The cases follow the stages of a download: status, announced length, body transfer, digest.
  // The 204 reply counts as a success with an empty body, so it fails at the digest and not at the
  // status.
  const std::vector<Case> cases = {
      {"404", [](auto&, auto& r) { r.status = 404; }, "ort archive HTTP 404 Not Found"},
      {"599", [](auto&, auto& r) { r.status = 599; }, "ort archive HTTP 599 <unknown status code>"},
      {"204 empty", [](auto&, auto& r) { r.status = 204; },
       "sha256 mismatch for onnxruntime-linux-x64-1.27.0.tgz: expected " + digest + ", got " +
           ocr_engine::sha256_hex("")},
      {"tampered", [tampered](auto&, auto& r) { r.set_content(tampered, "application/gzip"); },
       "sha256 mismatch for onnxruntime-linux-x64-1.27.0.tgz: expected " + digest + ", got " +
           ocr_engine::sha256_hex(tampered)},
      {"huge length",
       [](auto&, auto& r) {
         // Announces 2^40 bytes but sends at most four. The expected text names the 268435456-byte
         // limit (256 MiB), so the refusal comes from the announced length and not from counting
         // received data.
         r.set_content_provider(std::size_t(1) << 40, "application/gzip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
           sink.write("abcd", 4);
           return false;
         });
       },
       "ort stream: archive larger than 268435456 bytes"},
      {"dropped in the body",
       [](auto&, auto& r) {
         // Promises 100000 bytes, delivers 1000 on the first call, and aborts on the second, when
         // offset is 1000. Only the prefix of the error is compared, as the rest describes the
         // transport failure.
         r.set_content_provider(100000, "application/gzip", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
           if (offset > 0) return false;
           std::string part(1000, 'a');
           sink.write(part.data(), part.size());
           return true;
         });
       },
       "ort stream: "},
  };
  for (const auto& c : cases) {
    host.serve(c.reply);
    auto result = download_onnx_runtime(destination(), settings);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().substr(0, c.expected_prefix.size()), c.expected_prefix) << c.name << ": " << result.error();
    EXPECT_TRUE(listing(destination().parent_path()).empty()) << c.name;  // nothing written
  }
}

TEST_F(OrtDownload, ArchiveContentFailures) {
  // Each archive is served with its own correct digest, so the failure must come from reading the
  // content. In the first case no regular file lies directly in a folder spelled exactly "lib":
  // one entry is a link, one has no folder, one uses LIB and one mylib.
  const struct {
    const char* name;
    std::string archive;
    std::string expected_prefix;
  } cases[] = {
      {"only links and a top-level library",
       make_tgz({{"x/lib/libonnxruntime.so", "", "libonnxruntime.so.1"},
                 {"libonnxruntime.so.1", "top level", ""},
                 {"x/LIB/libonnxruntime.so.1.27.0", "wrong case", ""},
                 {"x/mylib/libonnxruntime.so.1.27.0", "other folder", ""}}),
       "libonnxruntime.so.1 not found in archive"},
      {"not an archive", std::string(5000, 'z'), "archive "},
  };
  for (const auto& c : cases) {
    host.serve_archive(c.archive);
    auto result = download_onnx_runtime(destination(), settings_for(c.archive));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().substr(0, c.expected_prefix.size()), c.expected_prefix) << c.name << ": " << result.error();
    EXPECT_TRUE(listing(destination().parent_path()).empty()) << c.name;
  }

  // The archive matches its digest but the library in it does not match the library's.
  const std::string archive = release_archive();
  host.serve_archive(archive);
  // The archive digest is right and only the library digest is wrong, which reaches the second
  // check after extraction.
  auto settings = settings_for(archive, "another library");
  auto result = download_onnx_runtime(destination(), settings);
  EXPECT_EQ(result.error(), "sha256 mismatch for libonnxruntime.so.1: expected " +
                                ocr_engine::sha256_hex("another library") + ", got " + ocr_engine::sha256_hex(kLibrary));
  EXPECT_TRUE(listing(destination().parent_path()).empty());

  // The first matching entry is taken.
  const std::string two = make_tgz({{"a/lib/libonnxruntime.so.1.27.0", "first", ""},
                                    {"b/lib/libonnxruntime.so.1.27.0", "second", ""}});
  host.serve_archive(two);
  // Succeeds only if "first" was extracted, since the bytes "second" would not match this library
  // digest.
  ASSERT_TRUE(download_onnx_runtime(destination(), settings_for(two, "first")).ok());
  EXPECT_EQ(read_file(destination()), "first");
}

TEST_F(OrtDownload, FailedRenameLeavesNoPartialFile) {
  const std::string archive = release_archive();
  host.serve_archive(archive);
  // A folder that is not empty where the library goes.
  fs::create_directories(destination() / "in the way");
  auto result = download_onnx_runtime(destination(), settings_for(archive));
  ASSERT_FALSE(result.ok());
  // rfind with position 0 tests for a prefix: it can match only at the start of the text.
  EXPECT_EQ(result.error().rfind("lib rename: ", 0), 0u) << result.error();
  // The one remaining name is the blocking folder itself; a leftover .part file would appear
  // beside it.
  EXPECT_EQ(listing(destination().parent_path()), std::set<std::string>{"libonnxruntime.so.1"});
}

TEST_F(OrtDownload, FullDiskLeavesNoPartialFileAndNoLibrary) {
  pelu::testing::SmallDisk disk(64 * 1024);  // the 300 kB library does not fit
  // Mounting needs rights that a normal user may lack, so the test is skipped rather than failed.
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small tmpfs";
  const std::string archive = release_archive();
  host.serve_archive(archive);
  const fs::path target = disk.path() / "libonnxruntime.so.1";
  auto result = download_onnx_runtime(target, settings_for(archive));
  ASSERT_FALSE(result.ok());
  // The message is built from ENOSPC because its wording comes from the system's C library.
  EXPECT_EQ(result.error(), "lib write: " + std::error_code(ENOSPC, std::generic_category()).message());
  EXPECT_TRUE(listing(disk.path()).empty());
}

TEST_F(OrtDownload, RefusedBeforeAnyRequest) {
  const std::string archive = release_archive();
  host.serve_archive(archive);
  // An empty digest, one that is too short, and one with the full 64 characters but with letters
  // outside the hexadecimal range. Each is tried as the archive digest and then as the library
  // digest while the other stays valid, so the error must name the matching variable.
  for (const char* digest : {"", "abc", "zz5d5d3f2b0b3a1c9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d"}) {
    auto settings = settings_for(archive);
    settings.archive_sha256 = digest;
    auto result = download_onnx_runtime(destination(), settings);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("PELU_ORT_ARCHIVE_SHA256"), std::string::npos) << result.error();
    settings = settings_for(archive);
    settings.library_sha256 = digest;
    result = download_onnx_runtime(destination(), settings);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("PELU_ORT_LIBRARY_SHA256"), std::string::npos) << result.error();
  }
  EXPECT_EQ(host.requests(), 0);
  // The folder is missing too, which shows that the digests are checked before anything is
  // created.
  EXPECT_FALSE(fs::exists(destination().parent_path()));

  // A file where the folder should be: "mkdir: " and nothing requested.
  std::ofstream(dir.path() / "ocr-v6-models") << "file";
  // With valid digests the next step is creating the folder. It fails on the plain file, still
  // before a request, so the order is digests, folder, network.
  auto blocked = download_onnx_runtime(destination(), settings_for(archive));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("mkdir: ", 0), 0u) << blocked.error();
  EXPECT_EQ(host.requests(), 0);
}

TEST_F(OrtDownload, ConnectionRefused) {
  // The digests of "x" are never compared with a download, but they must be well formed, or the
  // call would be refused before it tries to connect.
  auto settings = settings_for("x");
  settings.archive_url = pelu::test::refused_base_url() + kOrtArchivePath;
  auto result = download_onnx_runtime(destination(), settings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("ort archive download: ", 0), 0u) << result.error();
}

TEST(OrtLibraryCheck, AgainstThePinnedDigest) {
  TempDir dir;
  const fs::path library = dir / "libonnxruntime.so.1";
  std::ofstream(library) << "library bytes";
  EXPECT_TRUE(verify_runtime_library(library, ocr_engine::sha256_hex("library bytes")).ok());
  auto mismatch = verify_runtime_library(library, ocr_engine::sha256_hex("other"));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().rfind("sha256 mismatch for ", 0), 0u) << mismatch.error();
  // An unset digest is an error that names the variable, not a reason to skip the check.
  auto unset = verify_runtime_library(library, "");
  ASSERT_FALSE(unset.ok());
  EXPECT_NE(unset.error().find("PELU_ORT_LIBRARY_SHA256"), std::string::npos);
  // A file that cannot be read fails as well, rather than passing unverified.
  EXPECT_FALSE(verify_runtime_library(dir / "missing", ocr_engine::sha256_hex("x")).ok());
}

TEST(OrtSettings, BuiltInAddress) {
  // Only the address is checked here: HTTPS, and the same release number that release_archive uses
  // for its top folder.
  const auto settings = built_in_ort_settings();
  EXPECT_EQ(settings.archive_url.rfind("https://", 0), 0u);
  EXPECT_NE(settings.archive_url.find("/microsoft/onnxruntime/releases/download/v1.27.0/onnxruntime-linux-x64-1.27.0.tgz"),
            std::string::npos);
}

}  // namespace
}  // namespace pelu::ocr
