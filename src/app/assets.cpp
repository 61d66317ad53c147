/*
 * Builds a compressed, hash-indexed set of front-end files and serves files from such a set.
 * build_asset_set sorts and compresses the files, collects script hashes and asks
 * perfect_hash_layout for a seed that gives each path its own slot. At run time serve_asset tries
 * candidate paths through find_asset, decompresses the match and, for HTML, inserts a nonce and
 * derives the page's policy. Building and lookup depend on the same asset_path_hash, and the slot
 * numbers index the files in sorted order.
 */
#include "app/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <regex>

#include "core/base64.h"

namespace pelu::app {
namespace {

std::string base64(const unsigned char* data, std::size_t size) { return base64_encode({data, size}); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because tolower is undefined for negative values, which plain
  // char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// Slot tables are valid only for the exact function that laid them out: after any change here,
// existing sets must be rebuilt or their lookups will miss.
std::uint32_t asset_path_hash(std::uint32_t seed, std::string_view path) {
  // FNV-1a over the bytes, started from the seed, with a final avalanche.
  std::uint32_t h = 2166136261u ^ (seed * 0x9E3779B9u);
  for (unsigned char c : path) {
    h ^= c;
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

const EmbeddedFile* find_asset(const EmbeddedAssetSet& set, std::string_view path) {
  if (set.slots.empty()) return nullptr;
  std::int32_t index = set.slots[asset_path_hash(set.seed, path) % set.slots.size()];
  if (index < 0 || static_cast<std::size_t>(index) >= set.files.size()) return nullptr;
  const EmbeddedFile& file = set.files[static_cast<std::size_t>(index)];
  // An unknown path also hashes to some slot, so the stored path has to be compared before the
  // file counts as found.
  return file.path == path ? &file : nullptr;
}

std::optional<std::string> get_asset(const EmbeddedAssetSet& set, std::string_view path) {
  const EmbeddedFile* file = find_asset(set, path);
  if (!file) return std::nullopt;
  // The recorded size fixes the output buffer, and decoding must fill it exactly; corrupt data or
  // a wrong size yields nothing rather than a partial file.
  std::string out(file->size, '\0');
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(file->compressed.size(), reinterpret_cast<const std::uint8_t*>(file->compressed.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) return std::nullopt;
  return out;
}

// Hashes of the page's own inline scripts come first, then the ones shared by all pages. A page
// without an entry still gets the shared ones.
std::vector<std::string> script_hashes(const EmbeddedAssetSet& set, std::string_view page_path) {
  std::vector<std::string> out;
  for (const auto& page : set.page_script_hashes) {
    if (page.page == page_path) {
      for (auto h : page.hashes) out.emplace_back(h);
    }
  }
  for (auto h : set.global_script_hashes) out.emplace_back(h);
  return out;
}

std::string mime_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},         {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"},         {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  std::string name = lower(path);
  for (const auto& [ext, type] : kTypes) {
    // The dot in each suffix keeps similar endings apart: "a.mjs" does not end in ".js", nor
    // "a.woff2" in ".woff". Matching ignores case, so "A.PNG" is image/png.
    if (ends_with(name, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string fresh_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The system's random source failed: fall back to the library's own
    // generator, which is still unpredictable to a page.
    RAND_priv_bytes(bytes, sizeof bytes);
  }
  return base64(bytes, sizeof bytes);
}

// Extends existing directives and adds missing ones at the end. With hash H and nonce N,
// "script-src 'self'; img-src *" becomes "script-src 'self' H; img-src *; style-src 'self'
// 'nonce-N';". An empty hash list or nonce adds nothing.
std::string page_policy(std::string_view policy, const std::vector<std::string>& hashes, std::string_view nonce) {
  std::vector<std::string> directives;
  bool has_script = false, has_style = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    // The last directive needs no semicolon: the end of the text closes it, and the next start
    // then lies past the size and ends the loop. Empty pieces, such as the one after a trailing
    // semicolon, are dropped.
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = trim(policy.substr(start, end - start));
    if (!directive.empty()) {
      std::string text(directive);
      std::string name = lower(directive.substr(0, directive.find(' ')));
      if (name == "script-src") {
        has_script = true;
        for (const auto& h : hashes) text += " " + h;
      } else if (name == "style-src" && !nonce.empty()) {
        has_style = true;
        text += " 'nonce-" + std::string(nonce) + "'";
      }
      directives.push_back(std::move(text));
    }
    start = end + 1;
  }
  // Without a script-src, browsers apply default-src to scripts, so the hashes need a directive of
  // their own, which then replaces that default for scripts.
  if (!has_script && !hashes.empty()) {
    std::string text = "script-src 'self'";
    for (const auto& h : hashes) text += " " + h;
    directives.push_back(std::move(text));
  }
  if (!has_style && !nonce.empty()) directives.push_back("style-src 'self' 'nonce-" + std::string(nonce) + "'");
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  if (!out.empty()) out += ";";
  return out;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssetSet& set, std::string_view request_path,
                                       std::string_view base_policy, const std::function<std::string()>& make_nonce) {
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string stem = path;
  while (stem.size() > 1 && stem.back() == '/') stem.pop_back();
  // For "/docs/" the order is "/docs/", "/docs.html", "/docs/index.html", "/index.html". The final
  // entry answers unknown paths with the start page, so nothing is returned for them only when the
  // set lacks that page.
  const std::string candidates[] = {path, stem + ".html", (stem == "/" ? std::string() : stem) + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (!find_asset(set, candidate)) continue;
    auto content = get_asset(set, candidate);
    // A file that exists but cannot be decompressed ends the request; falling through would
    // present another page in its place.
    if (!content) return std::nullopt;
    ServedAsset served{candidate, mime_type_for(candidate), std::move(*content), std::nullopt};
    if (served.mime_type == "text/html") {
      // One nonce per served page goes into both the markup and the policy, and the two must match
      // for the browser to accept the styles.
      std::string nonce = make_nonce();
      for (std::size_t at = served.content.find(kStyleNoncePlaceholder); at != std::string::npos;
           at = served.content.find(kStyleNoncePlaceholder, at + nonce.size())) {
        served.content.replace(at, kStyleNoncePlaceholder.size(), nonce);
      }
      // The hashes were taken from the page before this replacement, so the placeholder must not
      // occur inside an inline script.
      served.security_policy = page_policy(base_policy, script_hashes(set, candidate), nonce);
    }
    return served;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The single quotes belong to the policy syntax. The digest covers the exact bytes, so even a
  // changed space in a script gives a different source.
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  static const std::regex kScript(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  static const std::regex kSrc(R"(\bsrc\s*=)", std::regex::icase);
  std::string text(html);
  for (std::sregex_iterator it(text.begin(), text.end(), kScript), end; it != end; ++it) {
    // A script with a src attribute loads its code from elsewhere, so its body needs no hash;
    // empty bodies are skipped too.
    if (std::regex_search((*it)[1].str(), kSrc)) continue;
    std::string body = (*it)[2].str();
    if (body.empty()) continue;
    out.push_back(script_hash_source(body));
  }
  return out;
}

Result<std::pair<std::uint32_t, std::vector<std::int32_t>>> perfect_hash_layout(const std::vector<std::string>& sorted_paths) {
  // At least twice as many slots as paths, rounded up to a power of two, keeps collisions rare
  // enough to find a seed: 5 paths need 10 and get 16. No paths give a single empty slot and seed
  // 0.
  std::size_t slot_count = 1;
  while (slot_count < 2 * sorted_paths.size()) slot_count *= 2;
  std::vector<std::int32_t> slots(slot_count, -1);
  // Seeds are tried in order, so the same paths give the same layout. Duplicate paths collide
  // under every seed, which is why build_asset_set rejects them first.
  for (std::uint32_t seed = 0; seed < 1'000'000; ++seed) {
    std::fill(slots.begin(), slots.end(), -1);
    bool collided = false;
    for (std::size_t i = 0; i < sorted_paths.size() && !collided; ++i) {
      auto& slot = slots[asset_path_hash(seed, sorted_paths[i]) % slot_count];
      if (slot >= 0) collided = true;
      slot = static_cast<std::int32_t>(i);
    }
    if (!collided) return std::pair{seed, slots};
  }
  return Err{"no perfect hash found for the asset paths"};
}

Result<std::unique_ptr<BuiltAssetSet>> build_asset_set(std::vector<RawFile> files, int quality) {
  // Sorting makes the layout independent of the input order and puts equal paths next to each
  // other, so comparing neighbours finds every duplicate.
  std::sort(files.begin(), files.end(), [](const RawFile& a, const RawFile& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].path == files[i - 1].path) return Err{"duplicate asset path: " + files[i].path};
  }
  auto built = std::make_unique<BuiltAssetSet>();
  for (const auto& f : files) {
    if (f.path.empty() || f.path.front() != '/') return Err{"asset path without leading '/': " + f.path};
    std::string out(BrotliEncoderMaxCompressedSize(f.content.size()) + 16, '\0');
    // Goes in as the buffer's capacity and comes back as the compressed length, to which the
    // buffer is then shortened.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, f.content.size(),
                               reinterpret_cast<const std::uint8_t*>(f.content.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
      return Err{"brotli compression failed for " + f.path};
    }
    out.resize(size);
    built->paths.push_back(f.path);
    built->compressed.push_back(std::move(out));
    // Script files are hashed whole and apply to every page, whereas inline scripts are recorded
    // per page below.
    if (ends_with(lower(f.path), ".js")) built->global_hash_texts.push_back(script_hash_source(f.content));
    if (mime_type_for(f.path) == "text/html") {
      built->page_paths.push_back(f.path);
      built->page_hash_texts.push_back(inline_script_hashes(f.content));
    }
  }
  auto layout = perfect_hash_layout(built->paths);
  if (!layout.ok()) return Err{layout.error()};
  // Only the slot vector is moved out; the seed stays in the layout and is read when the set is
  // assembled.
  built->slots = std::move(layout.value().second);
  // files and paths share the sorted order, so index i means the same file in both and in the slot
  // table. These records are made only after the path and data vectors have stopped growing.
  for (std::size_t i = 0; i < files.size(); ++i) {
    built->files.push_back({built->paths[i], built->compressed[i], files[i].content.size()});
  }
  for (const auto& h : built->global_hash_texts) built->global_hashes.push_back(h);
  for (const auto& hashes : built->page_hash_texts) {
    built->page_hash_views.emplace_back(hashes.begin(), hashes.end());
  }
  for (std::size_t i = 0; i < built->page_paths.size(); ++i) {
    built->pages.push_back({built->page_paths[i], built->page_hash_views[i]});
  }
  // Assembled last, when all the lists it is made from are complete.
  built->set = {built->files, built->slots, layout.value().first, built->global_hashes, built->pages};
  return built;
}

}  // namespace pelu::app
