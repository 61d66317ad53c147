/*
 * Answers a second start: it prints the arguments, brings the main window forward if there is one,
 * then emits each argument to the main page. Only the printed line is redacted; the page gets the
 * arguments unchanged.
 */
#include "second_instance.h"

#include <fmt/format.h>

#include <cstdio>

#include "app_use.h"
#include "core/redact.h"
#include "core_seams.h"
#include "main_window.h"
#include "runtime/async_runtime.h"

namespace pelu {
namespace {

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

std::string describe_arguments(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    // Redaction comes before escaping, so it sees the argument as it was passed, without added
    // backslashes.
    append_debug_string(out, redact::redact_secrets(args[i]));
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
  // The main page gets them once it listens: a start handed over while this
  // copy still starts must not lose its link.
  for (const auto& arg : args) (void)app.emit_when_listening(kMainWindowLabel, "deep-link-received", Json(arg));
}

// The task holds `app` by reference, so the application must outlive it.
void close_flyout_task(shell::App& app) {
  post_while_app_runs(app, [&app] { (void)seams::hide_flyout(app); });
}

}  // namespace pelu
