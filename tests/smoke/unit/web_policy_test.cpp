/*
 * Checks the rules by which the shell turns page names into addresses, tells its own origin from
 * foreign ones, and decides what happens to navigations, link clicks, drops and bridge calls. The
 * functions under test are called directly with plain values, so no window or web view is created
 * here. Larger rule sets are tables: a row holds the inputs and the expected result, and one loop
 * runs them all. The tests share no state and can run in any order. A changed rule usually means
 * changing or adding a row.
 */
#include "shell/gtk/web_policy.h"

#include <gtest/gtest.h>

namespace pelu::shell::gtk {
namespace {

// An address that already has a scheme comes back unchanged, even a foreign one, so this function
// filters nothing; is_local_page makes that distinction. One leading slash is absorbed:
// "index.html" and "/index.html" lead to the same page. The fragment survives.
TEST(WebPolicy, PageUriServesRelativePagesFromOurScheme) {
  EXPECT_EQ(page_uri("index.html"), "pelu-app://localhost/index.html");
  EXPECT_EQ(page_uri("/index.html#settings"), "pelu-app://localhost/index.html#settings");
  EXPECT_EQ(page_uri(""), "pelu-app://localhost/");
  EXPECT_EQ(page_uri("https://example.org/a"), "https://example.org/a");
  EXPECT_EQ(page_uri("pelu-app://localhost/x.html"), "pelu-app://localhost/x.html");
}

TEST(WebPolicy, OnlyOurOriginIsLocal) {
  EXPECT_TRUE(is_local_page("pelu-app://localhost/index.html"));
  EXPECT_TRUE(is_local_page("pelu-app://localhost"));
  EXPECT_TRUE(is_local_page("pelu-app://localhost?x=1"));
  EXPECT_FALSE(is_local_page("pelu-app://localhost.evil.org/index.html"));
  EXPECT_FALSE(is_local_page("pelu-app://localhost@evil.org/"));
  EXPECT_FALSE(is_local_page("https://localhost/index.html"));
  EXPECT_FALSE(is_local_page("about:blank"));
  EXPECT_FALSE(is_local_page(""));
}

// Query and fragment are cut off and a missing leading slash is added. A ".." segment is refused
// outright, not resolved: "/a/.." would stay within the root and still yields no path. Dots inside
// a longer name, as in "/a..b/c", are ordinary characters.
TEST(WebPolicy, AssetPathOfRequests) {
  struct Case {
    const char* request;
    std::optional<std::string> path;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js?v=3", "/assets/app.js"},
      {"/index.html#main", "/index.html"},
      {"assets/x.css", "/assets/x.css"},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../../x", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a..b/c", "/a..b/c"},
  };
  // The comparison is between optionals, so a nullopt row demands a refusal; an empty path would
  // not satisfy it.
  for (const auto& c : cases) EXPECT_EQ(asset_path(c.request), c.path) << c.request;
}

// A null pointer counts as no arguments. The last two cases contain the switch as a substring,
// once with more text after it and once with text before it, so a plain substring search would
// fail here.
TEST(WebPolicy, GpuOffOnlyForTheWholeWord) {
  EXPECT_FALSE(gpu_disabled(nullptr));
  EXPECT_FALSE(gpu_disabled(""));
  EXPECT_TRUE(gpu_disabled("--disable-gpu"));
  EXPECT_TRUE(gpu_disabled("--foo --disable-gpu"));
  EXPECT_TRUE(gpu_disabled("--disable-gpu --foo"));
  EXPECT_FALSE(gpu_disabled("--disable-gpu-compositing"));
  EXPECT_FALSE(gpu_disabled("--no--disable-gpu"));
}

// Transparency wins over the switch: "--disable-gpu" gives true for an opaque window and false for
// a see-through one.
TEST(WebPolicy, SeeThroughWindowsKeepTheGpu) {
  struct Case {
    const char* arguments;
    bool transparent;
    bool without_gpu;
  };
  const Case cases[] = {
      {"--disable-gpu", false, true},
      {"--disable-gpu", true, false},
      {nullptr, false, false},
      {nullptr, true, false},
      {"--foo", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draws_without_gpu(c.arguments, c.transparent), c.without_gpu)
        << (c.arguments ? c.arguments : "(unset)") << " transparent=" << c.transparent;
  }
}

// A crash and an exceeded memory limit are reported as the same kind; only a termination through
// the API is told apart.
TEST(WebPolicy, TerminationReasons) {
  EXPECT_EQ(failure_kind_for(TerminationReason::Crashed), WebViewFailureKind::RenderProcessExited);
  EXPECT_EQ(failure_kind_for(TerminationReason::ExceededMemoryLimit), WebViewFailureKind::RenderProcessExited);
  EXPECT_EQ(failure_kind_for(TerminationReason::TerminatedByApi), WebViewFailureKind::UnknownProcessExited);
}

}  // namespace
}  // namespace pelu::shell::gtk

