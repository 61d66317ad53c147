/*
 * Draws the benchmark's test images in memory, pairs each with the text it holds, and scores and
 * times what was read from them. A builder returns a Scene whose lines stand in reading order, and
 * both error rates compare against those lines. first_and_repeat widens a scene to an unused size,
 * hands it twice to the caller's run function and turns the two Timed results into counters. The
 * CPU clock and the fault count are running totals of the calling thread, so a caller subtracts
 * two readings. Some scenes depend on installed fonts: kind_strips leaves strips out, and
 * dense_screen falls back to another font.
 */
#include "scenes.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "ocr_engine/support/images.h"
#include "ocr_engine/support/render.h"

namespace bench_scenes {

namespace t = ocr_engine::testing;

// Fills a light grey screen with 42 short phrases, 14 rows of three. The phrases, sizes and
// positions follow from the counters alone, so each call draws the same picture.
Scene screen() {
  Scene s{"screen_1920x1080", t::solid_image(1920, 1080, 246, 246, 246), {}};
  const char* words[] = {"Settings",
                         "History",
                         "Translate the selected text",
                         "Window layout and shortcuts",
                         "Invoice 2026-12-15 total 438.90",
                         "The quick brown fox jumps",
                         "Lines come back with boxes",
                         "Open the panel with Ctrl+Alt+T"};
  // Row by row, three columns: the order in which reading order returns them.
  int k = 0;
  for (int row = 0; row < 14; ++row) {
    // k counts across rows and is not reset per row. With three columns k % 3 equals col, so each
    // column keeps one text size: 20, 24 and 28 px from left to right.
    for (int col = 0; col < 3; ++col, ++k) {
      // Steps through the phrases by 5. As 5 and 8 share no factor, all eight come up before one
      // repeats: k = 0 to 7 picks 0, 5, 2, 7, 4, 1, 6, 3. A changed number of phrases must stay
      // without a common factor with the step, or some are never drawn.
      const std::string text = words[(k * 5) % 8];
      t::draw_text(s.image, text, 40 + col * 630, 70 + row * 70, {20 + (k % 3) * 4, 20, 20, 20, false});
      // Pushed in the same pass that draws it, so the truth cannot drift from the picture when the
      // loops change.
      s.lines.push_back(text);
    }
  }
  return s;
}

Scene snip() {
  Scene s{"snip_640x160", t::solid_image(640, 160, 255, 255, 255), {}};
  t::draw_text(s.image, "Select a region to translate", 20, 60, {30});
  t::draw_text(s.image, "and read it in the panel", 20, 125, {30});
  // Must repeat the two drawn strings exactly and from top to bottom; they are written out twice
  // here, so a change to one needs the same change to the other.
  s.lines = {"Select a region to translate", "and read it in the panel"};
  return s;
}

// Repeats a three-line paragraph 16 times down a white page, 48 lines in all. The last line is
// drawn at y = 150 + 47 * 32 = 1654, inside the 1754 px height.
Scene page() {
  Scene s{"a4_150dpi_1240x1754", t::solid_image(1240, 1754, 255, 255, 255), {}};
  const char* text[] = {"Local recognition runs detection, direction and recognition",
                        "models one after another on every captured image, and the",
                        "lines it finds are grouped into paragraphs for translation."};
  for (int row = 0; row < 48; ++row) {
    const std::string line = text[row % 3];
    t::draw_text(s.image, line, 110, 150 + row * 32, {21});
    s.lines.push_back(line);
  }
  return s;
}

// A plain A4 page of 14 px text in 870 px lines, 61 of them: the long lines
// that the direction classifier must leave upright.
Scene dense_page() {
  t::Page page = t::text_page(1240, 1754, 14, 110, 120, 26, 870, 61);
  return Scene{"dense_page_1240x1754", std::move(page.image), std::move(page.lines)};
}

// The page's image and lines are moved into the Scene, which spares a copy of the pixels: 3840 *
// 2112 * 3 bytes is about 24 MB.
Scene work_area_4k() {
  t::Page page = t::text_page(3840, 2112, 16, 24, 32, 20, 3780, 104);
  return Scene{"work_area_3840x2112", std::move(page.image), std::move(page.lines)};
}

// Puts the new columns on the right, so the text keeps its position and the lines stay valid as
// they are. An extra of 0 gives a plain copy. The name is kept too, which lets first_and_repeat
// count sizes per scene.
Scene widened(const Scene& scene, uint32_t extra) {
  Scene s{scene.name, t::solid_image(scene.image.width + extra, scene.image.height, 255, 255, 255),
          scene.lines};
  // The top left pixel stands for the whole background. The scene must therefore have at least one
  // pixel, and that corner must hold no ink; otherwise the added strip would get the colour of the
  // text.
  const uint8_t* bg = scene.image.pixels.data();
  for (uint32_t y = 0; y < s.image.height; ++y) {
    // Rows are packed at three bytes per pixel without padding. The size_t operand comes first so
    // that the whole product is computed in size_t and not in 32 bits.
    uint8_t* row = s.image.pixels.data() + size_t{y} * s.image.width * 3;
    // Paints the full row with the background, which replaces the white of solid_image; this
    // matters for scenes such as screen(), whose background is 246 and not 255. The original row
    // then covers the left part, leaving the background only in the added columns.
    for (uint32_t x = 0; x < s.image.width; ++x) std::copy(bg, bg + 3, row + size_t{x} * 3);
    std::copy_n(scene.image.pixels.data() + size_t{y} * scene.image.width * 3, size_t{scene.image.width} * 3,
                row);
  }
  return s;
}

// Renders a fixed table of strips. Some entries differ in one respect only, so that their scores
// can be set side by side: the first two hold the same lines at 21 px and change just the margin,
// from 6 to 95.
std::vector<Scene> snip_strips() {
  struct Strip {
    const char* name;
    std::vector<std::string> lines;
    // The table fills this by position: text size, margin, dark, bold, and a fifth number given
    // only to strips whose lines hold tabs. A field inserted into StripStyle ahead of these would
    // silently shift the meaning of the entries.
    t::StripStyle style;
  };
  const Strip strips[] = {
      {"snip_2l_21px_tight",
       {"The quick brown fox jumps over the lazy dog.", "Please send the report tomorrow morning."},
       {21, 6}},
      {"snip_2l_21px_tall",
       {"The quick brown fox jumps over the lazy dog.", "Please send the report tomorrow morning."},
       {21, 95}},
      {"snip_1l_12px_tight", {"Open the panel with Ctrl+Alt+T"}, {12, 3}},
      {"snip_3l_12px_loose",
       {"Settings saved successfully", "Window layout and shortcuts", "Invoice 2026-12-15 total 438.90"},
       {12, 30}},
      {"snip_2l_14px_tight_dark", {"Translate the selected text", "and read it in the panel"}, {14, 5, true}},
      {"snip_1l_16px_tight", {"Lines come back with boxes"}, {16, 3}},
      {"snip_3l_18px_tight_dark",
       {"The quick brown fox jumps", "over the lazy dog near", "the river bank today"},
       {18, 5, true}},
      {"snip_1l_20px_wide_dark",
       {"Please send the report tomorrow morning before the meeting starts at nine"},
       {20, 4, true}},
      {"snip_1l_24px_loose", {"Select a region to translate"}, {24, 40}},
      {"snip_2l_24px_tight_dark", {"History and settings", "Copy the translation"}, {24, 5, true}},
      // Small regular UI text.
      {"small_2l_12px_tight",
       {"Choose how often reminders appear", "Show all notifications on this screen"},
       {12, 4}},
      {"small_2l_12px_dark",
       {"Remove all items from the list", "Keep the window on top of others"},
       {12, 5, true}},
      // Bold UI text, 13 to 20 px.
      {"bold_1l_13px", {"Delete the selected files from this folder"}, {13, 4, false, true}},
      {"bold_2l_13px_dark", {"Save changes before closing", "Open recent documents"}, {13, 5, true, true}},
      {"bold_1l_14px", {"Check for updates every week"}, {14, 4, false, true}},
      {"bold_1l_15px_dark", {"Show hidden files and folders"}, {15, 4, true, true}},
      {"bold_1l_16px", {"Delete the selected files from this folder"}, {16, 4, false, true}},
      {"bold_2l_16px_loose", {"Account settings", "Sign out of all devices"}, {16, 30, false, true}},
      {"bold_1l_17px", {"Export the report as a table"}, {17, 5, false, true}},
      {"bold_1l_18px_dark", {"Move the window to the next screen"}, {18, 4, true, true}},
      {"bold_1l_19px", {"Print the current page"}, {19, 4, false, true}},
      {"bold_2l_20px", {"New message from the team", "Reply to all"}, {20, 5, false, true}},
      // Words set apart by a wider gap.
      {"gaps_menu_12px", {"File   Edit   View   Help"}, {12, 4}},
      {"gaps_menu_14px_dark", {"File    Edit    View    Tools    Help"}, {14, 4, true}},
      {"gaps_menu_16px_bold", {"Home     Insert     Layout     Review"}, {16, 5, false, true}},
      {"gaps_row_18px", {"Name      Size      Modified"}, {18, 4}},
      // Lone short tokens: a line-number gutter, a table column, a spaced row.
      {"lone_gutter_13px",
       {"1\tlet total = 0;", "2\tfor (const item of items)", "3\ttotal += item.price;", "4\treturn total;"},
       {13, 4, false, false, 30}},
      {"lone_gutter_digits_16px", {"7", "8", "9", "10", "11"}, {16, 4}},
      {"lone_table_14px", {"Apples\t3", "Pears\t12", "Plums\t7", "Cherries\t5"}, {14, 5, false, false, 100}},
      {"lone_row_16px", {"5 x 2 = 10 ok"}, {16, 4}},
      {"lone_row_13px_dark", {"a + b = 9 and c = 4"}, {13, 4, true}},
  };
  std::vector<Scene> out;
  // The lines go into the scene as drawn, with their tabs and runs of spaces. Both scores can take
  // that: error_rate drops white space, and spaced_error_rates reduces each run to one space.
  for (const Strip& strip : strips)
    out.push_back({strip.name, t::render_strip(strip.lines, strip.style), strip.lines});
  return out;
}

// Builds a table of strips, then renders those whose font is installed. The number of scenes can
// thus differ between machines, so results are to be matched by scene name and not by position.
std::vector<Scene> kind_strips() {
  namespace f = t::fonts;
  // An absolute path, tested with have_font before the two Chinese strips are added. It stays
  // valid in their styles because a string literal lives as long as the program.
  const char* wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  struct Strip {
    std::string name;
    std::vector<std::string> lines;  // as drawn: kSecondInk before grey text
    t::StripStyle style;
    // Left empty when the drawn lines are themselves the truth; the rendering loop then falls back
    // to them. An entry with icons must spell out all of its lines here, since this list replaces
    // the drawn one as a whole.
    std::vector<std::string> truth = {};  // when the lines drawn hold more than text (icons)
  };
  // Letter spacing is given as a share of the text size: 0.25 at 16 px is 4 px between letters. A
  // null font passes the later font check unseen and leaves the choice to the renderer.
  const auto tracked = [](const char* font, int size, float em, bool bold = false) {
    t::StripStyle s{size, 5, false, bold, 0, font, em};
    return s;
  };
  // The common case: no bold flag, no tab gap and no letter spacing. Bold text in a named font is
  // got by naming the bold font file in the table, not through a flag here.
  const auto styled = [](const char* font, int size, bool dark = false, int margin = 5) {
    t::StripStyle s{size, margin, dark, false, 0, font};
    return s;
  };
  // The margin grows with the text, as a third of its size rounded down: 48 px gives 16 and 64 px
  // gives 21. The closing true is set by no other kind of strip.
  const auto heading = [](const char* font, int size, bool bold = false) {
    t::StripStyle s{size, size / 3, false, bold, 0, font, 0, true};
    return s;
  };
  // A one-character string, so that it can be joined between literals. The text after the mark is
  // drawn in the second ink; the mark itself is no part of the truth and is erased below.
  const std::string grey(1, t::kSecondInk);
  std::vector<Strip> strips = {
      // Letter-spaced headings and labels.
      {"tracked_dejavu_14px_010", {"ACCOUNT SETTINGS"}, tracked(nullptr, 14, 0.10f)},
      {"tracked_dejavu_16px_025", {"ACCOUNT SETTINGS"}, tracked(nullptr, 16, 0.25f)},
      {"tracked_dejavu_13px_015_bold", {"PRIVACY AND SECURITY"}, tracked(nullptr, 13, 0.15f, true)},
      {"tracked_liberation_14px_020", {"RECENT DOWNLOADS"}, tracked(f::kLiberationSans, 14, 0.20f)},
      {"tracked_liberation_12px_012", {"SHIPPING ADDRESS", "PAYMENT METHOD"}, tracked(f::kLiberationSans, 12, 0.12f)},
      {"tracked_noto_15px_018", {"YOUR ORDERS"}, tracked(f::kNotoSans, 15, 0.18f)},
      {"tracked_noto_18px_025", {"NEW ARRIVALS THIS WEEK"}, tracked(f::kNotoSans, 18, 0.25f)},
      {"tracked_noto_14px_010_mixed", {"Recent files and folders"}, tracked(f::kNotoSans, 14, 0.10f)},
      {"tracked_serif_20px_015", {"CHAPTER ONE"}, tracked(f::kDejaVuSerif, 20, 0.15f)},
      {"tracked_dejavu_12px_005", {"Sign in to continue"}, tracked(nullptr, 12, 0.05f)},
      {"tracked_liberation_22px_030", {"MEMBERS ONLY"}, tracked(f::kLiberationSans, 22, 0.30f)},
      {"tracked_noto_12px_020_bold", {"LATEST NEWS AND UPDATES"}, tracked(f::kNotoSansBold, 12, 0.20f)},
      {"tracked_mono_14px_015", {"ERROR CODE 404"}, tracked(f::kNotoMono, 14, 0.15f)},
      // A dark label beside grey text.
      {"contrast_dejavu_14px", {"Search:" + grey + " type a city or country"}, styled(nullptr, 14)},
      {"contrast_dejavu_13px", {"Total" + grey + " (including taxes and fees)"}, styled(nullptr, 13)},
      {"contrast_liberation_14px", {"Email" + grey + " name@example.com", "Password" + grey + " at least eight characters"},
       styled(f::kLiberationSans, 14)},
      {"contrast_noto_15px", {"Username" + grey + " enter your user name"}, styled(f::kNotoSans, 15)},
      {"contrast_noto_13px_dark", {"Status:" + grey + " waiting for the network"}, styled(f::kNotoSans, 13, true)},
      {"contrast_liberation_16px_light", {"Phone" + grey + " optional, for delivery updates"},
       {16, 5, false, false, 0, f::kLiberationSans, 0, false, 0xb4}},
      {"contrast_dejavu_12px", {"Name" + grey + " as shown on your card"}, styled(nullptr, 12)},
      // Monospace code and snake_case.
      {"code_dejavu_13px",
       {"path = os.path.join(root, name)", "for i in range(1, len(lil)):", "items[i].fill(0)"},
       styled(f::kDejaVuMono, 13)},
      {"code_dejavu_15px_dark", {"user_name = get_user_id(request)", "if not is_valid: return None"},
       styled(f::kDejaVuMono, 15, true)},
      {"code_liberation_12px", {"path = os.path.join(root, name)", "items[i].fill(0)"}, styled(f::kLiberationMono, 12)},
      {"code_liberation_14px", {"max_retry_count = 3", "def load_config(file_name):"}, styled(f::kLiberationMono, 14)},
      {"code_noto_13px", {"for i in range(1, len(lil)):", "self.total += item.price"}, styled(f::kNotoMono, 13)},
      {"code_noto_15px_dark", {"git commit -m fix_list", "int i = 0; i < 10; i++"}, styled(f::kNotoMono, 15, true)},
      {"code_dejavu_12px_dark", {"self.max_size = int(limit)", "print(f\"{x:.2f}\")"}, styled(f::kDejaVuMono, 12, true)},
      {"code_liberation_16px", {"let count = list.len();", "if (a[i] != b[i]) return -1;"}, styled(f::kLiberationMono, 16)},
      {"code_noto_12px", {"import os.path as osp", "total_price = 0.0"}, styled(f::kNotoMono, 12)},
      // Numbers, amounts and dates.
      {"digits_noto_14px", {"Updated 11 Nov 2021"}, styled(f::kNotoSans, 14)},
      {"digits_noto_13px_amounts", {"total 111.10 EUR", "Version 1.11.1"}, styled(f::kNotoSans, 13)},
      {"digits_noto_16px_dates", {"Invoice 2021-11-17 paid 1,141.10", "Due 01/11/2022 at 11:10"}, styled(f::kNotoSans, 16)},
      {"digits_noto_12px_dark", {"11 items in 1 folder", "Size 1.1 MB"}, styled(f::kNotoSans, 12, true)},
      {"digits_liberation_14px", {"Balance 1,111.11 USD", "Page 11 of 171"}, styled(f::kLiberationSans, 14)},
      {"digits_dejavu_15px", {"Call 0171 1112 on 11 May"}, styled(nullptr, 15)},
      {"digits_noto_20px_bold", {"Order 1111 shipped 11 Jan"}, {20, 5, false, false, 0, f::kNotoSansBold}},
      {"digits_noto_18px_dark", {"11:11 AM", "Battery 71 %"}, styled(f::kNotoSans, 18, true)},
      {"digits_serif_14px", {"Chapter 11, page 111"}, styled(f::kLiberationSerif, 14)},
      {"digits_mono_13px", {"id 1011 size 1.1 KB"}, styled(f::kLiberationMono, 13)},
      // Large kerned headings.
      {"heading_dejavu_48px", {"Your Travel Plans"}, heading(nullptr, 48)},
      {"heading_dejavu_64px_bold", {"Today's Top Stories"}, heading(nullptr, 64, true)},
      {"heading_liberation_56px", {"Type Your Way"}, heading(f::kLiberationSans, 56)},
      {"heading_liberation_40px_bold", {"AVAILABLE TODAY"}, heading(f::kLiberationSansBold, 40)},
      {"heading_noto_72px", {"Your Travel"}, heading(f::kNotoSans, 72)},
      {"heading_noto_44px_bold", {"Welcome to Tokyo"}, heading(f::kNotoSansBold, 44)},
      {"heading_serif_52px", {"Toward a New Year"}, heading(f::kLiberationSerif, 52)},
      {"heading_dejavu_36px", {"Write to Us"}, heading(nullptr, 36)},
      {"heading_noto_60px", {"Travel Today"}, heading(f::kNotoSans, 60)},
      {"heading_liberation_72px_bold", {"WAVE"}, heading(f::kLiberationSansBold, 72)},
      // Serif and bold body text, and the earlier kinds in the other fonts.
      {"serif_dejavu_14px", {"The quick brown fox jumps over the lazy dog."}, styled(f::kDejaVuSerif, 14)},
      {"serif_liberation_16px", {"Please send the report tomorrow morning.", "Keep the window on top of others"},
       styled(f::kLiberationSerif, 16)},
      {"weight_noto_14px_bold", {"Delete the selected files from this folder"}, {14, 4, false, false, 0, f::kNotoSansBold}},
      {"weight_liberation_13px_bold", {"Save changes before closing"}, {13, 4, false, false, 0, f::kLiberationSansBold}},
      {"plain_noto_12px", {"Choose how often reminders appear", "Show all notifications on this screen"},
       styled(f::kNotoSans, 12, false, 4)},
      {"plain_liberation_12px", {"Remove all items from the list", "Open the panel with Ctrl+Alt+T"},
       styled(f::kLiberationSans, 12, false, 4)},
      {"plain_noto_20px_gaps", {"File    Edit    View    Help"}, styled(f::kNotoSans, 20, true, 4)},
      // Icons beside text: the icons are no words.
      {"icons_dejavu_16px", {"\xe2\x98\xb0 Menu", "\xe2\x9a\x99 Settings", "\xe2\x9c\x89 Inbox 12"}, styled(nullptr, 16),
       {"Menu", "Settings", "Inbox 12"}},
      {"icons_dejavu_14px_row", {"\xe2\x98\x85 Favourites    \xe2\x9c\x94 Saved    \xe2\x9c\x96 Close"},
       styled(nullptr, 14), {"Favourites Saved Close"}},
  };
  if (t::have_font(wqy)) {
    // CJK without spaces, and beside Latin words.
    strips.push_back({"cjk_wqy_16px", {"\xe8\xae\xbe\xe7\xbd\xae\xe5\x92\x8c\xe5\x8e\x86\xe5\x8f\xb2\xe8\xae\xb0\xe5\xbd\x95"}, styled(wqy, 16)});
    strips.push_back({"cjk_wqy_14px_latin", {"\xe6\x89\x93\xe5\xbc\x80\xe6\x96\x87\xe4\xbb\xb6 Open file"}, styled(wqy, 14)});
  }
  // Strips are filtered here and not while the table is built, so an entry can name any font
  // without a check of its own.
  std::vector<Scene> out;
  for (Strip& strip : strips) {
    // A null font is let through, as it names no file that could be absent. A named font that is
    // not installed drops its strip without a message, so no strip is scored in a font other than
    // the one its name promises.
    if (!strip.style.font || t::have_font(strip.style.font)) {
      std::vector<std::string> truth = strip.truth.empty() ? strip.lines : strip.truth;
      // Works on the copy, since strip.lines still needs the marks for drawing. Left in, each mark
      // would count as a character that the engine failed to read.
      for (std::string& line : truth) std::erase(line, t::kSecondInk);
      out.push_back({strip.name, t::render_strip(strip.lines, strip.style), std::move(truth)});
    }
  }
  return out;
}

// Fills three columns with made-up running text, broken at a measured width. The word order comes
// from a fixed number sequence, so one font gives the same screen on every run; another font has
// other word widths and so breaks the lines elsewhere.
Scene dense_screen() {
  static const char* const kWords[] = {
      "anchor", "meadow",  "kitten",  "pillow",  "harbour", "window",  "settings", "history", "panel",   "shortcut",
      "open",   "the",     "file",    "and",     "read",    "it",      "in",       "a",       "quick",   "brown",
      "river",  "garden",  "letter",  "report",  "morning", "team",    "reply",    "to",      "all",     "new",
      "message", "from",   "folder",  "copy",    "paste",   "select",  "region",   "translate", "text",  "with",
      "boxes",  "lines",   "page",    "of",      "every",   "screen",  "winter",   "market",  "ticket",  "station",
      "11",     "2024",    "9.50",    "EUR",     "Nov",     "today",   "share",    "link",    "print",   "save"};
  Scene s{"dense_screen_1920x1080", t::solid_image(1920, 1080, 255, 255, 255), {}};
  t::TextStyle style{14, 28, 28, 28, false, false, t::fonts::kNotoSans};
  // Falls back to the renderer's own choice instead of failing. This must come before the loops,
  // because the line breaks are measured with this same style.
  if (!t::have_font(style.font)) style.font = nullptr;
  const int pitch = 21, top = 30, column_width = 560;
  // (1080 - 60) / 21 gives 48 rows. The last is drawn at y = 30 + 15 + 47 * 21 = 1032, so the
  // screen is full without text being cut off at the bottom.
  const int rows = (1080 - 2 * top) / pitch;
  // Carries on through all lines and columns. Starting it anew per line would make every line
  // begin with the same words.
  size_t next = 0;
  // The lines row by row across the three columns: the order in which reading order returns them.
  std::vector<std::vector<std::string>> columns(3);
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < rows; ++row) {
      std::string line;
      for (;;) {
        const std::string word = kWords[next % std::size(kWords)];
        // The first word gets no leading space and is taken whatever its width. Together with the
        // test below this means that no line is empty and that the loop always moves on, even for
        // a word wider than the column.
        const std::string longer = line.empty() ? word : line + " " + word;
        // Leaves before next is advanced, so the word that did not fit opens the following line
        // and none is lost.
        if (!line.empty() && t::text_advance(longer, style) > column_width) break;
        line = longer;
        // Gives 0, 5, 40, 285, 987 and so on, which modulo the 60 words starts the text with
        // "anchor window boxes screen to". The remainder keeps the value below 1018, so it cannot
        // overflow.
        next = next * 7 % 1013 + 5;
      }
      // Columns start at x = 40, 680 and 1320. With lines of at most 560 px this leaves 80 px or
      // more between neighbours, and the last column ends by 1880.
      t::draw_text(s.image, line, 40 + col * 640, top + 15 + row * pitch, style);
      columns[static_cast<size_t>(col)].push_back(line);
    }
  }
  // Drawing runs down each column, but the truth has to run across the rows, hence this second
  // pass. Each column holds exactly rows entries, so the index is in range.
  for (size_t row = 0; row < static_cast<size_t>(rows); ++row)
    for (const auto& column : columns) s.lines.push_back(column[row]);
  return s;
}

