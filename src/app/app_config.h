// The fixed application configuration: identity, the main window, the page
// security policy, the deep-link scheme, the plug-in settings (deep links and
// self-update), the package information, the embedded front end and the
// window permissions, gathered into the context the shell is built from.
//
// The run routine calls `build_app_context` once per process, before the
// shell exists; every value is fixed when the program is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/permissions.h"
#include "core/result.h"
#include "shell/shell.h"

namespace pelu::app {

inline constexpr const char* kIdentifier = "com.morvanta.pelu";
inline constexpr const char* kProductName = "Pelu";
inline constexpr const char* kVersion = "0.8.9";
inline constexpr const char* kDeepLinkScheme = "pelu";

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  bool operator==(const SemanticVersion&) const = default;
};
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};
PackageInfo package_info();

// Where the development server runs and where the front-end build lies
// (relative to the native project); the released program uses neither.
inline constexpr const char* kDevServerUrl = "http://localhost:1420/";
inline constexpr const char* kFrontendDist = "../dist";
// Icons of the packaged program, relative to the native project.
std::vector<std::string> bundle_icons();

// The default window icon: 16 x 16 RGBA pixels (1,024 bytes).
inline constexpr std::uint32_t kWindowIconSize = 16;
std::span<const std::uint8_t> default_window_icon();

// The host of the hosted backend, from the build's backend URL.
std::string backend_host();
// The security policy of every page, before the per-page hashes and nonce.
std::string base_security_policy();
// The main window as the shell creates it at start.
shell::WindowConfig main_window_config();
// "deep-link" and "updater" settings, in this order.
Json plugin_settings();

// Assembles the context. The asset provider and the permission table live as
// long as the context's functions that hold them.
Result<shell::AppContext> build_app_context_from(EmbeddedAssetSet assets);
// The same with the asset set the build embedded.
Result<shell::AppContext> build_app_context();

}  // namespace pelu::app