namespace pelu::shell::gtk {
namespace {

TEST(WebPolicy, WhichLinkClicksOpenOutside) {
  // Leaves the modifier keys at LinkClick's defaults, so each case below sets just the one it is
  // about.
  auto click = [](bool new_window, unsigned button, const char* uri) {
    LinkClick c;
    c.new_window = new_window;
    c.button = button;
    c.uri = uri;
    return c;
  };
  EXPECT_TRUE(opens_outside(click(true, 1, "https://example.org")));
  EXPECT_TRUE(opens_outside(click(true, 1, "mailto:a@b.c")));
  EXPECT_FALSE(opens_outside(click(false, 1, "https://example.org")));  // a plain click stays in the page
  EXPECT_FALSE(opens_outside(click(true, 2, "https://example.org")));   // middle button
  EXPECT_FALSE(opens_outside(click(true, 1, "pelu-app://localhost/x")));
  EXPECT_FALSE(opens_outside(click(true, 1, "file:///etc/passwd")));
  // The same click without Ctrl was refused above, so Ctrl alone stands in for the new-window
  // request.
  LinkClick ctrl = click(false, 1, "https://example.org");
  ctrl.ctrl = true;
  EXPECT_TRUE(opens_outside(ctrl));
  LinkClick shift = click(false, 1, "tel:+1");
  shift.shift = true;
  EXPECT_TRUE(opens_outside(shift));
  // Without Alt this is the first accepted click of the test; Alt vetoes it.
  LinkClick alt = click(true, 1, "https://example.org");
  alt.alt = true;
  EXPECT_FALSE(opens_outside(alt));
  // Copied from the accepted Ctrl click, so Meta is the only difference that can turn the answer.
  LinkClick meta = ctrl;
  meta.meta = true;
  EXPECT_FALSE(opens_outside(meta));
}

}  // namespace
}  // namespace pelu::shell::gtk

