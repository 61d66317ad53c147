/*
 * Holds the fixed list of plug-in commands that pages may run and judges each invocation against
 * it. build_permission_table turns the constant lists into a PermissionTable. check_invocation
 * then looks up the command's grants, matches the caller through grant_matches and glob_match, and
 * for link opening also asks opener_allows about the URL. Refusal is the default of these lookups:
 * a missing key, a missing opener scope or an unmatched pattern gives no permission. The checks
 * only read the table they are handed.
 */
#include "app/permissions.h"

#include <array>

namespace pelu::app {
namespace {

// Every granted command, by plug-in.
constexpr std::string_view kGranted[] = {
    // Application information.
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|version",
    // Start with the system.
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
    // Dialogs.
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // Events.
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // File system (two names are permission names carried over as they are).
    "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file", "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next", "plugin:fs|scope-app-index",
    "plugin:fs|scope-app-recursive", "plugin:fs|write_text_file",
    // Images.
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // Menus.
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // Link and file opening.
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // Paths.
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // Process control.
    "plugin:process|restart",
    // Resources.
    "plugin:resources|close",
    // Key-value store files.
    "plugin:store|clear", "plugin:store|delete", "plugin:store|entries", "plugin:store|get", "plugin:store|get_store",
    "plugin:store|has", "plugin:store|keys", "plugin:store|length", "plugin:store|load", "plugin:store|reload",
    "plugin:store|reset", "plugin:store|save", "plugin:store|set", "plugin:store|values",
    // Tray.
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // Self-update.
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install",
    // Web views.
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // Windows: the queries and the two changing commands.
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|theme", "plugin:window|title",
    "plugin:window|internal_toggle_maximize", "plugin:window|set_size",
};

// Granted twice by the capability (a default set and an explicit permission).
constexpr std::string_view kGrantedTwice[] = {"plugin:dialog|save", "plugin:updater|check",
                                              "plugin:updater|download_and_install"};

// Matched against the whole URL byte by byte, so a scheme written in capitals fits none of them
// and the link is refused.
constexpr std::string_view kOpenerPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Lists the window labels one by one and leaves webview_patterns empty, so such a grant is decided
// by the window label alone. The labels contain no wildcard, hence each pattern fits just its own
// window.
CommandGrant local_grant() {
  CommandGrant grant;
  grant.local_origin = true;
  for (auto label : kWindowLabels) grant.window_patterns.emplace_back(label);
  return grant;
}

// The origin must agree first; after that one fitting window pattern or one fitting web-view
// pattern is enough. A grant with both lists empty matches nothing.
bool grant_matches(const CommandGrant& grant, const shell::Invocation& inv) {
  if (grant.local_origin != inv.from_local_page) return false;
  if (!grant.local_origin) return false;  // no remote origin is admitted by any table here
  for (const auto& p : grant.window_patterns) {
    if (glob_match(p, inv.window_label)) return true;
  }
  for (const auto& p : grant.webview_patterns) {
    if (glob_match(p, inv.webview_label)) return true;
  }
  return false;
}

// Serves both the allowed and the denied map. An absent key gives false, which means "not granted"
// for the first and "not denied" for the second.
bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& map, const std::string& key,
                       const shell::Invocation& inv) {
  auto found = map.find(key);
  if (found == map.end()) return false;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, inv)) return true;
  }
  return false;
}

// The scopes are a vector, not a map, so the first entry of that name wins. The pointer refers
// into `table` and is valid only while its plugin_scopes stay unchanged.
const ScopeLists* plugin_scope(const PermissionTable& table, std::string_view plugin) {
  for (const auto& [name, lists] : table.plugin_scopes) {
    if (name == plugin) return &lists;
  }
  return nullptr;
}

// An entry that is not an object with a string under "url" matches no link, so it neither denies
// nor allows anything.
bool scope_entry_matches(const Json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  auto found = entry.find("url");
  return found != entry.end() && found->is_string() && glob_match(found->get<std::string>(), url);
}

}  // namespace

// Works on bytes. With "a*c" and "abcc", the star is noted at 1 and first stands for nothing; "b"
// fails against "c", so it takes in "b", then "c" matches but text remains, so it takes in one
// more byte and the last "c" ends both.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take in one byte more and retries the rest of the pattern from there.
      // `mark` only grows, so the retries end with the text.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over stand for an empty run: "tel:*" accepts "tel:" itself. Other pattern text left
  // over means no match.
  return p == pattern.size();
}

// Leaves `denied` and `command_scopes` empty, so with this table a command is refused only for
// lack of a matching grant, or by the opener scope.
PermissionTable build_permission_table() {
  PermissionTable table;
  for (auto key : kGranted) {
    std::vector<CommandGrant> grants{local_grant()};
    for (auto twice : kGrantedTwice) {
      // The second grant equals the first and changes no decision, since one matching grant
      // suffices.
      if (twice == key) grants.push_back(local_grant());
    }
    table.allowed.emplace(std::string(key), std::move(grants));
  }
  // Present but with empty lists; check_invocation does not consult it.
  table.plugin_scopes.emplace_back("fs", ScopeLists{});
  ScopeLists opener;
  // The object shape with a "url" member is what scope_entry_matches expects; a bare string here
  // would never match.
  for (auto pattern : kOpenerPatterns) opener.allow.push_back(Json{{"url", std::string(pattern)}});
  table.plugin_scopes.emplace_back("opener", std::move(opener));
  // Lets check_invocation pass names without the "plugin:" prefix before any lookup.
  table.checks_own_commands = false;
  return table;
}

// Deny entries are tried first, so one of them overrides any allow entry that fits the same link.
bool opener_allows(const PermissionTable& table, std::string_view url) {
  const ScopeLists* scope = plugin_scope(table, "opener");
  if (!scope) return false;
  for (const auto& entry : scope->deny) {
    if (scope_entry_matches(entry, url)) return false;
  }
  for (const auto& entry : scope->allow) {
    if (scope_entry_matches(entry, url)) return true;
  }
  return false;
}

std::optional<std::string> check_invocation(const PermissionTable& table, const shell::Invocation& inv) {
  const std::string& key = inv.command;
  // rfind with position 0 can only find the prefix at the very start, so this is a starts-with
  // test that doesn't scan the whole name.
  if (key.rfind("plugin:", 0) != 0 && !table.checks_own_commands) return std::nullopt;
  // Has to come before the grant lookup, because this command has no key in kGranted and would be
  // refused there.
  if (key == kChannelFetchCommand) return std::nullopt;
  // A matching denial outweighs a matching grant.
  if (!any_grant_matches(table.allowed, key, inv) || any_grant_matches(table.denied, key, inv)) {
    return "Command " + key + " not allowed by ACL";
  }
  // Being granted is not enough for this command, as its target must also be in scope. A "url"
  // that is missing or not a string stays empty, which fits none of kOpenerPatterns and is
  // refused. "with" only lengthens the refusal text and has no part in the decision.
  if (key == "plugin:opener|open_url") {
    std::string url, with;
    if (auto found = inv.args.find("url"); found != inv.args.end() && found->is_string()) url = found->get<std::string>();
    if (auto found = inv.args.find("with"); found != inv.args.end() && found->is_string()) {
      with = " with " + found->get<std::string>();
    }
    if (!opener_allows(table, url)) return "Not allowed to open url " + url + with;
  }
  return std::nullopt;
}

}  // namespace pelu::app
