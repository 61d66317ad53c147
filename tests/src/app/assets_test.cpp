#include "app/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace pelu::app {
namespace {

const std::string kPage =
    "<html><head><script type=\"module\" src=\"/a.js\"></script></head>"
    "<body><div id=\"root\"><style nonce=\"__PELU_STYLE_NONCE__\">.x{}</style></div></body></html>";

std::unique_ptr<BuiltAssetSet> fixture() {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto built = build_asset_set({
      {"/index.html", kPage},
      {"/about.html", "<html>about</html>"},
      {"/docs/index.html", "<html>docs</html>"},
      {"/docs", "plain docs file"},
      {"/a.js", "console.log('a');"},
      {"/b.js", "console.log('b');"},
      {"/img.png", png},
  }, 5);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
  return std::move(built.value());
}

TEST(AssetsTest, LookupIsByExactPathAndDecompresses) {
  auto built = fixture();
  const auto& set = built->set;
  EXPECT_EQ(get_asset(set, "/b.js").value(), "console.log('b');");
  EXPECT_EQ(get_asset(set, "/img.png")->size(), 16u);
  for (const char* missing : {"b.js", "/B.js", "/b.js/", "/nope", ""}) {
    EXPECT_FALSE(get_asset(set, missing).has_value()) << missing;
  }
  // Every stored path is found through the hash table.
  for (const auto& file : set.files) EXPECT_EQ(find_asset(set, file.path), &file);
}

TEST(AssetsTest, RequestFallbacks) {
  auto built = fixture();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"}, {"index.html", "/index.html"}, {"/", "/index.html"},
      {"", "/index.html"},            {"/about", "/about.html"},     {"/docs", "/docs"},
      {"/docs/", "/docs/index.html"}, {"/missing/route", "/index.html"}, {"/a.js?v=1", "/a.js"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(built->set, c.request, "default-src 'self';", [] { return std::string("N0NCE"); });
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
  }
}

TEST(AssetsTest, PagesGetNonceAndPolicyOtherFilesDoNot) {
  auto built = fixture();
  const std::string base = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self';";
  auto page = serve_asset(built->set, "/index.html", base, [] { return std::string("N0NCE"); });
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_NE(page->content.find("<style nonce=\"N0NCE\">"), std::string::npos);
  EXPECT_EQ(page->content.find(kStyleNoncePlaceholder), std::string::npos);
  const auto hashes = script_hashes(built->set, "/index.html");
  ASSERT_EQ(hashes.size(), 2u);  // the two script files; the page has no inline script
  EXPECT_EQ(*page->security_policy, "default-src 'self'; script-src 'self' 'unsafe-inline' " + hashes[0] + " " + hashes[1] +
                                        "; style-src 'self' 'unsafe-inline' 'nonce-N0NCE'; connect-src 'self';");

  auto script = serve_asset(built->set, "/a.js", base);
  EXPECT_EQ(script->mime_type, "text/javascript");
  EXPECT_FALSE(script->security_policy.has_value());

  // Each page request gets a nonce of its own.
  auto first = serve_asset(built->set, "/", base), second = serve_asset(built->set, "/", base);
  EXPECT_NE(*first->security_policy, *second->security_policy);
  EXPECT_NE(first->content, second->content);
}

TEST(AssetsTest, ScriptHashesFollowTheBytes) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("console.log('a');").size(), 53u);
  EXPECT_NE(script_hash_source("console.log('a');"), script_hash_source("console.log('b');"));
  auto inline_hashes = inline_script_hashes("<script src=\"/x.js\"></script><script>alert(1)</script><SCRIPT type=module>go()</SCRIPT>");
  ASSERT_EQ(inline_hashes.size(), 2u);
  EXPECT_EQ(inline_hashes[0], script_hash_source("alert(1)"));
  EXPECT_EQ(inline_hashes[1], script_hash_source("go()"));
}

TEST(AssetsTest, PagePolicyAddsMissingDirectives) {
  EXPECT_EQ(page_policy("default-src 'self'", {"'sha256-x'"}, "n"),
            "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'nonce-n';");
}

TEST(AssetsTest, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"}, {"/a/b.JS", "text/javascript"}, {"/x.css", "text/css"},
      {"/p.png", "image/png"},      {"/i.svg", "image/svg+xml"},     {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(AssetsTest, BuildRefusesDuplicateAndRelativePaths) {
  EXPECT_FALSE(build_asset_set({{"/a", "1"}, {"/a", "2"}}, 1).ok());
  EXPECT_FALSE(build_asset_set({{"a", "1"}}, 1).ok());
}

// The front end the build embedded.
TEST(EmbeddedAssetsTest, HoldsThePageItsScriptsAndTheirHashes) {
  const EmbeddedAssetSet set = embedded_assets();
  std::set<std::string> paths;
  std::vector<std::string> script_paths;
  for (const auto& f : set.files) {
    paths.emplace(f.path);
    if (f.path.ends_with(".js")) script_paths.emplace_back(f.path);
  }
  for (const char* p : {"/index.html", "/Pelu-1.png", "/Pelu-2.png", "/Pelu-3.png", "/Pelu-4.png", "/Pelu-5.png",
                        "/Pelu-6.png", "/morvanta.png", "/pelu.svg", "/shell-logo.svg"}) {
    EXPECT_TRUE(paths.count(p)) << p;
  }
  EXPECT_EQ(set.files.size(), 17u);
  // The page's scripts and the Markdown worker's.
  ASSERT_EQ(script_paths.size(), 6u);
  EXPECT_EQ(std::count_if(script_paths.begin(), script_paths.end(),
                          [](const std::string& p) { return p.starts_with("/assets/markdown.worker-"); }),
            1);
  auto hashes = script_hashes(set, "/index.html");
  ASSERT_EQ(hashes.size(), 6u);
  for (std::size_t i = 0; i < script_paths.size(); ++i) {
    EXPECT_EQ(hashes[i], script_hash_source(get_asset(set, script_paths[i]).value())) << script_paths[i];
  }
  auto a = serve_asset(set, "/index.html", "default-src 'self';", [] { return std::string("n"); });
  auto b = serve_asset(set, "index.html", "default-src 'self';", [] { return std::string("n"); });
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->content, b->content);
  EXPECT_NE(a->content.find("id=\"kalm-splash\""), std::string::npos);
  EXPECT_NE(a->content.find("<style nonce=\"n\">"), std::string::npos);
}

}  // namespace
}  // namespace pelu::app
