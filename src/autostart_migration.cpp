/*
 * Clears away start-up entries under the former name and registers the current build instead. The
 * former launch entry serves as the marker: without it nothing is changed. After the first
 * re-enabling, the current entry is read back, and if it still names the former executable it is
 * deleted and registered again. The UTF-8 helpers serve that comparison, which ignores case.
 */
#include "autostart_migration.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <string>

#include "platform/platform_layers.h"

namespace pelu {
namespace {

// Decodes one UTF-8 sequence at `at`; 0 when the bytes there are not UTF-8.
std::size_t decode(const std::string& text, std::size_t at, char32_t& code) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // Strips the length bits of the lead byte. For C3 89 the length is 2, the mask 0x1F and the
  // start value 3; the loop then makes (3 << 6) | 9 = 0xC9.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  return length;
}

// The reverse of decode: 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void encode(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Lower-casing of UTF-8 text, code point by code point (the C.UTF-8 locale's
// case table); bytes that are not UTF-8 are kept as they are.
std::string to_lower(const std::string& text) {
  // Made on the first call and kept for the life of the process. If the locale can't be had it is
  // null, and only A to Z are lowered.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    std::size_t used = decode(text, at, code);
    if (used == 0) {
      // Moves on by a single byte, so decoding can pick up again at the next valid sequence.
      out += text[at++];
      continue;
    }
    char32_t lower = code;
    if (utf8) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), utf8));
    } else if (code >= 'A' && code <= 'Z') {
      lower = code - 'A' + 'a';
    }
    encode(lower, out);
    at += used;
  }
  return out;
}

// A missing manager or a failed enable is only logged, so the migration carries on.
void re_enable(shell::Autostart* autostart) {
  if (!autostart) {
    std::fputs("[migrate] autostart manager unavailable — skipping re-enable\n", stderr);
    return;
  }
  if (Status enabled = autostart->enable(); !enabled.ok()) {
    std::fprintf(stderr, "[migrate] could not re-enable autostart for current build: %s\n", enabled.error().c_str());
  }
}

}  // namespace

void migrate_autostart_entries(platform::StartupEntries& entries, shell::Autostart* autostart) {
  if (!entries.open()) return;
  if (!entries.read_launch_entry(kFormerProductEntry)) return;
  std::fprintf(stderr, "[migrate] stale autostart '%s' from pre-rename product found — removing old launch entries\n",
               kFormerProductEntry);
  entries.delete_launch_entry(kFormerProductEntry);
  entries.delete_approval_entry(kFormerProductEntry);
  entries.delete_menu_link(kFormerProductEntry);
  re_enable(autostart);
  // Must follow re_enable to see what that call left behind. A missing entry reads as empty text
  // and matches nothing.
  std::string current = to_lower(entries.read_launch_entry(kCurrentProductEntry).value_or(""));
  if (current.find(kFormerExecutable) != std::string::npos) {
    std::fprintf(stderr, "[migrate] autostart entry still points at %s — re-registering for pelu.exe\n",
                 kFormerExecutable);
    entries.delete_launch_entry(kCurrentProductEntry);
    re_enable(autostart);
  }
}

// A manager that can't be obtained is passed on as null; the old entries are still removed.
void migrate_autostart_entries(shell::App& app) {
  auto entries = platform::platform_layers(app).startup_entries;
  if (!entries) return;
  auto manager = app.autostart();
  migrate_autostart_entries(*entries, manager.ok() ? manager.value() : nullptr);
}

}  // namespace pelu
