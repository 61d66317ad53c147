// Pure decisions of the desktop backend about pages and web processes, kept
// apart from GTK so that tests can check them: which URI a window loads,
// which pages count as our own, which navigations a window follows, which
// drops the shell takes from the web view, when the bridge answers, the asset
// path of a request, the hardware-acceleration choice and how a web-process
// termination maps to a failure kind of the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How a navigation starts, as WebKit reports it (WebKitNavigationType).
enum class NavigationKind { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// One navigation a window's page or the user asks for.
struct Navigation {
  NavigationKind kind = NavigationKind::Other;
  bool user_gesture = false;  // started by a click or a key of the user
  LinkClick click;            // the target URI, the new-window flag, button and modifiers
};

enum class NavigationVerdict {
  Follow,       // the window loads it
  Refuse,       // nothing happens
  OpenOutside,  // the desktop's default handler gets the URI, the window stays
};

// A window shows only our own pages: a navigation to our origin is followed,
// unless it would open a new window (nothing opens one). A link click that
// `opens_outside` goes to the default handler as before, and so does an
// e-mail or telephone link the user starts, which no page can show. Every
// other navigation (another origin, a dropped link or file, a form, a
// refresh, history, a script setting the location) is refused.
NavigationVerdict decide_navigation(const Navigation& navigation);

// Whether the shell takes a drop from the web view and refuses it, so that
// the page neither sees it nor navigates to it: the window's
// `dragDropEnabled` is on and the drag carries links or files (`targets`, the
// drag's target names). Text and the page's own drag data stay the page's.
bool shell_takes_drop(bool drag_drop_enabled, const std::vector<std::string>& targets);

// Whether a bridge message is served: the web view's current URI and the URI
// of the document it last committed are both ours. The page's own word about
// where it comes from plays no part.
bool bridge_serves(std::string_view current_uri, std::string_view committed_uri);

}  // namespace pelu::shell::gtk