// Compares whole texts and not line by line. A line read as two pieces costs nothing, as the
// pieces are joined by a space again, while lines returned in another order do count as errors.
SpacedRates spaced_error_rates(const Scene& scene, const std::vector<std::string>& read) {
  std::string want, got;
  for (const auto& l : scene.lines) want += l + " ";
  for (const auto& l : read) got += l + " ";
  // Also removes the space that the joins above leave after the last line, which would otherwise
  // be scored.
  want = t::single_spaced(want), got = t::single_spaced(got);
  return {t::char_error_rate(want, got), t::word_error_rate(want, got)};
}

// Line breaks vanish along with the spaces, so only the characters and their order count: "Sign
// in" read as "Signin", or as two lines, scores as correct.
double error_rate(const Scene& scene, const std::vector<std::string>& read) {
  std::string want, got;
  for (const auto& l : scene.lines) want += l;
  for (const auto& l : read) got += l;
  // The cast is needed because char may be signed: a byte of a UTF-8 character such as an icon
  // would be negative, and std::isspace is undefined for negative values other than EOF.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::erase_if(want, blank);
  std::erase_if(got, blank);
  return t::char_error_rate(want, got);
}

// The total since the thread began. Both readings of a pair must come from the same thread, and
// work that other threads do in between is not in the difference.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Minor faults are those served without reading from disk, such as the first touch of fresh
// memory. They show how much of a first run goes into new pages that a repeat can use again.
double thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void first_and_repeat(benchmark::State& state, const Scene& scene, uint32_t step,
                      const std::function<Timed(const Scene&)>& run) {
  // Sizes in a fixed scrambled order, each one new: captures come in any
  // size, and strictly growing sizes would make every run the largest yet.
  static const uint32_t order[] = {5, 2, 8, 1, 7, 3, 10, 4, 9, 6, 13, 11, 15, 12, 14};
  // Static, so the count lasts beyond this call: the library may call the function again for each
  // repetition, and a local count would hand out sizes already seen. Scenes that share a name
  // share the count.
  static std::map<std::string, size_t> next;
  Timed first, again;
  for (auto _ : state) {
    const size_t k = next[scene.name]++;
    // The order table holds 1 to 15 once each, and every further round adds 16, so no number comes
    // twice and none is 0. k = 0 gives 5, k = 14 gives 14, k = 15 gives 5 + 16 = 21. A step of 0
    // would undo this.
    const uint32_t widening = order[k % std::size(order)] + static_cast<uint32_t>(k / std::size(order)) * 16;
    const Scene s = widened(scene, step * widening);
    // Each iteration overwrites both results, so the counters show the last one only. Building the
    // widened image is inside the library's own timing but not in these counters, which use what
    // run itself measured.
    first = run(s);
    // Skipped after a failed first run; the error picked below is then the first run's.
    if (first.error.empty()) again = run(s);

    const std::string& error = first.error.empty() ? again.error : first.error;
    if (!error.empty()) {
      // The library requires the loop to be left after this call. Returning also skips the
      // counters, so a failed scene reports no figures.
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["first_ms"] = first.ms;
  state.counters["repeat_ms"] = again.ms;
  state.counters["first_over_repeat"] = first.ms / again.ms;
  state.counters["first_cpu_ms"] = first.cpu_ms;
  state.counters["repeat_cpu_ms"] = again.cpu_ms;
  state.counters["first_faults"] = first.faults;
  state.counters["repeat_faults"] = again.faults;
  state.counters["cer"] = again.cer;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the division. The peak never falls, so it includes
  // whatever ran earlier in the process.
  state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench_scenes
