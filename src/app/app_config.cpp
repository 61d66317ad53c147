/*
 * Supplies the program's fixed identity, window, policy and plug-in settings and assembles them
 * into one shell context. The backend URL from the build settings feeds both the page policy and
 * the updater endpoint. build_app_context_from fills the plain values first, then installs two
 * callbacks, one serving assets and one checking permissions, which share ownership of the data
 * they need and so outlive the call.
 */
#include "app/app_config.h"

#include <array>
#include <charconv>
#include <memory>

#include "app_build_settings.h"  // generated from build_settings.h.in

namespace pelu::app {
namespace {

// Accepts plain decimal digits filling the whole text: "0" passes, while "01", "", "+1", "7a" and
// values beyond 64 bits fail. The end check is needed because from_chars stops quietly at the
// first non-digit.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> draw_window_icon() {
  // An indigo ring on a transparent ground.
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The centre lies between the middle pixels, which keeps the drawing symmetric. Pixel (7,7)
      // has d2 = 0.5 and falls in the inner dot, (2,7) has 30.5 and falls in the ring, and the
      // corner (0,0) has 112.5 and stays transparent.
      double dx = x - 7.5, dy = y - 7.5;
      double d2 = dx * dx + dy * dy;
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
      if (d2 <= 7.5 * 7.5 && d2 >= 4.0 * 4.0) {
        p[0] = 0x63, p[1] = 0x66, p[2] = 0xf1, p[3] = 0xff;
      } else if (d2 < 2.0 * 2.0) {
        p[0] = 0x81, p[1] = 0x8c, p[2] = 0xf8, p[3] = 0xff;
      }
    }
  }
  return pixels;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // The build part must come off first, since it may contain a dash: "1.2.3+a-b" has build "a-b"
  // and no pre-release. Neither suffix is validated.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(part, *parts[i])) {
      return Err{"invalid version: " + std::string(text)};
    }
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

PackageInfo package_info() {
  PackageInfo info;
  info.name = kProductName;
  // Relies on kVersion being a valid version; the error branch is not handled here.
  info.version = parse_semantic_version(kVersion).value();
  info.authors = "Morvanta";
  info.description = "Pelu, the AI translation companion for the desktop by Morvanta.";
  info.short_name = "pelu";
  return info;
}

std::vector<std::string> bundle_icons() {
  return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
}

std::span<const std::uint8_t> default_window_icon() {
  // Drawn once, on first use, and kept for the rest of the process, so the returned span stays
  // valid.
  static const auto pixels = draw_window_icon();
  return pixels;
}

std::string backend_host() {
  std::string_view url = build_settings::kBackendUrl;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  return std::string(url);
}

// Both https and wss are listed because a connect-src entry for one scheme does not cover web
// sockets in general. serve_asset later extends the script and style directives for each HTML
// page.
std::string base_security_policy() {
  std::string host = backend_host();
  return "default-src 'self'; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; connect-src 'self' https://" +
         host + " wss://" + host + ";";
}

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = kProductName;
  w.width = 520;
  w.height = 500;
  w.min_width = 500;
  w.min_height = 450;
  w.max_width = 1000;
  w.max_height = 1000;
  w.center = true;
  // The window is created hidden and stays so until something shows it.
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focus = w.focusable = true;
  w.shadow = true;
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.transparent = w.fullscreen = w.maximized = w.skip_taskbar = false;
  // The panel's own ground (slate 900) from the first frame on, before the
  // page has drawn.
  w.background_color = shell::Color{0x0f, 0x17, 0x2a, 0xff};
  return w;
}

// Trailing slashes of the backend URL are removed so that the endpoint has a single slash before
// "storage".
Json plugin_settings() {
  std::string base = build_settings::kBackendUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  Json settings = Json::object();
  settings["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({kDeepLinkScheme})}}}};
  Json updater = Json::object();
  updater["active"] = true;
  updater["endpoints"] = Json::array({base + "/storage/v1/object/public/app-updates/latest.json"});
  updater["pubkey"] = build_settings::kUpdaterPublicKey;
  Json windows = Json::object();
  windows["installMode"] = "passive";
  windows["installerArgs"] = Json::array({"/S"});
  updater["windows"] = std::move(windows);
  settings["updater"] = std::move(updater);
  return settings;
}

Result<shell::AppContext> build_app_context_from(EmbeddedAssetSet assets) {
  shell::AppContext context;
  context.identifier = kIdentifier;
  context.product_name = kProductName;
  context.version = kVersion;
  context.deep_link_scheme = kDeepLinkScheme;
  context.windows.push_back(main_window_config());
  context.security_policy = base_security_policy();
  context.plugin_config = plugin_settings();

  // Held by shared pointer because a std::function may be copied; the copies then share one asset
  // set. The policy is captured as its own string, independent of the context being returned.
  auto provider = std::make_shared<const EmbeddedAssetSet>(assets);
  std::string policy = context.security_policy;
  context.asset = [provider, policy](const std::string& path) -> std::optional<shell::Asset> {
    auto served = serve_asset(*provider, path, policy);
    if (!served) return std::nullopt;
    return shell::Asset{std::move(served->mime_type), std::move(served->content), std::move(served->security_policy)};
  };
  auto table = std::make_shared<const PermissionTable>(build_permission_table());
  // The table is built once, and each check reads that same table.
  context.permissions.check = [table](const shell::Invocation& inv) { return check_invocation(*table, inv); };
  return context;
}

Result<shell::AppContext> build_app_context() { return build_app_context_from(embedded_assets()); }

}  // namespace pelu::app
