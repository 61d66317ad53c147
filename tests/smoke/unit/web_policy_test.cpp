#include "shell/gtk/web_policy.h"

#include <gtest/gtest.h>

namespace pelu::shell::gtk {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(asset_path(c.request), c.path) << c.request;
}

TEST(WebPolicy, GpuOffOnlyForTheWholeWord) {
  EXPECT_FALSE(gpu_disabled(nullptr));
  EXPECT_FALSE(gpu_disabled(""));
  EXPECT_TRUE(gpu_disabled("--disable-gpu"));
  EXPECT_TRUE(gpu_disabled("--foo --disable-gpu"));
  EXPECT_TRUE(gpu_disabled("--disable-gpu --foo"));
  EXPECT_FALSE(gpu_disabled("--disable-gpu-compositing"));
  EXPECT_FALSE(gpu_disabled("--no--disable-gpu"));
}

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
  LinkClick ctrl = click(false, 1, "https://example.org");
  ctrl.ctrl = true;
  EXPECT_TRUE(opens_outside(ctrl));
  LinkClick shift = click(false, 1, "tel:+1");
  shift.shift = true;
  EXPECT_TRUE(opens_outside(shift));
  LinkClick alt = click(true, 1, "https://example.org");
  alt.alt = true;
  EXPECT_FALSE(opens_outside(alt));
  LinkClick meta = ctrl;
  meta.meta = true;
  EXPECT_FALSE(opens_outside(meta));
}

}  // namespace
}  // namespace pelu::shell::gtk
