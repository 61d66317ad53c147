#include "second_instance.h"

#include <fmt/format.h>

#include <cstdio>

#include "core_seams.h"
#include "main_window.h"
#include "runtime/async_runtime.h"

namespace pelu {
namespace {

bool contains_folded(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < lower_needle.size() && match; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == lower_needle[k];
    }
    if (match) return true;
  }
  return false;
}

bool has_long_run(std::string_view word) {
  std::size_t run = 0;
  for (char c : word) {
    bool token_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    run = token_char ? run + 1 : 0;
    if (run >= 40) return true;
  }
  return false;
}

// A word that may carry a credential: a URL (sign-in callbacks carry their
// tokens in the link), an authorisation or key marker, a JWT-like "eyJ" or a
// long run of token characters.
bool is_sensitive_word(std::string_view word) {
  static constexpr std::string_view kMarkers[] = {"://", "www.", "bearer", "authorization", "token", "apikey",
                                                  "api_key", "api-key", "secret", "password", "sk-", "eyj"};
  for (auto marker : kMarkers) {
    if (contains_folded(word, marker)) return true;
  }
  return has_long_run(word);
}

// Each white-space separated word of `text` kept, or replaced by "[redacted]".
std::string redact_words(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    out += is_sensitive_word(word) ? std::string_view("[redacted]") : word;
    if (end < text.size()) out += text[end];
    at = end + 1;
  }
  return out;
}

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string make_handover_payload(const std::string& cwd, const std::vector<std::string>& args) {
  std::string payload = cwd;
  for (const auto& arg : args) {
    payload += '|';
    payload += arg;
  }
  return payload;
}

Handover parse_handover_payload(std::string_view payload) {
  if (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);
  Handover handover;
  std::size_t bar = payload.find('|');
  handover.cwd = std::string(payload.substr(0, bar));
  while (bar != std::string_view::npos) {
    std::size_t next = payload.find('|', bar + 1);
    handover.args.emplace_back(payload.substr(bar + 1, next == std::string_view::npos ? next : next - bar - 1));
    bar = next;
  }
  return handover;
}

std::string describe_arguments(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_string(out, redact_words(args[i]));
  }
  out += ']';
  return out;
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  std::string line = "DEBUG: Single Instance triggered with args: " + describe_arguments(args) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (auto main = app.get_window(kMainWindowLabel)) {
    (void)main->show();
    (void)main->set_focus();
  }
  for (const auto& arg : args) (void)app.emit("deep-link-received", Json(arg));
}

void close_flyout_task(shell::App& app) {
  async_runtime::post([&app] { (void)seams::hide_flyout(app); });
}

}  // namespace pelu
