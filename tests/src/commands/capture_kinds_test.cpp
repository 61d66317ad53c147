// The snip road on the real models (the PP-OCRv4 files of the third-party
// cache) over the kinds of screen text whose spaces are hard to place:
// letter-spaced labels, a dark label beside grey text, monospace code in
// three fonts, Noto Sans numbers and amounts (its narrow tabular 1), large
// headings, a block of dense 14 px lines whose boxes reach into their
// neighbours, and the kinds placed spaces mend (bold and 12 px text in other
// fonts, CJK without spaces and beside a Latin word). The snip's text comes
// back word for word and space for space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ocr/local_job.h"
#include "commands/snip_command.h"
#include "ocr_engine/support/render.h"
#include "support/real_ocr_app.h"

namespace pelu::commands::capture_kinds {
namespace {

namespace render = ocr_engine::testing;
namespace fonts = ocr_engine::testing::fonts;

constexpr const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

struct Kind {
  const char* name;
  std::vector<std::string> lines;  // render::kSecondInk before grey text
  render::StripStyle style;
};

render::StripStyle style(int size, const char* font, float tracking = 0, bool kerning = false) {
  render::StripStyle s;
  s.pixel_size = size;
  s.margin = size >= 40 ? size / 3 : 5;
  s.font = font;
  s.tracking = tracking;
  s.kerning = kerning;
  return s;
}

// Lines of dense UI text as a whole screen shows them: 14 px, 21 px apart.
render::StripStyle dense() {
  render::StripStyle s = style(14, fonts::kNotoSans);
  s.line_pitch = 21;
  return s;
}

std::string grey(const std::string& label, const std::string& rest) {
  return label + render::kSecondInk + rest;
}

std::string truth(const std::vector<std::string>& lines) {
  std::string out;
  for (std::string line : lines) {
    std::erase(line, render::kSecondInk);
    out += line + " ";
  }
  return render::single_spaced(out);
}

using CaptureKinds = pelu::testing::RealOcrAppTest;

TEST_F(CaptureKinds, SnipReadsTheWordsAndSpacesOfEveryKindOfScreenText) {
  for (const char* font :
       {fonts::kDejaVuMono, fonts::kLiberationSans, fonts::kLiberationSansBold, fonts::kLiberationMono,
        fonts::kNotoSans, fonts::kNotoSansBold, fonts::kNotoMono, kWqy}) {
    if (!render::have_font(font)) GTEST_SKIP() << font << " is missing (scripts/install-deps installs it)";
  }
  const Kind kinds[] = {
      {"letter-spaced 0.25 em, DejaVu Sans 16 px", {"ACCOUNT SETTINGS"}, style(16, nullptr, 0.25f)},
      {"letter-spaced 0.2 em, Liberation Sans 14 px",
       {"RECENT DOWNLOADS"},
       style(14, fonts::kLiberationSans, 0.2f)},
      {"letter-spaced 0.1 em, Noto Sans 14 px",
       {"Recent files and folders"},
       style(14, fonts::kNotoSans, 0.1f)},
      {"a grey placeholder beside its label",
       {grey("Search:", " type a city or country")},
       style(14, nullptr)},
      {"a grey address beside its label, Liberation Sans",
       {grey("Email", " name@example.com")},
       style(14, fonts::kLiberationSans)},
      {"code, DejaVu Sans Mono 13 px", {"path = os.path.join(root, name)"}, style(13, fonts::kDejaVuMono)},
      {"snake_case, Liberation Mono 14 px",
       {"max_retry_count = 3", "def load_config(file_name):"},
       style(14, fonts::kLiberationMono)},
      {"code, Noto Sans Mono 13 px", {"self.total += item.price"}, style(13, fonts::kNotoMono)},
      {"a date in Noto Sans", {"Updated 11 Nov 2021"}, style(14, fonts::kNotoSans)},
      {"amounts and versions in Noto Sans",
       {"total 111.10 EUR", "Version 1.11.1"},
       style(13, fonts::kNotoSans)},
      {"dates and times in Noto Sans",
       {"Invoice 2021-11-17 paid 1,141.10", "Due 01/11/2022 at 11:10"},
       style(16, fonts::kNotoSans)},
      {"a kerned heading of 48 px", {"Your Travel Plans"}, style(48, nullptr, 0, true)},
      {"a bold heading of 40 px", {"AVAILABLE TODAY"}, style(40, fonts::kLiberationSansBold, 0, true)},
      {"dense 14 px lines",
       {"anchor meadow kitten pillow harbour window", "open the file and read it in a quick brown",
        "river garden letter report morning team", "reply to all new message from the folder"},
       dense()},
      {"bold Noto Sans 14 px",
       {"Delete the selected files from this folder"},
       style(14, fonts::kNotoSansBold)},
      {"Noto Sans 12 px", {"Choose how often reminders appear"}, style(12, fonts::kNotoSans)},
      {"CJK without spaces",
       {"\xe8\xae\xbe\xe7\xbd\xae\xe5\x92\x8c\xe5\x8e\x86\xe5\x8f\xb2\xe8\xae\xb0\xe5\xbd\x95"},
       style(16, kWqy)},
      {"CJK beside a Latin word",
       {"\xe6\x89\x93\xe5\xbc\x80\xe6\x96\x87\xe4\xbb\xb6 Open file"},
       style(14, kWqy)},
  };
  ASSERT_TRUE(app->start().ok());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto lines = ocr::run_local_ocr_job(
        app->app(), pelu::testing::capture_image_of(render::render_strip(kind.lines, kind.style)));
    ASSERT_TRUE(lines.ok()) << lines.error();
    const auto snip = capture::build_snip_result(std::move(lines).value(), 1.0);
    EXPECT_EQ(render::single_spaced(snip.full_text), truth(kind.lines));
  }
}

}  // namespace
}  // namespace pelu::commands::capture_kinds
