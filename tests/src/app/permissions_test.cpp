#include "app/permissions.h"

#include <gtest/gtest.h>

namespace pelu::app {
namespace {

shell::Invocation call(std::string command, std::string label = "main", Json args = Json::object(), bool local = true) {
  shell::Invocation inv{std::move(command), std::move(args), label, label, local, shell::Resolver([](bool, Json) {})};
  return inv;
}

std::string refusal(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

TEST(PermissionsTest, TableShape) {
  const PermissionTable table = build_permission_table();
  EXPECT_FALSE(table.checks_own_commands);
  EXPECT_EQ(table.allowed.size(), 128u);
  std::size_t grants = 0;
  for (const auto& [key, list] : table.allowed) {
    grants += list.size();
    for (const auto& g : list) {
      EXPECT_TRUE(g.local_origin);
      EXPECT_EQ(g.window_patterns, (std::vector<std::string>{"flyout", "history", "main", "screen-translate", "settings",
                                                             "sniper", "updater"}));
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_ref.has_value());
    }
  }
  EXPECT_EQ(grants, 131u);
  EXPECT_EQ(table.allowed.at("plugin:updater|check").size(), 2u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  ASSERT_EQ(table.plugin_scopes.size(), 2u);
  EXPECT_EQ(table.plugin_scopes[0].first, "fs");
  EXPECT_TRUE(table.plugin_scopes[0].second.allow.empty());
  EXPECT_EQ(table.plugin_scopes[1].first, "opener");
  EXPECT_EQ(Json(table.plugin_scopes[1].second.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
}

TEST(PermissionsTest, EveryWindowGetsTheSameGrants) {
  const PermissionTable table = build_permission_table();
  const char* granted[] = {"plugin:window|set_size", "plugin:window|scale_factor", "plugin:window|outer_position",
                           "plugin:window|inner_size", "plugin:event|listen", "plugin:event|emit",
                           "plugin:event|unlisten", "plugin:updater|check", "plugin:updater|download_and_install",
                           "plugin:app|version", "plugin:autostart|enable", "plugin:process|restart",
                           "plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|save",
                           "plugin:fs|scope-app-index", "plugin:window|internal_toggle_maximize"};
  const char* refused[] = {"plugin:window|set_position", "plugin:window|hide", "plugin:window|set_always_on_top",
                           "plugin:window|start_dragging", "plugin:clipboard-manager|write_text",
                           "plugin:clipboard-manager|read_text", "plugin:global-shortcut|register",
                           "plugin:deep-link|get_current", "plugin:process|exit", "plugin:opener|open_path",
                           "plugin:fs|write_file", "plugin:fs|remove", "plugin:nonexistent|x", "plugin:"};
  for (auto label : kWindowLabels) {
    for (const char* key : granted) {
      EXPECT_EQ(check_invocation(table, call(key, std::string(label))), std::nullopt) << label << " " << key;
    }
    for (const char* key : refused) {
      EXPECT_EQ(check_invocation(table, call(key, std::string(label))), refusal(key)) << label << " " << key;
    }
  }
}

TEST(PermissionsTest, OtherLabelsAndRemotePagesGetNothing) {
  const PermissionTable table = build_permission_table();
  for (const char* label : {"", "Main", "main2", "*", "overlay"}) {
    EXPECT_EQ(check_invocation(table, call("plugin:event|listen", label)), refusal("plugin:event|listen")) << label;
  }
  EXPECT_EQ(check_invocation(table, call("plugin:event|listen", "main", Json::object(), false)),
            refusal("plugin:event|listen"));
}

TEST(PermissionsTest, OwnCommandsAndChannelFetchAreNotLookedUp) {
  const PermissionTable table = build_permission_table();
  for (const char* name : {"translate_text", "show_main_window", "no_such_command", "plugin"}) {
    EXPECT_EQ(check_invocation(table, call(name, "unknown-window", Json::object(), false)), std::nullopt) << name;
  }
  EXPECT_EQ(check_invocation(table, call(std::string(kChannelFetchCommand), "anything")), std::nullopt);
}

TEST(PermissionsTest, OpenerScope) {
  const PermissionTable table = build_permission_table();
  struct Case {
    Json args;
    std::optional<std::string> result;
  } cases[] = {
      {{{"url", "https://example.org/a/b?c"}}, std::nullopt},
      {{{"url", "http://localhost:8080/"}}, std::nullopt},
      {{{"url", "mailto:someone@example.org"}}, std::nullopt},
      {{{"url", "tel:+123"}}, std::nullopt},
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", "HTTPS://EXAMPLE.ORG"}}, "Not allowed to open url HTTPS://EXAMPLE.ORG"},
      {{{"url", "ftp://x"}, {"with", "firefox"}}, "Not allowed to open url ftp://x with firefox"},
      {Json::object(), "Not allowed to open url "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_invocation(table, call("plugin:opener|open_url", "settings", c.args)), c.result) << c.args.dump();
  }
}

TEST(PermissionsTest, GlobMatch) {
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mains"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("?el*", "pelu"));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace pelu::app
