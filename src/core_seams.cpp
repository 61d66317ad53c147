/*
 * Gives the application core fixed entry points: the window routines each answer an error from
 * not_available that names the routine, shortcut registration here does nothing, and the OCR
 * warm-up is passed on to the ocr module.
 */
#include "core_seams.h"

#include <fmt/format.h>

#include "ai/ocr/warmup.h"

namespace pelu::seams {
namespace {

Status not_available(const char* routine) { return Err{fmt::format("{} is not available yet", routine)}; }

}  // namespace

void register_shortcuts_at_startup(shell::App&) {}
void spawn_ocr_warmup(shell::App& app) { ocr::spawn_ocr_warmup(app); }

Status open_settings(shell::App&) { return not_available("open_settings"); }
Status open_history(shell::App&) { return not_available("open_history"); }
Status start_screen_capture_choice(shell::App&) { return not_available("start_screen_capture_choice"); }
Status open_sniper_window(shell::App&) { return not_available("open_sniper_window"); }
Status hide_flyout(shell::App&) { return not_available("hide_flyout"); }

}  // namespace pelu::seams