namespace pelu::shell::gtk {
namespace {

// Follow needs a page of our origin, or about:srcdoc, and no new window. A mail or phone address
// goes outside only with a user gesture: the same kind of "mailto:" navigation is OpenOutside with
// one and Refuse without. Schemes are matched whole and without regard to case, so "MAILTO:"
// counts and "mailtox:" does not.
TEST(WebPolicy, WindowsFollowOnlyNavigationsToOurPages) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  // Rows are filled by position, and two bools stand side by side: {K::Other, false, true, ...}
  // means no new window but a user gesture. Swapping them still compiles.
  struct Case {
    K kind;
    bool new_window, user_gesture;
    unsigned button;
    const char* uri;
    V verdict;
  } cases[] = {
      {K::Other, false, false, 0, "pelu-app://localhost/index.html", V::Follow},  // the window's own load
      {K::Reload, false, false, 0, "pelu-app://localhost/index.html#settings", V::Follow},
      {K::LinkClicked, false, true, 1, "pelu-app://localhost/other.html", V::Follow},
      {K::Other, false, false, 0, "https://example.org/", V::Refuse},  // a dropped link, a script's location
      {K::Other, false, true, 0, "https://example.org/", V::Refuse},
      {K::Other, false, false, 0, "file:///home/user/page.html", V::Refuse},   // a dropped file
      {K::LinkClicked, false, true, 1, "https://example.org/", V::Refuse},     // a plain click stays
      {K::LinkClicked, false, false, 0, "http://127.0.0.1:8080/", V::Refuse},  // a script's click
      {K::FormSubmitted, false, true, 0, "https://example.org/post", V::Refuse},
      {K::FormResubmitted, false, false, 0, "https://example.org/post", V::Refuse},
      {K::BackForward, false, false, 0, "https://example.org/", V::Refuse},
      {K::Reload, false, false, 0, "https://example.org/", V::Refuse},
      {K::Other, false, false, 0, "pelu-app://localhost.example.org/", V::Refuse},
      {K::Other, false, false, 0, "about:blank", V::Refuse},
      {K::Other, false, false, 0, "about:srcdoc", V::Follow},  // a frame our page wrote
      {K::Other, false, false, 0, "data:text/html,<p>x</p>", V::Refuse},
      {K::Other, false, false, 0, "", V::Refuse},
      {K::Other, true, true, 0, "https://example.org/", V::Refuse},  // window.open
      {K::Other, true, false, 0, "pelu-app://localhost/index.html", V::Refuse},
      {K::LinkClicked, true, true, 1, "pelu-app://localhost/index.html", V::Refuse},
      {K::LinkClicked, true, true, 1, "https://example.org/", V::OpenOutside},  // target="_blank"
      {K::LinkClicked, true, true, 2, "https://example.org/", V::Refuse},       // middle button
      {K::Other, false, true, 0, "mailto:support@example.org?subject=x", V::OpenOutside},
      {K::LinkClicked, false, true, 1, "MAILTO:support@example.org", V::OpenOutside},
      {K::Other, false, true, 0, "tel:+123", V::OpenOutside},
      {K::Other, false, false, 0, "mailto:support@example.org", V::Refuse},  // no one asked for it
      {K::Other, false, true, 0, "mailtox:a", V::Refuse},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so nothing carries over from the row before.
    Navigation navigation;
    navigation.kind = c.kind;
    navigation.user_gesture = c.user_gesture;
    navigation.click.new_window = c.new_window;
    navigation.click.button = c.button;
    navigation.click.uri = c.uri;
    EXPECT_EQ(decide_navigation(navigation), c.verdict) << int(c.kind) << " " << c.new_window << " " << c.uri;
  }
}

// "text/plain" appears in taken and refused rows alike, so it decides nothing; a link or file-list
// target does. With the setting off, even a file list is left alone.
TEST(WebPolicy, TheShellTakesDroppedLinksAndFilesWhenDragDropIsOn) {
  struct Case {
    bool enabled;
    std::vector<std::string> targets;
    bool taken;
  } cases[] = {
      {true, {"text/uri-list"}, true},                                     // files from a file manager
      {true, {"text/x-moz-url", "_NETSCAPE_URL", "text/plain"}, true},     // a link from a browser
      {true, {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}, false},  // text for a text field
      {true, {"text/html", "text/plain"}, false},
      {true, {}, false},
      {false, {"text/uri-list", "text/plain"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell_takes_drop(c.enabled, c.targets), c.taken) << ::testing::PrintToString(c.targets);
}

// Both addresses must be ours. While a load is under way they differ, and either one being foreign
// is enough to refuse.
TEST(WebPolicy, TheBridgeServesOnlyDocumentsOfOurOrigin) {
  struct Case {
    const char* current;
    const char* committed;
    bool served;
  } cases[] = {
      {"pelu-app://localhost/index.html", "pelu-app://localhost/index.html", true},
      {"pelu-app://localhost/index.html#x", "pelu-app://localhost/index.html", true},
      {"https://example.org/", "https://example.org/", false},
      {"https://example.org/", "pelu-app://localhost/index.html", false},  // a foreign load under way
      {"pelu-app://localhost/index.html", "https://example.org/", false},  // a foreign document still shown
      {"pelu-app://localhost.example.org/", "pelu-app://localhost.example.org/", false},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge_serves(c.current, c.committed), c.served) << c.current << " " << c.committed;
}

}  // namespace
}  // namespace pelu::shell::gtk
