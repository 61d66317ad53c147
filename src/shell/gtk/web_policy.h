// Pure decisions of the desktop backend about pages and web processes, kept
// apart from GTK so that tests can check them: which URI a window loads,
// which pages count as our own, the asset path of a request, the
// hardware-acceleration choice and how a web-process termination maps to a
// failure kind of the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace pelu::shell::gtk {

// Pages of the embedded front end are served from this scheme and host.
inline constexpr const char* kPageScheme = "pelu-app";
inline constexpr const char* kPageOrigin = "pelu-app://localhost";

// "index.html" / "/index.html" -> "pelu-app://localhost/index.html"; an
// absolute "http(s)://..." URL is loaded as it is.
std::string page_uri(const std::string& window_url);

// True only for a URI of our own scheme and host.
bool is_local_page(std::string_view uri);

// The asset path of a request path: "" and "/" -> "/index.html"; the query
// and fragment are not part of the path. Nothing for a path that climbs out
// of the root ("..") or holds a NUL.
std::optional<std::string> asset_path(std::string_view request_path);

// Whether the GPU is off for web content: the browser-arguments variable
// holds "--disable-gpu" as one of its blank-separated words.
bool gpu_disabled(const char* browser_arguments);
// Whether a window's page is drawn without the GPU: when the browser
// arguments turn it off, except in a see-through window. Without the GPU the
// engine does not clear what it drew before under the page's clear parts
// (the splash stays beneath a transparent page), so see-through windows keep
// it; they draw little.
bool draws_without_gpu(const char* browser_arguments, bool transparent);

// Why WebKit ended a web process (WebKitWebProcessTerminationReason).
enum class TerminationReason { Crashed, ExceededMemoryLimit, TerminatedByApi };

// Crash -> RenderProcessExited. A web process killed for exceeding its memory
// limit has lost the page just as a crashed one has, so it maps to
// RenderProcessExited as well (and is reloaded under the same crash-loop
// guard). A termination we asked for ourselves maps to UnknownProcessExited,
// which recovery only logs.
WebViewFailureKind failure_kind_for(TerminationReason reason);

// The schemes handed to the desktop's default handler: web, e-mail and
// telephone links.
bool openable_uri(const std::string& uri);

// A link click as WebKit reports it, for the opener plug-in.
struct LinkClick {
  bool new_window = false;  // the link would open a new window (target="_blank", ...)
  unsigned button = 0;      // 1 = primary
  bool ctrl = false, shift = false, alt = false, meta = false;
  std::string uri;
};
// True when the click goes to the default handler instead of the page: a
// primary-button click without Alt or Meta, on a web, e-mail or telephone
// link that would open a new window or is clicked with Ctrl or Shift held.
bool opens_outside(const LinkClick& click);

}  // namespace pelu::shell::gtk
