/*
 * Pins the desktop app's fixed configuration: identity, main window, security policy, plugin
 * settings, permissions and version data. Each test builds what it needs, so there is no shared
 * state or required order. The backend host is read from backend_host and spliced into the
 * expected policy and update endpoint, so those checks hold for whichever host is configured. Most
 * other values are literals that must change together with the configuration.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

namespace pelu::app {
namespace {

TEST(AppConfigTest, IdentityAndMainWindow) {
  auto context = build_app_context();
  ASSERT_TRUE(context.ok()) << context.error();
  // Refers into context, which has to stay alive as long as c and w are used.
  const shell::AppContext& c = context.value();
  EXPECT_EQ(c.identifier, "com.morvanta.pelu");
  EXPECT_EQ(c.product_name, "Pelu");
  EXPECT_EQ(c.version, "0.8.9");
  EXPECT_EQ(c.deep_link_scheme, "pelu");
  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelu");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(520.0, 500.0));
  EXPECT_EQ(std::pair(*w.min_width, *w.min_height), std::pair(500.0, 450.0));
  EXPECT_EQ(std::pair(*w.max_width, *w.max_height), std::pair(1000.0, 1000.0));
  EXPECT_TRUE(w.center);
  // The window is created hidden, so it stays out of sight until something shows it.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_TRUE(w.resizable && w.shadow && w.focus);
  EXPECT_FALSE(w.x || w.y);
}

TEST(AppConfigTest, PolicyAndPluginSettingsNameTheBackend) {
  const std::string host = backend_host();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(host.find('/'), std::string::npos);
  EXPECT_EQ(base_security_policy(),
            "default-src 'self'; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; connect-src 'self' https://" + host + " wss://" + host + ";");
  const Json settings = plugin_settings();
  EXPECT_EQ(settings["deep-link"].dump(), R"({"desktop":{"schemes":["pelu"]}})");
  const Json& updater = settings["updater"];
  // The complete key list is compared, so an added or renamed updater setting fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : updater.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater["active"], true);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://" + host));
  EXPECT_TRUE(endpoint.ends_with("/storage/v1/object/public/app-updates/latest.json"));
  // Only the length is pinned: a truncated key is caught, a different one of equal length is not.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive","installerArgs":["/S"]})");
  auto first = settings.begin();
  EXPECT_EQ(first.key(), "deep-link");
}

TEST(AppConfigTest, ContextServesPagesAndChecksPermissions) {
  auto context = build_app_context();
  ASSERT_TRUE(context.ok());
  const shell::AppContext& c = context.value();
  auto page = c.asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime_type, "text/html");
  ASSERT_TRUE(page->security_policy.has_value());
  // The prefix stops before script-src because the served page's policy is not the base text
  // unchanged: hash and nonce sources are added to it, as the next two checks show.
  EXPECT_TRUE(page->security_policy->starts_with("default-src 'self'; img-src 'self' data: https:;"));
  EXPECT_NE(page->security_policy->find("'sha256-"), std::string::npos);
  EXPECT_NE(page->security_policy->find("'nonce-"), std::string::npos);
  // The image is served without a policy; the HTML page above has one.
  EXPECT_FALSE(c.asset("/Pelu-4.png")->security_policy.has_value());

  // check returns the refusal text, or nullopt when the command is allowed. Only the command
  // changes between the two checks, so it alone decides the outcome. The resolver does nothing
  // because no reply is expected.
  shell::Invocation inv{"plugin:window|set_position", Json::object(), "main", "main", true, shell::Resolver([](bool, Json) {})};
  EXPECT_EQ(c.permissions.check(inv), "Command plugin:window|set_position not allowed by ACL");
  inv.command = "plugin:window|set_size";
  EXPECT_EQ(c.permissions.check(inv), std::nullopt);
}

TEST(AppConfigTest, PackageAndIcon) {
  const PackageInfo info = package_info();
  EXPECT_EQ(info.name, "Pelu");
  EXPECT_EQ(info.version, (SemanticVersion{0, 8, 9, "", ""}));
  EXPECT_EQ(info.short_name, "pelu");
  EXPECT_EQ(default_window_icon().size(), 1024u);
  EXPECT_EQ(bundle_icons().size(), 5u);
  // The text splits at "-" and "+": "rc.1" is the pre-release part and "b7" the build part. A
  // plain version leaves both empty, as in the 0.8.9 check.
  EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+b7").value(), (SemanticVersion{1, 2, 3, "rc.1", "b7"}));
  // Covers too few parts, a part that is not a number, a leading zero and a fourth part; each must
  // give an error rather than a partial version.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3.4"}) EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
}

}  // namespace
}  // namespace pelu::app
