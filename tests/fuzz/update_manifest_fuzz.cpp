// Fuzz target: the update manifest and the version texts in it. Any JSON
// gives a manifest or an error text; versions that parse compare
// consistently.
#include "fuzz_support.h"
#include "shell/updater/self_update.h"

using namespace pelu;
using namespace pelu::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  Json json = parse_json_or_discarded(text);  // as the updater reads the reply
  if (!json.is_discarded()) {
    auto manifest = parse_release_manifest(json);
    if (manifest.ok()) {
      auto version = parse_version(manifest->version);
      if (version.ok()) fuzz::check(compare_versions(*version, *version) == 0, "a version differs from itself");
    }
  }
  auto [first, second] = fuzz::first_line(text);
  auto a = parse_version(first);
  auto b = parse_version(second);
  if (a.ok() && b.ok()) {
    int ab = compare_versions(*a, *b), ba = compare_versions(*b, *a);
    fuzz::check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "version order is not antisymmetric", text);
  }
  return 0;
}
