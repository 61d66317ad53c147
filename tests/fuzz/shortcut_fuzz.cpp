// Fuzz target: the shortcut texts of the settings and of update_shortcuts.
// A text parses to one letter and known modifier bits, or fails with one of
// the two error texts, in valid UTF-8 (it goes to the pages as JSON). Case
// does not matter; a parsed shortcut written as the shell renders it (its
// key as the letter) parses back the same, and the shell finds a key for it.
#include <cctype>

#include "core/text.h"
#include "fuzz_support.h"
#include "global_shortcut/shortcuts.h"
#include "shell/gtk/plugins.h"

using namespace pelu;
using global_shortcut::parse_shortcut;

namespace {

std::string swap_ascii_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(std::islower(byte) ? std::toupper(byte) : std::tolower(byte));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto parsed = parse_shortcut(text);
  auto swapped = parse_shortcut(swap_ascii_case(text));
  fuzz::check(parsed.ok() == swapped.ok(), "the case of the text changes whether it parses", text);

  if (!parsed.ok()) {
    const std::string& error = parsed.error();
    fuzz::check(error == "No key specified in shortcut" || error.rfind("Unsupported key: ", 0) == 0,
                "an unknown error text", error);
    fuzz::check(text::is_valid_utf8(error), "the error text is no UTF-8", error);
    fuzz::check(swapped.error() == error, "the case of the text changes the error", error);
    return 0;
  }
  const global_shortcut::Shortcut shortcut = *parsed;
  fuzz::check(*swapped == shortcut, "the case of the text changes the shortcut", text);
  fuzz::check(shortcut.key >= 'A' && shortcut.key <= 'Z', "the key is no letter", text);
  fuzz::check((shortcut.modifiers & ~0xFu) == 0, "unknown modifier bits", text);

  const shell::Accelerator accelerator = global_shortcut::to_accelerator(shortcut);
  std::string rendered = shell::gtk::accelerator_text(accelerator);
  fuzz::check(rendered.size() >= 4 && rendered.compare(rendered.size() - 4, 3, "Key") == 0,
              "the rendering does not end in the key", rendered);
  rendered.erase(rendered.size() - 4, 3);
  auto again = parse_shortcut(rendered);
  fuzz::check(again.ok() && *again == shortcut, "the rendered shortcut does not parse back", rendered);
  const std::string keysym = shell::gtk::keysym_name_for(accelerator.key);
  fuzz::check(keysym.size() == 1 && keysym[0] == static_cast<char>(std::tolower(shortcut.key)),
              "no key symbol for the shortcut", accelerator.key);
  return 0;
}
