/*
 * Answers questions about URIs, link clicks, drops and web-process ends from the arguments alone,
 * with no state kept between calls. The rules build on each other: is_local_page() is the test of
 * our origin behind both the navigation verdict and the bridge check, and openable_uri() is what
 * opens_outside() asks before decide_navigation() hands a click to the desktop. A change to either
 * of these small tests therefore shifts several decisions at once.
 */
#include "shell/gtk/web_policy.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace pelu::shell::gtk {

std::string page_uri(const std::string& window_url) {
  if (window_url.rfind("http://", 0) == 0 || window_url.rfind("https://", 0) == 0) return window_url;
  // Already absolute on our origin; without this check the origin would be put in front a second
  // time.
  if (window_url.rfind(std::string(kPageOrigin) + "/", 0) == 0) return window_url;
  std::string path = window_url;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return std::string(kPageOrigin) + path;
}

bool is_local_page(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // The origin must end here: "pelu-app://localhost.evil/" is someone else.
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

std::optional<std::string> asset_path(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.empty() || path == "/") return std::string("/index.html");
  std::string result(path);
  if (result.front() != '/') result.insert(result.begin(), '/');
  // Refuse any ".." segment.
  std::size_t start = 1;
  // For "/a/../b" the segments are "a" (1 to 2) and ".." (3 to 5), which refuses it, while "/a..b"
  // passes as one whole segment. The <= lets a trailing slash end on an empty segment, a start
  // that compare() still accepts.
  while (start <= result.size()) {
    std::size_t end = result.find('/', start);
    if (end == std::string::npos) end = result.size();
    if (result.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return result;
}

bool gpu_disabled(const char* browser_arguments) {
  if (!browser_arguments) return false;
  std::istringstream words{std::string(browser_arguments)};
  std::string word;
  while (words >> word) {
    // Compares whole words, so "--disable-gpu-compositing" does not count.
    if (word == "--disable-gpu") return true;
  }
  return false;
}

WebViewFailureKind failure_kind_for(TerminationReason reason) {
  switch (reason) {
    case TerminationReason::Crashed:
    case TerminationReason::ExceededMemoryLimit:
      return WebViewFailureKind::RenderProcessExited;
    case TerminationReason::TerminatedByApi:
      return WebViewFailureKind::UnknownProcessExited;
  }
  return WebViewFailureKind::UnknownProcessExited;
}

bool draws_without_gpu(const char* browser_arguments, bool transparent) {
  return !transparent && gpu_disabled(browser_arguments);
}

bool openable_uri(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = uri.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https") return uri.compare(colon, 3, "://") == 0 && uri.size() > colon + 3;
  return scheme == "mailto" || scheme == "tel";
}

bool opens_outside(const LinkClick& click) {
  if (click.button != 1 || click.alt || click.meta) return false;
  if (!click.new_window && !click.ctrl && !click.shift) return false;
  return openable_uri(click.uri);
}

namespace {

bool has_scheme(const std::string& uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // The URI's side alone is lowered, so `scheme` must be given in lower case.
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

NavigationVerdict decide_navigation(const Navigation& navigation) {
  const LinkClick& click = navigation.click;
  // Comes before the new-window refusal, which would otherwise swallow a web link with
  // target="_blank" instead of letting the default handler have it.
  if (navigation.kind == NavigationKind::LinkClicked && opens_outside(click))
    return NavigationVerdict::OpenOutside;
  if (click.new_window) return NavigationVerdict::Refuse;
  if (is_local_page(click.uri)) return NavigationVerdict::Follow;
  // The content of a frame our page wrote itself ("srcdoc"); no top-level
  // document can load it.
  if (click.uri == "about:srcdoc") return NavigationVerdict::Follow;
  // Without the gesture test a script could start the mail or telephone program by setting the
  // location.
  if (navigation.user_gesture && (has_scheme(click.uri, "mailto") || has_scheme(click.uri, "tel"))) {
    return NavigationVerdict::OpenOutside;
  }
  return NavigationVerdict::Refuse;
}

bool shell_takes_drop(bool drag_drop_enabled, const std::vector<std::string>& targets) {
  if (!drag_drop_enabled) return false;
  return std::any_of(targets.begin(), targets.end(), [](const std::string& target) {
    return target == "text/uri-list" || target == "text/x-moz-url" || target == "_NETSCAPE_URL";
  });
}

bool bridge_serves(std::string_view current_uri, std::string_view committed_uri) {
  return is_local_page(current_uri) && is_local_page(committed_uri);
}

}  // namespace pelu::shell::gtk
