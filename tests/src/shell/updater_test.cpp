/*
 * Tests the updater from its parts up to the whole: minisign keys and signatures, version order,
 * the check against an endpoint, then download, verification and launch, and last the plug-in
 * commands a page invokes. Loopback servers supply manifests and installers, and keys made on the
 * spot sign them. An update moves through check, download and install, each step needing the
 * result of the one before. In the install tests a FakeLauncher and a recorded exit code take the
 * place of starting a program and ending this one, so the tests can inspect both.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/updater/minisign.h"
#include "shell/updater/self_update.h"
#include "support/flood_server.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace pelu::shell::updater {
namespace {

using test::LoopbackServer;

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating zero: 6 bytes give 8 characters plus 1, so the buffer
  // is 9 long and is cut to 8 below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
  // The size is passed explicitly because keys and signatures may contain zero bytes, at which a
  // plain C string would end.
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A minisign key pair made for the test, and signatures in both forms.
struct SigningKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  // Random and not derived from the key pair, so a test can give two different keys the same id.
  std::string key_id;  // 8 bytes

  SigningKey() {
    // sodium_init() returns 0 the first time and 1 when already done, so every further SigningKey
    // gets 1; only a negative value is a failure. ASSERT cannot be used in a constructor.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
    key_id.resize(8);
    randombytes_buf(key_id.data(), key_id.size());
  }

  // Base64 of the public-key file, as the configuration holds it.
  std::string pubkey() const {
    // The key line is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key. It is base64 inside
    // the file, and the whole file is then encoded once more, so a reader has to decode twice.
    const std::string line = "Ed" + key_id + bytes_of(public_key, sizeof public_key);
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
  }

  std::string detached(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    // No length is asked for, since a detached signature always fills crypto_sign_BYTES.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key);
    return bytes_of(signature, sizeof signature);
  }

  // Base64 of the signature file of `data`: "ED" signs its BLAKE2b-512 hash,
  // "Ed" the data itself.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string trusted = "timestamp:1 file:update") const {
    std::string signature;
    if (prehashed) {
      // The largest output size, 64 bytes, gives the 512-bit hash; the null key below makes it
      // unkeyed.
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      signature = detached(bytes_of(hash, sizeof hash));
    } else {
      signature = detached(data);
    }
    // 2 + 8 + 64 = 74 bytes. The two letters tell the verifier whether to hash the data first, so
    // they must match the branch taken above.
    const std::string line = std::string(prehashed ? "ED" : "Ed") + key_id + signature;
    // The second signature covers the first signature followed by the trusted comment, which ties
    // that comment to this very file. The algorithm letters and the key id are not part of it.
    const std::string global = detached(signature + trusted);
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line) +
                  "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n");
  }
};

// Made once with the minisign tool: a key, a file and its signatures in both forms.
constexpr const char* kToolPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDdCRDI0MjFGQ0FBMzMxRQpSV1FlTTZyOElTUzkxNEF6TFREN1BK"
    "VTI3d2VUWDFP"
    "K2NORCtaMndGS1dZMzYxWk80QWNOaCtzLwo=";
// The final newline belongs to the signed bytes; changing anything here makes both signatures
// below fail.
constexpr const char* kToolFile = "#!/bin/sh\necho pelu update\n";
constexpr const char* kToolHashedSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRZU02cjhJU1M5MTBKaHlvVUpHWWFn"
    "b3p5WnFMb2U0"
    "MTIxMjN3VlNmVjEzczVDa2xlQlZPdXIvWTV5TisxTTlrMk8zZTlPK0tnRlowcEVkNDIxdlpFRitlc2NzaHFOZ1FVPQp0cnVzdGVkIGNv"
    "bW1lbnQ6IHRp"
    "bWVzdGFtcDoxNzY1MDAwMDAwIGZpbGU6aW5zdGFsbGVyLnNoIGhhc2hlZApHZnRpRUZ0RU11eDhqVUVqK3hpb3FnSmdCTXpnaWhkazRm"
    "Z2tyNHZ3cjV2"
    "VVJxVGhjcEQ0eEV0cUxtTTMybjloR3pwQW9XcmN0VkNWb2prY21iWDhBdz09Cg==";
constexpr const char* kToolLegacySignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldRZU02cjhJU1M5MS9SbzF6YjNibTVa"
    "VnJOWTcvTzhw"
    "ajlhUFdrK0hWSmFSY3lQdCtnVVZNVVBFdFBLVC91alQ1VUZHOWVkOXMyYkJQR2FtU2s3aE9wWlkrVFFsNXNrNHcwPQp0cnVzdGVkIGNv"
    "bW1lbnQ6IHRp"
    "bWVzdGFtcDoxNzY1MDAwMDAwIGZpbGU6aW5zdGFsbGVyLnNoCnlHMGttb0pwdlVUamFrL3lwSWRDV0NFK1BjbWUvZ1oxdlpCdElWZG9D"
    "TFdWb0VDc2dX"
    "RStmNmRmNlhUV0xORGlYUU12eDhCQTBaM1phWGNRSnZzNkJBPT0K";

// The other Minisign tests sign with SigningKey, so a misreading of the format shared by it and
// the verifier would pass there. Material from the real tool catches that.
TEST(Minisign, SignaturesOfTheMinisignToolVerify) {
  auto key = parse_minisign_public_key(kToolPubkey);
  ASSERT_TRUE(key.ok()) << key.error();
  // The 8 id bytes are shown as 16 upper-case hex digits.
  EXPECT_EQ(key_id_text(key->key_id), "D7BD2421FCAA331E");
  EXPECT_TRUE(verify_minisign(*key, kToolHashedSignature, kToolFile).ok());
  EXPECT_TRUE(verify_minisign(*key, kToolLegacySignature, kToolFile).ok());
  EXPECT_FALSE(verify_minisign(*key, kToolHashedSignature, "#!/bin/sh\necho other\n").ok());
}

TEST(Minisign, OnlyAnIntactFileSignedWithTheConfiguredKeyVerifies) {
  const SigningKey signer, other;
  SigningKey same_id_other_key;
  // With a matching id the key-id check passes, so this case reaches the signature check itself
  // and must fail there.
  same_id_other_key.key_id = signer.key_id;
  // The literal is split after the escape because E is a hex digit: written in one piece, "\x7fE"
  // would be read as a single, too large character code.
  const std::string data =
      "\x7f"
      "ELF the installer";
  auto key = parse_minisign_public_key(signer.pubkey());
  ASSERT_TRUE(key.ok()) << key.error();

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* error;  // empty: verifies
  };
  const Case cases[] = {
      {"prehashed", signer.sign(data, true), data, ""},
      {"legacy", signer.sign(data, false), data, ""},
      {"tampered file", signer.sign(data), data + "!", "does not verify"},
      {"tampered legacy file", signer.sign(data, false),
       "\x7f"
       "ELF the installeR",
       "does not verify"},
      {"other key id", other.sign(data), data, "made with key"},
      {"other key, same id", same_id_other_key.sign(data), data, "does not verify"},
      {"not base64", "not*base64!", data, "not valid base64"},
      {"not a signature file", base64("hello\n"), data, "not a minisign signature file"},
      {"empty", "", data, "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_minisign(*key, c.signature, c.data);
    // An empty expected text means the file must verify. Otherwise the message must contain the
    // case's own text, so that a case cannot pass by failing for another reason, and must also
    // mention the signature.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(verified.ok()) << verified.error();
    } else {
      ASSERT_FALSE(verified.ok());
      EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
      EXPECT_NE(verified.error().find("signature"), std::string::npos) << verified.error();
    }
  }
}

TEST(Minisign, AChangedTrustedCommentFailsTheGlobalSignature) {
  const SigningKey signer;
  auto key = parse_minisign_public_key(signer.pubkey());
  ASSERT_TRUE(key.ok());
  // Decode the file, change the trusted comment, encode again.
  const std::string encoded = signer.sign("data", true, "timestamp:1 file:update");
  // Decoded base64 is shorter than its text, so the encoded size is room enough; the resize below
  // cuts the file to its true length.
  std::string file(encoded.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), encoded.data(),
                              encoded.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  // A colon never occurs in base64 and the untrusted comment does not hold this text, so the match
  // is in the trusted comment.
  const auto at = file.find("file:update");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 11 characters long, so nothing else moves. The signature over the data stays
  // valid, and only the global one can fail.
  file.replace(at, 11, "file:other!");
  auto verified = verify_minisign(*key, base64(file), "data");
  ASSERT_FALSE(verified.ok());
  EXPECT_NE(verified.error().find("trusted comment"), std::string::npos) << verified.error();
}

TEST(Minisign, MalformedPublicKeysAreRefused) {
  // Each text fails at a later stage: not base64, base64 without the form of a key file, and a
  // proper key file whose key line holds 8 bytes where 42 are needed.
  for (const std::string& text : {std::string("%%%"), base64("no key here"),
                                  base64("untrusted comment: x\n" + base64("Ed short") + "\n")}) {
    auto key = parse_minisign_public_key(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_NE(key.error().find("public key to verify updates with is invalid"), std::string::npos)
        << key.error();
  }
}

TEST(UpdaterVersions, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 0.8.10 is above 0.8.9 and beta.11 above beta.2. A leading v and
  // build data do not count. A pre-release sorts below its own release but above earlier ones:
  // 0.8.10-rc.1 is newer than 0.8.9. A numeric identifier sorts below a word, and a shorter list
  // below a longer one that starts the same.
  const Case cases[] = {
      {"0.8.10", "0.8.9", 1},
      {"0.9.0", "0.8.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.8.9", "0.8.9", 0},
      {"v0.8.9", "0.8.9", 0},
      {"0.8.9+build.5", "0.8.9", 0},
      {"0.8.9-rc.1", "0.8.9", -1},
      {"0.8.10-rc.1", "0.8.9", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
    const int order = compare_versions(*a, *b);
    // Only the sign of the result is compared: a result of 5 gives 1 - 0 = 1, a result of -3 gives
    // 0 - 1 = -1.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must turn the sign, and leave equal versions equal.
    EXPECT_EQ((compare_versions(*b, *a) > 0) - (compare_versions(*b, *a) < 0), -c.order)
        << c.b << " vs " << c.a;
  }
  // Besides a wrong number of parts, these cover leading zeros in the version and in a numeric
  // pre-release part, and a "-" or "+" with nothing after it.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "1.2.3.4", "1.2.3+"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  }
}

// System and architecture are fixed, so the expected manifest key is "linux-x86_64" whatever
// machine runs the tests. The version 0.8.9 is the installed one that the manifests are measured
// against. The check works with the empty default key; downloads that are to verify need a real
// one.
UpdaterConfig config_for(const std::string& endpoint, std::string pubkey = "") {
  UpdaterConfig config;
  config.endpoints = {endpoint};
  config.pubkey = std::move(pubkey);
  config.current_version = "0.8.9";
  config.target = "linux";
  config.arch = "x86_64";
  return config;
}

std::shared_ptr<ai::HttpClient> test_client() {
  return std::make_shared<ai::HttpClient>(
      ai::HttpClientOptions{std::chrono::milliseconds(10'000), false, std::nullopt});
}

std::string linux_manifest(const std::string& version, const std::string& url = "https://updates.invalid/i",
                           const std::string& signature = "sig") {
  // The Windows entry makes the check choose by key instead of taking the first. Names under
  // .invalid are reserved and never resolve, so a mistaken request reaches nobody.
  return Json{{"version", version},
              {"notes", "Faster lookups"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms",
               {{"windows-x86_64", {{"url", "https://updates.invalid/w.exe"}, {"signature", "w"}}},
                {"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

TEST(UpdaterCheck, AnswersOfTheEndpoint) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Empty together with an empty error means a good answer that offers no update.
    std::optional<std::string> version;  // the update found
    std::string error;                   // empty: no error
  };
  const std::string windows_only =
      R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":"https://u.invalid/x","signature":"s"}}})";
  // The order of the checks shows in two cases: 0.9.0 without a Linux entry is an error, but 0.1.0
  // without one is simply no update, so versions are compared before the entry is looked up. The
  // 200000 nested brackets must end as an invalid manifest and not exhaust the stack. "v0.8.10" is
  // reported without its v.
  const Case cases[] = {
      {"no content", 204, "", std::nullopt, ""},
      {"server error", 500, "{}", std::nullopt, kNoSuccessStatus},
      {"not found", 404, "{}", std::nullopt, kNoSuccessStatus},
      {"not JSON", 200, "<html>", std::nullopt, kNoValidManifest},
      {"nested too deep", 200, R"({"version":"9.0.0","platforms":)" + std::string(200000, '[') +
                                   std::string(200000, ']') + "}",
       std::nullopt, kNoValidManifest},
      {"no version", 200, R"({"platforms":{}})", std::nullopt, kNoValidManifest},
      {"version not semantic", 200, linux_manifest("latest"), std::nullopt, kNoValidManifest},
      {"entry without signature", 200,
       R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"https://u.invalid"}}})", std::nullopt,
       kNoValidManifest},
      {"neither platforms nor url", 200, R"({"version":"0.9.0"})", std::nullopt, kNoValidManifest},
      {"no key for this system", 200, windows_only, std::nullopt,
       R"(none of the target keys "linux-x86_64" was found in the response's "platforms" object)"},
      {"same version", 200, linux_manifest("0.8.9"), std::nullopt, ""},
      {"older version", 200, linux_manifest("0.8.1"), std::nullopt, ""},
      {"pre-release of the installed version", 200, linux_manifest("0.8.9-rc.2"), std::nullopt, ""},
      {"older version without our key", 200,
       R"({"version":"0.1.0","platforms":{"windows-x86_64":{"url":"https://u.invalid/x","signature":"s"}}})",
       std::nullopt, ""},
      {"newer version", 200, linux_manifest("0.9.0"), "0.9.0", ""},
      {"newer with a v", 200, linux_manifest("v0.8.10"), "0.8.10", ""},
      {"url at the top", 200, R"({"version":"1.0.0","url":"https://u.invalid/x","signature":"s"})", "1.0.0",
       ""},
  };
  LoopbackServer server;
  auto http = test_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the previous case; the one server and client serve the whole table.
    server.answer(c.status, c.body);
    auto found = check_for_update(*http, config_for(server.base_url() + "/latest.json"));
    if (!c.error.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), c.error);
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error();
    // Comparing presence first keeps the read of found->info below from touching an empty
    // optional.
    ASSERT_EQ(found->has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ((*found)->info.version, *c.version);
    }
  }
  // Looks at the request of the last case, the latest one the server has seen.
  EXPECT_EQ(server.last_request().header("Accept"), "application/json");
  EXPECT_EQ(server.last_request().method, "GET");
}

TEST(UpdaterCheck, TheUpdateCarriesTheManifestsTexts) {
  LoopbackServer server;
  server.answer(200, linux_manifest("0.9.1", "https://updates.invalid/pelu-0.9.1", "c2ln"));
  auto found = check_for_update(*test_client(), config_for(server.base_url() + "/latest.json"));
  ASSERT_TRUE(found.ok() && found->has_value());
  const PendingUpdate& update = **found;
  EXPECT_EQ(update.url, "https://updates.invalid/pelu-0.9.1");
  // The signature is handed on as the manifest gave it; nothing has verified it at this point.
  EXPECT_EQ(update.signature, "c2ln");
  // "notes" becomes "body" and "pub_date" becomes "date", while "current_version" comes from the
  // configuration. The manifest is also passed on whole under "raw_json".
  EXPECT_EQ(update_info_json(update.info),
            (Json{{"version", "0.9.1"},
                  {"current_version", "0.8.9"},
                  {"date", "2026-12-01T10:00:00Z"},
                  {"body", "Faster lookups"},
                  {"raw_json",
                   Json::parse(linux_manifest("0.9.1", "https://updates.invalid/pelu-0.9.1", "c2ln"))}}));
}

TEST(UpdaterCheck, EndpointPlaceholdersAndTheKnownInstallerKind) {
  LoopbackServer server;
  server.answer(200, R"({"version":"0.9.0","platforms":{
      "linux-x86_64":{"url":"https://u.invalid/plain","signature":"s"},
      "linux-x86_64-appimage":{"url":"https://u.invalid/appimage","signature":"s"}}})");
  auto config =
      config_for(server.base_url() + "/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}.json");
  auto found = check_for_update(*test_client(), config);
  ASSERT_TRUE(found.ok() && found->has_value());
  // Without an installer kind the placeholder is filled with "unknown", and only the plain key is
  // looked up, although an appimage entry is there too.
  EXPECT_EQ(server.last_request().path, "/linux/x86_64/0.8.9/unknown.json");
  EXPECT_EQ((*found)->url, "https://u.invalid/plain");

  config.installer_kind = "appimage";
  // The more specific key comes first, so its entry wins when the manifest has both; the plain key
  // remains as the fallback.
  EXPECT_EQ(target_keys(config), (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  found = check_for_update(*test_client(), config);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ(server.last_request().path, "/linux/x86_64/0.8.9/appimage.json");
  EXPECT_EQ((*found)->url, "https://u.invalid/appimage");
}

TEST(UpdaterCheck, EndpointsAreTriedInOrderAndOnlyHttpsOrLoopbackIsAsked) {
  LoopbackServer failing, working;
  failing.answer(503, "{}");
  working.answer(200, linux_manifest("0.9.0"));
  auto config = config_for(failing.base_url() + "/latest.json");
  config.endpoints.push_back(working.base_url() + "/latest.json");
  auto found = check_for_update(*test_client(), config);
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "" : found.error());
  // The failing endpoint was asked once and not tried again before moving on.
  EXPECT_EQ(failing.request_count(), 1u);

  // Plain http to another host is never asked; the last failure is the answer.
  config.endpoints = {"http://updates.invalid/latest.json?key=secret",
                      test::refused_base_url() + "/latest.json"};
  found = check_for_update(*test_client(), config);
  ASSERT_FALSE(found.ok());
  // The first address is turned down without a request; the second refuses the connection, and
  // this later error is the one returned.
  EXPECT_NE(found.error().find("error sending request"), std::string::npos) << found.error();
  config.endpoints = {"http://updates.invalid/latest.json?key=secret"};
  found = check_for_update(*test_client(), config);
  ASSERT_FALSE(found.ok());
  // The query part is missing from the message, so a key carried in the address is not repeated in
  // it.
  EXPECT_EQ(
      found.error(),
      "update endpoint must use https (or http on a loopback host): http://updates.invalid/latest.json");
}

TEST(UpdaterConfig, ReadsThePluginSettingsOfTheContext) {
  auto context = app::build_app_context();
  ASSERT_TRUE(context.ok());
  auto config = updater_config_from(*context);
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->endpoints.size(), 1u);
  // Only the end of the address is compared, so its host is not fixed by this test.
  EXPECT_TRUE(config->endpoints[0].ends_with("/storage/v1/object/public/app-updates/latest.json"));
  // Has to change together with the application's version.
  EXPECT_EQ(config->current_version, "0.8.9");
  EXPECT_EQ(config->target, "linux");
  // The plain key stands last, whether or not a more specific one precedes it. Here the
  // architecture is that of the running machine, unlike in config_for().
  EXPECT_EQ(target_keys(*config).back(), "linux-" + current_arch());
  EXPECT_TRUE(parse_minisign_public_key(config->pubkey).ok());

  context->plugin_config["updater"]["active"] = false;
  EXPECT_EQ(updater_config_from(*context).error(), "the updater plug-in is not active");
}

// Records launches instead of starting anything.
struct FakeLauncher : Launcher {
  // A snapshot taken during launch(), so the checks do not depend on the installer file still
  // being there afterwards.
  struct Launch {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::string content;
    unsigned folder_mode = 0, file_mode = 0;
  };
  Status launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex);
    Launch launch{program, args, "", 0, 0};
    struct stat info {};
    // The mask keeps the permission, set-id and sticky bits and drops the file type. If stat
    // fails, the mode stays 0 and cannot pass for 0700.
    if (::stat(program.parent_path().c_str(), &info) == 0) launch.folder_mode = info.st_mode & 07777;
    if (::stat(program.c_str(), &info) == 0) launch.file_mode = info.st_mode & 07777;
    // Binary mode and stream-buffer iterators copy each byte, white space and zeros included.
    std::ifstream in(program, std::ios::binary);
    launch.content.assign(std::istreambuf_iterator<char>(in), {});
    launches.push_back(std::move(launch));
    return {};
  }
  std::mutex mutex;
  std::vector<Launch> launches;
};

// A release server: the manifest at /latest.json names /installer.
struct ReleaseFixture {
  LoopbackServer server;
  SigningKey key;
  testing::TempDir temp;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::vector<int> exits;
  std::vector<DownloadEvent> events;

  // The served bytes and the signature are separate arguments so that a case can make them
  // disagree. Calling it again replaces the earlier release.
  void publish(const std::string& served, const std::string& signature,
               const std::string& version = "0.9.0") {
    server.answer_at("/latest.json", 200,
                     linux_manifest(version, server.base_url() + "/installer", signature),
                     "application/json");
    server.answer_at("/installer", 200, served);
  }
  std::unique_ptr<Updater> updater() {
    SelfUpdaterDeps deps;
    deps.check_http = test_client();
    deps.download_http = test_client();
    deps.launcher = launcher;
    // Unlike a real exit this returns, so the code after it runs and the test can look at the
    // recorded codes. It holds the fixture's address, so the fixture must outlive the updater and
    // stay where it is.
    deps.exit = [this](int code) { exits.push_back(code); };
    deps.temp_root = temp.path();
    auto made =
        make_self_updater(config_for(server.base_url() + "/latest.json", key.pubkey()), std::move(deps));
    // ASSERT needs a void function, so a failure here is only noted before the value is taken.
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }
  DownloadProgress progress() {
    return [this](const DownloadEvent& event) { events.push_back(event); };
  }
  bool temp_is_empty() const { return std::filesystem::is_empty(temp.path()); }
};

std::string elf_installer(std::size_t size) {
  std::string bytes =
      "\x7f"
      "ELF";
  bytes.resize(size);
  // Starts after the 4 magic bytes, so size must be at least 4. Byte 4 is 124 and byte 9 is 279 %
  // 251 = 28. The pattern repeats every 251 bytes, which divides no power of two, so a block of
  // such a size that is lost or repeated changes the content.
  for (std::size_t i = 4; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  return bytes;
}

TEST(SelfUpdater, AVerifiedInstallerIsSavedPrivatelyStartedAndTheProgramEnds) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    ReleaseFixture fixture;
    const std::string installer = elf_installer(300'000);
    fixture.publish(installer, fixture.key.sign(installer, prehashed));
    auto updater = fixture.updater();
    auto found = updater->check();
    ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "" : found.error());

    auto installed = updater->download_and_install(fixture.progress());
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_EQ(fixture.launcher->launches.size(), 1u);
    const auto& launch = fixture.launcher->launches[0];
    // The installer lies in a folder of its own directly below the temporary root, not in the root
    // itself.
    EXPECT_EQ(launch.program.parent_path().parent_path(), fixture.temp.path());
    EXPECT_EQ(launch.program.filename(), "pelu-update-installer");
    EXPECT_TRUE(launch.args.empty());
    EXPECT_EQ(launch.content, installer);
    // Both the folder and the file are open to the owner alone, so another user can neither read
    // nor replace the installer before it starts.
    EXPECT_EQ(launch.folder_mode, 0700u);
    EXPECT_EQ(launch.file_mode, 0700u);
    EXPECT_EQ(fixture.exits, std::vector<int>{0});

    // Started with the announced length, pieces that add up, Finished last.
    ASSERT_GE(fixture.events.size(), 3u);
    EXPECT_EQ(fixture.events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(fixture.events.front().content_length, std::optional<std::uint64_t>(installer.size()));
    EXPECT_EQ(fixture.events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t received = 0;
    // Visits everything between the first and the last event. Adding 1 to i, rather than taking 1
    // from the unsigned size, cannot wrap round.
    for (std::size_t i = 1; i + 1 < fixture.events.size(); ++i) {
      EXPECT_EQ(fixture.events[i].kind, DownloadEvent::Kind::Progress);
      received += fixture.events[i].chunk_length;
    }
    EXPECT_EQ(received, installer.size());
  }
}

TEST(SelfUpdater, NothingRunsUnlessTheInstallerIsVerifiedAndRunnableHere) {
  const SigningKey stranger;
  const std::string installer = elf_installer(4'096);
  const std::string nsis = std::string("MZ") + std::string(100, '\x90');
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0');
  const std::string text = "just some text";
  struct Case {
    const char* name;
    std::function<void(ReleaseFixture&)> publish;
    const char* error;
  };
  // The first three fail on their signature. The next three are signed correctly but are not
  // something this system can run, so a valid signature alone is not enough. The last never gets
  // its file.
  const Case cases[] = {
      {"tampered file", [&](ReleaseFixture& f) { f.publish(installer + "x", f.key.sign(installer)); },
       "does not verify"},
      {"wrong key id", [&](ReleaseFixture& f) { f.publish(installer, stranger.sign(installer)); },
       "made with key"},
      {"signature not base64", [&](ReleaseFixture& f) { f.publish(installer, "@@not base64@@"); },
       "not valid base64"},
      {"NSIS installer", [&](ReleaseFixture& f) { f.publish(nsis, f.key.sign(nsis)); },
       "Windows installer (NSIS)"},
      {"MSI package", [&](ReleaseFixture& f) { f.publish(msi, f.key.sign(msi)); },
       "Windows installer package (MSI)"},
      {"no installer", [&](ReleaseFixture& f) { f.publish(text, f.key.sign(text)); }, "not an installer"},
      {"download missing",
       [&](ReleaseFixture& f) {
         f.publish(installer, f.key.sign(installer));
         // Must follow publish(), which has just put the installer at this path; the later answer
         // replaces it.
         f.server.answer_at("/installer", 404, "gone");
       },
       "404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseFixture fixture;
    c.publish(fixture);
    auto updater = fixture.updater();
    auto found = updater->check();
    // The check succeeds in every case, even with a signature that is not base64: signature and
    // file are first examined when downloading.
    ASSERT_TRUE(found.ok() && found->has_value());
    auto installed = updater->download_and_install(fixture.progress());
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_TRUE(fixture.launcher->launches.empty());
    EXPECT_TRUE(fixture.exits.empty());
    // A refused installer must leave neither a file nor an empty folder behind.
    EXPECT_TRUE(fixture.temp_is_empty());
    // A refused download is not kept for a later install.
    EXPECT_FALSE(updater->install().ok());
    EXPECT_TRUE(fixture.launcher->launches.empty());
  }
}

TEST(SelfUpdater, DownloadAndInstallAreSeparateStepsAfterACheck) {
  ReleaseFixture fixture;
  // A script is accepted as an installer too, not only an ELF program.
  const std::string installer = "#!/bin/sh\nexit 0\n";
  fixture.publish(installer, fixture.key.sign(installer));
  auto updater = fixture.updater();
  // Nothing has been checked yet, so both steps are refused, each with a text naming the step that
  // has to come first.
  EXPECT_EQ(updater->download(fixture.progress()).error(),
            "there is no update to download: check for updates first");
  EXPECT_EQ(updater->install().error(), "there is no verified update to install: download it first");

  ASSERT_TRUE(updater->check().ok());
  ASSERT_TRUE(updater->download(fixture.progress()).ok());
  // Downloading verifies and keeps the installer, but starting it is left to install().
  EXPECT_TRUE(fixture.launcher->launches.empty());
  ASSERT_TRUE(updater->install().ok());
  ASSERT_EQ(fixture.launcher->launches.size(), 1u);
  EXPECT_EQ(fixture.launcher->launches[0].content, installer);
  EXPECT_EQ(fixture.exits, std::vector<int>{0});

  // A check that finds nothing drops the update it held.
  fixture.publish(installer, fixture.key.sign(installer), "0.8.9");
  auto found = updater->check();
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_FALSE(updater->download(fixture.progress()).ok());
}

TEST(SelfUpdater, ADownloadThatStallsEndsWithAnError) {
  ReleaseFixture fixture;
  fixture.server.answer_at("/latest.json", 200,
                           linux_manifest("0.9.0", fixture.server.base_url() + "/installer", "c2ln"),
                           "application/json");
  fixture.server.stall(LoopbackServer::Mode::StallInBody);  // every other path: part of a body, then nothing
  // No HTTP clients are set here; the updater then works with clients of its own, which take the
  // stall time from the configuration below.
  SelfUpdaterDeps deps;
  deps.launcher = fixture.launcher;
  deps.exit = [&](int code) { fixture.exits.push_back(code); };
  deps.temp_root = fixture.temp.path();
  auto config = config_for(fixture.server.base_url() + "/latest.json", fixture.key.pubkey());
  // Keeps the test short: the download gives up about a second after the data stops.
  config.download_stall_timeout = std::chrono::seconds(1);
  auto updater = make_self_updater(config, std::move(deps));
  ASSERT_TRUE(updater.ok());
  ASSERT_TRUE((*updater)->check().ok());
  auto installed = (*updater)->download_and_install(fixture.progress());
  // Comes before the assertions because a failed ASSERT leaves the test at once and would skip it.
  fixture.server.release();
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("error reading response body"), std::string::npos) << installed.error();
  EXPECT_TRUE(fixture.launcher->launches.empty());
  EXPECT_TRUE(fixture.exits.empty());
}

// A manifest or an installer beyond its client's limit, endless or just over
// it, with or without a length, is stopped as it arrives: the check or the
// download fails as a body that could not be read, nothing is parsed, kept or
// started, and little memory is used.
TEST(SelfUpdater, RepliesBeyondTheirLimitAreRefusedAsTheyArrive) {
  // 4 * 1024 * 1024 = 4194304, the number that appears in the expected message.
  constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
  const std::string refused = "error reading response body: response body larger than 4194304 bytes";
  test::FloodServer flood(linux_manifest("0.9.0"));
  auto limited = std::make_shared<ai::HttpClient>(
      ai::HttpClientOptions{std::chrono::milliseconds(60'000), false, std::nullopt, kLimit});
  const std::vector<std::string> roads = test::FloodServer::over(kLimit);
  for (const std::string& road : roads) {
    SCOPED_TRACE(road);
    // Declared outside so that the measured lambda can fill it. The outer optional is this
    // variable's own; the inner one says whether an update was found.
    std::optional<Result<std::optional<PendingUpdate>>> found;
    const std::uint64_t growth = test::peak_memory_growth(
        [&] { found = check_for_update(*limited, config_for(flood.base_url() + road + "/latest.json")); });
    ASSERT_FALSE(found->ok());
    EXPECT_EQ(found->error(), refused);
    // Allows 16 * 4 MiB = 64 MiB, room for buffers and other noise, while a client that collected
    // an endless reply would go past it.
    EXPECT_LT(growth, 16 * kLimit);
  }
  // A manifest of just the limit is read.
  auto found = check_for_update(*limited, config_for(flood.base_url() + "/sized/" + std::to_string(kLimit)));
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "" : found.error());

  for (const std::string& road : roads) {
    SCOPED_TRACE(road);
    ReleaseFixture fixture;
    // The manifest comes from the ordinary server and only the installer address leads to the
    // flood, so the check passes and the failure belongs to the download.
    fixture.server.answer_at("/latest.json", 200, linux_manifest("0.9.0", flood.base_url() + road, "c2ln"),
                             "application/json");
    SelfUpdaterDeps deps;
    deps.check_http = test_client();
    deps.download_http = limited;
    deps.launcher = fixture.launcher;
    deps.exit = [&](int code) { fixture.exits.push_back(code); };
    deps.temp_root = fixture.temp.path();
    auto updater = make_self_updater(
        config_for(fixture.server.base_url() + "/latest.json", fixture.key.pubkey()), std::move(deps));
    ASSERT_TRUE(updater.ok());
    ASSERT_TRUE((*updater)->check().ok());
    Status installed;
    const std::uint64_t growth =
        test::peak_memory_growth([&] { installed = (*updater)->download_and_install(fixture.progress()); });
    ASSERT_FALSE(installed.ok());
    // The signature "c2ln" could not verify either, so this text also shows that the size limit
    // strikes before any verification.
    EXPECT_EQ(installed.error(), refused);
    EXPECT_LT(growth, 16 * kLimit);
    EXPECT_TRUE(fixture.temp_is_empty());
    EXPECT_TRUE(fixture.launcher->launches.empty());
    EXPECT_TRUE(fixture.exits.empty());
  }
}

TEST(SelfUpdater, TheSpawnLauncherStartsTheProgramWithItsArguments) {
  testing::TempDir dir;
  const auto script = dir / "installer";
  const auto marker = dir / "ran";
  {
    // The inner block closes the stream before the launch, so the script is fully written; Linux
    // refuses to execute a file still open for writing.
    std::ofstream out(script);
    // The text goes to a ".part" file that is then renamed, so once the marker exists it is
    // complete and the wait below cannot read half a line.
    out << "#!/bin/sh\necho \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"\n";
  }
  // A newly written file has no execute permission, and without it the launch would fail.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(make_spawn_launcher()->launch(script, {"updated", marker.string()}).ok());
  // The program runs on its own; wait (bounded, a minute) for its mark.
  for (int i = 0; i < 6000 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "updated");
  // A program that cannot be started must be reported by launch() itself, although a started one
  // runs on its own.
  EXPECT_FALSE(make_spawn_launcher()->launch(dir / "missing", {}).ok());
}

TEST(SelfUpdater, ProgressEventsHaveThePagesShape) {
  // The fields are kind, chunk length and content length. An unknown content length is left out of
  // "data" instead of being sent as null, and Finished has no "data" at all.
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Started, 0, 3'145'728}),
            Json::parse(R"({"event":"Started","data":{"contentLength":3145728}})"));
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Started, 0, std::nullopt}),
            Json::parse(R"({"event":"Started","data":{}})"));
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Progress, 524'288, std::nullopt}),
            Json::parse(R"({"event":"Progress","data":{"chunkLength":524288}})"));
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Finished, 0, std::nullopt}),
            Json::parse(R"({"event":"Finished"})"));
}

// The plug-in commands as a page invokes them, through the headless shell.
TEST(UpdaterPlugin, PagesCheckAndInstallThroughTheShell) {
  ReleaseFixture fixture;
  const std::string installer = elf_installer(70'000);
  fixture.publish(installer, fixture.key.sign(installer));
  shell::headless::Options options;
  options.updater = [&](App& app) {
    SelfUpdaterDeps deps;
    deps.launcher = fixture.launcher;
    // Exits through the shell, which records the code, so the test process goes on. The capture
    // refers to the App itself and not to the parameter, so it still holds after this factory has
    // returned.
    deps.exit = [&app](int code) { app.exit(code); };
    deps.temp_root = fixture.temp.path();
    auto made = make_self_updater(
        config_for(fixture.server.base_url() + "/latest.json", fixture.key.pubkey()), std::move(deps));
    // A null pointer is the factory's way to say that no updater could be made.
    return made.ok() ? std::move(made).value() : nullptr;
  };
  pelu::testing::HeadlessApp app({}, options);
  ASSERT_TRUE(app.start().ok());

  auto checked = app.invoke("plugin:updater|check");
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["version"], "0.9.0");
  EXPECT_EQ(checked.value["current_version"], "0.8.9");
  EXPECT_EQ(checked.value["body"], "Faster lookups");

  auto installed = app.invoke("plugin:updater|download_and_install");
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  ASSERT_EQ(fixture.launcher->launches.size(), 1u);
  EXPECT_EQ(fixture.launcher->launches[0].content, installer);
  EXPECT_EQ(app.shell->records_of("app.exit").size(), 1u);
  EXPECT_EQ(app.shell->exit_code(), std::optional<int>(0));

  std::uint64_t received = 0;
  std::vector<std::string> kinds;
  for (const auto& event : app.shell->page_events("main")) {
    // The page may have received other events too; only the updater's progress is examined.
    if (event["event"] != kProgressEvent) continue;
    const Json& payload = event["payload"];
    // Notes a kind only when it differs from the one before: Started, Progress, Progress, Finished
    // becomes three entries. A Progress after Finished would add a fourth and fail the comparison
    // below.
    if (kinds.empty() || kinds.back() != payload["event"]) kinds.push_back(payload["event"]);
    if (payload["event"] == "Started") {
      EXPECT_EQ(payload["data"]["contentLength"], installer.size());
    }
    if (payload["event"] == "Progress") received += payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(received, installer.size());
}

TEST(UpdaterPlugin, NoUpdateAnswersNullAndFailuresAnswerTheirText) {
  LoopbackServer server;
  shell::headless::Options options;
  options.updater = [&](App&) {
    // Nothing is downloaded here, so empty dependencies will do, and the throwaway key only has to
    // be well formed.
    auto made = make_self_updater(config_for(server.base_url() + "/latest.json", SigningKey().pubkey()), {});
    return made.ok() ? std::move(made).value() : nullptr;
  };
  pelu::testing::HeadlessApp app({}, options);
  ASSERT_TRUE(app.start().ok());
  // The endpoint stays the same; changing the server's answer between calls is what changes the
  // outcome.
  server.answer(204, "");
  auto checked = app.invoke("plugin:updater|check");
  ASSERT_TRUE(checked.ok);
  // No update is a success with a null value, which a page can tell from a failure.
  EXPECT_TRUE(checked.value.is_null());
  server.answer(500, "{}");
  checked = app.invoke("plugin:updater|check");
  ASSERT_FALSE(checked.ok);
  EXPECT_EQ(checked.value, kNoSuccessStatus);
  auto installed = app.invoke("plugin:updater|download_and_install");
  ASSERT_FALSE(installed.ok);
  // Neither check left an update behind, so the install command stops at its download step with
  // the updater's own text.
  EXPECT_EQ(installed.value, "there is no update to download: check for updates first");
}

}  // namespace
}  // namespace pelu::shell::updater
