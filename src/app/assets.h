// The embedded web files of the front end: the asset set that the build
// generates from frontend/dist (Brotli-compressed files in a perfect-hash
// table, with the script hashes of the pages), lookup by path, and the way a
// window's request is answered (path fallbacks, content type, the page's
// security policy with its script hashes and a fresh style nonce).
//
// The build's generator (tools/embed_assets) and the tests make sets with
// `build_asset_set`; the program uses `embedded_assets()`, the generated one.
// The application configuration serves every page request through
// `serve_asset`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pelu::app {

struct EmbeddedFile {
  std::string_view path;        // "/index.html", "/assets/index-....js"
  std::string_view compressed;  // Brotli stream of the file's bytes
  std::size_t size = 0;         // bytes before compression
};

struct PageScriptHashes {
  std::string_view page;  // "/index.html"
  std::span<const std::string_view> hashes;
};

// A view of constant tables; copying it copies no file data.
struct EmbeddedAssetSet {
  std::span<const EmbeddedFile> files;  // in ascending path order
  std::span<const std::int32_t> slots;  // perfect-hash slots: index into files, -1 empty
  std::uint32_t seed = 0;
  // One "'sha256-...'" source per script file, in path order.
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;
};

// The set the build embedded from frontend/dist (generated source).
EmbeddedAssetSet embedded_assets();

// The slot hash shared by the generator and the lookup.
std::uint32_t asset_path_hash(std::uint32_t seed, std::string_view path);

// Finds the file stored under exactly `path`, or null.
const EmbeddedFile* find_asset(const EmbeddedAssetSet& set, std::string_view path);
// The decompressed bytes of the file under exactly `path`; nothing when the
// path is not in the set or its data does not decode.
std::optional<std::string> get_asset(const EmbeddedAssetSet& set, std::string_view path);
// The page's own inline-script hashes, then the global ones.
std::vector<std::string> script_hashes(const EmbeddedAssetSet& set, std::string_view page_path);

// The content type sent for a path, by its extension.
std::string mime_type_for(std::string_view path);

// The placeholder of the page's style nonce, replaced on every page request.
inline constexpr std::string_view kStyleNoncePlaceholder = "__PELU_STYLE_NONCE__";

// A fresh random nonce (base64 of 16 random bytes).
std::string fresh_nonce();

// `policy` with the script hashes added to its script sources and the nonce
// to its style sources.
std::string page_policy(std::string_view policy, const std::vector<std::string>& hashes, std::string_view nonce);

// A served file: which path answered the request, its content type, bytes
// and, for HTML pages, the security policy to send with it.
struct ServedAsset {
  std::string path;
  std::string mime_type;
  std::string content;
  std::optional<std::string> security_policy;
};

// Answers a window's request: the exact path, then the path plus ".html",
// then plus "/index.html", then "/index.html". An HTML page gets a fresh
// nonce in place of the style placeholder and the policy extended by its
// hashes and that nonce. Nothing when even "/index.html" is missing.
std::optional<ServedAsset> serve_asset(const EmbeddedAssetSet& set, std::string_view request_path,
                                       std::string_view base_policy,
                                       const std::function<std::string()>& make_nonce = fresh_nonce);

// ---------------------------------------------------------------------------
// Building a set from files (the build's generator and the tests).

struct RawFile {
  std::string path;  // with the leading "/"
  std::string content;
};

// Owns the tables that its `set` views.
struct BuiltAssetSet {
  std::vector<std::string> paths;
  std::vector<std::string> compressed;
  std::vector<EmbeddedFile> files;
  std::vector<std::int32_t> slots;
  std::vector<std::string> global_hash_texts;
  std::vector<std::string_view> global_hashes;
  std::vector<std::string> page_paths;
  std::vector<std::vector<std::string>> page_hash_texts;
  std::vector<std::vector<std::string_view>> page_hash_views;
  std::vector<PageScriptHashes> pages;
  EmbeddedAssetSet set;
};

// The CSP source form of a script's hash: "'sha256-" base64 "'".
std::string script_hash_source(std::string_view bytes);
// The inline scripts' hashes of an HTML page (its <script> elements without src).
std::vector<std::string> inline_script_hashes(std::string_view html);
// A seed and slot table under which the paths do not collide.
Result<std::pair<std::uint32_t, std::vector<std::int32_t>>> perfect_hash_layout(
    const std::vector<std::string>& sorted_paths);
// Compresses every file, hashes every ".js" file and every page's inline
// scripts, and lays out the table. `quality` is Brotli's (0 to 11).
Result<std::unique_ptr<BuiltAssetSet>> build_asset_set(std::vector<RawFile> files, int quality = 11);

}  // namespace pelu::app
